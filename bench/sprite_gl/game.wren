// A sprite frame benchmark as a game author writes it: N entities, each a 32 x 32 sprite of the
// engine logo with its own velocity, bouncing inside a 1280 x 720 window under gravity, moved by
// `Transform.set_pos` every tick, and a text line with the frames per second. `--n N` sprites
// (1000 by default) of `--size S` points (32); after `--warmup W` ticks (30) it sums the tick deltas of `--frames F`
// ticks (120), logs "sprite_gl / n N / frame_ms M" (the mean) and quits; at its second tick it
// logs "sprite_gl / n N / first_frame".
import "vorn/io" for IO
import "vorn: render" for Render, RenderLayerDesc
import "vorn: assets" for Assets
import "vorn: world/world" for World
import "vorn: world" for Entity
import "vorn: system/camera.modifier" for Camera
import "vorn: system/transform.modifier" for Transform
import "vorn: system/sprite.modifier" for Sprite
import "vorn: system/text.modifier" for Text

class Game {
  static gravity { 480 }

  construct new(handler) {
    var flags = handler.flags
    _n = Game.number_(flags, "n", 1000)
    _size = Game.number_(flags, "size", 32)
    _warmup = Game.number_(flags, "warmup", 30)
    _frames = Game.number_(flags, "frames", 120)
    _ticks = 0
    _measured = 0
    _fps = 0
  }

  static number_(flags, name, fallback) {
    var text = flags.value(name, false)
    return text == null ? fallback : Num.fromString(text)
  }

  static find_(fn) {
    var lookup = Fiber.new(fn)
    var found = lookup.try()
    return lookup.error == null && found != 0 ? found : null
  }

  ready() {
    _width = 1280
    _height = 720
    _world = World.create_("sprite_gl")
    _path = Render.create_path()
    var layer = RenderLayerDesc.new("default")
    layer.color(0, "target")
    layer.clear(0, 0.1, 0.1, 0.1, 1)
    Render.path_add_render_layer(_path, "default", layer)
    _camera = Entity.create(_world, "camera")
    Camera.create(_camera)
    Camera.set2D(_camera, 0, 0, _width, _height, -100, 100)

    var image = Game.find_ { Assets.get_image("vorn: image/logo.sprite") }
    if (image == null) Fiber.abort("sprite_gl: no logo image on this device")
    var random = Random_.new(7)
    _sprites = []
    _x = []
    _y = []
    _vx = []
    _vy = []
    for (i in 0..._n) {
      var e = Entity.create(_world)
      Transform.create(e)
      Sprite.create(e, image, _size, _size)
      _sprites.add(e)
      _x.add(random.next * _width)
      _y.add(random.next * _height)
      _vx.add(random.next * 400 - 200)
      _vy.add(random.next * 400 - 200)
    }
    _label = Entity.create(_world, "label")
    Transform.create(_label)
    var font = Assets.get_handle("vorn: type/font.asset", "vorn: font/lato")
    var material = Game.find_ { Assets.get_material("vorn: material/text") }
    if (font != 0 && material != null) {
      Text.create(_label, material, 24, font, [1, 1, 1, 1])
      Text.set_align(_label, 0, 3)
    }
    Sys.print("sprite_gl / ready / n %(_n)")
  }

  tick(delta) {
    _ticks = _ticks + 1
    // The first frame, with the sprites made in ready(), was shown before this second tick.
    if (_ticks == 2) Sys.print("sprite_gl / n %(_n) / first_frame")
    if (_ticks > _warmup) {
      _measured = _measured + delta
      if (_ticks - _warmup == _frames) {
        Sys.print("sprite_gl / n %(_n) / frame_ms %(_measured * 1000 / _frames)")
        IO.shutdown()
      }
    }
    if (delta > 0) _fps = (1 / delta).round
    move_(delta.min(0.05))
    if (Text.has(_label)) {
      Transform.set_pos(_label, 16, _height - 16)
      Text.set_text_buffer(_label, "sprites %(_n)   fps %(_fps)")
      Text.commit(_label)
    }
    World.tick(_world, "on", "sim", 0)
    World.render_(_world, _camera, _path, "screen", [0, 0, 1, 1], 0)
  }

  move_(dt) {
    var h = _size / 2
    for (i in 0..._n) {
      var e = _sprites[i]
      var x = _x[i] + _vx[i] * dt
      var y = _y[i] + _vy[i] * dt
      var vy = _vy[i] - Game.gravity * dt
      if (x < h || x > _width - h) {
        _vx[i] = -_vx[i]
        x = x.clamp(h, _width - h)
      }
      if (y < h) {
        vy = -vy
        y = h
      } else if (y > _height - h) {
        vy = 0
        y = _height - h
      }
      _x[i] = x
      _y[i] = y
      _vy[i] = vy
      if (Transform.has(e)) Transform.set_pos(e, x, y)
    }
  }

  destroy() {
    World.destroy_(_world)
    Render.destroy_path(_path)
  }
}

// A small linear congruential generator: the same scene every run.
class Random_ {
  construct new(seed) { _s = seed }
  next {
    _s = (_s * 1103515245 + 12345) % 2147483648
    return _s / 2147483648
  }
}

// The sprite frames fixture game: an entity shows the engine logo as a sprite and plays a clip
// with one frames track over a 4 x 2 grid of the sheet (frames 1 to 8, a tenth of a second
// each); each tick sets the world's time a fixed 0.05 s on, runs its systems and logs the sprite's uv. A device that makes no images (the null device) gives
// no logo handle: the sprite is then drawn with a material of the sprite basis, and the grid
// still picks its cells. `--quit_after N` quits after N ticks.
import "vorn/io" for IO
import "vorn: world/world" for World
import "vorn: world" for Entity
import "vorn: assets" for Assets
import "vorn: blocks" for Block
import "vorn: render" for Material
import "vorn: system/anim.modifier" for Anim
import "vorn: system/sprite.modifier" for Sprite

class Game {
  // An animation row type whose track settings are frames-track rows.
  static clip_type { "sprite_frames: clip.block" }
  static clip_definition {
    return "block = {
  types = [
    { name = \"Key\" fields = [ { name = \"time\" type = \"number\" } { name = \"value\" type = \"number\" }
        { name = \"interpolation\" type = \"id32\" } ] }
    { name = \"Track\" fields = [ { name = \"id\" type = \"id32\" } { name = \"kind\" type = \"id32\" }
        { name = \"keys\" type = \"[.Key]\" }
        { name = \"settings\" type = \"object\" tags = [ { name = \"reftype\" string = \"vorn: type/anim/sprite.frames.anim_track\" } ] } ] }
  ]
  fields = [ { name = \"fps\" type = \"number\" default = 30 } { name = \"play_count\" type = \"number\" default = 1 }
    { name = \"loop\" type = \"boolean\" default = false } { name = \"tracks\" type = \"[.Track]\" } ]
}"
  }
  // The engine defines no block of the anim modifier yet: the game gives it one whose inline
  // animation is of the clip type.
  static anim_modifier_definition {
    return "block = {
  fields = [ { name = \"internal\" type = \"object\" tags = [ { name = \"reftype\" string = \"%(Game.clip_type)\" } ] }
    { name = \"play\" type = \"[id32]\" } ]
}"
  }
  static clip_text {
    return "{ loop = true tracks = [ { id = \"frames\" kind = \"vorn: type/anim/sprite.frames.anim_track\" settings = {
  kind = \"grid\" image = \"vorn: image/logo.sprite\" grid = [4 2] frames = [ { index = 1 end = 8 duration = 0.1 } ] } } ] }"
  }

  static step { 0.05 }

  construct new(handler) {
    _ticks = 0
    var quit_after = handler.flags.value("quit_after", false)
    _quit_after = quit_after == null ? null : Num.fromString(quit_after)
  }

  ready() {
    Block.define(Game.clip_type, Game.clip_definition)
    if (!Block.has("vorn: system/anim.modifier")) Block.define("vorn: system/anim.modifier", Game.anim_modifier_definition)
    _world = World.create_("sprite_frames")
    _entity = Entity.create(_world)
    var lookup = Fiber.new { Assets.get_image("vorn: image/logo.sprite") }
    var logo = lookup.try()
    if (lookup.error == null) {
      Sprite.create(_entity, logo, 64, 64)
      Sys.print("sprite_frames / sprite from the logo")
    } else {
      _material = Material.create("vorn: material_basis/sprite")
      Sprite.create_with(_entity, _material, 64, 64)
      Sys.print("sprite_frames / sprite on a material (no image handles)")
    }
    _clip = Block.create(Game.clip_type)
    var row = Block.add(_clip, 0)
    Block.parse_fields_vn(_clip, row, Game.clip_text)
    Anim.create(_entity)
    _anim = Anim.play_block(_entity, _clip, row, 0, false)
    Sys.print("sprite_frames / ready / playing %(Anim.valid(_entity, _anim))")
  }

  tick(delta) {
    _ticks = _ticks + 1
    // A fixed step of world time: headless frames come faster than the clip's tenth of a second.
    World.set_time(_world, _ticks * Game.step)
    World.tick_(_world, Game.step)
    Sys.print("sprite_frames / tick %(_ticks) / uv %(Sprite.get_uv(_entity))")
    if (_quit_after != null && _ticks >= _quit_after) IO.shutdown()
  }

  destroy() {
    World.destroy_(_world)
    Block.destroy(_clip)
    if (_material != null) Material.destroy(_material)
    Sys.print("sprite_frames / destroy after %(_ticks) ticks")
  }
}

// The physics drop fixture game: a 2D box and a 3D ball fall onto static ground. Every body and
// collider is a modifier row the game writes, as a scene would; the game listens to both
// falling bodies' contacts, logs the first contact of each, and casts a 2D ray down through the
// box each tick, logging what it hits first and how far down. The world steps a fixed 1/60 s
// each tick, whatever the frame's delta. The channel and preset the bodies collide by are the
// project's assets (physics/solid.channel.vn, physics/solid.preset.vn). `--quit_after N` quits
// after N ticks.
import "vorn/io" for IO
import "vorn: world/world" for World
import "vorn: world" for Entity
import "vorn: world/modifier" for Modifier
import "vorn: blocks" for Block
import "vorn: system/physics/body2D.modifier" for Body2D
import "vorn: system/physics/physics2D.modifier" for Physics2D
import "vorn: system/physics/body3D.modifier" for Body3D

class Game {
  static step { 1 / 60 }
  static preset { "collision_preset = \"physics/solid\"" }

  construct new(handler) {
    _ticks = 0
    var quit_after = handler.flags.value("quit_after", false)
    _quit_after = quit_after == null ? null : Num.fromString(quit_after)
  }

  // Attaches the modifier to the entity with the row's fields given as text.
  add_(entity, type, fields) {
    Modifier.create_(type, entity)
    var block = World.get_modifier_block(_world, type)
    Block.parse_fields_vn(block, Block.get(block, entity, 10), fields)
  }

  // An entity at the position with a body of the fields and one collider on it.
  body_(name, side, pos, fields, collider, shape) {
    var e = Entity.create(_world, name)
    add_(e, "vorn: system/transform.modifier", "pos = [%(pos[0]) %(pos[1]) %(pos[2])]")
    add_(e, "vorn: system/physics/body%(side).modifier", "%(fields) %(Game.preset)")
    add_(e, "vorn: system/physics/%(collider)_collider%(side).modifier", "%(shape) body = [\"%(Entity.get_uuid(e))\"]")
    return e
  }

  ready() {
    _world = World.create_("physics_drop")
    var still = "motion_type = \"is_static\""
    body_("ground2D", "2D", [0, 0, 0], still, "box", "size = [20 1]")
    _box = body_("box2D", "2D", [0, 3, 0], "motion_type = \"is_dynamic\"", "box", "size = [1 1]")
    body_("ground3D", "3D", [0, -0.5, 0], still, "box", "size = [20 1 20]")
    _ball = body_("ball3D", "3D", [0, 3, 0], "motion_type = \"is_dynamic\" mass = 1", "sphere", "radius = 0.5")
    _touched = {}
    Body2D.listen(_box, Fn.new {|block| contact_("2D", _box, block) })
    Body3D.listen(_ball, Fn.new {|block| contact_("3D", _ball, block) })
    Sys.print("physics_drop / ready")
  }

  // The first contact of a body: its kind and the other body's name.
  contact_(side, body, block) {
    if (_touched[side] || Block.count(block) == 0) return
    _touched[side] = true
    // Its "begin" row when the block has one.
    var row = Block.get_at(block, 0)
    for (i in 0...Block.count(block)) {
      if (Block.field_get_path(block, Block.get_at(block, i), "kind") == "begin") {
        row = Block.get_at(block, i)
        break
      }
    }
    var other = Block.field_get_path(block, row, "body")
    if (other == body) other = Block.field_get_path(block, row, "other_body")
    var kind = Block.field_get_path(block, row, "kind")
    Sys.print("physics_drop / tick %(_ticks) / %(side) contact %(kind) with %(Entity.name(other))")
  }

  tick(delta) {
    _ticks = _ticks + 1
    // Each world tick steps a fixed 1/60 s: the rate turns this frame's delta into it.
    World.set_rate(_world, delta > 0 ? Game.step / delta : 1)
    World.tick(_world, "on", "sim", 0)
    // Straight down from above the box: the first hit is the box while it falls.
    var hit = Physics2D.cast_ray_closest(_world, [0, 10], [0, -1], 20)
    var at = "nothing"
    if (hit != 0) {
      var row = Block.get_at(hit, 0)
      at = "%(Entity.name(Block.field_get_path(hit, row, "body_entity"))) at %(Block.field_get_path(hit, row, "distance"))"
    }
    Sys.print("physics_drop / tick %(_ticks) / ray hit %(at)")
    if (_quit_after != null && _ticks >= _quit_after) IO.shutdown()
  }

  destroy() {
    World.destroy_(_world)
    Sys.print("physics_drop / destroy after %(_ticks) ticks")
  }
}

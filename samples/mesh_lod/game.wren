// The mesh_lod game: a world of 500 meshes on a grid, each with four levels of one triangle
// geometry and the thresholds 0.35, 0.18 and 0.09, seen by a camera that flies along the grid.
// Every tick it asks Mesh.lod_for for the camera's set, submits that set and, every 25 ticks,
// logs how many meshes show each level. At the end it logs how many of the sets it was
// answered are still live (only the last one: each call destroys the one before).
// `--quit_after N` closes it after N ticks (headless runs).
import "vorn/io" for IO
import "vorn: render" for Render, RenderLayerDesc, Geometry, Material
import "vorn: world/world" for World
import "vorn: world" for Entity
import "vorn: blocks" for Block
import "vorn: system/camera.modifier" for Camera
import "vorn: bytes" for Floats
import "vorn: system/mesh.modifier" for Mesh

class Game {
  static mesh_count { 500 }
  static levels { 4 }

  construct new(handler) {
    _ticks = 0
    _answered = []
    var quit_after = handler.flags.value("quit_after", false)
    _quit_after = quit_after == null ? null : Num.fromString(quit_after)
  }

  ready() {
    _path = Render.create_path()
    var layer = RenderLayerDesc.new("mesh_lod")
    layer.color(0, "target")
    layer.clear(0, 0.1, 0.1, 0.1, 1)
    Render.path_add_render_layer(_path, "mesh_lod", layer)
    _world = World.create_("mesh_lod")
    _material = Material.create("vorn: material_basis/mesh_solid")
    _camera = Entity.create(_world, "camera")
    Camera.create(_camera)
    Camera.set3D(_camera, 60, 1.5, 0.1, 1000)
    _meshes = []
    _geometries = []
    for (i in 0...Game.mesh_count) {
      var e = Entity.create(_world, "mesh %(i)")
      Mesh.create(e)
      _meshes.add(e)
    }
    _built = false
    Sys.print("mesh_lod / ready")
  }

  // A translation, column-major.
  static translation(x, y, z) { [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1] }

  // Once the meshes are attached: four levels of one geometry each on a grid of 20 by 25
  // (5 units apart across, 8 along -z) and the thresholds.
  build_() {
    var block = World.get_modifier_block(_world, "vorn: system/mesh.modifier")
    var lod = "lod = [ { threshold = 0.35 mode = \"snap\" hysteresis = 0 } " +
              "{ threshold = 0.18 mode = \"snap\" hysteresis = 0 } { threshold = 0.09 mode = \"snap\" hysteresis = 0 } ]"
    for (i in 0...Game.mesh_count) {
      var e = _meshes[i]
      var place = Game.translation((i % 20) * 5 - 50, 0, -(i / 20).floor * 8)
      for (level in 0...Game.levels) {
        var g = Geometry.create(3, _material, 3)
        Geometry.set_aabb(g, 0, 0, 0, 1, 1, 1)
        Geometry.set_world_matrix(g, place)
        Mesh.set_geometry(e, level, 0, g)
        _geometries.add(g)
      }
      Block.parse_fields_vn(block, Block.get(block, e, 10), lod)
    }
    _built = true
  }

  tick(delta) {
    World.tick(_world, "on", "sim", 0)
    if (!_built) {
      // The world attaches the modifiers in its own tick, after this one.
      if (!Mesh.has(_meshes[-1])) return
      build_()
    }
    _ticks = _ticks + 1
    // The camera flies from z = 20 down the grid, looking along -z.
    var view = Floats.new(16)
    view.set(Game.translation(0, -4, _ticks * 2 - 20))
    Camera.set_view_matrix(_camera, view)
    var set = Mesh.lod_for(_camera, World.render_set(_world))
    _answered.add(set)
    World.render_world_(_world, _camera, _path, set, "screen", [0, 0, 1, 1], 0)
    if (_ticks % 25 == 0) {
      var counts = List.filled(Game.levels, 0)
      for (e in _meshes) {
        var level = Mesh.level_get_active(_camera, e)
        counts[level] = counts[level] + 1
      }
      Sys.print("mesh_lod / tick %(_ticks) levels %(counts)")
    }
    if (_quit_after != null && _ticks >= _quit_after) IO.shutdown()
  }

  destroy() {
    var live = _answered.count {|s| Render.valid_set(s) }
    Sys.print("mesh_lod / live answered sets %(live) of %(_answered.count)")
    World.destroy_(_world)
    for (g in _geometries) Geometry.destroy(g)
    Material.destroy(_material)
    Render.destroy_path(_path)
  }
}

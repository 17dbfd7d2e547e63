// The tiles fixture game: a 20 x 20 tilemap from one source (a sprite-basis material) and two
// visuals, committed once; each tick one tile walks along the row above the map, the map is
// committed again and the tile count is logged. A second map loads the project's tiles asset
// (tiles/level.tiles.vn over tiles/ground.tiles_visual.vn). `--quit_after N` quits after N ticks.
import "vorn/io" for IO
import "vorn: world/world" for World
import "vorn: world" for Entity
import "vorn: render" for Material
import "vorn: system/tiles.modifier" for Tiles, Tile

class Game {
  static size { 20 }

  construct new(handler) {
    _ticks = 0
    var quit_after = handler.flags.value("quit_after", false)
    _quit_after = quit_after == null ? null : Num.fromString(quit_after)
  }

  ready() {
    _world = World.create_("tiles")
    _map = Entity.create(_world)
    Tiles.create(_map, 32, 32)
    _material = Material.create("vorn: material_basis/sprite")
    Tiles.define_source(_map, "ground", _material)
    Tiles.define_visual(_map, "ground", "grass", {"uv": [0, 0, 0.5, 1], "size": [32, 32]})
    Tiles.define_visual(_map, "ground", "stone", {"uv": [0.5, 0, 1, 1], "size": [32, 32]})
    for (y in 0...Game.size) {
      for (x in 0...Game.size) Tile.create(_map, x, y, 0, (x + y) % 2 == 0 ? "grass" : "stone")
    }
    _walker = Tile.create(_map, 0, Game.size, 0, "grass")
    Tiles.commit(_map)
    Sys.print("tiles / ready / %(count) tiles")
    // The same kind of map from the project's tiles asset (tiles/level.tiles.vn).
    _level = Entity.create(_world)
    Tiles.create(_level, 32, 32)
    Tiles.set_asset(_level, "tiles/level")
    Sys.print("tiles / asset / %(Tile.get_all(_level, []).count) tiles, grid %(Tiles.get_grid_size(_level))")
  }

  count { Tile.get_all(_map, []).count }

  tick(delta) {
    _ticks = _ticks + 1
    Tile.set_coord(_map, _walker, _ticks % Game.size, Game.size)
    Tiles.commit(_map)
    Sys.print("tiles / tick %(_ticks) / %(count) tiles / walker at %(Tile.get_coord_x(_map, _walker))")
    if (_quit_after != null && _ticks >= _quit_after) IO.shutdown()
  }

  // The world takes its tilemap with it.
  destroy() {
    World.destroy_(_world)
    Material.destroy(_material)
    Sys.print("tiles / destroy after %(_ticks) ticks")
  }
}

// The tiles modifier from scripts: an entity's tilemap, a grid of cells where tiles stack by
// depth. Tiles draws the whole map: its grid size, its sources (a material each), its visuals
// (named values, "uv" and "size" among them, drawn by one source) and the tiles asset it was
// built from. Tile creates, finds, edits and destroys single tiles; edits show after the next
// Tiles.commit. Entities and tiles are tagged handles; sources, visuals, tags and value names
// are strings.

class Tiles {
  foreign static create(entity, width, height)
  foreign static create(entity, asset)
  foreign static destroy(entity)
  foreign static has(entity)
  foreign static commit(entity)
  foreign static clear(entity)
  foreign static define_source(entity, source, material)
  foreign static undefine_source(entity, source)
  foreign static define_visual(entity, source, visual, values)
  foreign static undefine_visual(entity, source, visual)
  foreign static has_source(entity, source)
  foreign static has_visual(entity, visual)
  foreign static set_grid_size(entity, x, y)
  foreign static get_grid_size(entity)
  foreign static set_asset(entity, asset)
  foreign static set_asset_id(entity, asset)
  foreign static get_asset_id(entity)
}

class Tile {
  // creation, lookups and listings (a listing appends to `into` and returns it)
  foreign static create(entity, x, y, depth, visual)
  foreign static destroy(entity, tile)
  foreign static destroy_at(entity, x, y, depth)
  foreign static get_at(entity, x, y, depth)
  foreign static exists_at(entity, x, y, depth)
  foreign static get_all_at(entity, x, y, into)
  foreign static get_all(entity, into)
  foreign static get_all_at_depth(entity, depth, into)
  foreign static get_all_with_tag(entity, tag, into)
  foreign static get_all_with_visual(entity, visual, into)

  // tags and named values (bool, number, string, or a list of 2 to 4 numbers)
  foreign static add_tag(entity, tile, tag)
  foreign static remove_tag(entity, tile, tag)
  foreign static has_tag(entity, tile, tag)
  foreign static get_tags(entity, tile)
  foreign static clear_tags(entity, tile)
  foreign static set(entity, tile, name, value)
  foreign static get(entity, tile, name, default)

  // fields
  foreign static set_coord(entity, tile, x, y)
  foreign static get_coord_x(entity, tile)
  foreign static get_coord_y(entity, tile)
  foreign static set_depth(entity, tile, depth)
  foreign static get_depth(entity, tile)
  foreign static set_offset(entity, tile, x, y)
  foreign static set_offset_x(entity, tile, x)
  foreign static set_offset_y(entity, tile, y)
  foreign static get_offset_x(entity, tile)
  foreign static get_offset_y(entity, tile)
  foreign static set_size(entity, tile, x, y)
  foreign static set_size_x(entity, tile, x)
  foreign static set_size_y(entity, tile, y)
  foreign static get_size_x(entity, tile)
  foreign static get_size_y(entity, tile)
  foreign static reset_size(entity, tile)
  foreign static set_flip(entity, tile, x, y)
  foreign static set_flip_x(entity, tile, x)
  foreign static set_flip_y(entity, tile, y)
  foreign static get_flip_x(entity, tile)
  foreign static get_flip_y(entity, tile)
  foreign static set_visual(entity, tile, visual)
  foreign static get_visual(entity, tile)
  foreign static set_angle(entity, tile, angle)
  foreign static get_angle(entity, tile)
  foreign static set_color(entity, tile, color)
  foreign static get_color(entity, tile)
}

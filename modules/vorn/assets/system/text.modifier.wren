// The text modifier from scripts: an entity's one text in its world, drawn with a material and
// a font. It shows a plain string (with markup) or a localised string with up to 16 string
// arguments, laid out inside bounds with alignment, attribute runs over character ranges,
// outline and shadow. Setters apply at the next commit (set_loc and set_loc_with_args commit
// at once). Entities are tagged handles; colours are [r, g, b, a], offsets [x, y].

class Text {
  foreign static create(entity, material, size, font, color)
  foreign static destroy(entity)
  foreign static has(entity)
  foreign static set_text_buffer(entity, text)
  foreign static set_loc(entity, space, key)
  foreign static set_loc_with_args(entity, space, key, args)
  foreign static get_text(entity)
  foreign static commit(entity)

  foreign static set_size(entity, size)
  foreign static get_size(entity)
  foreign static set_font(entity, font)
  foreign static get_font(entity)
  foreign static set_color(entity, color)
  foreign static get_color(entity)
  foreign static set_style(entity, style)
  foreign static get_style(entity)
  foreign static set_own_material(entity, own)
  foreign static set_max_visible(entity, count)
  foreign static get_max_visible(entity)
  foreign static set_max_visible_rate(entity, rate)
  foreign static get_max_visible_rate(entity)
  foreign static set_outline(entity, radius, softness, color, offset)
  foreign static set_shadow(entity, radius, softness, color, offset)
  foreign static attr_clear(entity)
  foreign static set_attr(entity, start, end, type, name, value)

  foreign static set_align(entity, horizontal, vertical)
  foreign static set_align(entity, horizontal)
  foreign static get_align(entity)
  foreign static set_align_vertical(entity, vertical)
  foreign static get_align_vertical(entity)
  foreign static set_bounds(entity, x, y, width, height)
  foreign static get_bounds(entity)
  foreign static get_extents(entity, first, last)
  foreign static contains(entity, x, y)
  foreign static get_render_text(entity)
  foreign static get_geometry(entity)
}

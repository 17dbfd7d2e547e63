// The sprite modifier from scripts: an entity's one sprite in its world, drawn from an image,
// a material (create_with) or a named rect of an atlas. Changes are written back into the
// modifier's block; the material effects (outline, shine, dissolve and the others) are block
// fields, set through the modifier and block classes. Entities, images, materials, atlases and
// geometry are tagged handles; sizes, origins and skews are [x, y], colours [r, g, b, a] and
// uvs [x0, y0, x1, y1]. A billboard kind is "none", "billboard", "fixed_scale" or
// "fixed_screen_scale", its lock a list of two or three numbers.

class Sprite {
  foreign static create(entity)
  foreign static create(entity, image, width, height)
  foreign static create(entity, image)
  foreign static create_with(entity, material, width, height)
  foreign static create_with(entity, material)
  foreign static create(entity, atlas, image_id)
  foreign static destroy(entity)
  foreign static has(entity)

  foreign static set_image(entity, image)
  foreign static get_image(entity)
  foreign static set_material(entity, material)
  foreign static get_material(entity)
  foreign static set_origin(entity, x, y)
  foreign static get_origin(entity)
  foreign static set_flip_h(entity, flip)
  foreign static get_flip_h(entity)
  foreign static set_flip_v(entity, flip)
  foreign static get_flip_v(entity)
  foreign static set_billboard(entity, kind, lock)
  foreign static get_billboard(entity)
  foreign static set_size(entity, width, height)
  foreign static get_size(entity)
  foreign static set_width(entity, width)
  foreign static get_width(entity)
  foreign static set_height(entity, height)
  foreign static get_height(entity)
  foreign static set_alpha(entity, alpha)
  foreign static get_alpha(entity)
  foreign static set_color(entity, color)
  foreign static set_color(entity, r, g, b, a)
  foreign static get_color(entity)
  foreign static set_uv(entity, x0, y0, x1, y1)
  foreign static get_uv(entity)
  foreign static set_skew(entity, x, y)
  foreign static get_skew(entity)
  foreign static get_geometry(entity)
  foreign static set_geometry(entity, geometry)
  foreign static contains(entity, x, y)
}

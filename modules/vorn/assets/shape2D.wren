// Convex 2D shapes (polygons of 3 to 8 vertices, circles) and rays for separating-axis tests
// without a physics world (see "vorn: sat2D"). Shapes and rays are handles; rotations are in
// degrees. Shape kinds: 0 polygon, 1 circle. Ray kinds: 0 segment, 1 ray, 2 line.
class Shape2D {
  foreign static create_poly(position, rotation, scale, vertices)
  foreign static create_ngon(position, rotation, scale, sides, radius)
  foreign static create_rect(position, rotation, scale, size, centered)
  foreign static create_circle(position, rotation, scale, radius)
  foreign static destroy(shape)
  foreign static set_pos(shape, position)
  foreign static set_rotation(shape, degrees)
  foreign static set_scale(shape, scale)
  foreign static get_type(shape)
  foreign static get_pos(shape)
  foreign static get_bounds(shape, target)
  foreign static get_rotation(shape)
  foreign static get_scale(shape)
  foreign static get_verts(shape)
  foreign static get_radius(shape)
}

class Ray2D {
  foreign static create(start, end, kind)
  foreign static set(ray, start, end, kind)
  foreign static set_start(ray, start)
  foreign static set_end(ray, end)
  foreign static set_type(ray, kind)
  foreign static get_start(ray)
  foreign static get_end(ray)
  foreign static get_type(ray)
}

// Separating-axis tests between the shapes and rays of "vorn: shape2D".
// collide_shape: [a, b, overlap, separation x, y, normal x, y] (zeros past b without overlap).
// sweep_shape: [hit, a, b, entry time, exit time, entry normal x, y, exit normal x, y].
// raycast_ray: [ray a, ray b, fraction along a, fraction along b].
// raycast_shape: [ray, shape, entry fraction, exit fraction, [entry normal], [exit normal]].
// The list forms answer the results that hit, in list order.
class SAT2D {
  foreign static collide_shape(a, b)
  foreign static collide_shapes(a, shapes)
  foreign static contains(shape, point)
  foreign static sweep_shape(a, b, velocity)
  foreign static raycast_ray(a, b)
  foreign static raycast_rays(ray, rays)
  foreign static raycast_shape(ray, shape)
  foreign static raycast_shapes(ray, shapes)
}

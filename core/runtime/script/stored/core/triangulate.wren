class Triangulate {
  foreign static get_svg(a, b, c, d)
  foreign static points(points)
  foreign static polys(points, edges)
}

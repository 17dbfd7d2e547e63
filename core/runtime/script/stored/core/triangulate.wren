class Triangulate {
  foreign static svg_to_image(svg, units, dpi, width, height)
  foreign static svg_to_geometry(svg, units, dpi, tolerance, limit, basis)
  foreign static get_svg(a, b, c, d)
  foreign static points(points)
  foreign static polys(points, edges)
}

// The nav modifier from scripts: queries on the navigation mesh of an entity carrying the
// modifier. Points and extents are lists [x, y, z] (z is 0 for two items) in world space;
// extents are the half sizes of the box searched around each point for the nearest polygon.
// Each query answers null when it finds nothing.

class Nav {
  // [x, y, z] where a ray along the mesh surface from start toward end stops.
  foreign static raycast(entity, start, end, extents)
  // [x, y, z] of the nearest point on the mesh.
  foreign static nearest_point(entity, point, extents)
  // A list of [x, y, z] points stepping along the mesh from start toward end.
  foreign static get_path(entity, start, end, extents)
}

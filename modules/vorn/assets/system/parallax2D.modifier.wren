// The parallax2D modifier from scripts: a 2D layer's settings as its tick resolves them.
// get_factor answers [fx, fy], the share of the camera's movement the layer keeps.

class Parallax2D {
  foreign static get_camera(entity)
  foreign static get_factor(entity)
  foreign static get_zoom_factor(entity)
  foreign static rebase(entity)
}

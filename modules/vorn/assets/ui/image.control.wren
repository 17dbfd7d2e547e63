// A image control of a UI context; everything else a control offers is in `Control`
// ("vorn: ui/control").

class UIImage {
  foreign static create(ui)
}

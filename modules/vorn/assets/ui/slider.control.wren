// A slider control of a UI context; everything else a control offers is in `Control`
// ("vorn: ui/control").

class UISlider {
  foreign static create(ui)
}

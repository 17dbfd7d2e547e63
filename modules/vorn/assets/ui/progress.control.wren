// A progress control of a UI context; everything else a control offers is in `Control`
// ("vorn: ui/control").

class UIProgress {
  foreign static create(ui)
}

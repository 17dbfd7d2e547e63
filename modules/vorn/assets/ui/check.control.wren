// A check control of a UI context; everything else a control offers is in `Control`
// ("vorn: ui/control").

class UICheck {
  foreign static create(ui)
}

// A panel control of a UI context; everything else a control offers is in `Control`
// ("vorn: ui/control").

class UIPanel {
  foreign static create(ui)
}

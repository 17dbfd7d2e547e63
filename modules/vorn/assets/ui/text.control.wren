// A text control of a UI context; everything else a control offers is in `Control`
// ("vorn: ui/control").

class UIText {
  foreign static create(ui)
  foreign static set_text(control, text)
  foreign static get_text(control)
  foreign static select_all(control)
  foreign static has_selected(control)
  foreign static invalidate(control, text)
}

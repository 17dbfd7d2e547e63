// A text control of a UI context; everything else a control offers is in `Control`
// ("vorn: ui/control").

class UIText {
  foreign static create(ui)
  foreign static set_text(text, a1)
  foreign static get_text(text)
  foreign static select_all(text)
  foreign static has_selected(text)
  foreign static invalidate(text, a1)
}

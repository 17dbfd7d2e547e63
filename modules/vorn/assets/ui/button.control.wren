// A button control of a UI context; everything else a control offers is in `Control`
// ("vorn: ui/control").

class UIButton {
  foreign static create(ui)
  foreign static set_text(button, text)
  foreign static get_text(button)
}

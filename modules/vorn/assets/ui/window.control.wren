// A window control of a UI context; everything else a control offers is in `Control`
// ("vorn: ui/control").

class UIWindow {
  foreign static create(ui)
  foreign static set_text(window, text)
  foreign static get_text(window)
  foreign static set_collapsed(window, collapsed)
  foreign static close(window)
}

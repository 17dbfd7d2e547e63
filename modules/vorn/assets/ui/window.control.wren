// A window control of a UI context; everything else a control offers is in `Control`
// ("vorn: ui/control").

class UIWindow {
  foreign static create(ui)
  foreign static set_text(window, a1)
  foreign static get_text(window)
  foreign static set_collapsed(window, a1)
  foreign static close(window)
}

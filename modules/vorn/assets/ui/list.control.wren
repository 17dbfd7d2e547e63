// A list control of a UI context; everything else a control offers is in `Control`
// ("vorn: ui/control").

class UIList {
  foreign static create(ui)
  foreign static add(list, a1)
  foreign static remove(list, a1)
  foreign static clear(list, a1)
  foreign static refresh(list)
  foreign static set_scroll(list, a1, a2)
  foreign static set_scroll_v(list, a1)
  foreign static set_scroll_h(list, a1)
  foreign static get_scroll_v(list)
  foreign static get_scroll_h(list)
  foreign static set_percent(list, a1, a2)
  foreign static set_percent_v(list, a1)
  foreign static set_percent_h(list, a1)
  foreign static get_percent_v(list)
  foreign static get_percent_h(list)
  foreign static can_scroll_v(list)
  foreign static can_scroll_h(list)
  foreign static count(list)
  foreign static get(list, a1)
  foreign static index(list, a1)
  foreign static set_flex_width(list, a1)
}

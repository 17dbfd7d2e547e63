// A scroll control of a UI context; everything else a control offers is in `Control`
// ("vorn: ui/control").

class UIScroll {
  foreign static create(ui)
  foreign static add(scroll, child)
  foreign static remove(scroll, child)
  foreign static clear(scroll, mode)
  foreign static refresh(scroll)
  foreign static set_scroll(scroll, vertical, horizontal)
  foreign static set_scroll_v(scroll, vertical)
  foreign static set_scroll_h(scroll, horizontal)
  foreign static get_scroll_v(scroll)
  foreign static get_scroll_h(scroll)
  foreign static set_percent(scroll, vertical, horizontal)
  foreign static set_percent_v(scroll, fraction)
  foreign static set_percent_h(scroll, fraction)
  foreign static get_percent_v(scroll)
  foreign static get_percent_h(scroll)
  foreign static can_scroll_v(scroll)
  foreign static can_scroll_h(scroll)
  foreign static count(scroll)
  foreign static get(scroll, index)
  foreign static index(scroll, item)
}

// A scroll control of a UI context; everything else a control offers is in `Control`
// ("vorn: ui/control").

class UIScroll {
  foreign static create(ui)
  foreign static add(scroll, a1)
  foreign static remove(scroll, a1)
  foreign static clear(scroll, a1)
  foreign static refresh(scroll)
  foreign static set_scroll(scroll, a1, a2)
  foreign static set_scroll_v(scroll, a1)
  foreign static set_scroll_h(scroll, a1)
  foreign static get_scroll_v(scroll)
  foreign static get_scroll_h(scroll)
  foreign static set_percent(scroll, a1, a2)
  foreign static set_percent_v(scroll, a1)
  foreign static set_percent_h(scroll, a1)
  foreign static get_percent_v(scroll)
  foreign static get_percent_h(scroll)
  foreign static can_scroll_v(scroll)
  foreign static can_scroll_h(scroll)
  foreign static count(scroll)
  foreign static get(scroll, a1)
  foreign static index(scroll, a1)
}

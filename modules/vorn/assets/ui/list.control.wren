// A list control of a UI context; everything else a control offers is in `Control`
// ("vorn: ui/control").

class UIList {
  foreign static create(ui)
  foreign static add(list, child)
  foreign static remove(list, child)
  foreign static clear(list, mode)
  foreign static refresh(list)
  foreign static set_scroll(list, vertical, horizontal)
  foreign static set_scroll_v(list, vertical)
  foreign static set_scroll_h(list, horizontal)
  foreign static get_scroll_v(list)
  foreign static get_scroll_h(list)
  foreign static set_percent(list, vertical, horizontal)
  foreign static set_percent_v(list, fraction)
  foreign static set_percent_h(list, fraction)
  foreign static get_percent_v(list)
  foreign static get_percent_h(list)
  foreign static can_scroll_v(list)
  foreign static can_scroll_h(list)
  foreign static count(list)
  foreign static get(list, index)
  foreign static index(list, item)
  foreign static set_flex_width(list, flex)
}

// A label control of a UI context; everything else a control offers is in `Control`
// ("vorn: ui/control").

class UILabel {
  foreign static create(ui)
  foreign static internal_set_text_(label, text)
  foreign static get_text(label)
  foreign static get_text_extents(label, first, last)
  foreign static internal_auto_size(label)
  static set_text(label, text) { internal_set_text_(label, text) }
  static auto_size(label) { internal_auto_size(label) }
}

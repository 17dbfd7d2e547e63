class Toggle {
  foreign static create()
  foreign static valid(toggle)
  foreign static destroy(toggle)
  foreign static set(toggle, element, on)
  foreign static get(toggle, element)
  foreign static get(toggle)
  foreign static filter(toggle, elements)
  foreign static link(toggle, from, to)
}

class Frame {
  foreign static end(fn)
  foreign static next(fn)
  foreign static queue(fn)
  foreign static schedule(interval, count, fn)
  foreign static unschedule(handle)
  foreign static once(section, order, fn)
  foreign static on(section, order, fn)
  foreign static before(section, order, fn)
  foreign static after(section, order, fn)
  foreign static off(handle)
  foreign static mark(id, display)
  foreign static get_marks(frame)
  foreign static index
  foreign static delta
  foreign static delta_average
}

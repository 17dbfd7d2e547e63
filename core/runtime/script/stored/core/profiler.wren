class Profiler {
  foreign static begin(name)
  foreign static end()
  foreign static recording
  foreign static recording=(on)
  foreign static clear()
  foreign static frame_count
  foreign static current_name_(depth)
  foreign static query_(block, instance)
}

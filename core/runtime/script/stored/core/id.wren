class ID {
  foreign static unique()
  foreign static unique(length)
  foreign static index(value)
  foreign static uuid()
  foreign static uuid(name)
  foreign static uuid_base62()
  foreign static uuid_combine(a, b)
}

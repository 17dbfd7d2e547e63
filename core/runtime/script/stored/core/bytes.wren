foreign class Floats {
  construct new(count) {}
  foreign resize(count)
  foreign get(index)
  foreign set(index, value)
  foreign set(list)
  foreign set(list, to, from, count)
  foreign length_()
  foreign capacity_()
  foreign size_()
  foreign ortho(left, top, right, bottom, near, far)
  foreign perspective(fov, aspect, near, far)
  foreign transform(px, py, pz, rx, ry, rz, sx, sy, sz)
}

foreign class Uint16 {
  construct new(count) {}
  foreign get(index)
  foreign set(index, value)
  foreign set(list)
  foreign set(list, to, from, count)
  foreign length_()
}

foreign class Uint32 {
  construct new(count) {}
  foreign get(index)
  foreign set(index, value)
  foreign set(list)
  foreign set(list, to, from, count)
  foreign length_()
}

foreign class Bytes {
  construct new(size) {}
  foreign static from_handle(handle)
  foreign static destroy_handle(handle)
  foreign set_from(other)
  foreign copy(other, at, length)
  foreign copy(other, to, from, length)
  foreign clear()
  foreign get(offset)
  foreign set(offset, value)
  foreign length_()
  foreign bytes()
  foreign set_string(at, text)
  foreign set_string(at, text, length)
  foreign get_string(at, length)
  foreign set_int8(offset, value)
  foreign set_int16(offset, value)
  foreign set_int32(offset, value)
  foreign set_int64(offset, value)
  foreign set_uint8(offset, value)
  foreign set_uint16(offset, value)
  foreign set_uint32(offset, value)
  foreign set_uint64(offset, value)
  foreign set_float32(offset, value)
  foreign set_float64(offset, value)
  foreign get_int8(offset)
  foreign get_int16(offset)
  foreign get_int32(offset)
  foreign get_int64(offset)
  foreign get_uint8(offset)
  foreign get_uint16(offset)
  foreign get_uint32(offset)
  foreign get_uint64(offset)
  foreign get_float32(offset)
  foreign get_float64(offset)
}

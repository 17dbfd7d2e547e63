class VN {
  foreign static parse_bytes(source_name, data, json)
}

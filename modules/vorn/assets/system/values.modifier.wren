// The values modifier from scripts: a small typed store per entity under string keys
// (bool, number, string, float2, float3, float4). A getter answers its default when the key
// is missing or holds another type; float3 and float4 come back in single precision.

class Values {
  foreign static create(entity)
  foreign static destroy(entity)
  foreign static has(entity)
  foreign static has_key(entity, key)
  foreign static remove_key(entity, key)

  foreign static set_bool(entity, key, value)
  foreign static set_number(entity, key, value)
  foreign static set_string(entity, key, value, unused)
  foreign static set_float2(entity, key, x, y)
  foreign static set_float3(entity, key, x, y, z)
  foreign static set_float4(entity, key, x, y, z, w)

  foreign static get_type(entity, key)
  foreign static get_bool(entity, key, default)
  foreign static get_number(entity, key, default)
  foreign static get_string(entity, key, default)
  foreign static get_float2(entity, key, default)
  foreign static get_float3(entity, key, default)
  foreign static get_float4(entity, key, default)
  foreign static get_keys(entity)
}

// Block types from VN text: definitions, local types, field definitions and values.

#include <cmath>
#include <limits>
#include <type_traits>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"
#include "core/runtime/blocks/vorn.blocks.internal.h"

namespace vorn::blocks {

using namespace detail;

namespace {

using Pool = parray<BlockStructData*>;

ID32 intern(const VNNode& n) { return n.is_string() ? strings::add(n.as_string()) : 0; }

BlockStructData* new_definition(ID32 id, u64 stamp) {
  vn::Allocator* a = g_state->allocator;
  BlockStructData* d = VN_NEW_TAG(a, "define_block_from_node", BlockStructData, a);
  d->type = BlockTypeKey{id, 0};
  d->stamp = d->layout = stamp;
  d->is_definition = 1;
  return d;
}

// Reads a `tags` list into a tag record; `owner` names the field or option in messages.
void read_tags(const VNNode& tags, const char* owner, BlockFieldTags* out) {
  if (!tags.is_list()) return;
  tags.each_value([&](i32, const VNNode& t) {
    const VNNode& name = t.is_node() ? t["name"] : VNNode::invalid();
    const VNNode& text = t.is_node() ? t["string"] : VNNode::invalid();
    if (name.is_string() && text.is_string()) {
      vn::array::push(out->keys, strings::add(name.as_string()));
      vn::array::push(out->values, strings::add(text.as_string()));
      spdlog::trace("block / field / `{}` / adding tag `{}` = `{}`\n", owner, name.as_string(), text.as_string());
    } else {
      spdlog::warn("field `{}` has tags info in vn data but is wrong type? expected string for `name` and `string` values.\n", owner);
    }
  });
}

struct LocalChange {
  u64 key;
  BlockLocalType* previous;
  BlockLocalType* added;
};

void free_local_type(BlockLocalType* lt);

// Reads one entry of `types`; the registered type is recorded in `changes`.
void read_local_type(const VNNode& entry, ID32 source, u64 stamp, vn::Array<LocalChange>& changes) {
  const VNNode& name = entry.is_node() ? entry["name"] : VNNode::invalid();
  if (!name.is_string()) {
    spdlog::error("inside a type, `name` is required and should be a string\n");
    return;
  }
  vn::Allocator* a = g_state->allocator;
  BlockLocalType* lt = VN_NEW_TAG(a, "operator()", BlockLocalType, a);
  lt->source = source;
  lt->type = strings::add(name.as_string());
  lt->data.type = BlockTypeKey{lt->source, lt->type};
  lt->data.stamp = lt->data.layout = stamp;
  lt->data.is_definition = 1;
  const VNNode& options = entry["options"];
  const VNNode& fields = entry["fields"];
  if (options.is_valid()) {
    if (!options.is_list()) {
      spdlog::error("inside type `{}`, `options` must be a list of options, type left out\n", name.as_string());
      free_local_type(lt);
      return;
    }
    lt->kind = (BlockFieldType)kOptionsKind;
    options.each_value([&](i32 i, const VNNode& opt) {
      const VNNode& value = opt.is_node() ? opt["value"] : VNNode::invalid();
      const VNNode& tags = opt.is_node() ? opt["tags"] : VNNode::invalid();
      if (!value.is_string() || !tags.is_list()) {
        spdlog::error("inside type `{}`, option {} needs a string `value` and a `tags` list, option left out\n", name.as_string(), i);
        return;
      }
      BlockFieldTags* t = VN_NEW_TAG(a, "operator()", BlockFieldTags);
      t->keys = vn::Array<ID32>(a, 4);
      t->values = vn::Array<ID32>(a, 4);
      read_tags(tags, value.as_string(), t);
      vn::array::push(lt->options, strings::add(value.as_string()));
      vn::array::push(lt->option_tags, t);
    });
  } else if (fields.is_valid()) {
    if (!fields.is_list()) {
      spdlog::error("inside type `{}`, `fields` must be a list of fields, type left out\n", name.as_string());
      free_local_type(lt);
      return;
    }
    lt->kind = BlockFieldType::object;
    fields.each_value([&](i32, const VNNode& f) { get_field_from_vn(f, &lt->data); });
    build_field_watched_by(&lt->data);
  }
  u64 key = local_key_hash(lt->data.type);
  BlockLocalType* previous = vn::hash::get(g_state->local_types, key, (BlockLocalType*)nullptr);
  vn::hash::set(g_state->local_types, key, lt);
  vn::array::push(changes, LocalChange{key, previous, lt});
}

void free_fields(BlockStructData* d) {
  vn::Allocator* a = g_state->allocator;
  for (i32 f = 0; f < field_total(d); ++f) {
    BlockField& bf = d->field_instances.items[f];
    if (bf.is_array) FSView_release((FSView*)vn::fsarray::at(*bf.field, 0));
    VN_DELETE(a, bf.field);
    VN_DELETE(a, bf.modified);
  }
  vn::array::clear(d->field_instances);
  for (vn::Array<i32>* w : d->field_watched_by) VN_DELETE(a, w);
  vn::array::clear(d->field_watched_by);
  for (BlockFieldTags* t : d->field_tags) VN_DELETE(a, t);
  for (vn::Array<BlockFieldCondition>* list : d->field_conditions) {
    if (!list) continue;
    for (BlockFieldCondition& c : *list) {
      VN_DELETE(a, c.fields);
      VN_DELETE(a, c.values);
    }
    VN_DELETE(a, list);
  }
  vn::array::clear(d->field_tags);
  vn::array::clear(d->field_conditions);
}

void free_local_type(BlockLocalType* lt) {
  for (BlockFieldTags* t : lt->option_tags) VN_DELETE(g_state->allocator, t);
  free_fields(&lt->data);
  VN_DELETE(g_state->allocator, lt);
}

// Undoes the local types a failed definition registered, restoring the ones they replaced.
void roll_back(vn::Array<LocalChange>& changes) {
  for (i64 i = (i64)changes.count - 1; i >= 0; --i) {
    LocalChange& c = changes.items[i];
    if (c.previous) {
      vn::hash::set(g_state->local_types, c.key, c.previous);
    } else {
      vn::hash::remove(g_state->local_types, c.key);
    }
    free_local_type(c.added);
  }
}

u32 type_word(const BlockFieldTags* tags, ID32 key) {
  for (u64 i = 0; i < tags->keys.count; ++i)
    if (tags->keys.items[i] == key) return tags->values.items[i];
  return 0;
}

// A number converted to T: whole types truncate toward zero and saturate at their range
// (NaN gives 0), so no text can make an out-of-range conversion.
template <typename T>
T convert(double d) {
  if constexpr (std::is_floating_point_v<T>) {
    return (T)d;
  } else {
    if (d != d) return 0;
    if (d <= (double)std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
    if (d >= (double)std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
    return (T)d;
  }
}

template <typename S, typename Vec>
bool read_vec(const VNNode& node, i32 n, Vec& out) {
  memset((void*)&out, 0, sizeof(out));
  if (!node.is_list()) {
    spdlog::error("vorn / blocks / parse / vector block type initialized with invalid VN value!\n");
    return false;
  }
  S* comp = (S*)&out;
  node.each_value([&](i32 i, const VNNode& e) {
    if (i >= n) return;
    if (e.is_number()) {
      comp[i] = convert<S>(e.as_number());
    } else if (e.is_boolean()) {
      comp[i] = (S)(e.as_boolean() ? 1 : 0);
    } else {
      spdlog::error("vorn / blocks / parse / vector block type initialized with invalid VN value at index {}!\n", i);
    }
  });
  if (node.list_count() != n) {
    spdlog::error("vorn / blocks / parse / vector block type initialized with VN list of wrong length! expected {}, got {}\n", n,
                  node.list_count());
    return false;
  }
  return true;
}

bool text_id(const VNNode& node, ID32& out) {
  if (node.is_null()) {
    out = 0;
    return true;
  }
  if (!node.is_string()) return false;
  out = node.as_string()[0] ? strings::add(node.as_string()) : 0;
  return true;
}

bool read_uuid_text(const char* text, core::UUID& out) {
  size_t n = strlen(text);
  if (n == 0) {
    out = core::UUID{0, 0};
    return true;
  }
  if (n != 36) return false;
  out = core::uuid_parse(text);
  return true;
}

// The most elements an array field's definition may give each row room for (its `count`).
constexpr i64 kMaxArrayRoom = 65536;

// Sets a field's defaults row (one cell); arrays get their authored elements.
bool set_field_default(const VNNode& def, BlockFieldType type, BlockField& storage, i64 room, bool has_default) {
  vn::array::push(*storage.modified, (u8)0);
  if (storage.is_array) {
    vn::fsarray::resize(*storage.field, 1);
    FSView* v = (FSView*)vn::fsarray::at(*storage.field, 0);
    FSView_init(v, room, (u64)type_size(type));
    if (!has_default || !def.is_list() || def.list_count() == 0) return false;
    bool ok = true;
    BlockFieldModifiedKind saved = current_write_kind();
    set_write_kind(BlockFieldModifiedKind::none);
    def.each_value([&](i32, const VNNode& e) {
      BlockFieldValue value = zero_value(type);
      if (ok) ok = get_value(e, value);
      else clear_value(value);
      FSView_push(v, value.as.bytes, (u64)type_size(type));
      if (type == BlockFieldType::link) hold_address(value.as.link.address);
    });
    set_write_kind(saved);
    v->kind = 0;
    return ok;
  }
  vn::fsarray::resize(*storage.field, 1);
  BlockFieldValue value = zero_value(type);
  bool ok = has_default ? get_value(def, value) : true;
  memcpy(vn::fsarray::at(*storage.field, 0), value.as.bytes, (size_t)type_size(type));
  if (type == BlockFieldType::link) hold_address(value.as.link.address);
  return ok;
}

}  // namespace

// --- field definitions -----------------------------------------------------------------

ParsedFieldType parse_field_type(const char* text) {
  ParsedFieldType out{0, false, false};
  if (!text) return out;
  u64 n = strlen(text);
  const char* p = text;
  if (n >= 2 && p[0] == '[') {
    out.is_array = true;
    p += 1;
    n -= 2;
  }
  if (n > 0 && p[0] == '.') {
    out.is_local = true;
    p += 1;
    n -= 1;
  }
  out.type = strings::add(p, (u32)n);
  return out;
}

void get_field_from_vn(const VNNode& node, BlockStructData* d) {
  if (!node.is_node()) return;
  const VNNode& name_vn = node["name"];
  if (!name_vn.is_string()) {
    spdlog::error("field is missing a valid `name` (must be a string)\n");
    return;
  }
  const char* name = name_vn.as_string();
  const VNNode& type_vn = node["type"];
  if (!type_vn.is_string()) {
    spdlog::error("field is missing a valid `type` name `{}`\n", name);
    return;
  }
  vn::Allocator* a = g_state->allocator;
  ID32 id = strings::add(name);
  ParsedFieldType pt = parse_field_type(type_vn.as_string());

  ID32 group = 0;
  const VNNode& group_vn = node["group"];
  if (group_vn.is_string()) {
    group = strings::add(group_vn.as_string());
  } else if (group_vn.is_valid()) {
    spdlog::error("field `{}` has group, but of the wrong type. Expected a string group name like group=\"example\".\n", name);
  }
  ID32 display = id;
  const VNNode& display_vn = node["display"];
  if (display_vn.is_string()) {
    display = strings::add(display_vn.as_string());
  } else if (display_vn.is_valid()) {
    spdlog::error("field `{}` has display, but of the wrong type. Expected a string like display=\"example\".\n", name);
  }

  // Parts that may still be refused below are made last-owned: freed on every way out.
  BlockFieldTags* tags = VN_NEW_TAG(a, "get_field_from_vn", BlockFieldTags);
  tags->keys = vn::Array<ID32>(a, 4);
  tags->values = vn::Array<ID32>(a, 4);
  read_tags(node["tags"], name, tags);
  auto* conditions = VN_NEW_TAG(a, "get_field_from_vn", vn::Array<BlockFieldCondition>, a);
  const VNNode& if_vn = node["if"];
  if (if_vn.is_list()) {
    if_vn.each_value([&](i32, const VNNode& group_node) {
      if (!group_node.is_node() || !group_node["conditions"].is_list()) return;
      BlockFieldCondition c;
      c.fields = VN_NEW_TAG(a, "get_field_from_vn", vn::Array<ID32>, a);
      c.values = VN_NEW_TAG(a, "get_field_from_vn", vn::Array<ID32>, a);
      c.invert = group_node["invert"].is_boolean() && group_node["invert"].as_boolean();
      group_node["conditions"].each_value([&](i32, const VNNode& cond) {
        if (!cond.is_node() || !cond["field"].is_string()) return;
        vn::array::push(*c.fields, strings::add(cond["field"].as_string()));
        vn::array::push(*c.values, intern(cond["value_string"]));
      });
      vn::array::push(*conditions, c);
    });
  }
  auto refuse = [&]() {
    for (BlockFieldCondition& c : *conditions) {
      VN_DELETE(a, c.fields);
      VN_DELETE(a, c.values);
    }
    VN_DELETE(a, conditions);
    VN_DELETE(a, tags);
  };

  i64 room = 1;
  const VNNode& def = node["default"];
  bool has_default = def.is_valid();
  if (pt.is_array) {
    const VNNode& count = node["count"];
    if (count.is_valid()) {
      if (!count.is_number()) {
        spdlog::error("field `{}` has an invalid `count` specified for the array (must be a number)\n", name);
        return refuse();
      }
      // Every row's cell holds the room inline: a count past the bound (or not finite) is
      // refused before it is made an integer.
      const f64 wanted = count.as_number();
      if (!(wanted < (f64)kMaxArrayRoom + 1)) {
        spdlog::error("field `{}` has invalid `count` specified for the array (at most {})\n", name, kMaxArrayRoom);
        return refuse();
      }
      room = wanted > -2.0 ? (i64)wanted : -1;
      if (room == 0) room = 1;
      if (room < 1) {
        spdlog::error("field `{}` has invalid `count` specified for the array (must be a number > 0)\n", name);
        return refuse();
      }
    }
    if (has_default && !def.is_list()) {
      spdlog::error("field `{}` has invalid default, expected a list (must be a number > 0)\n", name);
      return refuse();
    }
  }

  BlockFieldType type = (BlockFieldType)pt.type;
  BlockTypeKey key{0, 0};
  BlockTypeKey tag_key{type_word(tags, core::id32("reftype")), type_word(tags, core::id32("subtype"))};
  bool object_like = false;
  const BlockLocalType* local = nullptr;
  if (pt.is_local) {
    local = find_local_type(BlockTypeKey{d->type.source, pt.type});
    if (!local) {
      spdlog::error("field `{}` is a referencing a missing local type `{}`!\n", name, type_vn.as_string());
      return refuse();
    }
    key = local->data.type;
    if (local->kind == BlockFieldType::object) {
      type = BlockFieldType::object;
      object_like = true;
    } else if (local->kind == (BlockFieldType)kOptionsKind) {
      type = BlockFieldType::option;
      if (!pt.is_array && has_default && !def.is_string()) {
        spdlog::error("field `{}` is an options type and the default needs to be a string\n", name);
        return refuse();
      }
    } else {
      spdlog::error("field `{}` refers to local type `{}`, which declares neither fields nor options\n", name, type_vn.as_string());
      return refuse();
    }
  } else if (type == BlockFieldType::object) {
    key = tag_key;
    object_like = true;
  } else if (type == BlockFieldType::option) {
    key = tag_key;
  } else if (!is_value_type(type)) {
    spdlog::error("field `{}` has unknown type `{}`, field left out\n", name, type_vn.as_string());
    return refuse();
  }
  if (object_like && has_default && !(pt.is_array && def.is_list() && def.list_count() == 0)) {
    spdlog::error("field `{}` in block `{}:{}` is a struct type and can't specify a default!\n", name, strings::get(d->type.source),
                  strings::get(d->type.type));
    return refuse();
  }

  BlockField storage;
  storage.is_array = pt.is_array;
  u32 width = pt.is_array ? array_cell_size(room, type_size(type)) : (u32)type_size(type);
  storage.field = VN_NEW_TAG(a, "get_field_from_vn", vn::FSArray, a, width);
  storage.modified = VN_NEW_TAG(a, "get_field_from_vn", vn::Array<u8>, a);
  if (object_like) {
    set_field_default(VNNode::invalid(), type, storage, room, false);
  } else if (type == BlockFieldType::option && local && !has_default && !pt.is_array) {
    set_field_default(VNNode::invalid(), type, storage, room, false);
    ID32 first = local->options.count ? local->options.items[0] : 0;
    memcpy(vn::fsarray::at(*storage.field, 0), &first, 4);
  } else {
    bool ok = set_field_default(def, type, storage, room, has_default);
    bool empty_list = def.is_list() && def.list_count() == 0;
    if (has_default && !ok && !empty_list && type != BlockFieldType::option)
      spdlog::error("vorn / blocks / parse / bad default for field `{}` in block `{}:{}`\n", name, strings::get(d->type.source),
                    strings::get(d->type.type));
  }
  vn::array::push(d->field_id, id);
  vn::array::push(d->field_type, type);
  vn::array::push(d->field_instances, storage);
  vn::array::push(d->field_type_id, key);
  vn::array::push(d->field_group, group);
  vn::array::push(d->field_tags, tags);
  vn::array::push(d->field_display, display);
  vn::array::push(d->field_conditions, conditions);
}

bool get_value(const VNNode& node, BlockFieldValue& v) {
  using FT = BlockFieldType;
  clear_value(v);
  auto number = [&](const char* type_name) {
    if (node.is_number()) return true;
    spdlog::error("{} block type initialized with invalid VN value!\n", type_name);
    return false;
  };
  switch (v.type) {
    case FT::boolean:
      if (!node.is_boolean()) {
        spdlog::error("boolean block type initialized with invalid VN value!\n");
        return false;
      }
      v.as.boolean = node.as_boolean() ? 1 : 0;
      return true;
    case FT::int8:
      if (!number("int8")) return false;
      v.as.int8 = convert<i8>(node.as_number());
      return true;
    case FT::uint8:
      if (!number("uint8")) return false;
      v.as.uint8 = convert<u8>(node.as_number());
      return true;
    case FT::int16:
      if (!number("int16")) return false;
      v.as.int16 = convert<i16>(node.as_number());
      return true;
    case FT::uint16:
      if (!number("uint16")) return false;
      v.as.uint16 = convert<u16>(node.as_number());
      return true;
    case FT::int32:
      if (!number("int32")) return false;
      v.as.int32 = convert<i32>(node.as_number());
      return true;
    case FT::uint32:
      if (!number("uint32")) return false;
      v.as.uint32 = convert<u32>(node.as_number());
      return true;
    case FT::int64:
      if (!number("int64")) return false;
      v.as.int64 = convert<i64>(node.as_number());
      return true;
    case FT::uint64:
      if (!number("uint64")) return false;
      v.as.uint64 = convert<u64>(node.as_number());
      return true;
    case FT::float32:
      if (!number("float32")) return false;
      v.as.float32 = (f32)node.as_number();
      return true;
    case FT::float64:
      if (!number("float64")) return false;
      v.as.float64 = node.as_number();
      return true;
    case FT::number:
      if (!number("number")) return false;
      v.as.float64 = node.as_number();
      return true;
    case FT::string:
    case FT::id32:
    case FT::option: {
      if (text_id(node, v.as.id_32)) return true;
      spdlog::error("{} block type initialized with invalid VN value!\n",
                    v.type == FT::string ? "string" : v.type == FT::id32 ? "ID32" : "option");
      return false;
    }
    case FT::id64:
      if (node.is_null()) return true;
      if (!node.is_string()) {
        spdlog::error("ID64 block type initialized with invalid VN value!\n");
        return false;
      }
      v.as.id64 = node.as_string()[0] ? core::hash_64(node.as_string(), strlen(node.as_string())) : 0;
      return true;
    case FT::asset:
      if (text_id(node, v.as.asset.asset)) return true;
      spdlog::error("asset block type initialized with invalid VN value!\n");
      return false;
    case FT::uuid:
      if (node.is_null()) return true;
      if (!node.is_string()) {
        spdlog::error("uuid block type initialized with invalid VN value!\n");
        return false;
      }
      if (!read_uuid_text(node.as_string(), v.as.uuid)) {
        spdlog::error("uuid block type initialized with invalid string (needs to be 36 characters)!\n");
        return false;
      }
      return true;
    case FT::link: {
      if (node.is_null()) return true;
      if (!node.is_list()) {
        spdlog::error("link block type initialized with invalid VN value!\n");
        return false;
      }
      vn::Array<core::UUID> path(vn::scratch_allocator());
      for (i32 i = 0; i < node.list_count(); ++i) {
        core::UUID u;
        if (!node[i].is_string() || !read_uuid_text(node[i].as_string(), u)) {
          spdlog::error("link block type initialized with invalid VN value!\n");
          return false;
        }
        vn::array::push(path, u);
      }
      v.as.link.address = make_address(path);
      return true;
    }
    case FT::curve: v.as.curve = curve_from_vn(node); return true;
    case FT::object: return true;
    case FT::bvec2: return read_vec<u32>(node, 2, v.as.bvec2);
    case FT::bvec3: return read_vec<u32>(node, 3, v.as.bvec3);
    case FT::bvec4: return read_vec<u32>(node, 4, v.as.bvec4);
#define VORN_VECTOR_READ(name, E, n, T) \
  case FT::name: return read_vec<E>(node, n, v.as.name);
      VORN_BLOCK_VECTOR_TYPES(VORN_VECTOR_READ)
#undef VORN_VECTOR_READ
    case FT::float2: return read_vec<f32>(node, 2, v.as.f32vec2);
    case FT::float3: return read_vec<f32>(node, 3, v.as.f32vec3);
    case FT::float4:
    case FT::color: return read_vec<f32>(node, 4, v.as.f32vec4);
    default: spdlog::error("tried to get value for invalid type?!\n"); return false;
  }
}

template <typename Vec>
bool get_vec(const VNNode& node, i32 n, Vec& out) {
  return read_vec<typename Vec::value_type>(node, n, out);
}
template bool get_vec<glm::vec2>(const VNNode&, i32, glm::vec2&);
template bool get_vec<glm::vec3>(const VNNode&, i32, glm::vec3&);
template bool get_vec<glm::vec4>(const VNNode&, i32, glm::vec4&);
template bool get_vec<glm::dvec3>(const VNNode&, i32, glm::dvec3&);
template bool get_vec<glm::ivec3>(const VNNode&, i32, glm::ivec3&);

BlockCurveValue curve_from_vn(const VNNode& node) {
  BlockCurveValue c{0, 0, 0};
  if (node.is_string()) {
    // A curve asset by its id, sharing the asset's loaded curve (none while not loaded).
    c.asset = strings::add(node.as_string());
    c.handle = c.asset ? assets::get_handle(curve::kCurveAssetType, c.asset) : 0;
  }
  if (node.is_node()) {
    curve::Curve made = curve::from_vn(node);
    c.handle = made.id;
    c.owned = made.id != 0;
  }
  return c;
}

// --- definitions -----------------------------------------------------------------------

void build_field_watched_by(BlockStructData* d) {
  for (vn::Array<i32>* w : d->field_watched_by) VN_DELETE(d->allocator, w);
  vn::array::clear(d->field_watched_by);
  for (i32 f = 0; f < field_total(d); ++f) vn::array::push(d->field_watched_by, (vn::Array<i32>*)nullptr);
  for (i32 i = 0; i < field_total(d) && (u64)i < d->field_conditions.count; ++i) {
    if (is_removed(d, i)) continue;
    vn::Array<BlockFieldCondition>* list = d->field_conditions.items[i];
    if (!list) continue;
    for (BlockFieldCondition& c : *list) {
      for (ID32 watched : *c.fields) {
        i32 w = -1;
        for (i32 k = 0; k < field_total(d); ++k)
          if (d->field_id.items[k] == watched && !is_removed(d, k)) {
            w = k;
            break;
          }
        if (w < 0) continue;
        vn::Array<i32>*& out = d->field_watched_by.items[w];
        if (!out) out = VN_NEW_TAG(d->allocator, "build_field_watched_by", vn::Array<i32>, d->allocator);
        vn::array::push_unique(*out, i);
      }
    }
  }
}

BlockStruct define_block_from_node(ID32 id, const VNNode& block, u64 stamp) {
  if (!g_state) {
    spdlog::error("vorn / blocks / define_block_from_node called before blocks init\n");
    return 0;
  }
  const VNNode& types = block["types"];
  if (types.is_valid() && !types.is_list()) {
    spdlog::error("inside a block, `types` must be a list of types, got the wrong type\n");
    return 0;
  }
  vn::Array<LocalChange> changes(vn::scratch_allocator());
  if (types.is_list()) types.each_value([&](i32, const VNNode& t) { read_local_type(t, id, stamp, changes); });
  const VNNode& fields = block["fields"];
  if (fields.is_valid() && !fields.is_list()) {
    spdlog::error("inside a block, `fields` must be a list of fields, got the wrong type\n");
    roll_back(changes);
    return 0;
  }
  BlockStructData* d = new_definition(id, stamp);
  if (fields.is_list()) fields.each_value([&](i32, const VNNode& f) { get_field_from_vn(f, d); });
  build_field_watched_by(d);
  d->handle = Pool::add(g_state->definition_pool, d);
  vn::hash::set(g_state->definition_by_id, id, d->handle);
  // Replaced local types stay allocated: blocks made from them still share their lists.
  for (LocalChange& c : changes)
    if (c.previous) vn::array::push(g_state->retired_local_types, c.previous);
  return d->handle;
}

u32 define(ID32 id, const char* text, u64 length) {
  if (!g_state) {
    spdlog::error("vorn / blocks / define called before blocks init\n");
    return 0;
  }
  u64 stamp = core::hash_64(text, length);
  u32 current = vn::hash::get(g_state->definition_by_id, id, 0u);
  u64 current_stamp = vn::hash::get(g_state->stamp_by_id, id, (u64)0);
  if (current != 0 && stamp == current_stamp) return current;
  VNParser parser(id, text, length, 0);
  const VNNode& block = parser.root.is_node() ? parser.root["block"] : VNNode::invalid();
  if (!block.is_node()) {
    spdlog::error("invalid block, requires a block={} node!\n");
    return 0;
  }
  u32 handle = define_block_from_node(id, block, stamp);
  if (handle == 0) return 0;
  vn::hash::set(g_state->stamp_by_id, id, stamp);
  record_defined(id, current != 0, stamp);
  if (current != 0)
    spdlog::info("vorn / blocks / redefined `{}`, stamp {:x} -> {:x}\n", strings::get(id), current_stamp, stamp);
  return handle;
}

void record_defined(ID32 id, bool reload, u64 stamp) {
  static const ID32 kDefinedType = core::id32("vorn: blocks/defined.block");
  if (!valid_block(g_state->defined_block)) {
    g_state->defined_block = create(kDefinedType);
    if (!valid_block(g_state->defined_block)) return;
  }
  BlockStruct b = g_state->defined_block;
  BlockInstance x = get_instance(b, id);
  bool existed = x != 0;
  if (!existed) x = add(b, id);
  bool flag = reload;
  i32 reload_at = get_field_index(b, core::id32("reload"));
  if (existed && !reload) flag = field_get<bool>(b, x, reload_at);
  field_set<u32>(b, x, get_field_index(b, core::id32("id")), -1, id);
  field_set<bool>(b, x, reload_at, -1, flag);
  field_set<u64>(b, x, get_field_index(b, core::id32("stamp")), -1, stamp);
}

BlockStruct defined_block() { return g_state ? g_state->defined_block : BlockStruct(0); }

bool has_block(ID32 id) { return g_state && vn::hash::get(g_state->definition_by_id, id, 0u) != 0; }

bool has_block_key(u64 key) {
  if (!g_state) return false;
  if (key <= 0xffffffffull) return has_block((ID32)key);
  return vn::hash::has(g_state->local_types, local_key_hash(BlockTypeKey::from(key)));
}

const BlockLocalType* find_local_type(BlockTypeKey key) {
  if (!g_state || key.type == 0) return nullptr;
  return vn::hash::get(g_state->local_types, local_key_hash(key), (BlockLocalType*)nullptr);
}

BlockStructData* type_root(BlockTypeKey key) {
  if (!g_state) return nullptr;
  if (key.type != 0) {
    BlockLocalType* lt = vn::hash::get(g_state->local_types, local_key_hash(key), (BlockLocalType*)nullptr);
    return lt && lt->kind == BlockFieldType::object ? &lt->data : nullptr;
  }
  u32 h = vn::hash::get(g_state->definition_by_id, key.source, 0u);
  if (h == 0 || !Pool::valid(g_state->definition_pool, h)) return nullptr;
  return g_state->definition_pool[h];
}

u64 type_stamp(BlockTypeKey key) {
  BlockStructData* d = type_root(key);
  return d ? d->stamp : 0;
}

// The engine's own types; defined at init so that definitions can be reported.
void define_builtin_types() {
  static const char kDefined[] =
      "block = { fields = [\n"
      "  { name = \"id\" type = \"id32\" }\n"
      "  { name = \"reload\" type = \"boolean\" default = false }\n"
      "  { name = \"stamp\" type = \"uint64\" }\n"
      "] }\n";
  // A tween pool's rows: one per running tween, carrying no data.
  static const char kAnim[] = "block = { fields = [] }\n";
  // The visibility query: targets in, one result per visited field out.
  static const char kVisQuery[] =
      "block = {\n"
      "  types = [\n"
      "    { name = \"Kind\" options = [ { value = \"filter\" tags = [] } { value = \"watched\" tags = [] } ] }\n"
      "    { name = \"Result\" fields = [\n"
      "        { name = \"field_path\" type = \"id32\" }\n"
      "        { name = \"visible\" type = \"boolean\" default = false }\n"
      "      ] }\n"
      "  ]\n"
      "  fields = [\n"
      "    { name = \"kind\" type = \".Kind\" default = \"filter\" }\n"
      "    { name = \"blocks\" type = \"[number]\" count = 1 default = [] }\n"
      "    { name = \"instances\" type = \"[number]\" count = 1 default = [] }\n"
      "    { name = \"filter\" type = \"string\" default = \"\" }\n"
      "    { name = \"watched\" type = \"string\" default = \"\" }\n"
      "    { name = \"include_no_inspector\" type = \"boolean\" default = false }\n"
      "    { name = \"results\" type = \"[.Result]\" count = 0 default = [] }\n"
      "  ]\n"
      "}\n";
  if (!strings::initialized()) {
    spdlog::error("vorn / blocks / init / the string table is not running, engine block types not defined\n");
    return;
  }
  auto builtin = [](const char* name, const char* text, u64 length) {
    ID32 id = strings::add(name);
    u64 stamp = core::hash_64(text, length);
    VNParser parser(id, text, length, 0);
    if (define_block_from_node(id, parser.root["block"], stamp)) vn::hash::set(g_state->stamp_by_id, id, stamp);
  };
  builtin("vorn: blocks/defined.block", kDefined, sizeof(kDefined) - 1);
  builtin("vorn: blocks/anim.block", kAnim, sizeof(kAnim) - 1);
  builtin("vorn: blocks/vis_query.block", kVisQuery, sizeof(kVisQuery) - 1);
}

}  // namespace vorn::blocks

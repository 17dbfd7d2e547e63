// The VN text form of blocks: the writers (block, instance, value) and the readers (fields
// of an instance, appended instances, whole blocks).

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vn/str.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"
#include "core/runtime/blocks/vorn.blocks.internal.h"

namespace vorn::blocks {

using namespace detail;

namespace {

using FT = BlockFieldType;
using MK = BlockFieldModifiedKind;

// A field carrying this tag makes the objects it holds print their own type.
constexpr ID32 kTypedFieldTag = 0x8a0c262f;
constexpr ID32 kHiddenTag = core::id32("hidden");
constexpr ID32 kButtonTag = core::id32("button");
// Whole integers up to this magnitude are exact as VN numbers; larger ones go as texts.
constexpr u64 kExactInteger = 1ull << 53;

thread_local i32 t_text_depth = 0;

void indent(vn::Array<char>& out, i32 depth) {
  if (depth > 0) vn::str::append_repeat(out, (u32)(2 * depth), ' ');
}

void put(vn::Array<char>& out, const char* text) { vn::array::append(out, text, strlen(text)); }
void put(vn::Array<char>& out, const char* text, u64 n) { vn::array::append(out, text, n); }

// A text in double quotes with quotes, backslashes and control characters escaped.
void put_quoted(vn::Array<char>& out, const char* text, u64 n) {
  vn::array::push(out, '"');
  u64 run = 0;
  for (u64 i = 0; i < n; ++i) {
    unsigned char c = (unsigned char)text[i];
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    put(out, text + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': put(out, "\\\""); break;
      case '\\': put(out, "\\\\"); break;
      case '\n': put(out, "\\n"); break;
      case '\r': put(out, "\\r"); break;
      case '\t': put(out, "\\t"); break;
      case '\b': put(out, "\\b"); break;
      case '\f': put(out, "\\f"); break;
      default: vn::str::appendf(out, "\\u%04x", c); break;
    }
  }
  put(out, text + run, n - run);
  vn::array::push(out, '"');
}

void put_id_text(vn::Array<char>& out, ID32 id, const char* missing) {
  u32 n = 0;
  const char* t = id ? strings::find(id, &n) : nullptr;
  if (t)
    put_quoted(out, t, n);
  else
    put(out, missing);
}

// Shortest text that reads back as the same number; non-finite values have none.
template <typename F>
void put_shortest(vn::Array<char>& out, F v) {
  if (!std::isfinite(v)) {
    put(out, "null");
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  put(out, buf, (u64)(r.ptr - buf));
}
void put_number(vn::Array<char>& out, f64 v) { put_shortest(out, v); }
void put_float(vn::Array<char>& out, f32 v) { put_shortest(out, v); }

template <typename T>
void put_vec(vn::Array<char>& out, const u8* p, i32 n) {
  vn::array::push(out, '[');
  for (i32 i = 0; i < n; ++i) {
    if (i) vn::array::push(out, ' ');
    T c;
    memcpy(&c, p + i * sizeof(T), sizeof(T));
    if constexpr (std::is_same_v<T, f32>)
      put_float(out, c);
    else
      put_number(out, (f64)c);
  }
  vn::array::push(out, ']');
}

void put_bvec(vn::Array<char>& out, const u8* p, i32 n) {
  vn::array::push(out, '[');
  for (i32 i = 0; i < n; ++i) {
    if (i) vn::array::push(out, ' ');
    u32 c;
    memcpy(&c, p + i * 4, 4);
    put(out, c ? "true" : "false");
  }
  vn::array::push(out, ']');
}

void put_i64(vn::Array<char>& out, i64 v) {
  u64 magnitude = v < 0 ? (u64)0 - (u64)v : (u64)v;
  if (magnitude <= kExactInteger)
    vn::str::appendf(out, "%lld", (long long)v);
  else
    vn::str::appendf(out, "\"%lld\"", (long long)v);
}

void put_u64(vn::Array<char>& out, u64 v) {
  if (v <= kExactInteger)
    vn::str::appendf(out, "%llu", (unsigned long long)v);
  else
    vn::str::appendf(out, "\"%llu\"", (unsigned long long)v);
}

void put_curve(vn::Array<char>& out, const BlockCurveValue& c, i32 depth) {
  if (c.asset && strings::find(c.asset)) {
    put_id_text(out, c.asset, "null");
    return;
  }
  if (c.owned && curve::valid(curve::Curve{c.handle})) {
    curve::write_vn(curve::Curve{c.handle}, out, depth);
    return;
  }
  if (c.handle != 0)
    spdlog::warn("vorn / blocks / a curve field holds a handle it does not own and no asset, so it cannot be saved\n");
  put(out, "null");
}

bool field_skipped_in_text(BlockStructData* d, i32 f) {
  if (is_removed(d, f)) return true;
  return field_tag_by_id(d->handle, f, kHiddenTag) != 0 || field_tag_by_id(d->handle, f, kButtonTag) != 0;
}

struct Entry {
  char key[1024];
  u32 length;
  i32 kind;  // 0 type, 1 type_local, 2 field, 3 variant
  i32 field;
  const BlockVariant* variant;
};

void write_element_list(BlockStructData* d, BlockInstance x, i32 f, vn::Array<char>& out, bool all, i32 depth, const char* name) {
  FT t = d->field_type.items[f];
  FSView* v = (FSView*)cell_at(d, f, row_of(d, x));
  i64 n = FSView_count(v);
  // A cleared row and the ids the row lost come first, so that a reader starting from the
  // defaults ends with the same elements.
  vn::Array<BlockElementId> lost(vn::scratch_allocator());
  lost_element_ids(d, f, v, lost);
  bool lines = n >= 1 || v->cleared || lost.count > 0;
  put(out, " = [");
  if (lines) vn::array::push(out, '\n');
  if (v->cleared) {
    indent(out, depth + 1);
    put(out, "{ id=null value=null }\n");
  }
  for (const BlockElementId& id : lost) {
    indent(out, depth + 1);
    put(out, "{ id=");
    put_quoted(out, id.id, 6);
    put(out, " remove=true }\n");
  }
  for (i64 e = 0; e < n; ++e) {
    if (!all && field_get_modified_at(d->handle, x, f, (i32)e) == BlockFieldModified::none) continue;
    indent(out, depth + 1);
    put(out, "{ id=");
    // All six bytes: a zero byte of an id set through the API goes as \u0000.
    put_quoted(out, v->element_id->items[e].id, 6);
    put(out, " value=");
    BlockFieldValue value = zero_value(t);
    memcpy(value.as.bytes, FSView_at(v, e), (size_t)type_size(t));
    write_value_vn(value, out, name, all, t == FT::object ? depth + 2 : depth + 1);
    if (t == FT::object) vn::array::push(out, '\n');
    // An order other than the element's place is kept.
    if (v->element_order->items[e] != (i32)e) vn::str::appendf(out, " order=%d", v->element_order->items[e]);
    put(out, " }\n");
  }
  if (lines) indent(out, depth);
  vn::array::push(out, ']');
  if (lines) {
    put(out, " //");
    put(out, name);
  }
  vn::array::push(out, '\n');
}

}  // namespace

void value_to_vn(const BlockFieldValue& value, vn::Array<char>& out) { write_value_vn(value, out, nullptr, true, 0); }

void write_value_vn(const BlockFieldValue& value, vn::Array<char>& out, const char* name, bool all, i32 depth) {
  const u8* p = value.as.bytes;
  switch (value.type) {
    case FT::boolean: put(out, value.as.boolean ? "true" : "false"); return;
    case FT::int8: vn::str::appendf(out, "%d", (int)value.as.int8); return;
    case FT::uint8: vn::str::appendf(out, "%d", (int)value.as.uint8); return;
    case FT::int16: vn::str::appendf(out, "%d", (int)value.as.int16); return;
    case FT::uint16: vn::str::appendf(out, "%d", (int)value.as.uint16); return;
    case FT::int32: vn::str::appendf(out, "%d", value.as.int32); return;
    case FT::uint32: vn::str::appendf(out, "%u", value.as.uint32); return;
    case FT::int64: put_i64(out, value.as.int64); return;
    case FT::uint64: put_u64(out, value.as.uint64); return;
    case FT::id64: vn::str::appendf(out, "\"0x%llx\"", (unsigned long long)value.as.id64); return;
    case FT::number:
    case FT::float64: put_number(out, value.as.float64); return;
    case FT::float32: put_float(out, value.as.float32); return;
#define VORN_VECTOR_WRITE(name, E, n, T) \
  case FT::name: put_vec<E>(out, p, n); return;
      VORN_BLOCK_VECTOR_TYPES(VORN_VECTOR_WRITE)
#undef VORN_VECTOR_WRITE
    case FT::float2: put_vec<f32>(out, p, 2); return;
    case FT::float3: put_vec<f32>(out, p, 3); return;
    case FT::float4:
    case FT::color: put_vec<f32>(out, p, 4); return;
    case FT::bvec2: put_bvec(out, p, 2); return;
    case FT::bvec3: put_bvec(out, p, 3); return;
    case FT::bvec4: put_bvec(out, p, 4); return;
    case FT::string:
    case FT::option:
    case FT::id32: put_id_text(out, value.as.id_32, "null"); return;
    case FT::asset:
      if (value.as.asset.asset == 0)
        put(out, "null");
      else
        put_id_text(out, value.as.asset.asset, "\"null\"");
      return;
    case FT::uuid:
      // Null for the zero UUID only: one half zero is a UUID like any other.
      if (value.as.uuid.hi != 0 || value.as.uuid.lo != 0) {
        char text[37];
        core::uuid_to_string(value.as.uuid, text);
        put_quoted(out, text, 36);
      } else {
        put(out, "null");
      }
      return;
    case FT::link: {
      Address a = value.as.link.address;
      if (!address_valid(a)) {
        put(out, "null");
        return;
      }
      put(out, "[\n");
      for (u32 i = 0, n = address_depth(a); i < n; ++i) {
        char text[37];
        core::uuid_to_string(address_get(a, (i32)i), text);
        indent(out, depth + 1);
        put_quoted(out, text, 36);
        vn::array::push(out, '\n');
      }
      indent(out, depth);
      vn::array::push(out, ']');
      return;
    }
    case FT::object: {
      BlockStructData* c = data_of(value.as.object);
      if (!c || c->count == 0 || t_text_depth >= kMaxBlockNesting) {
        if (c && c->count > 0)
          spdlog::error("vorn / blocks / compile_to_vn / child blocks nest deeper than {}, child left out\n", kMaxBlockNesting);
        put(out, "null");
        return;
      }
      write_instance_vn(c, c->slots._items.items[1].instance, out, name, all, depth);
      return;
    }
    case FT::curve: put_curve(out, value.as.curve, depth); return;
    default: put(out, "null"); return;
  }
}

void write_instance_vn(BlockStructData* d, BlockInstance x, vn::Array<char>& out, const char* name, bool all, i32 depth) {
  t_text_depth += 1;
  put(out, "{\n");
  vn::Array<Entry> entries(vn::scratch_allocator());
  auto add_entry = [&](const char* key, u32 n, i32 kind, i32 field, const BlockVariant* variant) {
    Entry e;
    memcpy(e.key, key, n);
    e.key[n] = 0;
    e.length = n;
    e.kind = kind;
    e.field = field;
    e.variant = variant;
    vn::array::push(entries, e);
  };
  if (name && d->parent != 0) {
    BlockStructData* p = data_of(d->parent);
    i32 pf = p ? get_field_index(p->handle, core::id32(name)) : -1;
    if (pf >= 0 && field_tag_by_id(p->handle, pf, kTypedFieldTag) != 0) {
      add_entry("type", 4, 0, -1, nullptr);
      if (d->type.type != 0) add_entry("type_local", 10, 1, -1, nullptr);
    }
  }
  vn::Array<BlockVariant> variants(vn::scratch_allocator());
  for_each_live_field(d, [&](i32 f) {
    if (field_skipped_in_text(d, f)) return;
    u32 n = 0;
    const char* fname = strings::find(d->field_id.items[f], &n);
    if (!fname || n == 0 || n > 1021) return;
    if (all || field_get_modified(d->handle, x, f) != BlockFieldModified::none) add_entry(fname, n, 2, f, nullptr);
    if (vn::hash::size(extras_of(d).variants) == 0) return;
    for (const auto& e : extras_of(d).variants) {
      const BlockVariant& v = e.value;
      // Element variants have no text form: the reader takes no variant on an array.
      if (v.instance != x || v.field != d->field_id.items[f] || !element_id_empty(v.element) || (!all && v.level == 0)) continue;
      u32 tn = 0;
      const char* tags = strings::find(v.tag, &tn);
      if (!tags) continue;
      char key[1024];
      memcpy(key, fname, n);
      key[n] = '[';
      i32 c = vn_canonical_tags(tags, (i32)tn, key + n + 1, (i32)(sizeof(key) - n - 2), nullptr);
      if (c <= 0 || n + 2 + (u32)c > 1023) continue;
      key[n + 1 + c] = ']';
      add_entry(key, n + 2 + (u32)c, 3, f, &v);
    }
  });
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return strcmp(a.key, b.key) < 0; });
  for (const Entry& e : entries) {
    indent(out, depth + 1);
    if (e.kind == 0 || e.kind == 1) {
      put(out, e.kind == 0 ? "type = " : "type_local = ");
      put_id_text(out, e.kind == 0 ? d->type.source : d->type.type, "\"<unknown>\"");
      vn::array::push(out, '\n');
      continue;
    }
    const char* fname = strings::find(d->field_id.items[e.field]);
    put(out, e.key, e.length);
    if (e.kind == 3) {
      BlockFieldValue value = zero_value(e.variant->type);
      memcpy(value.as.bytes, e.variant->value, (size_t)type_size(e.variant->type));
      put(out, " = ");
      write_value_vn(value, out, fname, all, depth + 1);
      vn::array::push(out, '\n');
      continue;
    }
    if (d->field_instances.items[e.field].is_array) {
      write_element_list(d, x, e.field, out, all, depth + 1, fname);
      continue;
    }
    put(out, " = ");
    write_value_vn(peek_value(d, x, e.field), out, fname, all, depth + 1);
    vn::array::push(out, '\n');
  }
  indent(out, depth);
  vn::array::push(out, '}');
  if (name) {
    put(out, " //");
    put(out, name);
  }
  t_text_depth -= 1;
}

void write_block_vn(BlockStructData* d, vn::Array<char>& out, i32 depth) {
  indent(out, depth);
  put(out, "{\n");
  indent(out, depth + 1);
  put(out, "instances = [");
  if (d->count > 0) vn::array::push(out, '\n');
  for (i32 r = 1; r <= d->count; ++r) {
    vn::str::append_repeat(out, (u32)(2 * depth + 4), ' ');
    write_instance_vn(d, d->slots._items.items[r].instance, out, nullptr, true, depth + 2);
    vn::str::appendf(out, " //instance %d\n", r - 1);
  }
  indent(out, depth + 1);
  put(out, "] //instances\n");
  indent(out, depth + 1);
  put(out, "type = ");
  put_id_text(out, d->type.source, "\"<unknown>\"");
  vn::array::push(out, '\n');
  if (d->type.type != 0) {
    indent(out, depth + 1);
    put(out, "type_local = ");
    put_id_text(out, d->type.type, "\"<unknown>\"");
    vn::array::push(out, '\n');
  }
  indent(out, depth);
  put(out, "}\n");
}

namespace {

void block_text(BlockStructData* d, vn::Array<char>& out) {
  put(out, "block = ");
  write_block_vn(d, out, 0);
}

char* heap_copy(const vn::Array<char>& text) { return strings::dup_n(text.items ? text.items : "", text.count); }

}  // namespace

char* compile_to_vn(BlockStruct block) {
  BlockStructData* d = data_of(block);
  VORN_ASSERT_MSG(d, "root");
  if (!d) return nullptr;
  vn::Array<char> text(g_state->allocator);
  block_text(d, text);
  return heap_copy(text);
}

char* compile_instance_to_vn(BlockStruct block, BlockInstance instance, bool all_fields) {
  BlockStructData* d = data_of(block);
  VORN_ASSERT_MSG(d, "root");
  if (!d || !valid_instance(block, instance)) return nullptr;
  vn::Array<char> text(g_state->allocator);
  write_instance_vn(d, instance, text, nullptr, all_fields, 0);
  return heap_copy(text);
}

bool compile_to_vn_file(BlockStruct block, const char* path) {
  BlockStructData* d = data_of(block);
  VORN_ASSERT_MSG(d, "root");
  if (!d) return false;
  vn::Array<char> text(g_state->allocator);
  block_text(d, text);
  // write_file replaces the file through a temporary file beside it and a rename.
  return io::write_file(path, text.items, text.count);
}

// --- reading --------------------------------------------------------------------------------

ID32 key_variant_tag(const char* tags, i32 length) {
  if (!tags || length <= 0) return 0;
  char buf[1024];
  i32 n = vn_canonical_tags(tags, length, buf, (i32)sizeof(buf), nullptr);
  return n > 0 ? strings::add(buf, (u32)n) : 0;
}

ID32 join_variant_tags(ID32 outer, ID32 inner) {
  if (outer && inner) {
    char buf[1024];
    snprintf(buf, sizeof(buf), "%s,%s", strings::get(outer), strings::get(inner));
    return variant_tag(buf);
  }
  return outer ? outer : inner;
}

namespace {

struct DepthGuard {
  bool ok;
  DepthGuard() : ok(t_text_depth < kMaxBlockNesting) { t_text_depth += 1; }
  ~DepthGuard() { t_text_depth -= 1; }
};

// A number as a whole i32: truncated toward zero, saturated, NaN 0.
i32 whole_i32(double d) {
  if (d != d) return 0;
  if (d <= -2147483648.0) return INT32_MIN;
  if (d >= 2147483647.0) return INT32_MAX;
  return (i32)d;
}

// Logs the first parse error of a text; false when there was one.
bool parsed(const VNParser& parser) {
  if (parser.errors.count == 0) return true;
  vn::Array<char> line(vn::scratch_allocator());
  vn_format_error(line, parser.source, parser.errors.items[0]);
  spdlog::error("vorn / blocks / parse / {:.{}}\n", line.items ? line.items : "", (i32)line.count);
  return false;
}

i32 live_field(BlockStructData* d, ID32 id) {
  for (i32 f = 0; f < field_total(d); ++f)
    if (!is_removed(d, f) && d->field_id.items[f] == id) return f;
  return -1;
}

const char* type_text(ID32 id) {
  const char* t = strings::find(id);
  return t ? t : "";
}

// Exact whole numbers for 64-bit fields: a VN number within 2^53, or a text of digits.
bool read_int64(const VNNode& node, BlockFieldValue& v, bool is_signed) {
  if (node.is_string()) {
    const char* s = node.as_string();
    char* end = nullptr;
    errno = 0;
    if (is_signed)
      v.as.int64 = strtoll(s, &end, 10);
    else
      v.as.uint64 = strtoull(s, &end, 10);
    return s[0] && end && *end == 0 && errno == 0;
  }
  return get_value(node, v);
}

// id64 texts of the form "0x" and 1 to 16 hex digits are the value itself; any other text
// is hashed.
bool read_id64(const VNNode& node, BlockFieldValue& v) {
  if (node.is_string()) {
    const char* s = node.as_string();
    u64 n = strlen(s);
    if (n >= 3 && n <= 18 && s[0] == '0' && s[1] == 'x') {
      u64 value = 0;
      auto r = std::from_chars(s + 2, s + n, value, 16);
      if (r.ec == std::errc() && r.ptr == s + n) {
        v.as.id64 = value;
        return true;
      }
    }
  }
  return get_value(node, v);
}

bool read_value(const VNNode& node, BlockFieldValue& v) {
  if (v.type == FT::int64 || v.type == FT::uint64) {
    clear_value(v);
    return read_int64(node, v, v.type == FT::int64);
  }
  if (v.type == FT::id64) {
    clear_value(v);
    return read_id64(node, v);
  }
  return get_value(node, v);
}

// Puts a child into an object slot, releasing the child it replaces.
void store_object(BlockStruct block, BlockInstance x, i32 field, i32 element, BlockStruct child) {
  touch_block(block);
  BlockStruct old = field_value_at(block, x, field, element < 0 ? 0 : element).as.object;
  BlockFieldValue v = zero_value(FT::object);
  v.as.object = child;
  field_set_value(block, x, field, element < 0 ? 0 : element, v);
  if (old != child && valid_block(old)) destroy(old);
}

// Reads an object value for a slot: into the child already there when it is of the declared
// type, else into a new child (of the type the node names, or the declared type). A "type"
// text names the child's block type, except in a child of the declared type that has a field
// "type" of its own, which it then sets.
bool read_object(BlockStruct block, BlockInstance x, i32 field, i32 element, const VNNode& node, ID32 variant) {
  BlockStructData* d = data_of(block);
  BlockTypeKey declared = d->field_type_id.items[field];
  if (node.is_null()) return true;
  bool names_type = node.is_node() && node["type"].is_string();
  if (names_type && declared.source != 0) {
    BlockStruct held = field_value_at(block, x, field, element < 0 ? 0 : element).as.object;
    if (valid_block(held) && get_type(held) == declared && get_field_index(held, core::id32("type")) >= 0) names_type = false;
  }
  if (!names_type && declared.source != 0) {
    BlockStruct child = field_value_at(block, x, field, element < 0 ? 0 : element).as.object;
    if (!valid_block(child) || !(get_type(child) == declared)) {
      child = type_create(declared.key());
      if (!child) {
        spdlog::error("vorn / blocks / parse / no type for object field `{}`\n", type_text(d->field_id.items[field]));
        return false;
      }
      store_object(block, x, field, element, child);
    }
    if (instance_count(child) == 0) add(child);
    bool ok = parse_fields_vn(child, get_instance_at(child, 0), node, variant);
    // Stamps the slot's own mark and reports the write.
    BlockFieldValue v = zero_value(FT::object);
    v.as.object = child;
    field_set_value(block, x, field, element < 0 ? 0 : element, v);
    return ok;
  }
  BlockStruct child = create_from_vn(node);
  if (!child) return false;
  store_object(block, x, field, element, child);
  return true;
}

bool read_element(BlockStruct block, BlockInstance x, i32 field, i32 i, const VNNode& e, bool& plain) {
  FT t = data_of(block)->field_type.items[field];
  const VNNode* value = &e;
  i32 target = -1;
  bool record = e.is_node() && e["id"].is_valid() && (e["value"].is_valid() || e["remove"].is_valid());
  if (record) {
    const VNNode& id = e["id"];
    const VNNode& remove = e["remove"];
    if (id.is_null() || id.is_none()) {
      field_array_clear(block, x, field);
      field_array_set_cleared(block, x, field, true);
      return true;
    }
    BlockElementId eid = {};
    bool has_id = false;
    if (id.is_string()) {
      if (id.length < 6) {
        spdlog::error("vorn / blocks / parse / element id `{}` is shorter than 6 characters, element skipped\n", id.as_string());
        return false;
      }
      memcpy(eid.id, id.as_string(), 6);
      has_id = true;
    }
    if (remove.is_boolean() && remove.as_boolean()) {
      if (!has_id) {
        spdlog::error("vorn / blocks / parse / an element to remove needs a string id, element skipped\n");
        return false;
      }
      i32 at = field_array_index_of_by_id(block, x, field, eid);
      if (at >= 0) field_array_remove(block, x, field, at);
      field_array_add_removed_id(block, x, field, eid);
      return true;
    }
    if (!e["value"].is_valid()) return true;
    target = has_id ? field_array_index_of_by_id(block, x, field, eid) : -1;
    if (target < 0) {
      field_array_add(block, x, field);
      target = field_array_count(block, x, field) - 1;
    }
    const VNNode& order = e["order"];
    if (order.is_number())
      field_array_set_element_order(block, x, field, target, whole_i32(order.as_number()));
    else if (order.is_valid())
      spdlog::error("vorn / blocks / expected number for order value of an array element! order was skipped\n");
    if (has_id) field_array_set_element_id(block, x, field, target, eid);
    value = &e["value"];
  } else {
    plain = true;
    // A plain list replaces what the row held: position i, with position i's id.
    if (i < field_array_count(block, x, field)) {
      target = i;
      field_array_set_element_id(block, x, field, target, element_id_for(i));
    } else {
      detail::array_add_with_id(block, x, field, element_id_for(i));
      target = field_array_count(block, x, field) - 1;
    }
  }
  if (t == FT::object) return read_object(block, x, field, target, *value, 0);
  BlockFieldValue v = zero_value(t);
  bool ok = read_value(*value, v);
  field_set_bytes(block, x, field, target, v.as.bytes, type_size(t));
  return ok;
}

bool read_key(BlockStruct block, BlockInstance x, const VNASTNode& key, const VNNode& value, ID32 outer) {
  BlockStructData* d = data_of(block);
  ID32 variant = join_variant_tags(outer, key_variant_tag(key.tags(), key.tags_length()));
  i32 f = live_field(d, core::hash_32(key.text, (u64)key.length));
  if (f < 0) {
    spdlog::debug(" - skipping extra field {:.{}} when adding from vn\n", key.text, (i32)key.length);
    return true;
  }
  FT t = d->field_type.items[f];
  if (d->field_instances.items[f].is_array) {
    if (variant) {
      spdlog::error(" - field {:.{}} is an array, which can't hold a `[{}]` variant yet\n", key.text, (i32)key.length,
                    strings::get(variant));
      return false;
    }
    if (!value.is_list()) {
      spdlog::error(" - skip storing field {:.{}} when adding from vn because it's an array and was not set to an array in the vn\n",
                    key.text, (i32)key.length);
      return true;
    }
    bool ok = true;
    i32 plains = 0;
    value.each_value([&](i32 i, const VNNode& e) {
      bool plain = false;
      if (!read_element(block, x, f, i, e, plain)) ok = false;
      plains += plain ? 1 : 0;
    });
    // A list of plain values holds the whole array: defaults past it go.
    if (plains > 0 && plains == value.list_count() && field_array_count(block, x, f) > value.list_count()) field_array_resize(block, x, f, value.list_count());
    if (BlockStructData* dd = data_of(block)) ((FSView*)cell_at(dd, f, row_of(dd, x)))->kind = (i32)current_write_kind();
    return ok;
  }
  if (t == FT::object) return read_object(block, x, f, -1, value, variant);
  BlockFieldValue v = zero_value(t);
  bool ok = read_value(value, v);
  if (!ok)
    spdlog::error("vorn / blocks / parse / bad value for field `{}` in block `{}:{}`\n", type_text(d->field_id.items[f]),
                  type_text(d->type.source), type_text(d->type.type));
  if (variant) {
    variant_set(block, x, f, -1, variant, v);
    return ok;
  }
  field_set_bytes(block, x, f, 0, v.as.bytes, type_size(t));
  return ok;
}

}  // namespace

bool parse_fields_vn(BlockStruct block, BlockInstance instance, const VNNode& node, ID32 variant) {
  touch_block(block);
  if (!node.is_node()) {
    spdlog::error("vorn / blocks / parse_fields_vn / expected an object of fields but the vn was a different shape, skipping\n");
    return false;
  }
  DepthGuard guard;
  if (!guard.ok) {
    spdlog::error("vorn / blocks / parse_fields_vn / objects nest deeper than {}, skipping\n", kMaxBlockNesting);
    return false;
  }
  if (!valid_instance(block, instance) || instance == 0) return false;
  bool ok = true;
  node.each_entry([&](i32, const VNASTNode& key, const VNNode& value) {
    if (!valid_instance(block, instance)) return;
    if (!read_key(block, instance, key, value, variant)) ok = false;
  });
  return ok;
}

bool parse_fields_vn_text(BlockStruct block, BlockInstance instance, const char* text, u64 length) {
  VORN_ASSERT_MSG(valid_block(block), "root");
  VNParser parser(core::id32("<unknown>"), text, length, kVNJson);
  if (!parsed(parser)) return false;
  return parse_fields_vn(block, instance, parser.root, 0);
}

void append_from_vn(BlockStruct block, const VNNode& node) {
  touch_block(block);
  if (!valid_block(block)) return;
  ScopedWriteKind kind(MK::set);
  const VNNode& instances = node.is_node() ? node["instances"] : VNNode::invalid();
  if (instances.is_list()) {
    instances.each_value([&](i32, const VNNode& e) {
      BlockInstance x = add(block, 0, 0);
      if (x) parse_fields_vn(block, x, e, 0);
    });
  } else if (instances.is_valid()) {
    spdlog::error("inside a block, `instances` must be a list of instances. This block has an instances that isn't a list? Skipping append from vn!\n");
  } else if (node.is_node()) {
    BlockInstance x = add(block, 0, 0);
    if (x) parse_fields_vn(block, x, node, 0);
  } else {
    spdlog::error("vorn / blocks / append_from_vn / inside a block, `instances` must be a list of instances. This block doesn't have any(and doesnt have node to act as sole instance either)? Skipping append from vn!\n");
  }
}

void append_from_vn_text(BlockStruct block, ID32 source, const char* text, u64 length) {
  VNParser parser(source, text, length, kVNJson);
  if (!parsed(parser)) return;
  const VNNode& node = parser.root.is_node() ? parser.root["block"] : VNNode::invalid();
  if (!node.is_valid()) {
    spdlog::error("{}", "invalid block, requires a block={} node!\n");
    return;
  }
  append_from_vn(block, node);
}

BlockStruct create_from_vn(const VNNode& node) {
  const VNNode& type = node.is_node() ? node["type"] : VNNode::invalid();
  if (!type.is_valid()) {
    spdlog::error("inside a block, `type` must be a string to specify the type of the block. This block doesn't have a type!\n");
    return 0;
  }
  if (!type.is_string()) {
    spdlog::error("inside a block, `type` must be a string to specify the type of the block. The type field is not a string.\n");
    return 0;
  }
  const VNNode& local = node["type_local"];
  BlockTypeKey key{strings::add(type.as_string()), local.is_string() ? strings::add(local.as_string()) : 0};
  if (!has_block_key(key.key())) {
    spdlog::error("vorn / blocks / missing requested type? `{}` subtype `{}`\n", type.as_string(),
                  local.is_string() ? local.as_string() : "<none>");
    return 0;
  }
  // The new block's level is counted once, by the read of its fields.
  if (t_text_depth >= kMaxBlockNesting) {
    spdlog::error("vorn / blocks / create_from_vn / objects nest deeper than {}, skipping\n", kMaxBlockNesting);
    return 0;
  }
  BlockStruct block = type_create(key.key());
  if (block) append_from_vn(block, node);
  return block;
}

BlockStruct create_from_vn_text(ID32 source, const char* text, u64 length) {
  VNParser parser(source, text, length, kVNJson);
  if (!parsed(parser)) return 0;
  const VNNode& node = parser.root.is_node() ? parser.root["block"] : VNNode::invalid();
  if (!node.is_valid()) {
    spdlog::error("{}", "invalid block, requires a block={} node!\n");
    return 0;
  }
  return create_from_vn(node);
}

}  // namespace vorn::blocks

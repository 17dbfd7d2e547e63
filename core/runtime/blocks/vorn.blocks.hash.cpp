// Content hashes of values, rows and blocks, and the log dump of a block.

#include <cinttypes>
#include <cstdio>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.internal.h"

namespace vorn::blocks {

using namespace detail;

namespace {

u64 combine(u64 h, u64 x) { return core::hash_64_combine(h, x); }

// Hashed width of a value type; -1 for the types hashed their own way.
i32 hashed_width(BlockFieldType t) {
  switch (t) {
    case BlockFieldType::asset: return 4;
    case BlockFieldType::boolean:
    case BlockFieldType::curve:
    case BlockFieldType::link:
    case BlockFieldType::string:
    case BlockFieldType::object:
    case BlockFieldType::invalid: return -1;
    default: return type_size(t);
  }
}

}  // namespace

u64 hash_64_value(const BlockFieldValue& v) {
  switch (v.type) {
    case BlockFieldType::boolean: {
      u8 b = v.as.boolean != 0 ? 1 : 0;
      return core::hash_64(&b, 1);
    }
    case BlockFieldType::curve: {
      // Content, not handles: an asset by its id, an owned curve by its saved body.
      const BlockCurveValue& c = v.as.curve;
      if (c.asset) return core::hash_64(&c.asset, 4);
      if (c.owned && curve::valid(curve::Curve{c.handle})) {
        vn::Array<u8> body(vn::scratch_allocator());
        curve::write_bytes(curve::Curve{c.handle}, body);
        return core::hash_64(body.items, body.count);
      }
      return core::hash_64(&c.handle, 4);
    }
    case BlockFieldType::link: {
      // An address by its path, so equal paths held under two address handles hash alike.
      Address a = v.as.link.address;
      if (!address_valid(a)) return core::hash_64(v.as.bytes, 4);
      u64 h = combine(0, address_depth(a));
      for (u32 i = 0; i < address_depth(a); ++i) h = combine(h, core::uuid_hash(address_get(a, (i32)i)));
      return h;
    }
    case BlockFieldType::string: {
      const char* text = v.as.string ? strings::get(v.as.string) : nullptr;
      return text ? core::hash_64(text, strlen(text)) : 0;
    }
    case BlockFieldType::object: {
      BlockStructData* c = data_of(v.as.object);
      if (v.as.object == 0 || !c) return 0;
      u64 h = combine(0, (u64)c->count);
      for (i32 r = 1; r <= c->count; ++r) h = combine(h, hash_64_instance(c->handle, c->slots.handle_at((u32)r)));
      return h;
    }
    default: {
      i32 w = hashed_width(v.type);
      return w > 0 ? core::hash_64(v.as.bytes, (u64)w) : 0;
    }
  }
}

namespace {

template <typename Fn>
void live_fields(BlockStructData* d, Fn&& fn) {
  BlockStructData* def = d->layout != d->stamp ? type_root(d->type) : nullptr;
  if (def && def != d && def->stamp == d->stamp) {
    for (i32 i = 0; i < field_total(def); ++i) {
      for (i32 j = 0; j < field_total(d); ++j) {
        if (is_removed(d, j) || d->field_id.items[j] != def->field_id.items[i] || !same_field(d, j, def, i)) continue;
        fn(j);
        break;
      }
    }
    return;
  }
  for (i32 f = 0; f < field_total(d); ++f)
    if (!is_removed(d, f)) fn(f);
}

}  // namespace

void for_each_live_field(BlockStructData* d, const std::function<void(i32)>& fn) { live_fields(d, fn); }

u64 hash_64_instance(BlockStruct block, BlockInstance instance) {
  BlockStructData* d = data_of(block);
  if (!d) return 0;
  i32 row = row_of(d, instance);
  if (row < 0 || row > d->count) return 0;
  u64 h = combine(d->type.source, d->type.type);
  i32 live = 0;
  for (i32 f = 0; f < field_total(d); ++f) live += is_removed(d, f) ? 0 : 1;
  h = combine(h, (u64)live);
  // Values are read straight from the cells: the hash allocates nothing.
  auto visit = [&](i32 f) {
    BlockFieldType t = d->field_type.items[f];
    const BlockField& bf = d->field_instances.items[f];
    h = combine(h, d->field_id.items[f]);
    h = combine(h, (u64)t);
    h = combine(h, bf.is_array ? 1 : 0);
    BlockFieldValue v;
    v.type = t;
    i32 w = type_size(t);
    u8* cell = cell_at(d, f, row);
    if (bf.is_array) {
      FSView* view = (FSView*)cell;
      i64 n = FSView_count(view);
      h = combine(h, (u64)n);
      for (i64 e = 0; e < n; ++e) {
        memcpy(v.as.bytes, FSView_at(view, e), (size_t)w);
        h = combine(h, hash_64_value(v));
      }
    } else {
      h = combine(h, 1);
      memcpy(v.as.bytes, cell, (size_t)w);
      if (t == BlockFieldType::object) v.as.object = read_child_handle(v.as.object);
      h = combine(h, hash_64_value(v));
    }
  };
  live_fields(d, visit);
  return h;
}

u64 hash_64_block(BlockStruct block) {
  BlockStructData* d = data_of(block);
  if (!d) return 0;
  u64 h = combine(d->type.source, d->type.type);
  h = combine(h, (u64)d->count);
  for (i32 r = 1; r <= d->count; ++r) h = combine(h, hash_64_instance(block, d->slots.handle_at((u32)r)));
  return h;
}

// --- value text ------------------------------------------------------------------------

namespace detail {

namespace {

void put(vn::Array<char>& out, const char* text) { vn::array::append(out, text, strlen(text)); }

void put_number(vn::Array<char>& out, f64 x) {
  char buf[64];
  snprintf(buf, sizeof(buf), "%.15g", x);
  if (strtod(buf, nullptr) != x) snprintf(buf, sizeof(buf), "%.17g", x);
  put(out, buf);
}

void put_quoted(vn::Array<char>& out, ID32 id) {
  const char* text = id ? strings::get(id) : nullptr;
  vn::array::push(out, '"');
  if (text) put(out, text);
  vn::array::push(out, '"');
}

template <typename V>
void put_vector(vn::Array<char>& out, const V& v, i32 n) {
  vn::array::push(out, '[');
  for (i32 i = 0; i < n; ++i) {
    if (i) vn::array::push(out, ' ');
    put_number(out, (f64)v[i]);
  }
  vn::array::push(out, ']');
}

template <typename V>
void put_bools(vn::Array<char>& out, const V& v, i32 n) {
  vn::array::push(out, '[');
  for (i32 i = 0; i < n; ++i) {
    if (i) vn::array::push(out, ' ');
    put(out, v[i] ? "true" : "false");
  }
  vn::array::push(out, ']');
}

}  // namespace

void append_value_text(vn::Array<char>& out, const BlockFieldValue& v) {
  using FT = BlockFieldType;
  const auto& a = v.as;
  char buf[64];
  switch (v.type) {
    case FT::boolean: put(out, a.boolean ? "true" : "false"); return;
    case FT::int8: put_number(out, a.int8); return;
    case FT::uint8: put_number(out, a.uint8); return;
    case FT::int16: put_number(out, a.int16); return;
    case FT::uint16: put_number(out, a.uint16); return;
    case FT::int32: put_number(out, a.int32); return;
    case FT::uint32: put_number(out, a.uint32); return;
    case FT::int64: snprintf(buf, sizeof(buf), "%" PRId64, (int64_t)a.int64); put(out, buf); return;
    case FT::uint64: snprintf(buf, sizeof(buf), "%" PRIu64, (uint64_t)a.uint64); put(out, buf); return;
    case FT::float32: put_number(out, a.float32); return;
    case FT::float64:
    case FT::number: put_number(out, a.float64); return;
    case FT::bvec2: put_bools(out, a.bvec2, 2); return;
    case FT::bvec3: put_bools(out, a.bvec3, 3); return;
    case FT::bvec4: put_bools(out, a.bvec4, 4); return;
#define VORN_VECTOR_TEXT(name, E, n, T) \
  case FT::name: put_vector(out, a.name, n); return;
      VORN_BLOCK_VECTOR_TYPES(VORN_VECTOR_TEXT)
#undef VORN_VECTOR_TEXT
    case FT::float2: put_vector(out, a.f32vec2, 2); return;
    case FT::float3: put_vector(out, a.f32vec3, 3); return;
    case FT::float4:
    case FT::color: put_vector(out, a.f32vec4, 4); return;
    case FT::id32:
    case FT::string:
    case FT::option: put_quoted(out, a.id_32); return;
    case FT::asset: put_quoted(out, a.asset.asset); return;
    case FT::curve: put_quoted(out, a.curve.asset); return;
    case FT::id64: snprintf(buf, sizeof(buf), "%" PRIu64, (uint64_t)a.id64); put(out, buf); return;
    case FT::uuid:
      snprintf(buf, sizeof(buf), "\"%016" PRIx64 "%016" PRIx64 "\"", (uint64_t)a.uuid.hi, (uint64_t)a.uuid.lo);
      put(out, buf);
      return;
    case FT::object:
      if (BlockStructData* c = data_of(a.object)) {
        snprintf(buf, sizeof(buf), "{ %d instances }", c->count);
        put(out, buf);
      } else {
        put(out, "{}");
      }
      return;
    case FT::link: snprintf(buf, sizeof(buf), "<address %u>", (u32)a.link.address); put(out, buf); return;
    default: put(out, "?"); return;
  }
}

}  // namespace detail

// --- log dump --------------------------------------------------------------------------

namespace {

void log_indent(vn::Array<char>& out, i32 levels) {
  for (i32 i = 0; i < levels; ++i) vn::array::append(out, "  ", 2);
}

void put_line(vn::Array<char>& out, i32 levels, const char* a, const char* b = nullptr) {
  log_indent(out, levels);
  vn::array::append(out, a, strlen(a));
  if (b) vn::array::append(out, b, strlen(b));
  vn::array::push(out, '\n');
}

const char* name_or_unknown(ID32 id) {
  const char* t = id ? strings::get(id) : nullptr;
  return t ? t : "?";
}

void log_block_header(vn::Array<char>& out, i32 indent, BlockStructData* d) {
  put_line(out, indent, "block ", name_or_unknown(d->type.source));
  log_indent(out, indent + 1);
  vn::array::append(out, "type = ", 7);
  const char* source = name_or_unknown(d->type.source);
  vn::array::append(out, source, strlen(source));
  if (const char* local = d->type.type ? strings::get(d->type.type) : nullptr) {
    vn::array::append(out, ", ", 2);
    vn::array::append(out, local, strlen(local));
  }
  vn::array::push(out, '\n');
  char buf[32];
  snprintf(buf, sizeof(buf), "%d", d->count);
  put_line(out, indent + 1, "count = ", buf);
  snprintf(buf, sizeof(buf), "%d", field_total(d));
  put_line(out, indent + 1, "fields = ", buf);
}

void log_instance_fields(vn::Array<char>& out, i32 indent, BlockStructData* d, BlockInstance instance) {
  BlockStruct block = d->handle;
  vn::Array<i32> fields(vn::scratch_allocator());
  for_each_live_field(d, [&](i32 f) { vn::array::push(fields, f); });
  for (i32 f : fields) {
    put_line(out, indent, name_or_unknown(d->field_id.items[f]));
    log_indent(out, indent + 1);
    vn::array::append(out, "default = ", 10);
    append_value_text(out, field_value_at(block, 0, f, 0));
    vn::array::push(out, '\n');
    log_indent(out, indent + 1);
    vn::array::append(out, "value = ", 8);
    append_value_text(out, field_value_at(block, instance, f, 0));
    vn::array::push(out, '\n');
    const char* modified = "none";
    switch ((i32)field_get_modified(block, instance, f)) {
      case 1: modified = "direct"; break;
      case 2: modified = "indirect"; break;
      case 3: modified = "mixed"; break;
      default: break;
    }
    put_line(out, indent + 1, "modified = ", modified);
  }
}

void flush(vn::Array<char>& out) {
  vn::array::push(out, '\0');
  spdlog::info("{}", out.items);
}

}  // namespace

void log(i32 indent, BlockStruct block) {
  BlockStructData* d = data_of(block);
  if (!d) {
    spdlog::info("vorn / blocks / log / invalid block\n");
    return;
  }
  vn::Array<char> out(d->allocator);
  vn::array::push(out, '\n');
  log_block_header(out, indent, d);
  char buf[48];
  for (i32 r = 1; r <= d->count; ++r) {
    snprintf(buf, sizeof(buf), "%d", r - 1);
    put_line(out, indent + 1, "instance ", buf);
    log_instance_fields(out, indent + 2, d, d->slots.handle_at((u32)r));
  }
  flush(out);
}

void log(i32 indent, BlockStruct block, BlockInstance instance) {
  BlockStructData* d = data_of(block);
  if (!d) {
    spdlog::info("vorn / blocks / log / invalid block\n");
    return;
  }
  vn::Array<char> out(d->allocator);
  vn::array::push(out, '\n');
  log_block_header(out, indent, d);
  put_line(out, indent + 1, "instance");
  log_instance_fields(out, indent + 2, d, instance);
  flush(out);
}

}  // namespace vorn::blocks

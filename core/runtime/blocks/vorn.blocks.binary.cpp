// The binary form of blocks: the writer, the readers (into a new block and onto an existing
// one) and the file entry. Every read is bounded by the length the caller passes: a blob is
// first walked whole without changing anything, so a truncated or corrupt blob fails with
// one error line and leaves nothing half-applied.

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.internal.h"

namespace vorn::blocks {

using namespace detail;

namespace {

using FT = BlockFieldType;
using MK = BlockFieldModifiedKind;

constexpr u32 kBlockVersion = 2;
// Smallest stored sizes, used to cap counts by the bytes left.
constexpr u64 kMinText = 8;
constexpr u64 kMinVariant = 4 + 4 + 4 + kMinText + kMinText;
constexpr u64 kCurveKeySize = 44;
constexpr u64 kCurveStopSize = 32;

const char* text_or_unknown(ID32 id) {
  const char* t = id ? strings::find(id) : nullptr;
  return t ? t : "<unknown>";
}

// --- writing ------------------------------------------------------------------------------

struct Out {
  vn::Array<u8>& bytes;
  void raw(const void* p, u64 n) { vn::array::append(bytes, (const u8*)p, n); }
  void u32v(u32 v) {
    u8 b[4] = {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)};
    raw(b, 4);
  }
  void u64v(u64 v) {
    u32v((u32)v);
    u32v((u32)(v >> 32));
  }
  void text(const char* t, u32 n) {
    static const u8 zeros[4] = {0, 0, 0, 0};
    u64v(n);
    if (n) raw(t, n);
    if (n % 4) raw(zeros, 4 - n % 4);
  }
  void id_text(ID32 id) {
    u32 n = 0;
    const char* t = id ? strings::find(id, &n) : nullptr;
    text(t ? t : "", t ? n : 0);
  }
};

void write_block(BlockStructData* d, Out& out, i32 depth);

void write_curve(Out& out, const BlockCurveValue& c) {
  const char* name = c.asset ? strings::find(c.asset) : nullptr;
  if (name) {
    out.u32v(1);
    out.id_text(c.asset);
    return;
  }
  if (c.owned && curve::valid(curve::Curve{c.handle})) {
    out.u32v(3);
    curve::write_bytes(curve::Curve{c.handle}, out.bytes);
    return;
  }
  if (c.handle != 0)
    spdlog::warn("vorn / blocks / a curve field holds a handle it does not own and no asset, so it cannot be saved\n");
  out.u32v(0);
}

void write_child(Out& out, BlockStruct child, i32 depth) {
  BlockStructData* c = data_of(child);
  if (!c || depth >= kMaxBlockNesting) {
    if (c) spdlog::error("vorn / blocks / compile / child blocks nest deeper than {}, child left out\n", kMaxBlockNesting);
    out.u32v(0);
    return;
  }
  out.u32v(1);
  write_block(c, out, depth + 1);
}

void write_value(Out& out, FT t, const u8* p, i32 depth) {
  switch (t) {
    case FT::string:
    case FT::id32:
    case FT::option: {
      ID32 id;
      memcpy(&id, p, 4);
      out.id_text(id);
      return;
    }
    case FT::asset: {
      BlockAsset a;
      memcpy(&a, p, sizeof(a));
      out.id_text(a.asset);
      return;
    }
    case FT::link: {
      BlockLink l;
      memcpy(&l, p, sizeof(l));
      u32 n = address_valid(l.address) ? address_depth(l.address) : 0;
      out.u32v(n);
      for (u32 i = 0; i < n; ++i) {
        char text[37];
        core::uuid_to_string(address_get(l.address, (i32)i), text);
        out.text(text, 36);
      }
      return;
    }
    case FT::curve: {
      BlockCurveValue c;
      memcpy(&c, p, sizeof(c));
      write_curve(out, c);
      return;
    }
    case FT::object: {
      BlockStruct child;
      memcpy(&child, p, 4);
      write_child(out, read_child_handle(child), depth);
      return;
    }
    default: out.raw(p, (u64)type_size(t)); return;
  }
}

// Modified state of one row's field as field_get_modified answers it, read from the cells.
bool row_modified(BlockStructData* d, i32 f, i32 row) {
  return field_get_modified(d->handle, row > 0 ? d->slots._items.items[row].instance : 0, f) != BlockFieldModified::none;
}

void write_block(BlockStructData* d, Out& out, i32 depth) {
  out.raw(kBlockMagic, 8);
  out.u32v(kBlockVersion);
  out.u32v(d->type.source);
  out.u32v(d->type.type);
  spdlog::trace("compiling block `{}` `{}`\n", text_or_unknown(d->type.source), text_or_unknown(d->type.type));
  i32 n = d->count;
  out.u32v((u32)n);
  for (i32 r = 1; r <= n; ++r) out.u32v(d->slots._items.items[r].handle);
  vn::Array<i32> fields(vn::scratch_allocator());
  for_each_live_field(d, [&](i32 f) { vn::array::push(fields, f); });
  out.u32v((u32)fields.count);
  for (i32 f : fields) {
    out.u32v(d->field_id.items[f]);
    out.u32v((u32)d->field_type.items[f]);
    out.u32v(d->field_instances.items[f].is_array ? 1 : 0);
  }
  for (i32 f : fields) {
    FT t = d->field_type.items[f];
    BlockField& bf = d->field_instances.items[f];
    for (i32 r = 1; r <= n; ++r) {
      u8* cell = cell_at(d, f, r);
      if (!bf.is_array && t == FT::object) {
        BlockStruct child;
        memcpy(&child, cell, 4);
        write_child(out, read_child_handle(child), depth);
        continue;
      }
      // Scalars keep their kind in the row's mark: read it straight for the common case.
      bool modified = bf.is_array ? row_modified(d, f, r) : bf.modified->items[r] != 0;
      out.u32v(modified ? 1 : 0);
      if (!modified) continue;
      if (!bf.is_array) {
        write_value(out, t, cell, depth);
        continue;
      }
      FSView* v = (FSView*)cell;
      i64 count = FSView_count(v);
      out.u32v((u32)count);
      out.u32v(v->cleared ? 1 : 0);
      vn::Array<BlockElementId> lost(vn::scratch_allocator());
      lost_element_ids(d, f, v, lost);
      out.u32v((u32)lost.count);
      for (const BlockElementId& id : lost) out.text(id.id, 6);
      BlockInstance x = d->slots._items.items[r].instance;
      vn::Array<i32> entries(vn::scratch_allocator());
      for (i64 e = 0; e < count; ++e)
        if (field_get_modified_at(d->handle, x, f, (i32)e) != BlockFieldModified::none) vn::array::push(entries, (i32)e);
      out.u32v((u32)entries.count);
      for (i32 e : entries) {
        out.text(v->element_id->items[e].id, 6);
        out.u32v((u32)v->element_order->items[e]);
        write_value(out, t, FSView_at(v, e), depth);
      }
    }
  }
  // Variants with a level, row by row in row order.
  vn::Array<const BlockVariant*> picked(vn::scratch_allocator());
  if (vn::hash::size(extras_of(d).variants) > 0) {
    for (i32 r = 1; r <= n; ++r) {
      BlockInstance x = d->slots._items.items[r].instance;
      for (const auto& e : extras_of(d).variants)
        if (e.value.instance == x && e.value.level != 0) vn::array::push(picked, &e.value);
    }
  }
  out.u32v((u32)picked.count);
  for (const BlockVariant* v : picked) {
    out.u32v(v->field);
    out.u32v((u32)(row_of(d, v->instance) - 1));
    out.u32v((u32)v->type);
    out.id_text(v->tag);
    out.text(v->element.id, element_id_empty(v->element) ? 0 : 6);
    if (is_text_id_type(v->type) || v->type == FT::asset) {
      ID32 id;
      memcpy(&id, v->value, 4);
      out.id_text(id);
    } else {
      out.raw(v->value, (u64)type_size(v->type));
    }
  }
}

// --- reading ------------------------------------------------------------------------------

// A bounded reader: every read checks the bytes left and the first failure is logged once.
struct In {
  const u8* data;
  u64 size;
  u64 at = 0;
  bool failed = false;

  u64 left() const { return size - at; }
  bool fail(const char* what) {
    if (!failed) spdlog::error("vorn / blocks / parse / {} at byte {} of {}, nothing read\n", what, at, size);
    failed = true;
    return false;
  }
  bool raw(void* out, u64 n) {
    if (failed || n > left()) return fail("the data ends early");
    memcpy(out, data + at, n);
    at += n;
    return true;
  }
  bool skip(u64 n) {
    if (failed || n > left()) return fail("the data ends early");
    at += n;
    return true;
  }
  bool u32v(u32& out) {
    u8 b[4];
    if (!raw(b, 4)) return false;
    out = (u32)b[0] | (u32)b[1] << 8 | (u32)b[2] << 16 | (u32)b[3] << 24;
    return true;
  }
  // A count whose items need at least `each` bytes each: refused when the rest can't hold it.
  bool count(u32& out, u64 each) {
    if (!u32v(out)) return false;
    if (each > 0 && out > left() / each) return fail("a count larger than the data left");
    return true;
  }
  // A stored text: u64 length (its low 32 bits count), the bytes, padding to 4.
  bool text(const char*& p, u32& n) {
    u32 lo, hi;
    if (!u32v(lo) || !u32v(hi)) return false;
    u64 padded = (u64)lo + ((4 - lo % 4) % 4);
    if (padded > left()) return fail("a text longer than the data left");
    p = (const char*)data + at;
    n = lo;
    at += padded;
    return true;
  }
  bool element_id(BlockElementId& id, bool allow_empty) {
    const char* p;
    u32 n;
    if (!text(p, n)) return false;
    memset(id.id, 0, sizeof(id.id));
    if (n == 0 && allow_empty) return true;
    if (n < 6) return fail("an element id shorter than 6 characters");
    memcpy(id.id, p, 6);
    return true;
  }
};

struct Header {
  u32 version;
  BlockTypeKey key;
};

bool read_header(In& in, Header& h) {
  char magic[8];
  if (!in.raw(magic, 8)) return false;
  if (memcmp(magic, kBlockMagic, 8) == 0) {
    if (!in.u32v(h.version)) return false;
  } else if (memcmp(magic, kBlockMagicLegacy, 8) == 0) {
    h.version = 1;
  } else {
    return in.fail("not block data (no block magic)");
  }
  return in.u32v(h.key.source) && in.u32v(h.key.type);
}

struct ListedField {
  ID32 id;
  FT type;
  bool is_array;
  i32 target;  // the block's field it maps to, -1 for none
};

bool skip_block(In& in, i32 depth);

bool skip_curve(In& in) {
  u32 kind;
  if (!in.u32v(kind)) return false;
  if (kind == 0) return true;
  const char* p;
  u32 n;
  if (kind == 1) return in.text(p, n);
  if (kind != 2 && kind != 3) return in.fail("an unknown curve kind");
  u32 keys, stops;
  if (!in.skip(6 * 4) || !in.count(keys, kCurveKeySize) || !in.skip(keys * kCurveKeySize)) return false;
  if (kind == 2) return true;
  return in.count(stops, kCurveStopSize) && in.skip(stops * kCurveStopSize);
}

bool skip_value(In& in, FT t, i32 depth) {
  const char* p;
  u32 n;
  switch (t) {
    case FT::string:
    case FT::id32:
    case FT::option:
    case FT::asset: return in.text(p, n);
    case FT::link: {
      u32 d;
      if (!in.count(d, kMinText)) return false;
      for (u32 i = 0; i < d; ++i)
        if (!in.text(p, n)) return false;
      return true;
    }
    case FT::curve: return skip_curve(in);
    case FT::object: {
      u32 presence;
      if (!in.u32v(presence)) return false;
      return presence != 1 || skip_block(in, depth + 1);
    }
    default: return in.skip((u64)type_size(t));
  }
}

bool skip_record(In& in, FT t, bool is_array, i32 depth) {
  if (!is_array && t == FT::object) return skip_value(in, t, depth);
  u32 modified;
  if (!in.u32v(modified)) return false;
  if (!modified) return true;
  if (!is_array) return skip_value(in, t, depth);
  u32 count, cleared, removed, entries;
  if (!in.u32v(count) || !in.u32v(cleared) || !in.count(removed, kMinText)) return false;
  BlockElementId id;
  for (u32 i = 0; i < removed; ++i)
    if (!in.element_id(id, false)) return false;
  if (!in.count(entries, kMinText + 4)) return false;
  for (u32 i = 0; i < entries; ++i)
    if (!in.element_id(id, false) || !in.skip(4) || !skip_value(in, t, depth)) return false;
  return true;
}

bool read_field_list(In& in, vn::Array<ListedField>& out) {
  u32 m;
  if (!in.count(m, 12)) return false;
  vn::array::resize(out, m);
  for (u32 i = 0; i < m; ++i) {
    u32 id, type, is_array;
    if (!in.u32v(id) || !in.u32v(type) || !in.u32v(is_array)) return false;
    if (type_size((FT)type) <= 0) return in.fail("an unknown field type");
    out.items[i] = ListedField{id, (FT)type, is_array != 0, -1};
  }
  return true;
}

bool skip_variant_value(In& in, FT t) {
  const char* p;
  u32 n;
  if (is_text_id_type(t) || t == FT::asset) return in.text(p, n);
  if (t == FT::link || t == FT::curve || t == FT::object || type_size(t) <= 0) return in.fail("a variant of a type that has none");
  return in.skip((u64)type_size(t));
}

// Walks one whole blob, nested blobs included, without changing anything.
bool skip_block(In& in, i32 depth) {
  if (depth > kMaxBlockNesting) return in.fail("blocks nested too deep");
  Header h;
  if (!read_header(in, h)) return false;
  u32 rows;
  if (!in.count(rows, 4) || !in.skip((u64)rows * 4)) return false;
  vn::Array<ListedField> fields(vn::scratch_allocator());
  if (!read_field_list(in, fields)) return false;
  // Every row needs at least one word per listed field.
  if (fields.count > 0 && rows > in.left() / 4 / fields.count) return in.fail("more field records than the data can hold");
  for (const ListedField& lf : fields)
    for (u32 r = 0; r < rows; ++r)
      if (!skip_record(in, lf.type, lf.is_array, depth)) return false;
  if (h.version < 2) return true;
  u32 variants;
  if (!in.count(variants, kMinVariant)) return false;
  for (u32 i = 0; i < variants; ++i) {
    u32 field, row, type;
    const char* p;
    u32 n;
    BlockElementId id;
    if (!in.u32v(field) || !in.u32v(row) || !in.u32v(type) || !in.text(p, n) || !in.element_id(id, true) ||
        !skip_variant_value(in, (FT)type))
      return false;
  }
  return true;
}

// Maps each listed field to the block's first live field of the same id, type and kind.
void map_fields(BlockStructData* d, vn::Array<ListedField>& fields) {
  for (i32 f = 0; f < field_total(d); ++f) {
    if (is_removed(d, f)) continue;
    for (ListedField& lf : fields) {
      if (lf.target >= 0 || lf.id != d->field_id.items[f] || lf.type != d->field_type.items[f] ||
          lf.is_array != d->field_instances.items[f].is_array)
        continue;
      lf.target = f;
      break;
    }
  }
}

ID32 read_id(In& in) {
  const char* p;
  u32 n;
  if (!in.text(p, n)) return 0;
  return n ? strings::add(p, n) : 0;
}

BlockCurveValue read_curve(In& in) {
  BlockCurveValue c{0, 0, 0};
  u32 kind;
  if (!in.u32v(kind)) return c;
  if (kind == 1) {
    // A curve asset, sharing the asset's loaded curve (none while not loaded).
    c.asset = read_id(in);
    c.handle = c.asset ? assets::get_handle(curve::kCurveAssetType, c.asset) : 0;
    return c;
  }
  if (kind == 2 || kind == 3) {
    u64 used = 0;
    curve::Curve made = curve::read_bytes(in.data + in.at, in.left(), kind, &used);
    if (used == 0) {
      in.fail("a corrupt inline curve");
      return c;
    }
    in.at += used;
    c.handle = made.id;
    c.owned = 1;
  }
  return c;
}

// Reads one stored value of a type that holds no child into bytes (type width).
void read_plain_value(In& in, FT t, u8* out) {
  switch (t) {
    case FT::string:
    case FT::id32:
    case FT::option: {
      ID32 id = read_id(in);
      memcpy(out, &id, 4);
      return;
    }
    case FT::asset: {
      BlockAsset a{read_id(in), 0, 0};
      memcpy(out, &a, sizeof(a));
      return;
    }
    case FT::link: {
      u32 d = 0;
      in.u32v(d);
      vn::Array<core::UUID> path(vn::scratch_allocator());
      for (u32 i = 0; i < d; ++i) {
        const char* p;
        u32 n;
        if (!in.text(p, n)) return;
        char text[37] = {};
        core::UUID u{0, 0};
        if (n == 36) {
          memcpy(text, p, 36);
          u = core::uuid_parse(text);
        }
        vn::array::push(path, u);
      }
      BlockLink l{};
      if (d > 0) l.address = make_address(path);
      memcpy(out, &l, sizeof(l));
      return;
    }
    case FT::curve: {
      BlockCurveValue c = read_curve(in);
      memcpy(out, &c, sizeof(c));
      return;
    }
    default: in.raw(out, (u64)type_size(t)); return;
  }
}

BlockStruct read_new(In& in, i32 depth);

void store_child(BlockStructData* d, u8* slot, BlockStruct child, BlockInstance x, i32 field, i32 element) {
  touch(d);
  BlockStruct old;
  memcpy(&old, slot, 4);
  if (old != child) destroy(old);
  memcpy(slot, &child, 4);
  if (BlockStructData* c = data_of(child)) {
    c->parent = d->handle;
    c->parent_instance = x;
    c->parent_field_idx = field;
    c->parent_array_idx = element;
    c->row_owned = element < 0 ? 1 : 0;
  }
}

i32 find_element(FSView* v, const BlockElementId& id) {
  if (element_id_empty(id)) return -1;
  for (u64 i = 0; i < v->element_id->count; ++i)
    if (memcmp(v->element_id->items[i].id, id.id, 6) == 0) return (i32)i;
  return -1;
}

struct VariantRecord {
  ID32 field;
  u32 row;
  FT type;
  ID32 tag;
  BlockElementId element;
  u8 value[32];
};

void read_variants(In& in, vn::Array<VariantRecord>& out) {
  u32 n = 0;
  if (!in.count(n, kMinVariant)) return;
  for (u32 i = 0; i < n && !in.failed; ++i) {
    VariantRecord v{};
    u32 type;
    in.u32v(v.field);
    in.u32v(v.row);
    in.u32v(type);
    v.type = (FT)type;
    const char* p;
    u32 len;
    if (!in.text(p, len)) return;
    v.tag = len ? strings::add(p, len) : 0;
    in.element_id(v.element, true);
    if (is_text_id_type(v.type) || v.type == FT::asset) {
      ID32 id = read_id(in);
      memcpy(v.value, &id, 4);
    } else {
      in.raw(v.value, (u64)type_size(v.type));
    }
    vn::array::push(out, v);
  }
}

void store_variant_record(BlockStructData* d, BlockInstance x, const VariantRecord& r) {
  touch(d);
  if (r.tag == 0 || !valid_instance(d->handle, x) || x == 0) return;
  i32 field = -1;
  for (i32 f = 0; f < field_total(d); ++f)
    if (!is_removed(d, f) && d->field_id.items[f] == r.field) {
      field = f;
      break;
    }
  if (field < 0 || d->field_type.items[field] != r.type) return;
  BlockVariant v{};
  v.instance = x;
  v.field = r.field;
  v.element = r.element;
  v.level = (u8)MK::set;
  v.tag = r.tag;
  v.type = r.type;
  memcpy(v.value, r.value, sizeof(v.value));
  store_variant(d, v);
}

// Reads one blob into a new block; the blob was walked whole before, so reads stay in bounds.
BlockStruct read_new(In& in, i32 depth) {
  u64 start = in.at;
  Header h;
  if (!read_header(in, h)) return 0;
  BlockStructData* d = data_of(type_create(h.key.key()));
  if (!d) {
    spdlog::error("vorn / blocks / parse / block type `{}` `{}` is not defined, block skipped\n", text_or_unknown(h.key.source),
                  text_or_unknown(h.key.type));
    in.at = start;
    skip_block(in, depth);
    return 0;
  }
  u32 rows = 0;
  in.count(rows, 4);
  for (u32 r = 0; r < rows && !in.failed; ++r) {
    u32 handle = 0;
    in.u32v(handle);
    add_to(d, handle);
  }
  vn::Array<ListedField> fields(vn::scratch_allocator());
  read_field_list(in, fields);
  map_fields(d, fields);
  for (const ListedField& lf : fields) {
    for (u32 i = 0; i < rows && !in.failed; ++i) {
      if (lf.target < 0) {
        skip_record(in, lf.type, lf.is_array, depth);
        continue;
      }
      i32 f = lf.target, row = (i32)i + 1;
      BlockField& bf = d->field_instances.items[f];
      BlockInstance x = d->slots._items.items[row].instance;
      u8* cell = cell_at(d, f, row);
      if (!bf.is_array && lf.type == FT::object) {
        bf.modified->items[row] = (u8)MK::set;
        u32 presence = 0;
        in.u32v(presence);
        if (presence != 1) {
          store_child(d, cell, 0, x, f, -1);
          continue;
        }
        // A child of a type no longer defined leaves the row's own child in place.
        if (BlockStruct child = read_new(in, depth + 1)) store_child(d, cell_at(d, f, row), child, x, f, -1);
        continue;
      }
      u32 modified = 0;
      in.u32v(modified);
      if (!modified) continue;
      if (!bf.is_array) {
        bf.modified->items[row] = (u8)MK::set;
        release_value(lf.type, cell);
        read_plain_value(in, lf.type, cell);
        if (lf.type == FT::link) hold_address(((const BlockLink*)cell)->address);
        continue;
      }
      u32 count, cleared, removed, entries;
      in.u32v(count);
      in.u32v(cleared);
      if (cleared) field_array_clear(d->handle, x, f);
      ((FSView*)cell_at(d, f, row))->cleared = cleared ? 1 : 0;
      in.u32v(removed);
      for (u32 k = 0; k < removed && !in.failed; ++k) {
        BlockElementId id;
        in.element_id(id, false);
        i32 e = find_element((FSView*)cell_at(d, f, row), id);
        if (e >= 0) field_array_remove(d->handle, x, f, e);
        field_array_add_removed_id(d->handle, x, f, id);
      }
      in.u32v(entries);
      for (u32 k = 0; k < entries && !in.failed; ++k) {
        BlockElementId id;
        u32 order = 0;
        in.element_id(id, false);
        in.u32v(order);
        i32 e = find_element((FSView*)cell_at(d, f, row), id);
        if (e < 0) {
          array_add_with_id(d->handle, x, f, id);
          e = (i32)FSView_count((FSView*)cell_at(d, f, row)) - 1;
        }
        FSView* v = (FSView*)cell_at(d, f, row);
        v->element_order->items[e] = (i32)order;
        if (lf.type == FT::object) {
          u32 presence = 0;
          in.u32v(presence);
          if (presence == 1) {
            BlockStruct child = read_new(in, depth + 1);
            // Reading the child may have grown other storage: take the cell again.
            v = (FSView*)cell_at(d, f, row);
            if (child) store_child(d, FSView_at(v, e), child, x, f, e);
          }
        } else {
          release_value(lf.type, FSView_at(v, e));
          read_plain_value(in, lf.type, FSView_at(v, e));
          if (lf.type == FT::link) hold_address(((const BlockLink*)FSView_at(v, e))->address);
        }
        v->modified->items[e] = (u8)current_write_kind();
      }
    }
  }
  if (h.version >= 2) {
    vn::Array<VariantRecord> variants(vn::scratch_allocator());
    read_variants(in, variants);
    for (const VariantRecord& r : variants)
      if (r.row < (u32)d->count) store_variant_record(d, d->slots._items.items[r.row + 1].instance, r);
  }
  if (in.failed) {
    destroy(d->handle);
    return 0;
  }
  return d->handle;
}

// Reads one blob onto an existing block; rows go where the mapping sends their handles.
void read_onto(In& in, BlockStruct into, const BlockRowMap& map, i32 depth) {
  touch_block(into);
  u64 start = in.at;
  Header h;
  if (!read_header(in, h)) return;
  BlockStructData* d = data_of(into);
  if (!d || !(h.key == d->type)) {
    if (d)
      spdlog::warn("vorn / blocks / parse onto / bytes of `{}` `{}` can't be read onto a block of `{}` `{}`\n",
                   text_or_unknown(h.key.source), text_or_unknown(h.key.type), text_or_unknown(d->type.source),
                   text_or_unknown(d->type.type));
    in.at = start;
    skip_block(in, depth);
    return;
  }
  u32 rows = 0;
  in.count(rows, 4);
  vn::Array<u32> handles(vn::scratch_allocator());
  vn::array::resize(handles, rows);
  for (u32 r = 0; r < rows; ++r) in.u32v(handles.items[r]);
  vn::Array<BlockInstance> targets(vn::scratch_allocator());
  vn::array::resize(targets, rows);
  for (u32 r = 0; r < rows; ++r) {
    BlockInstance x = map ? map(into, handles.items[r]) : 0;
    targets.items[r] = x != 0 && valid_instance(into, x) ? x : 0;
  }
  vn::Array<ListedField> fields(vn::scratch_allocator());
  read_field_list(in, fields);
  map_fields(d, fields);
  for (const ListedField& lf : fields) {
    for (u32 i = 0; i < rows && !in.failed; ++i) {
      BlockInstance x = targets.items[i];
      if (lf.target < 0 || x == 0 || !valid_instance(into, x)) {
        skip_record(in, lf.type, lf.is_array, depth);
        continue;
      }
      d = data_of(into);
      i32 f = lf.target;
      spdlog::trace("parse onto block `{}` instance `{}` field `{}`\n", (u32)into, x, text_or_unknown(lf.id));
      if (!lf.is_array && lf.type == FT::object) {
        u32 presence = 0;
        in.u32v(presence);
        if (presence != 1) continue;
        d->field_instances.items[f].modified->items[row_of(d, x)] = (u8)MK::set;
        BlockStruct child = field_value(into, x, f).as.object;
        if (!valid_block(child)) {
          child = type_create(d->field_type_id.items[f].key());
          if (child) {
            add(child);
            BlockFieldValue v = zero_value(FT::object);
            v.as.object = child;
            field_set_value(into, x, f, 0, v);
          }
        }
        if (child) {
          read_onto(in, child, [](BlockStruct c, u32) { return get_instance_at(c, 0); }, depth + 1);
        } else {
          skip_block(in, depth + 1);
        }
        continue;
      }
      u32 modified = 0;
      in.u32v(modified);
      if (!modified) continue;
      if (!lf.is_array) {
        u8 value[32] = {};
        read_plain_value(in, lf.type, value);
        field_set_bytes(into, x, f, 0, value, type_size(lf.type));
        continue;
      }
      u32 count, cleared, removed, entries;
      in.u32v(count);
      in.u32v(cleared);
      if (cleared) field_array_clear(into, x, f);
      field_array_set_cleared(into, x, f, cleared != 0);
      in.u32v(removed);
      for (u32 k = 0; k < removed && !in.failed; ++k) {
        BlockElementId id;
        in.element_id(id, false);
        i32 e = field_array_index_of_by_id(into, x, f, id);
        if (e >= 0) field_array_remove(into, x, f, e);
      }
      in.u32v(entries);
      for (u32 k = 0; k < entries && !in.failed; ++k) {
        BlockElementId id;
        u32 order = 0;
        in.element_id(id, false);
        in.u32v(order);
        i32 e = field_array_index_of_by_id(into, x, f, id);
        if (e < 0) {
          array_add_with_id(into, x, f, id);
          e = field_array_count(into, x, f) - 1;
        }
        if (lf.type == FT::object) {
          u32 presence = 0;
          in.u32v(presence);
          if (presence == 1) {
            BlockStruct child = field_value_at(into, x, f, e).as.object;
            if (valid_block(child))
              read_onto(in, child, [](BlockStruct c, u32) { return get_instance_at(c, 0); }, depth + 1);
            else
              skip_block(in, depth + 1);
          }
        } else {
          u8 value[32] = {};
          read_plain_value(in, lf.type, value);
          field_set_bytes(into, x, f, e, value, type_size(lf.type));
        }
        spdlog::trace("loading order for {} index {} as {}\n", text_or_unknown(lf.id), e, order);
        field_array_set_element_order(into, x, f, e, (i32)order);
        if (BlockStructData* dd = data_of(into)) {
          FSView* v = (FSView*)cell_at(dd, f, row_of(dd, x));
          if (e < (i32)v->modified->count) v->modified->items[e] = (u8)current_write_kind();
        }
      }
    }
  }
  if (h.version >= 2) {
    vn::Array<VariantRecord> variants(vn::scratch_allocator());
    read_variants(in, variants);
    vn::Array<BlockInstance> met(vn::scratch_allocator());
    d = data_of(into);
    for (const VariantRecord& r : variants) {
      BlockInstance x = r.row < rows ? targets.items[r.row] : 0;
      if (!d || x == 0 || !valid_instance(into, x)) continue;
      if (vn::array::index_of(met, x) < 0) {
        drop_row_variants(d, x);
        vn::array::push(met, x);
      }
      store_variant_record(d, x, r);
    }
  }
}

// Whether the bytes hold one whole, well-formed blob.
bool check_blob(const void* bytes, u64 length) {
  if (!bytes) {
    spdlog::error("vorn / blocks / parse / no bytes given\n");
    return false;
  }
  In in{(const u8*)bytes, length};
  return skip_block(in, 0);
}

}  // namespace

namespace detail {

void lost_element_ids(BlockStructData* d, i32 field, FSView* row, vn::Array<BlockElementId>& out) {
  auto holds = [](const vn::Array<BlockElementId>& ids, const BlockElementId& id) {
    for (const BlockElementId& e : ids)
      if (element_id_equal(e, id)) return true;
    return false;
  };
  for (const BlockElementId& id : *row->removed_id)
    if (!element_id_empty(id) && !holds(out, id)) vn::array::push(out, id);
  if (row->cleared) return;
  const FSView* defaults = (const FSView*)cell_at(d, field, 0);
  if (defaults == row || !defaults->element_id) return;
  for (const BlockElementId& id : *defaults->element_id)
    if (!holds(*row->element_id, id) && !holds(out, id)) vn::array::push(out, id);
}

}  // namespace detail

void write_block_bytes(BlockStructData* d, vn::Array<u8>& out) {
  Out o{out};
  write_block(d, o, 0);
}

u8* compile_to_bytes(BlockStruct block, u64& size) {
  size = 0;
  BlockStructData* d = data_of(block);
  VORN_ASSERT_MSG(d, "root");
  if (!d) return nullptr;
  vn::Array<u8> bytes(vn::scratch_allocator());
  write_block_bytes(d, bytes);
  u8* out = (u8*)VN_ALLOC_TAG(g_state->allocator, bytes.count ? bytes.count : 1, 8, "compile_to_bytes");
  if (!out) return nullptr;
  if (bytes.count) memcpy(out, bytes.items, bytes.count);
  size = bytes.count;
  return out;
}

void free_bytes(u8* bytes) {
  if (bytes && g_state) g_state->allocator->deallocate(bytes);
}

bool compile_to_file(BlockStruct block, const char* path) {
  BlockStructData* d = data_of(block);
  VORN_ASSERT_MSG(d, "root");
  if (!d) return false;
  vn::Array<u8> bytes(vn::scratch_allocator());
  write_block_bytes(d, bytes);
  // write_file replaces the file through a temporary file beside it and a rename.
  return io::write_file(path, bytes.items, bytes.count);
}

BlockStruct parse(const void* bytes, u64 length) {
  if (!g_state || !check_blob(bytes, length)) return 0;
  ScopedWriteKind kind(MK::set);
  In in{(const u8*)bytes, length};
  return read_new(in, 0);
}

bool parse_onto(BlockStruct into, const void* bytes, u64 length, const BlockRowMap& map) {
  VORN_ASSERT_MSG(valid_block(into), "root");
  if (!valid_block(into) || !check_blob(bytes, length)) return false;
  ScopedWriteKind kind(MK::set);
  In in{(const u8*)bytes, length};
  read_onto(in, into, map, 0);
  return !in.failed;
}

}  // namespace vorn::blocks

// The plugin table "blocks": the typed data store for native plugins. Every entry checks the
// block, row, field, element and path it is given before it reaches the store (whose functions
// assert), answering its neutral value instead; paths and values are copied in; texts and bytes
// come back on the C heap for the plugin to free; a change or history listener is the plugin's
// registration until the store drops it, and the plugin's unload removes the ones left.

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::plugin {

namespace {

namespace bs = vorn::blocks;
using bs::BlockElementId;
using bs::BlockFieldPath;
using bs::BlockFieldPathEntry;
using bs::BlockFieldValue;
using bs::BlockInstance;
using bs::BlockStruct;

static_assert(core::id32("blocks") == VN_BLOCKS_ID);
static_assert(sizeof(vnBlockElementID) == sizeof(BlockElementId) && sizeof(vnBlockFieldPathElement) == 12 &&
              sizeof(vnBlockFieldPathElement) == sizeof(BlockFieldPathEntry) &&
              offsetof(vnBlockFieldPathElement, element) == offsetof(BlockFieldPathEntry, array_id));
static_assert(sizeof(vnBlockFieldPath) == 200 && offsetof(vnBlockFieldPath, count) == offsetof(BlockFieldPath, count) &&
              sizeof(BlockFieldPath) <= sizeof(vnBlockFieldPath) && bs::kMaxBlockFieldPathCount == 16);
static_assert(sizeof(vnBlockTypeKey) == sizeof(bs::BlockTypeKey) && sizeof(vnBlockParent) == sizeof(bs::BlockParentLoc) &&
              offsetof(vnBlockParent, array_index) == offsetof(bs::BlockParentLoc, array_index));
static_assert(sizeof(vnUUID) == sizeof(core::UUID) && sizeof(vnBlockOrderRange) == 8);

// --- checks ---------------------------------------------------------------------------------

bool live(BlockStruct b) { return b != 0 && bs::valid_block(b); }
bool row(BlockStruct b, BlockInstance x) { return live(b) && x != 0 && bs::valid_instance(b, x); }
bool field_of(BlockStruct b, int f) { return live(b) && f >= 0 && f < bs::field_count(b); }
bool row_field(BlockStruct b, BlockInstance x, int f) { return row(b, x) && f >= 0 && f < bs::field_count(b); }
bool array_field(BlockStruct b, BlockInstance x, int f) { return row_field(b, x, f) && bs::field_is_array(b, f); }
// An element of an array field, or -1 or 0 for a plain field's value.
bool element(BlockStruct b, BlockInstance x, int f, int i) {
  if (!row_field(b, x, f)) return false;
  if (!bs::field_is_array(b, f)) return i == -1 || i == 0;
  return i >= 0 && i < bs::field_array_count(b, x, f);
}

// A copy of the plugin's path whose every step names a field of a live row; false otherwise.
bool path_in(BlockStruct b, BlockInstance x, const vnBlockFieldPath* in, BlockFieldPath& out) {
  if (!in || in->count < 1 || in->count > bs::kMaxBlockFieldPathCount || !row(b, x)) return false;
  memcpy((void*)&out, in, sizeof out);
  return bs::field_path_valid(b, x, out);
}

vnBlockFieldValue value_out(const BlockFieldValue& v) {
  vnBlockFieldValue out;
  memcpy(&out, (const void*)&v, sizeof out);
  return out;
}

// The six characters and the NUL of a plugin's element id; false for a shorter text.
bool element_id_in(const char* id, BlockElementId& out) {
  if (!id || strnlen(id, 7) != 6) return false;
  memcpy(out.id, id, 7);
  return true;
}

bool uuids_in(const vnRange* in, vn::Array<core::UUID>& out, const char* entry) {
  if (in && in->count > (u64)bs::kMaxAddressDepth) {
    spdlog::error("vorn / plugin / {}: {} ids, at most {} make an address\n", entry, in->count, bs::kMaxAddressDepth);
    return false;
  }
  return copy_in(in, out, entry);
}

// A copy on the C heap, for the plugin to free.
const uint8_t* bytes_out(u8* bytes, u64 n, uint64_t* size) {
  if (size) *size = 0;
  if (!bytes) return nullptr;
  u8* out = (u8*)malloc(n ? n : 1);
  if (out) {
    memcpy(out, bytes, n);
    if (size) *size = n;
  }
  bs::free_bytes(bytes);
  return out;
}

// --- listeners --------------------------------------------------------------------------------

// Lives as long as the store holds the wrapper; its end forgets the registration.
struct ListenGuard {
  bs::BlockStruct block;
  u32 handle = 0;
  RemoveFn remove;
  ListenGuard(BlockStruct b, RemoveFn r) : block(b), remove(r) {}
  ListenGuard(const ListenGuard&) = delete;
  ~ListenGuard() {
    if (handle) untrack(remove, block, handle);
  }
};
void remove_listener(u32 block, u32 handle) { bs::unlisten(block, handle); }
void remove_history_listener(u32 block, u32 handle) { bs::history_unlisten(block, handle); }

void warn_no_listener(const char* entry) {
  spdlog::warn("vorn / plugin / {}: no function, an empty listener is registered\n", entry);
}

vnHandle32 listen(vnBlockStruct b, vnBlockListenerFn fn, void* user) {
  if (!live(b)) return 0;
  if (!fn) warn_no_listener("blocks_listen");
  auto guard = std::make_shared<ListenGuard>(b, remove_listener);
  u32 h = bs::listen(b, [fn, user, guard](ID32 event, BlockStruct block, BlockInstance instance, const char* path,
                                          u64 change, ID32 origin, bool transient) {
    if (fn) fn(event, block, instance, path, change, origin, transient, user);
  });
  if (h && fn) {
    guard->handle = h;
    track((const void*)fn, remove_listener, b, h);
  }
  return h;
}

vnHandle32 history_listen(vnBlockStruct b, vnBlockHistoryFn fn, void* user) {
  if (!live(b)) return 0;
  if (!fn) warn_no_listener("blocks_history_listen");
  auto guard = std::make_shared<ListenGuard>(b, remove_history_listener);
  u32 h = bs::history_listen(b, [fn, user, guard](ID32 event, BlockStruct block, BlockInstance instance, const char* path,
                                                  BlockStruct snapshot, u64 change, ID32 origin, u32) {
    if (fn) fn(event, block, instance, path, block, change, origin, snapshot, user);
  });
  if (h && fn) {
    guard->handle = h;
    track((const void*)fn, remove_history_listener, b, h);
  }
  return h;
}

bool unlisten(BlockStruct b, vnHandle32 h, bool history) {
  if (!live(b) || !h) return false;
  return history ? bs::history_unlisten(b, h) : bs::unlisten(b, h);
}

// --- the entries that convert more than a handle ----------------------------------------------

void filter_handles(vnBlockStruct b, vnRange* handles, vnRange* instances, bool reverse) {
  vn::Array<u32> wanted = temp_array<u32>();
  if (!copy_in(handles, wanted, "blocks_filter_handles")) return;
  vn::Array<u32> found = temp_array<u32>();
  if (live(b)) bs::filter_handles(b, wanted, found, reverse);
  // The handle list is in and out: it keeps the handles whose instances were found.
  vn::Array<u32> kept = temp_array<u32>();
  for (u32 x : found) vn::array::push(kept, bs::get_handle(b, x));
  if (handles && handles->element_size == sizeof(u32)) {
    handles->count = 0;
    append_out(handles, kept, "blocks_filter_handles");
  }
  append_out(instances, found, "blocks_filter_handles");
}

void path_push(vnBlockFieldPath* path, vnBlockStruct b, vnBlockInstance x, int f, int i) {
  if (!path || path->count < 0 || path->count >= bs::kMaxBlockFieldPathCount || !row_field(b, x, f)) return;
  BlockFieldPath p;
  memcpy((void*)&p, path, sizeof p);
  // An index outside the array pushes the field with an empty element id.
  bs::field_path_push_element(p, b, x, f, element(b, x, f, i) ? i : -1);
  memcpy(path, &p, sizeof p);
}

void path_push_entry(vnBlockFieldPath* path, const vnBlockFieldPathElement* e) {
  if (!path || !e || path->count < 0 || path->count >= bs::kMaxBlockFieldPathCount) return;
  BlockFieldPath p;
  memcpy((void*)&p, path, sizeof p);
  BlockFieldPathEntry entry;
  memcpy((void*)&entry, e, sizeof entry);
  bs::field_path_push(p, entry);
  memcpy(path, &p, sizeof p);
}

vnBlockFieldPath path_out(const BlockFieldPath& p) {
  vnBlockFieldPath out;
  memset(&out, 0, sizeof out);
  memcpy(&out, (const void*)&p, sizeof p);
  return out;
}

template <typename Fn>
const char* path_text(const vnBlockFieldPath* path, BlockStruct b, BlockInstance x, Fn fn) {
  BlockFieldPath p;
  return path_in(b, x, path, p) ? fn(p, b, x) : nullptr;
}

vnBlockStruct root_block(vnBlockStruct b, vnBlockInstance* x, int f, int i, vnBlockFieldPath* path) {
  BlockInstance at = x ? *x : 0;
  if (!row_field(b, at, f) || i < -1) return 0;
  BlockFieldPath p;
  BlockStruct root = bs::get_root_block(b, at, f, i, p);
  if (x) *x = at;
  if (path) *path = path_out(p);
  return (vnBlockStruct)root;
}

vnBlockParent parent(vnBlockStruct b) {
  if (!live(b)) return {0, 0, 0, -1};
  bs::BlockParentLoc p = bs::get_parent(b);
  return {p.block, p.instance, p.field_index, p.array_index};
}

vnBlockTypeKey type_out(bs::BlockTypeKey k) { return {k.source, k.type}; }

template <typename Fill>
void ids_out(vnRange* out, const char* entry, Fill fill) {
  collect<ID32>(out, entry, fill);
}

vnUUID address_at(vnHandle32 a, int i) {
  vnUUID out = {0, 0};
  if (!bs::address_valid(a) || i < 0 || (u32)i >= bs::address_depth(a)) return out;
  core::UUID id = bs::address_get(a, i);
  memcpy(&out, &id, sizeof out);
  return out;
}

}  // namespace

const vnBlocksTable* blocks_table(u32 version) {
  static const vnBlocksTable table = {
      // addresses
      [](const vnRange* uuids) -> vnHandle32 {
        vn::Array<core::UUID> path = temp_array<core::UUID>();
        return uuids_in(uuids, path, "blocks_make_address") ? bs::make_address(path).id : 0;
      },
      [](vnHandle32 a) { bs::address_log(a); },
      [](const vnRange* uuids) {
        vn::Array<core::UUID> path = temp_array<core::UUID>();
        if (uuids_in(uuids, path, "blocks_log_address_path")) bs::log_uuid_path(path);
      },
      [](vnHandle32 a) {
        if (!bs::address_valid(a)) return false;
        bs::address_destroy(a);
        return true;
      },
      address_at,
      [](vnHandle32 a, vnRange* uuids) {
        collect<core::UUID>(uuids, "blocks_address_get_path", [&](vn::Array<core::UUID>& out) {
          if (bs::address_valid(a)) bs::address_get_path(a, out);
        });
      },
      [](vnHandle32 a) -> int { return bs::address_valid(a) ? (int)bs::address_depth(a) : 0; },
      [](vnID32 type) { return value_out(bs::zero_value((bs::BlockFieldType)type)); },
      // types and blocks
      [](vnID32 type, const char* text, int length) -> vnHandle32 {
        return text && length >= 0 ? bs::define(type, text, (u64)length) : 0;
      },
      [](vnID32 type) { return bs::has_block(type); },
      [](vnBlockTypeKey k) { return bs::has_block_key(bs::BlockTypeKey{k.source, k.type}.key()); },
      [](vnID32 type) -> vnBlockStruct { return bs::has_block(type) ? (vnBlockStruct)bs::create(type) : 0; },
      [](vnBlockTypeKey k) -> vnBlockStruct {
        u64 key = bs::BlockTypeKey{k.source, k.type}.key();
        return bs::has_block_key(key) ? (vnBlockStruct)bs::type_create(key) : 0;
      },
      [](vnBlockStruct b) -> vnBlockStruct { return live(b) ? (vnBlockStruct)bs::duplicate(b) : 0; },
      [](vnBlockStruct b, const vnRange* instances) -> vnBlockStruct {
        vn::Array<u32> rows = temp_array<u32>();
        if (!live(b) || !copy_in(instances, rows, "blocks_duplicate_instances")) return 0;
        for (u32 x : rows)
          if (!row(b, x)) return 0;
        return (vnBlockStruct)bs::duplicate_from(b, rows);
      },
      [](vnBlockStruct b) { return live(b); },
      [](vnBlockStruct b) {
        if (live(b)) bs::destroy(b);
      },
      [](vnBlockStruct b) {
        if (live(b)) bs::clear(b);
      },
      [](vnID32 name, const char* text, int length) -> vnBlockStruct {
        return text && length >= 0 ? (vnBlockStruct)bs::create_from_vn_text(name, text, (u64)length) : 0;
      },
      [](vnBlockStruct b, vnID32 name, const char* text, int length) {
        if (live(b) && text && length >= 0) bs::append_from_vn_text(b, name, text, (u64)length);
      },
      // instances
      [](vnBlockStruct b, vnHandle32 handle, vnID32 origin) -> vnBlockInstance { return live(b) ? bs::add(b, handle, origin) : 0; },
      [](vnBlockStruct b, vnBlockInstance x, vnID32 origin) { return row(b, x) && bs::remove(b, x, origin); },
      [](vnBlockStruct b) -> int { return live(b) ? bs::instance_count(b) : 0; },
      [](vnBlockStruct b, vnBlockInstance x, vnHandle32 handle) {
        if (!row(b, x)) return false;
        bs::set_handle(b, x, handle);
        return true;
      },
      [](vnBlockStruct b, vnBlockInstance x) -> vnHandle32 { return row(b, x) ? bs::get_handle(b, x) : 0; },
      [](vnBlockStruct b, vnBlockInstance x, bool transient, bool commit) {
        if (!row(b, x)) return false;
        bs::set_transient(b, x, transient, commit, false);
        return true;
      },
      [](vnBlockStruct b, vnBlockInstance x) { return row(b, x) && bs::get_transient(b, x); },
      [](vnBlockStruct b, vnBlockInstance x) -> vnBlockStruct { return row(b, x) ? (vnBlockStruct)bs::get_transient_snapshot(b, x) : 0; },
      [](vnBlockStruct b, vnHandle32 handle) -> vnBlockInstance { return live(b) ? bs::get_instance(b, handle) : 0; },
      [](vnBlockStruct b, int at) -> vnBlockInstance {
        return live(b) && at >= 0 && at < bs::instance_count(b) ? bs::get_instance_at(b, at) : 0;
      },
      [](vnBlockStruct b, vnHandle32 handle) -> int { return live(b) ? bs::get_instance_index(b, handle) : -1; },
      [](vnBlockStruct b, vnBlockInstance x) { return row(b, x); },
      filter_handles,
      // listeners and history
      listen,
      [](vnBlockStruct b, vnHandle32 h) { return unlisten(b, h, false); },
      [](vnID32 event, vnBlockStruct b, vnBlockInstance x, const vnBlockFieldPath* path, int index, vnID32 origin) {
        BlockFieldPath p;
        if (path_in(b, x, path, p)) bs::history_emit(event, b, x, p, 0, index < 0 ? 0 : (u64)index, origin);
      },
      history_listen,
      [](vnBlockStruct b, vnHandle32 h) { return unlisten(b, h, true); },
      [](vnBlockStruct b, bool record) {
        if (live(b)) bs::set_record_history(b, record);
      },
      [](vnBlockStruct b, int count) {
        if (live(b)) bs::set_history_count(b, count);
      },
      [](vnBlockStruct b) { return live(b) && bs::get_record_history(b); },
      [](vnBlockStruct b, int max) {
        if (live(b)) bs::set_max_history(b, max);
      },
      // paths
      [](const vnBlockFieldPath* path, vnBlockStruct b, vnBlockInstance x) -> const char* {
        return path_text(path, b, x, [](const BlockFieldPath& p, BlockStruct pb, BlockInstance px) { return bs::get_root_path(p, pb, px); });
      },
      [](const vnBlockFieldPath* path, vnBlockStruct b, vnBlockInstance x) -> const char* {
        return path_text(path, b, x, [](const BlockFieldPath& p, BlockStruct pb, BlockInstance px) {
          return bs::get_field_path_skip_array(p, pb, px);
        });
      },
      path_push,
      path_push_entry,
      [](vnBlockStruct b, vnBlockInstance x, const char* text) {
        return path_out(row(b, x) && text ? bs::field_path_from_cstr(b, x, text) : BlockFieldPath());
      },
      // stored forms
      [](vnBlockStruct b, uint64_t* size) -> const uint8_t* {
        u64 n = 0;
        u8* bytes = live(b) ? bs::compile_to_bytes(b, n) : nullptr;
        return bytes_out(bytes, n, size);
      },
      [](vnBlockStruct b, const char* path) { return live(b) && path && bs::compile_to_file(b, path); },
      [](const uint8_t* bytes, uint64_t size) -> vnBlockStruct { return bytes ? (vnBlockStruct)bs::parse(bytes, size) : 0; },
      [](vnBlockStruct b, vnBlockInstance x, const char* text, int length) {
        if (row(b, x) && text && length >= 0) bs::parse_fields_vn_text(b, x, text, (u64)length);
      },
      [](vnBlockStruct b) -> char* { return live(b) ? bs::compile_to_vn(b) : nullptr; },
      [](vnBlockStruct b, vnBlockInstance x, bool all) -> char* { return row(b, x) ? bs::compile_instance_to_vn(b, x, all) : nullptr; },
      [](vnBlockStruct b, const char* path) { return live(b) && path && bs::compile_to_vn_file(b, path); },
      [](vnBlockStruct into, vnBlockStruct from, vnID32) {
        if (live(into) && live(from) && bs::get_type(into) == bs::get_type(from)) bs::merge_instances(into, from, false);
      },
      [](vnBlockStruct into, vnBlockStruct from, vnID32) {
        if (live(into) && live(from) && bs::get_type(into) == bs::get_type(from)) bs::append(into, from, false);
      },
      // snapshots
      [](vnBlockStruct b, vnBlockInstance x, int f, uint32_t key) {
        if (row_field(b, x, f)) bs::push_field_snapshot(b, x, f, key);
      },
      [](vnBlockStruct b, vnBlockInstance x, int f, vnBlockStruct snapshot, uint32_t key) {
        if (row_field(b, x, f) && live(snapshot)) bs::push_field_snapshot_with(b, x, f, snapshot, key);
      },
      [](vnBlockStruct b, vnBlockInstance x, int f, uint32_t key) -> vnBlockStruct {
        return row_field(b, x, f) ? (vnBlockStruct)bs::pop_field_snapshot(b, x, f, key) : 0;
      },
      [](vnBlockStruct b, vnBlockInstance x, int f) -> vnBlockStruct { return row_field(b, x, f) ? (vnBlockStruct)bs::make_field_snapshot(b, x, f) : 0; },
      [](vnBlockStruct b, vnBlockInstance x) -> vnBlockStruct { return row(b, x) ? (vnBlockStruct)bs::make_instance_snapshot(b, x) : 0; },
      [](vnBlockStruct b, vnBlockInstance x, vnBlockStruct snapshot, vnBlockInstance from, vnID32) {
        if (!row(b, x) || !live(snapshot) || !(bs::get_type(b) == bs::get_type(snapshot))) return;
        if (from != 0 && !row(snapshot, from)) return;
        bs::apply_snapshot(b, x, snapshot, from, false);
      },
      // the type and its fields
      [](vnBlockStruct b) { return live(b) ? type_out(bs::get_type(b)) : vnBlockTypeKey{0, 0}; },
      [](vnBlockStruct b) -> int { return live(b) ? bs::field_count(b) : 0; },
      parent,
      [](vnBlockStruct b, vnBlockInstance* x, const vnBlockFieldPath* path) -> vnBlockStruct {
        BlockFieldPath p;
        if (!x || !path_in(b, *x, path, p)) return 0;
        BlockInstance at = *x;
        BlockStruct leaf = bs::field_path_leaf(b, at, p);
        *x = at;
        return leaf;
      },
      [](vnBlockStruct b, vnBlockInstance x, uint64_t key) {
        if (row(b, x)) bs::set_default_source(b, x, key);
      },
      root_block,
      [](vnBlockStruct b, int f) -> vnID32 { return field_of(b, f) ? bs::field_name(b, f) : 0; },
      [](vnBlockStruct b, int f) -> vnID32 { return field_of(b, f) ? (vnID32)bs::field_type(b, f) : 0; },
      [](vnBlockStruct b, vnID32 name) -> int { return live(b) ? bs::get_field_index(b, name) : -1; },
      [](uint32_t f, int i) -> uint32_t { return ((uint32_t)i << 12) | (f & 0xfffu); },
      [](uint32_t special, int* i) -> uint32_t {
        if (i) *i = (int)(special >> 12);
        return special & 0xfffu;
      },
      [](vnBlockStruct b, int f) -> vnID32 { return field_of(b, f) ? bs::field_get_group(b, f) : 0; },
      [](vnBlockStruct b, int f) -> vnID32 { return field_of(b, f) ? bs::field_tag_default(b, f) : 0; },
      [](vnBlockStruct b, int f, vnID32 key) -> vnID32 { return field_of(b, f) ? bs::field_tag_by_id(b, f, key) : 0; },
      [](vnBlockStruct b, int f, vnID32 key, vnRange* values) {
        ids_out(values, "blocks_field_get_tags", [&](vn::Array<ID32>& out) {
          if (field_of(b, f)) bs::field_tags(b, f, key, out);
        });
      },
      [](vnBlockStruct b, int f, vnRange* keys) {
        ids_out(keys, "blocks_field_get_tag_names", [&](vn::Array<ID32>& out) {
          if (field_of(b, f)) bs::field_get_tag_names(b, f, out);
        });
      },
      [](vnBlockStruct b, int f, int option, vnID32 key) -> vnID32 {
        return field_of(b, f) && option >= 0 ? bs::declared_option_tag(b, f, option, key) : 0;
      },
      [](vnBlockStruct b, int f) -> vnID32 { return field_of(b, f) ? bs::field_get_display(b, f) : 0; },
      [](vnBlockStruct b, int f, vnRange* options) {
        ids_out(options, "blocks_field_get_options", [&](vn::Array<ID32>& out) {
          if (field_of(b, f)) bs::field_get_options(b, f, out);
        });
      },
      [](vnBlockStruct b, int f) { return field_of(b, f) && bs::field_is_array(b, f); },
      [](vnBlockStruct b, vnBlockInstance x, const vnBlockFieldPath* path) {
        BlockFieldPath p;
        return path_in(b, x, path, p) && bs::field_path_is_array(b, x, p);
      },
      [](vnBlockStruct b, vnBlockInstance x, int f) { return row_field(b, x, f) && bs::field_get_hidden(b, x, f); },
      [](vnBlockStruct b, int f) { return field_of(b, f) && bs::field_hidden_by_tag(b, f); },
      // values
      [](vnBlockStruct b, vnBlockInstance x, int f) {
        return value_out(row_field(b, x, f) ? bs::field_value(b, x, f) : BlockFieldValue());
      },
      [](vnBlockStruct b, vnBlockInstance x, int f, int i) {
        return value_out(element(b, x, f, i) ? bs::field_value_at(b, x, f, i) : BlockFieldValue());
      },
      [](vnBlockStruct b, vnBlockInstance x, const vnBlockFieldPath* path) {
        BlockFieldPath p;
        return value_out(path_in(b, x, path, p) ? bs::field_path_value(b, x, p) : BlockFieldValue());
      },
      [](const vnBlockFieldValue* v) -> uint64_t { return v ? bs::hash_64_value(value_in(v)) : 0; },
      [](vnBlockStruct b, vnBlockInstance x) -> uint64_t { return row(b, x) ? bs::hash_64_instance(b, x) : 0; },
      [](vnBlockStruct b) -> uint64_t { return live(b) ? bs::hash_64_block(b) : 0; },
      [](int indent, vnBlockStruct b) {
        if (live(b)) bs::log(indent, b);
      },
      [](int indent, vnBlockStruct b, vnBlockInstance x) {
        if (row(b, x)) bs::log(indent, b, x);
      },
      [](vnBlockStruct b, vnBlockInstance x, int f, int i, const vnBlockFieldValue* v) {
        if (v && element(b, x, f, i)) bs::field_set_value(b, x, f, i, value_in(v));
      },
      [](vnBlockStruct b, vnBlockInstance x, const vnBlockFieldPath* path, const vnBlockFieldValue* v) {
        BlockFieldPath p;
        if (v && path_in(b, x, path, p)) bs::field_path_set(b, x, p, value_in(v));
      },
      [](vnBlockStruct b, vnBlockInstance x, const vnBlockFieldPath* path) {
        BlockFieldPath p;
        if (path_in(b, x, path, p)) bs::field_reset_to_default(b, x, p);
      },
      // modified marks
      [](vnBlockStruct b, vnBlockInstance x) {
        if (row(b, x)) bs::clear_modified_recursive(b, x);
      },
      [](vnBlockStruct b, vnBlockInstance x, int f) -> int { return row_field(b, x, f) ? (int)bs::field_get_modified(b, x, f) : 0; },
      [](vnBlockStruct b, vnBlockInstance x, int f, int i) -> int {
        return element(b, x, f, i) && i >= 0 ? (int)bs::field_get_modified_at(b, x, f, i) : 0;
      },
      [](vnBlockStruct b, vnBlockInstance x, const vnBlockFieldPath* path) -> int {
        BlockFieldPath p;
        return path_in(b, x, path, p) ? (int)bs::field_path_get_modified(b, x, p) : 0;
      },
      [](vnBlockStruct b, vnBlockInstance x, int f, int state) {
        if (row_field(b, x, f)) bs::field_set_modified(b, x, f, state != 0);
      },
      [](vnBlockStruct b, vnBlockInstance x, int f, int i, int state) {
        if (element(b, x, f, i) && i >= 0) bs::field_set_modified_at(b, x, f, i, state != 0);
      },
      [](vnBlockStruct b, vnBlockInstance x, const vnBlockFieldPath* path, int state) {
        BlockFieldPath p;
        if (path_in(b, x, path, p)) bs::field_path_set_modified(b, x, p, state != 0);
      },
      // array fields
      // A plain field of a live row answers the store's -1.
      [](vnBlockStruct b, vnBlockInstance x, int f) -> int { return row_field(b, x, f) ? bs::field_array_capacity(b, x, f) : 0; },
      [](vnBlockStruct b, vnBlockInstance x, int f) -> int { return row_field(b, x, f) ? bs::field_array_count(b, x, f) : 0; },
      [](vnBlockStruct b, vnBlockInstance x, const vnBlockFieldPath* path) -> int {
        BlockFieldPath p;
        return path_in(b, x, path, p) ? bs::field_path_array_count(b, x, p) : -1;
      },
      [](vnBlockStruct b, vnBlockInstance x, int f) {
        if (array_field(b, x, f)) bs::field_array_add(b, x, f);
      },
      [](vnBlockStruct b, vnBlockInstance x, int f, int i) {
        if (array_field(b, x, f) && element(b, x, f, i)) bs::field_array_remove(b, x, f, i);
      },
      // On a plain field the store only records and reports the resize.
      [](vnBlockStruct b, vnBlockInstance x, int f, int count) {
        if (row_field(b, x, f) && count >= 0) bs::field_array_resize(b, x, f, count);
      },
      [](vnBlockStruct b, vnBlockInstance x, int f, int from, int to) {
        if (array_field(b, x, f) && element(b, x, f, from) && element(b, x, f, to)) bs::field_array_swap(b, x, f, from, to);
      },
      [](vnBlockStruct b, vnBlockInstance x, int f) {
        if (array_field(b, x, f)) bs::field_array_clear(b, x, f);
      },
      [](vnBlockStruct b, vnBlockInstance x, const vnBlockFieldPath* path) {
        BlockFieldPath p;
        if (path_in(b, x, path, p)) bs::field_path_array_clear(b, x, p);
      },
      [](vnBlockStruct b, vnBlockInstance x, int f, bool cleared) {
        if (array_field(b, x, f)) bs::field_array_set_cleared(b, x, f, cleared);
      },
      [](vnBlockStruct b, vnBlockInstance x, int f) { return array_field(b, x, f) && bs::field_array_get_cleared(b, x, f); },
      [](vnBlockStruct b, vnBlockInstance x, int f, const char* id) -> int {
        BlockElementId e;
        return array_field(b, x, f) && element_id_in(id, e) ? bs::field_array_index_of_by_id(b, x, f, e) : -1;
      },
      [](vnBlockStruct b, vnBlockInstance x, int f, int i) {
        vnBlockElementID out;
        memset(&out, 0, sizeof out);
        if (array_field(b, x, f) && element(b, x, f, i)) {
          BlockElementId e = bs::field_array_get_element_id(b, x, f, i);
          memcpy(out.id, e.id, sizeof out.id);
        }
        return out;
      },
      [](vnBlockStruct b, vnBlockInstance x, int f, int i, const char* id) {
        BlockElementId e;
        if (array_field(b, x, f) && element(b, x, f, i) && element_id_in(id, e)) bs::field_array_set_element_id(b, x, f, i, e);
      },
      [](vnBlockStruct b, vnBlockInstance x, int f, int i) -> int {
        return array_field(b, x, f) && element(b, x, f, i) ? bs::field_array_get_element_order(b, x, f, i) : -1;
      },
      [](vnBlockStruct b, vnBlockInstance x, int f, int i, int order) {
        if (array_field(b, x, f) && element(b, x, f, i)) bs::field_array_set_element_order(b, x, f, i, order);
      },
      [](vnBlockStruct b, vnBlockInstance x, int f) {
        if (!array_field(b, x, f)) return vnBlockOrderRange{-1, -1};
        glm::ivec2 r = bs::field_array_get_element_order_range(b, x, f);
        return vnBlockOrderRange{r.x, r.y};
      },
  };
  return version == 0 ? &table : nullptr;
}

}  // namespace vorn::plugin

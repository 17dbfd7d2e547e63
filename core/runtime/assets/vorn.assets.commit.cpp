// Committing a database: the asset memory and references are read, the memory is compared with
// the records found now (assets that went missing or moved are logged as concerns), every
// record's location is learnt and the memory saved again; and the saves of the compile times
// and references that end a compile run.

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.internal.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::assets {

namespace {

// A multimap from a 64-bit key to values, the most recently added first: each key heads a
// chain of nodes through `next` (kEnd ends it).
struct Chains {
  static constexpr u64 kEnd = ~0ull;
  struct Node {
    u64 value;
    u64 next;
  };
  vn::Hash<u64> heads;
  vn::Array<Node> nodes;
  explicit Chains(vn::Allocator* a) : heads(a), nodes(a) {}
  void add(u64 key, u64 value) {
    u64 head = vn::hash::get(heads, key, kEnd);
    vn::hash::set(heads, key, vn::array::push(nodes, Node{value, head}));
  }
  u64 first(u64 key) const { return vn::hash::get(heads, key, kEnd); }
};

bool same_uuid(const UUID& a, const UUID& b) { return a.hi == b.hi && a.lo == b.lo; }

struct Memory {
  DBData& d;
  Chains entries;  // UUID key -> memory index, every entry
  explicit Memory(DBData& data) : d(data), entries(allocator()) {
    for (u64 i = 0; i < d.memory.count; ++i) entries.add(uuid_key(d.memory.items[i].uuid), i);
  }
  void learn(const UUID& uuid, ID32 key) {
    u64 k = uuid_key(uuid);
    for (u64 n = entries.first(k); n != Chains::kEnd; n = entries.nodes.items[n].next) {
      const DBMemory& m = d.memory.items[entries.nodes.items[n].value];
      if (m.asset_key == key && same_uuid(m.uuid, uuid)) return;
    }
    entries.add(k, vn::array::push(d.memory, DBMemory{uuid, key}));
  }
};

DBData* live(u32 handle, const char* what) { return detail::db_live(handle, what); }

}  // namespace

void db_check_asset_memory(DBData& d, vn::Array<DBConcern>* out) {
  f64 start = runtime::now();
  const u64 n = d.memory.count;
  vn::Allocator* a = allocator();
  Chains remembered(a);
  vn::Array<DBConcern> concerns(a);
  vn::Hash<u8> listed(a);  // (kind << 32 | key) of each concern
  auto concern = [&](i32 kind, ID32 key, const UUID& uuid) {
    u64 k = ((u64)(u32)kind << 32) | key;
    if (vn::hash::has(listed, k)) return;
    vn::hash::set(listed, k, (u8)1);
    vn::array::push(concerns, DBConcern{kind, key, uuid});
  };
  char text[37];
  for (u64 i = 0; i < n; ++i) {
    const DBMemory m = d.memory.items[i];
    remembered.add(uuid_key(m.uuid), m.asset_key);
    if (vn::hash::has(d.uuid_index, uuid_key(m.uuid))) continue;
    core::uuid_to_string(m.uuid, text);
    spdlog::debug(
        "vorn / assets / db / asset memory - concern - missing - found mention of asset not found in current assets `{}` "
        "(`{}`) - (uuid = `{}`)\n",
        detail::db_text_of(m.asset_key), m.asset_key, text);
    concern(1, m.asset_key, m.uuid);
  }
  Memory memory(d);
  for (u64 i = 0; i < d.items.count; ++i) {
    const DBItem& item = d.items.items[i];
    u64 node = remembered.first(uuid_key(item.uuid));
    if (node == Chains::kEnd) {
      memory.learn(item.uuid, item.asset_key);
      spdlog::debug("vorn / assets / db / asset memory - adding - found id not in memory `{:.{}}` (`{}`)\n", item.asset,
                    item.asset_len, item.asset_key);
      continue;
    }
    for (; node != Chains::kEnd; node = remembered.nodes.items[node].next) {
      ID32 was = (ID32)remembered.nodes.items[node].value;
      if (was == item.asset_key) continue;
      core::uuid_to_string(item.uuid, text);
      spdlog::debug(
          "vorn / assets / db / asset memory - concern - moved - found id in a different location. was `{}` (`{}`) -> now "
          "`{:.{}}` (`{}`) - (uuid = `{}`) \n",
          detail::db_text_of(was), was, item.asset, item.asset_len, item.asset_key, text);
      concern(2, was, item.uuid);
      memory.learn(item.uuid, item.asset_key);
    }
  }
  spdlog::debug("vorn / assets / db / asset memory took {:.3f} ms and found {} concerns\n", (runtime::now() - start) * 1000.0,
                concerns.count);
  for (const DBConcern& c : concerns) {
    core::uuid_to_string(c.uuid, text);
    spdlog::debug("vorn / assets / db / asset memory --  checking concern `{}` (`{}` - `{}`) \n", detail::db_text_of(c.key),
                  c.key, text);
    if (out) vn::array::push(*out, c);
  }
}

namespace db {

void commit(u32 handle) {
  DBData* d = live(handle, "commit");
  if (!d) return;
  vn::Array<char> memory_path(allocator()), refs_path(allocator());
  bool rooted = db_project_path(*d, "vorn.project/assets.vn", memory_path);
  db_project_path(*d, "vorn.project/refs.vn", refs_path);
  vn::array::push(memory_path, '\0');
  vn::array::push(refs_path, '\0');
  // A file behind a link out of the roots is neither read nor written (one line names it).
  const bool memory_here = !rooted || db::may_write(memory_path.items, "assets / db");
  if (memory_here) db_load_asset_memory(memory_path.items, d->memory);
  if (!rooted || db::may_write(refs_path.items, "assets / db")) db_load_refs(refs_path.items, *d);
  db_check_asset_memory(*d);
  // Without a root there is nowhere to save to; a new project gets its "vorn.project" folder.
  if (d->mode == 1 || !rooted || !memory_here) return;
  db_save_asset_memory(memory_path.items, *d);
}

void commit_post(u32 handle) {
  DBData* d = live(handle, "commit post");
  if (d && d->mode != 1) db_save_times(*d);
}

void commit_refs(u32 handle) {
  DBData* d = live(handle, "commit refs");
  if (!d) return;
  db_save_refs(*d);
}

}  // namespace db

}  // namespace vorn::assets

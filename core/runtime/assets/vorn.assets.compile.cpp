// Needs-compile decisions over the compile records: the per-asset test, the scans with their
// extension, subtype, path and folder filters, the compile order over dependencies (cycles
// last), recording a compile, the changed and version-changed queries, and the per-asset
// state the debug panels show.
//
// A record's version entries are (handler type, version) pairs. A handler asks with both
// hashes; a query without a type text uses the version hash as its type, as the record of a
// compile without a type does.

#include <cmath>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.internal.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::assets {

namespace {

bool hash_valid(const UUID& h) { return h.hi != 0 && h.lo != 0; }
bool same_hash(const UUID& a, const UUID& b) { return a.hi == b.hi && a.lo == b.lo; }

const char* or_text(const char* text, const char* otherwise) { return text ? text : otherwise; }

f64 elapsed_ms(f64 start) { return (runtime::now() - start) * 1000.0; }

void scan_filtered(DBData& d, const char* type, const char* version, const char* ext, const char* subtype,
                   vn::Array<DBItem>& out) {
  f64 start = runtime::now();
  u64 v = compile_hash(version);
  u64 t = query_type_hash(type);
  ExtSet set = ext_set(ext);
  ID32 sub = subtype ? core::hash_32(subtype, strlen(subtype)) : 0;
  u64 first = out.count;
  for (const DBItem& item : d.items) {
    if (ext && !set.has(item.ext_key)) {
      spdlog::trace("vorn / assets / db /   - needs compile? skipped: ext mismatch  {:.{}} ext {} subtype {}\n", item.asset,
                    item.asset_len, or_text(item.ext, ""), or_text(item.subtype, ""));
      continue;
    }
    if (subtype && (item.is_folder || item.subtype_key != sub)) {
      spdlog::trace("vorn / assets / db /   - needs compile? skipped: subtype mismatch {:.{}} ext {} subtype {}\n", item.asset,
                    item.asset_len, or_text(item.ext, ""), or_text(item.subtype, ""));
      continue;
    }
    f64 known = vn::hash::get(d.times, item.asset_key, DBTimes{}).time;
    if (db_needs_compile(d, t, v, item)) {
      vn::array::push(out, item);
      spdlog::debug("vorn / assets / db /   - needs compile {:.{}} last known {} latest {} ext {} subtype {}\n", item.asset,
                    item.asset_len, known, item.modified_time, or_text(item.ext, ""), or_text(item.subtype, ""));
    } else {
      spdlog::debug("vorn / assets / db /   - skipped: doesn't need compile {:.{}} ext {} subtype {}\n", item.asset,
                    item.asset_len, or_text(item.ext, ""), or_text(item.subtype, ""));
    }
  }
  db_compile_order_from(d, out, first);
  spdlog::debug("vorn / assets / db / took {:.3f}ms for query `{}` ext `{}` subtype `{}` finding {} assets needing compile\n",
                elapsed_ms(start), or_text(version, "<unknown>"), or_text(ext, "<none>"), or_text(subtype, "<none>"),
                out.count - first);
}

}  // namespace

u64 compile_hash(const char* text) { return text ? core::hash_64(text, strlen(text)) : 0; }

bool db_needs_compile(DBData& d, u64 type, u64 version, const DBItem& item) {
  if (d.modified_view_open) {
    if (!vn::hash::has(d.modified_view, item.asset_key)) return false;
    spdlog::debug("vorn / assets / db / why / {:.{}} / marked by a dependency, not checked directly\n", item.asset,
                  item.asset_len);
    return true;
  }
  DBTimes r = vn::hash::get(d.times, item.asset_key, DBTimes{});
  if (r.dirty != 0) {
    spdlog::debug("vorn / assets / db / why / {:.{}} / marked dirty by modify, the file itself was not checked\n", item.asset,
                  item.asset_len);
    return true;
  }
  if (r.time == 0) {
    spdlog::debug("vorn / assets / db / why / {:.{}} / no times record, never compiled or the times file lost it\n",
                  item.asset, item.asset_len);
    return true;
  }
  if (!item.is_folder && r.time != item.modified_time) {
    UUID h = content_hash(item.path);
    if (!hash_valid(h) || !same_hash(h, r.hash)) {
      spdlog::debug("vorn / assets / db / why / {:.{}} / content changed, mtime {} to {} and hash {}\n", item.asset,
                    item.asset_len, r.time, item.modified_time, hash_valid(h) ? "differs" : "unreadable");
      return true;
    }
    f64 old = r.time;
    r.time = item.modified_time;
    vn::hash::set(d.times, item.asset_key, r);
    spdlog::debug("vorn / assets / db / why / {:.{}} / mtime moved {} to {} but the content hash matches, touched only\n",
                  item.asset, item.asset_len, old, item.modified_time);
  }
  for (i32 i = 0; i < r.version_count && i < kMaxTimesVersions; ++i)
    if ((type == kAnyHandlerType || r.versions[i].type == type) && r.versions[i].version == version) return false;
  spdlog::debug("vorn / assets / db / why / {:.{}} / handler version {:x} not among the {} recorded\n", item.asset,
                item.asset_len, version, r.version_count);
  return true;
}

void db_modified(DBData& d, const char* type, const char* version, vn::Array<DBItem>& out) {
  f64 start = runtime::now();
  u64 v = compile_hash(version);
  u64 t = query_type_hash(type);
  u64 first = out.count;
  for (const DBItem& item : d.items) {
    f64 known = vn::hash::get(d.times, item.asset_key, DBTimes{}).time;
    if (!db_needs_compile(d, t, v, item)) continue;
    vn::array::push(out, item);
    spdlog::debug("vorn / assets / db /   - needs compile {:.{}} last known {} latest {}\n", item.asset, item.asset_len, known,
                  item.modified_time);
  }
  db_compile_order_from(d, out, first);
  spdlog::debug("vorn / assets / db / took {:.3f}ms for query `{}` finding {} assets needing compile\n", elapsed_ms(start),
                or_text(version, "<unknown>"), out.count - first);
}

void db_modified_filtered(DBData& d, const char* type, const char* version, const char* ext, const char* subtype,
                          vn::Array<DBItem>& out) {
  scan_filtered(d, type, version, ext, subtype, out);
}

void db_modified_below(DBData& d, const char* type, const char* version, const char* ext, const char* subtype,
                       const char* prefix, vn::Array<DBItem>& out) {
  vn::Array<DBItem> all(allocator());
  scan_filtered(d, type, version, ext, subtype, all);
  size_t n = prefix ? strlen(prefix) : 0;
  for (const DBItem& item : all)
    if (item.path && (size_t)item.path_len >= n && memcmp(item.path, prefix, n) == 0) vn::array::push(out, item);
}

void db_modified_folders(DBData& d, const char* type, const char* version, const char* subtype, vn::Array<DBItem>& out) {
  u64 v = compile_hash(version);
  u64 t = query_type_hash(type);
  ID32 sub = subtype ? core::hash_32(subtype, strlen(subtype)) : 0;
  u64 first = out.count;
  for (const DBItem& item : d.items)
    if (item.is_folder && (!subtype || item.subtype_key == sub) && db_needs_compile(d, t, v, item))
      vn::array::push(out, item);
  db_compile_order_from(d, out, first);
}

void db_compile_order(DBData& d, vn::Array<DBItem>& items) { db_compile_order_from(d, items, 0); }

void db_compile_order_from(DBData& d, vn::Array<DBItem>& items, u64 first) {
  if (first > items.count || items.count - first < 2) return;
  const u64 n = items.count - first;
  DBItem* a = items.items + first;
  vn::Allocator* al = allocator();
  constexpr u64 kNone = ~0ull;
  vn::Hash<u64> position(al);
  for (u64 i = 0; i < n; ++i) vn::hash::set(position, uuid_key(a[i].uuid), i);

  vn::Array<u32> pending(al);
  vn::Array<u8> placed(al);
  vn::Array<u64> queue(al);
  vn::array::resize(pending, n);
  vn::array::resize(placed, n);
  for (u64 i = 0; i < n; ++i) {
    u32 count = 0;
    if (vn::Array<u64>* deps = vn::hash::get(d.dependencies, uuid_key(a[i].uuid), (vn::Array<u64>*)nullptr))
      for (u64 dep : *deps) {
        u64 at = vn::hash::get(position, dep, kNone);
        if (at != kNone && at != i) count += 1;
      }
    pending.items[i] = count;
    placed.items[i] = 0;
    if (count == 0) vn::array::push(queue, i);
  }

  vn::Array<DBItem> result(al);
  vn::array::set_capacity(result, n);
  for (u64 head = 0; head < queue.count; ++head) {
    u64 p = queue.items[head];
    placed.items[p] = 1;
    vn::array::push(result, a[p]);
    vn::Array<u64>* users = vn::hash::get(d.dependents, uuid_key(a[p].uuid), (vn::Array<u64>*)nullptr);
    if (!users) continue;
    for (u64 user : *users) {
      u64 q = vn::hash::get(position, user, kNone);
      if (q == kNone || q == p || pending.items[q] == 0) continue;
      if (--pending.items[q] == 0) vn::array::push(queue, q);
    }
  }
  for (u64 i = 0; i < n; ++i) {
    if (placed.items[i]) continue;
    spdlog::debug("vorn / assets / db / order / `{:.{}}` is in a dependency cycle, kept in db order\n", a[i].asset,
                  a[i].asset_len);
    vn::array::push(result, a[i]);
  }
  memcpy(a, result.items, sizeof(DBItem) * n);
}

void db_unmodified(DBData& d, const char* type, const char* version, ID32 asset) {
  const u64* at = vn::hash::get_ptr(d.asset_index, asset);
  if (!at || *at >= d.items.count || d.items.items[*at].asset_key != asset) {
    spdlog::error(
        "vorn / assets / db / unmodified failed to find the associated asset id... will not be marked as unmodified. asset "
        "`{}` query `{}`\n",
        asset, or_text(version, "<unknown>"));
    return;
  }
  DBItem& item = d.items.items[*at];
  item.modified_time = item.path ? io::modified_time(item.path) : 0;
  u64 c = compile_hash(version);
  u64 t = type ? compile_hash(type) : c;
  UUID h = item.is_folder ? UUID{} : content_hash(item.path);
  DBTimes r = vn::hash::get(d.times, asset, DBTimes{});
  if (r.time == 0 || !same_hash(r.hash, h)) {
    r = DBTimes{};
    r.hash = h;
  }
  r.time = item.modified_time;
  r.root = item.root_index;
  r.dirty = 0;
  if (!times_add_version(r, t, c))
    spdlog::warn("vorn / assets / db / `{:.{}}` has more than {} types over it, it will recompile every build\n", item.asset,
                 item.asset_len, kMaxTimesVersions);
  vn::hash::set(d.times, asset, r);
  spdlog::debug("vorn / assets / db / recorded / {:.{}} / type `{}` version `{}` now holds {}\n", item.asset, item.asset_len,
                or_text(type, "<none>"), or_text(version, "<none>"), r.version_count);
}

void db_changed(DBData& d, vn::Array<ID32>& out) {
  for (const DBItem& item : d.items) {
    if (item.is_folder) continue;
    DBTimes r = vn::hash::get(d.times, item.asset_key, DBTimes{});
    bool changed = r.dirty != 0 || r.time == 0;
    if (!changed && r.time != item.modified_time) {
      UUID h = content_hash(item.path);
      changed = !hash_valid(h) || !same_hash(h, r.hash);
    }
    if (changed) vn::array::push(out, item.asset_key);
  }
}

void db_version_changed(DBData& d, const char* type, const char* version, vn::Array<ID32>& out) {
  if (!type || !version) return;
  u64 t = compile_hash(type), v = compile_hash(version);
  for (const DBItem& item : d.items) {
    const DBTimes* r = vn::hash::get_ptr(d.times, item.asset_key);
    if (!r) continue;
    for (i32 i = 0; i < r->version_count && i < kMaxTimesVersions; ++i)
      if (r->versions[i].type == t) {
        if (r->versions[i].version != v) vn::array::push(out, item.asset_key);
        break;
      }
  }
}

namespace db {

bool is_modified(u32 handle, const char* type, const char* version, ID32 asset) {
  DBData* d = detail::db_live(handle, "is modified");
  if (!d) return false;
  DBItem item = asset_from_id(handle, asset);
  u64 v = compile_hash(version);
  return db_needs_compile(*d, query_type_hash(type), v, item);
}

AssetState asset_state(const DBData& d, const DBItem& item) {
  if (d.modified_view_open && vn::hash::has(d.modified_view, item.asset_key)) return AssetState::marked;
  if (vn::hash::size(d.times) == 0) return AssetState::no_times;
  const DBTimes* r = vn::hash::get_ptr(const_cast<vn::Hash<DBTimes>&>(d.times), item.asset_key);
  if (!r) return AssetState::never_compiled;
  if (r->dirty != 0) return AssetState::dirty;
  if (r->time == 0) return AssetState::never_compiled;
  if (!item.is_folder && item.modified_time != r->time) return AssetState::mtime_moved;
  return AssetState::up_to_date;
}

const char* asset_state_text(AssetState state) {
  switch (state) {
    case AssetState::no_times: return "-";
    case AssetState::up_to_date: return "up to date";
    case AssetState::mtime_moved: return "mtime moved";
    case AssetState::dirty: return "dirty";
    case AssetState::never_compiled: return "never compiled";
    case AssetState::marked: return "marked";
  }
  return "?";
}

bool get_times(const DBData& d, ID32 asset, DBTimes& out) {
  const DBTimes* r = vn::hash::get_ptr(const_cast<vn::Hash<DBTimes>&>(d.times), asset);
  if (!r) return false;
  out = *r;
  return true;
}

}  // namespace db

}  // namespace vorn::assets

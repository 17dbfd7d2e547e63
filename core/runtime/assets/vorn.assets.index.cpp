// Roots and indexing, and single records: the ignore globs, the walk of a root folder, building
// a record from a file, and adding, replacing and removing records with their lookup tables
// and tag lists kept in step.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.internal.h"
#include "core/runtime/assets/vorn.assets.meta.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.beneath.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::assets {

namespace {

constexpr u64 kGone = ~0ull;

// The interned copy of a text; "" without the string table, so a record never holds null.
const char* intern_or_empty(const char* text) {
  const char* t = detail::db_intern(text, strlen(text));
  return t ? t : "";
}

// "<name>.meta.vn" (and "folder.meta.vn"): the names is_meta gives a file record.
bool meta_name(const char* name, u64 length) {
  constexpr char kMeta[] = ".meta.vn";
  constexpr u64 n = sizeof kMeta - 1;
  return length > n && memcmp(name + length - n, kMeta, n) == 0;
}

bool is_meta(const DBItem& item) {
  static const ID32 kVn = core::id32("vn");
  static const ID32 kMeta = core::id32("meta");
  return !item.is_folder && item.ext_key == kVn && item.subtype_key == kMeta;
}

// The asset text: prefix then relative path; heap copy with length and key.
void set_asset(DBItem& item, const char* prefix, const char* rel, u64 rel_len) {
  u64 pl = strlen(prefix);
  item.asset = (char*)malloc(pl + rel_len + 1);
  memcpy(item.asset, prefix, pl);
  memcpy(item.asset + pl, rel, rel_len);
  item.asset[pl + rel_len] = 0;
  item.asset_len = (i32)(pl + rel_len);
  item.asset_key = detail::db_key(item.asset, item.asset_len);
}

// path (taken over: malloc'd), root and prefix (interned), folder flag and file time.
void set_texts(DBItem& item, char* path, const char* root, const char* prefix, bool is_folder) {
  item.path = path;
  item.path_len = (i32)strlen(path);
  // The id of the path's bytes, never interned: the record keeps the text, and lookups by path
  // compare it (the ids of 100,000 paths meet; the string table would keep one text of each).
  item.path_key = core::hash_32(path, (u64)item.path_len);
  item.root = (char*)root;
  item.root_len = (i32)strlen(root);
  item.root_key = detail::db_key(root, item.root_len);
  item.prefix = (char*)prefix;
  item.prefix_len = (i32)strlen(prefix);
  item.prefix_key = detail::db_key(prefix, item.prefix_len);
  item.is_folder = is_folder ? 1 : 0;
  item.modified_time = io::exists(path) ? io::modified_time(path) : 0.0;
}

void drop_entry(vn::Hash<u64>& map, u64 key, u64 index) {
  const u64* at = vn::hash::get_ptr(map, key);
  if (at && *at == index) vn::hash::remove(map, key);
}

void move_entry(vn::Hash<u64>& map, u64 key, u64 from, u64 to) {
  u64* at = vn::hash::get_ptr(map, key);
  if (at && *at == from) *at = to;
}

// Points the path and asset lookups at n and the UUID lookup too, after the duplicate check.
void set_lookups(DBData& d, const DBItem& item, u64 n) {
  if (const u64* held = vn::hash::get_ptr(d.path_index, item.path_key))
    if (*held != n && *held < d.items.count && !db_same_path(d.items.items[*held], item.path, (u64)item.path_len))
      d.path_keys_shared = true;
  vn::hash::set(d.path_index, item.path_key, n);
  vn::hash::set(d.asset_index, item.asset_key, n);
  if (!core::uuid_valid(item.uuid)) return db_warn_without_uuid(item);
  u64 key = uuid_key(item.uuid);
  const u64* old = vn::hash::get_ptr(d.uuid_index, key);
  if (old && *old != n && *old < d.items.count && d.items.items[*old].asset_key != item.asset_key) {
    char text[37];
    core::uuid_to_string(item.uuid, text);
    spdlog::error(
        "vorn / assets / db / duplicate uuid `{}` on `{}` and `{}`, references to either resolve to one of them. give "
        "one a new uuid in its .meta.vn\n",
        text, d.items.items[*old].path, item.path);
  }
  vn::hash::set(d.uuid_index, key, n);
}

void append_record(DBData& d, const DBItem& item) {
  set_lookups(d, item, d.items.count);
  db_index_tags(d, item);
  vn::array::push(d.items, item);
}

// Two records can hold one UUID (the duplicate error above): when the one the lookup names
// goes, the lookup passes to another holder of each UUID of `gone` the index lost.
void repoint_uuids(DBData& d, const vn::Hash<u8>& gone) {
  for (u64 i = 0; i < d.items.count; ++i) {
    const DBItem& item = d.items.items[i];
    if (!core::uuid_valid(item.uuid)) continue;
    u64 key = uuid_key(item.uuid);
    if (vn::hash::has(gone, key) && !vn::hash::has(d.uuid_index, key)) vn::hash::set(d.uuid_index, key, i);
  }
}

// Removes the record at i; the last record moves into its place.
void remove_at(DBData& d, u64 i) {
  DBItem& item = d.items.items[i];
  const bool had_uuid = core::uuid_valid(item.uuid);
  const u64 uuid = had_uuid ? uuid_key(item.uuid) : 0;
  db_unindex_tags(d, item.asset_key, item.tags, item.tag_count);
  drop_entry(d.path_index, item.path_key, i);
  drop_entry(d.asset_index, item.asset_key, i);
  if (core::uuid_valid(item.uuid)) drop_entry(d.uuid_index, uuid_key(item.uuid), i);
  db_free_item(item);
  u64 last = d.items.count - 1;
  if (i != last) {
    d.items.items[i] = d.items.items[last];
    const DBItem& moved = d.items.items[i];
    move_entry(d.path_index, moved.path_key, last, i);
    move_entry(d.asset_index, moved.asset_key, last, i);
    if (core::uuid_valid(moved.uuid)) move_entry(d.uuid_index, uuid_key(moved.uuid), last, i);
  }
  d.items.count = last;
  if (had_uuid && !vn::hash::has(d.uuid_index, uuid)) {
    vn::Hash<u8> gone(vn::default_allocator());
    vn::hash::set(gone, uuid, (u8)1);
    repoint_uuids(d, gone);
  }
}

void remap(vn::Hash<u64>& map, const std::vector<u64>& to) {
  std::vector<u64> gone;
  for (auto& e : map) {
    if (e.value >= to.size() || to[e.value] == kGone)
      gone.push_back(e.key);
    else
      e.value = to[e.value];
  }
  for (u64 key : gone) vn::hash::remove(map, key);
}

// Takes out the records a test picks; the others keep their order. Answers where the first
// one taken out stood among the records kept (the item count when none was taken).
template <typename Pick>
u64 remove_stable(DBData& d, Pick pick) {
  u64 n = d.items.count, kept = 0, first = kGone;
  std::vector<u64> to(n, kGone);
  vn::Hash<u8> gone(vn::default_allocator());
  for (u64 i = 0; i < n; ++i) {
    DBItem& item = d.items.items[i];
    if (pick(item)) {
      if (first == kGone) first = kept;
      if (core::uuid_valid(item.uuid)) vn::hash::set(gone, uuid_key(item.uuid), (u8)1);
      db_unindex_tags(d, item.asset_key, item.tags, item.tag_count);
      db_free_item(item);
      continue;
    }
    if (kept != i) d.items.items[kept] = item;
    to[i] = kept++;
  }
  if (kept == n) return n;
  d.items.count = kept;
  remap(d.path_index, to);
  remap(d.asset_index, to);
  remap(d.uuid_index, to);
  repoint_uuids(d, gone);
  return first;
}

// Puts records in at `at` (later records move up) and lists them in the lookups and tags.
void splice(DBData& d, u64 at, const vn::Array<DBItem>& fresh) {
  u64 n = d.items.count, m = fresh.count;
  if (m == 0) return;
  std::vector<u64> to(n);
  for (u64 i = 0; i < n; ++i) to[i] = i < at ? i : i + m;
  if (at < n) {
    remap(d.path_index, to);
    remap(d.asset_index, to);
    remap(d.uuid_index, to);
  }
  vn::array::resize(d.items, n + m);
  memmove(d.items.items + at + m, d.items.items + at, (n - at) * sizeof(DBItem));
  memcpy(d.items.items + at, fresh.items, m * sizeof(DBItem));
  for (u64 k = 0; k < m; ++k) {
    set_lookups(d, d.items.items[at + k], at + k);
    db_index_tags(d, d.items.items[at + k]);
  }
}

void copy_meta(DBItem& item, const DBMeta& meta) {
  item.uuid = meta.uuid;
  item.tag_count = meta.tag_count;
  memcpy(item.tags, meta.tags, sizeof(item.tags));
}

// The number of bytes of one UTF-8 sequence starting at t[i] (1 for a stray byte).
u64 step(const char* t, u64 i, u64 n) {
  u64 j = i + 1;
  while (j < n && ((unsigned char)t[j] & 0xC0) == 0x80) ++j;
  return j - i;
}

// One listed entry: its path relative to the root folder and whether it is a folder.
struct Listed {
  const io::PathEntry* entry;
  const char* rel;
  u32 rel_len;
  bool folder;
};

// Depth first, a folder right before its content, in each folder the subfolders first and
// then the files, each group by the UTF-8 bytes of the names.
bool listed_before(const Listed& a, const Listed& b) {
  u32 i = 0;
  u32 seg = 0;  // start of the current segment in both
  while (i < a.rel_len && i < b.rel_len && a.rel[i] == b.rel[i]) {
    if (a.rel[i] == '/') seg = i + 1;
    ++i;
  }
  bool a_ends = i == a.rel_len, b_ends = i == b.rel_len;
  if (a_ends && (b_ends || b.rel[i] == '/')) return !b_ends;   // a is b's folder (or the same)
  if (b_ends && a.rel[i] == '/') return false;                 // b is a's folder
  const char* sa = a.rel + seg;
  const char* sb = b.rel + seg;
  const char* ea = (const char*)memchr(sa, '/', a.rel_len - seg);
  const char* eb = (const char*)memchr(sb, '/', b.rel_len - seg);
  bool fa = ea || a.folder, fb = eb || b.folder;
  if (fa != fb) return fa;
  u32 la = ea ? (u32)(ea - sa) : a.rel_len - seg;
  u32 lb = eb ? (u32)(eb - sb) : b.rel_len - seg;
  int c = memcmp(sa, sb, std::min(la, lb));
  return c != 0 ? c < 0 : la < lb;
}

// Whether a relative path holds a "." or ".." segment.
bool dot_segment(const char* rel) {
  for (const char* at = rel; *at;) {
    const char* end = strchr(at, '/');
    const size_t n = end ? (size_t)(end - at) : strlen(at);
    if ((n == 1 && at[0] == '.') || (n == 2 && at[0] == '.' && at[1] == '.')) return true;
    if (!end) break;
    at = end + 1;
  }
  return false;
}

// The normalised folder of a root.
std::string root_tree(const DBRoot& r) {
  char* folder = detail::db_root_folder(r);
  char* norm = db::normalize_path(folder);
  std::string tree = norm;
  free(folder);
  free(norm);
  return tree;
}

// The record of a file from a root text (normalised in `root_norm`); false with an error line
// when the file does not lie below it.
bool build_from_root(DBData& d, const char* root_text, const char* path, bool is_folder, DBItem& item) {
  char* root_norm = db::normalize_path(root_text);
  char* path_norm = db::normalize_path(path);
  const DBRoot* found = nullptr;
  for (const DBRoot& r : d.roots)
    if (root_tree(r) == root_norm) {
      found = &r;
      break;
    }
  u64 rl = strlen(root_norm), pl = strlen(path_norm);
  bool slash_root = rl > 0 && root_norm[rl - 1] == '/';
  u64 rel_at = slash_root ? rl : rl + 1;
  // Whole components, and no "." or ".." segment after the root (they could climb out of it).
  bool below = rl > 0 && rel_at < pl && memcmp(path_norm, root_norm, rl) == 0 && (slash_root || path_norm[rl] == '/') &&
               !dot_segment(path_norm + rel_at);
  if (!below) {
    spdlog::error("vorn / assets / db / add - expected file to be absolute (including and longer than root) - root `{}` file `{}`\n",
                  root_norm, path_norm);
    free(root_norm);
    free(path_norm);
    return false;
  }
  free(root_norm);
  const char* prefix = found ? found->prefix : intern_or_empty("");
  item.root_index = found ? found->index : 0;
  set_texts(item, path_norm, intern_or_empty(root_text), prefix, is_folder);
  set_asset(item, prefix, path_norm + rel_at, pl - rel_at);
  db::id_parts(item, is_folder);
  return true;
}

// The normalised folder of root `root` of d ("" when d has no such root): the tree its walk
// follows links within.
std::string tree_of(const DBData& d, i32 root) {
  return root >= 0 && (u64)root < d.roots.count ? root_tree(d.roots.items[root]) : std::string();
}

// Whether path reaches, through a link, a place outside the tree of its root, as the walk of
// that tree would not follow it: refused with the warning line (its meta file and its bytes
// would be written and read there). A path that does not exist, or is where it says, is not a
// link's business.
bool through_link_outside(const char* tree, const char* path) {
  io::LinkOut link;
  if (!io::real_path(path, link.target)) return false;
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    char* cwd = io::cwd();
    absolute = std::string(cwd ? cwd : "") + "/" + absolute;
    free(cwd);
  }
  char* norm = db::normalize_path(absolute.c_str());
  const bool moved = link.target != norm;
  free(norm);
  if (!moved) return false;
  if (db::walk_bounds(tree).holds(link.target.c_str())) return false;
  link.path = path;
  link.resolved = true;
  db::warn_link_outside("assets / db", link, tree);
  return true;
}

// Whether item's meta file would pass the listing's limits: left out with its line (the meta
// file is not written, so the next start's listing does not meet it either).
bool meta_past_listing(const DBItem& item, const std::string& meta) {
  std::string why;
  if (io::fits_listing(meta.c_str(), &why)) return false;
  spdlog::warn("vorn / assets / db / `{}` is left out: its meta file `{}` could not be listed ({}), so none is written "
               "and the asset is neither indexed nor compiled. Shorten its path\n",
               item.asset, meta, why);
  return true;
}

// The path of item's meta file.
std::string meta_of(const DBItem& item) {
  vn::Array<char> where(vn::default_allocator());
  meta_path(item.is_folder != 0, item.path, where);
  return std::string(where.items ? where.items : "", where.count);
}

// Whether a listed item's meta file, at `meta`, would be read or written through a link out of
// the bounds. The listing reached the item within them, so only the meta file's own name can
// lead out (a look at every folder on the way cost a pass over the path per folder: a nest of
// 2,000 folders took minutes).
bool meta_link_out(const std::string& meta, const io::LinkBounds& bounds) {
  struct stat st;
  return lstat(meta.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && io::link_leads_out(meta.c_str(), bounds, nullptr);
}

// Reads or creates the meta, keeps a remembered identity, replaces a record of the same
// asset, appends and forgets times: the result of add_item.
i32 insert(DBData& d, DBItem& item, bool forget_times) {
  if (is_meta(item)) {
    spdlog::debug("vorn / assets / db / add skipped a meta file `{}`\n", item.path);
    db_free_item(item);
    return -1;
  }
  const std::string tree = tree_of(d, item.root_index);
  if (through_link_outside(tree.c_str(), item.path)) {
    db_free_item(item);
    return -1;
  }
  const std::string meta_file = meta_of(item);
  if (meta_past_listing(item, meta_file) ||
      !db::may_write_within(meta_file.c_str(), db::walk_bounds(tree.c_str()), "assets / db")) {
    db_free_item(item);
    return -1;
  }
  bool created = false;
  DBMeta meta = ensure_meta(item.is_folder != 0, item.path, &created, item.root_index > 0 ? item.asset : nullptr);
  if (created) {
    for (const DBMemory& m : d.memory) {
      if (m.asset_key != item.asset_key) continue;
      if (core::uuid_valid(m.uuid)) {
        meta.uuid = m.uuid;
        write_meta(meta_file.c_str(), meta);
        spdlog::debug("vorn / assets / db / re-add kept identity for {}\n", item.asset);
      }
      break;
    }
  }
  copy_meta(item, meta);
  if (const u64* at = vn::hash::get_ptr(d.asset_index, item.asset_key))
    if (*at < d.items.count && d.items.items[*at].asset_key == item.asset_key) remove_at(d, *at);
  u64 n = d.items.count;
  ID32 key = item.asset_key;
  append_record(d, item);
  if (forget_times) return vn::hash::remove(d.times, key) ? 1 : 0;
  return (i32)n;
}

}  // namespace

namespace db {

char* normalize_path(const char* path) {
  if (!path) path = "";
  u64 n = strlen(path), o = 0;
  char* out = (char*)malloc(n + 1);
  for (u64 i = 0; i < n; ++i) {
    if (path[i] == '/' && o > 0 && out[o - 1] == '/') continue;
    out[o++] = path[i];
  }
  if (o > 1 && out[o - 1] == '/') --o;
  out[o] = 0;
  return out;
}

bool glob_match(const char* pattern, const char* text, u64 n) {
  u64 pn = strlen(pattern), p = 0, t = 0;
  u64 star = kGone, mark = 0;
  while (t < n) {
    if (p < pn && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pn && pattern[p] == '?') {
      ++p;
      t += step(text, t, n);
    } else if (p < pn && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != kGone) {
      p = star + 1;
      mark += step(text, mark, n);
      t = mark;
    } else {
      return false;
    }
  }
  while (p < pn && pattern[p] == '*') ++p;
  return p == pn;
}

void add_ignore(u32 handle, const char* const* patterns, i32 count) {
  DBData* d = detail::db_live(handle, "add ignore");
  if (!d) return;
  for (i32 i = 0; i < count; ++i)
    if (patterns[i])
      if (const char* p = intern_or_empty(patterns[i])) vn::array::push(d->ignores, p);
}

void index_root(u32 handle, i32 root) {
  DBData* d = detail::db_live(handle, "index root");
  if (!d) return;
  if (root < 0 || (u64)root >= d->roots.count) {
    spdlog::error("vorn / assets / db / index root refused: {} is not a root of the database ({} roots)\n", root,
                  d->roots.count);
    return;
  }
  f64 start = runtime::now();
  const DBRoot r = d->roots.items[root];
  char* folder = detail::db_root_folder(r);
  char* norm = normalize_path(folder);
  free(folder);
  const char* root_text = intern_or_empty(norm);
  u64 root_len = strlen(norm);
  u64 at = remove_stable(*d, [root](const DBItem& item) { return item.root_index == root; });

  // The listing's own form of the folder, to find each entry's relative part.
  char* listed_as = strings::path_normalize(norm);
  u64 listed_len = strlen(listed_as);
  while (listed_len > 1 && listed_as[listed_len - 1] == '/') --listed_len;
  bool at_top = listed_len == 1 && listed_as[0] == '/';
  free(listed_as);

  io::PathListing entries;
  const io::LinkBounds bounds = walk_bounds(norm);
  std::vector<io::LinkOut> outside;
  std::vector<io::Unlisted> unlisted;
  if (io::is_directory(norm)) io::list_paths_within(norm, entries, true, bounds, &outside, &unlisted);
  for (const io::LinkOut& link : outside) warn_link_outside("assets / db", link, norm);
  for (const io::Unlisted& u : unlisted) warn_unlisted("assets / db", u);
  std::vector<Listed> order;
  order.reserve(entries.entries.size());
  for (const io::PathEntry& e : entries.entries) {
    u64 from = at_top ? 1 : listed_len + 1;
    if (from >= e.length) continue;
    order.push_back(Listed{&e, entries.path(e) + from, (u32)(e.length - from), e.is_directory != 0});
  }
  std::stable_sort(order.begin(), order.end(), listed_before);

  vn::Array<char> text(vn::default_allocator());
  vn::Array<DBItem> fresh(vn::default_allocator());
  vn::Hash<bool> elsewhere(vn::default_allocator());
  u64 prefix_len = strlen(r.prefix);
  for (const Listed& l : order) {
    const io::PathEntry& e = *l.entry;
    const char* name = entries.name(e);
    if (name[0] == '.' || (!e.is_regular && !e.is_directory)) continue;
    // A meta file is never a record: left out by its name, before any of its texts is made.
    if (!l.folder && meta_name(name, e.length - e.name_at)) continue;
    vn::array::clear(text);
    vn::array::append(text, r.prefix, prefix_len);
    vn::array::append(text, l.rel, l.rel_len);
    if (l.folder) vn::array::push(text, '/');
    bool ignored = false;
    for (const char* pattern : d->ignores)
      if ((ignored = glob_match(pattern, text.items, text.count))) break;
    if (ignored) continue;

    DBItem item;
    u64 path_len = root_len + (root_len == 1 && norm[0] == '/' ? 0 : 1) + l.rel_len;
    char* path = (char*)malloc(path_len + 1);
    memcpy(path, norm, root_len);
    path[path_len - l.rel_len - 1] = '/';
    memcpy(path + path_len - l.rel_len, l.rel, l.rel_len);
    path[path_len] = 0;
    item.root_index = root;
    set_texts(item, path, root_text, r.prefix, l.folder);
    set_asset(item, r.prefix, l.rel, l.rel_len);
    id_parts(item, l.folder);
    if (is_meta(item)) {
      db_free_item(item);
      continue;
    }
    const std::string meta = meta_of(item);
    if (meta_past_listing(item, meta)) {
      db_free_item(item);
      continue;
    }
    struct stat st;
    if (l.folder && lstat(item.path, &st) == 0 && S_ISLNK(st.st_mode)) {
      // A link to a folder of the tree (the listing follows no other): the folder is indexed
      // where it is, and the link would take its meta file, inside it, and so its UUID.
      db_free_item(item);
      continue;
    }
    if (meta_link_out(meta, bounds)) {
      // Its meta file is a link the listing left out (and named): no id, no record.
      spdlog::debug("vorn / assets / db / `{}` is left out: its meta file links out of the roots\n", item.asset);
      db_free_item(item);
      continue;
    }
    // A module (any root but the first) that carries no meta files gets UUIDs of its asset texts.
    copy_meta(item, ensure_meta(l.folder, item.path, nullptr, root > 0 ? item.asset : nullptr));
    if (vn::hash::has(d->asset_index, item.asset_key)) vn::hash::set(elsewhere, item.asset_key, true);
    vn::array::push(fresh, item);
  }
  if (vn::hash::size(elsewhere) > 0) {
    // Another root names the same assets: the records of this pass replace them.
    u64 before = 0;
    for (u64 i = 0; i < at && i < d->items.count; ++i)
      if (vn::hash::has(elsewhere, d->items.items[i].asset_key)) ++before;
    for (u64 i = 0; i < d->items.count; ++i)
      if (vn::hash::has(elsewhere, d->items.items[i].asset_key))
        spdlog::warn("vorn / assets / db / `{}` of root {} is replaced by root {}\n", d->items.items[i].asset,
                     d->items.items[i].root_index, root);
    remove_stable(*d, [&](const DBItem& item) { return vn::hash::has(elsewhere, item.asset_key); });
    at -= before;
  }
  splice(*d, at, fresh);
  u64 found = fresh.count;
  d->roots.items[root].indexed = 1;
  spdlog::debug("vorn / assets / db / took {:.3f}ms for finding {} assets (of {} files, now at {} known assets) from {}\n",
                (runtime::now() - start) * 1000.0, found, entries.entries.size(), d->items.count, norm);
  free(norm);
}

void add_root_bounds(u32 handle, io::LinkBounds& bounds, bool with_root_paths) {
  auto add = [&bounds, with_root_paths](const DBData& d) {
    for (const DBRoot& root : d.roots) {
      char* folder = detail::db_root_folder(root);
      bounds.add(folder);
      free(folder);
      if (with_root_paths && root.subpath && root.subpath[0]) bounds.add(root.path);  // else the same folder
    }
  };
  if (handle != 0) {
    if (const DBData* d = data(handle)) add(*d);
    return;
  }
  vn::Array<DBData*> all(vn::default_allocator());
  collect(all);
  for (const DBData* d : all) add(*d);
}

io::LinkBounds walk_bounds(const char* tree) {
  io::LinkBounds bounds;
  if (tree && tree[0]) bounds.add(tree);
  return bounds;
}

bool walk_follows(const char* tree, const char* path, io::LinkOut* out) {
  return !io::link_leads_out(path, walk_bounds(tree), out);
}

void warn_link_outside(const char* who, const io::LinkOut& link, const char* tree) {
  if (!link.resolved) {
    spdlog::warn("vorn / {} / `{}` links to `{}`, which leads nowhere (a missing target or a loop of links): not "
                 "followed\n",
                 who, link.path, link.target);
    return;
  }
  // The asset root (of any live database) the link leads into, if any.
  std::string into;
  bool any_root = false;
  vn::Array<DBData*> all(vn::default_allocator());
  collect(all);
  for (const DBData* d : all)
    for (const DBRoot& root : d->roots) {
      any_root = true;
      char* folder = detail::db_root_folder(root);
      std::string real;
      if (into.empty() && io::real_path(folder, real) && io::path_below(real.c_str(), link.target.c_str())) {
        char* norm = normalize_path(folder);
        into = norm;
        free(norm);
      }
      free(folder);
    }
  if (!into.empty()) {
    spdlog::warn("vorn / {} / `{}` links to `{}`, inside another asset root, `{}`: not followed, its files are that "
                 "root's assets, indexed and compiled there once, never again through the link\n",
                 who, link.path, link.target, into);
    return;
  }
  if (!any_root) {
    spdlog::warn("vorn / {} / `{}` links to `{}`, outside the watched folder `{}`: not followed, nothing there is "
                 "watched\n",
                 who, link.path, link.target, tree ? tree : "");
    return;
  }
  spdlog::warn("vorn / {} / `{}` links to `{}`, outside every asset root: not followed, nothing there is indexed, "
               "compiled, watched or written. To use that folder, make it a module of its own "
               "(`<name>/<version>/module.vn` with its files in `assets/`) in a folder listed under `paths` in "
               "`vorn.project/modules.vn`, and name it under `modules` there\n",
               who, link.path, link.target);
}

void warn_unlisted(const char* who, const io::Unlisted& entry) {
  spdlog::warn("vorn / {} / `{}` cannot be listed ({}): left out with everything below it (nothing there is indexed, "
               "compiled or watched), the rest is listed\n",
               who, entry.path, entry.reason);
}

bool may_write_within(const char* path, const io::LinkBounds& bounds, const char* who) {
  io::LinkOut link;
  if (!io::link_out_on_path(path, bounds, &link)) return true;
  refuse_write_through(link, path, who);
  return false;
}

void refuse_write_through(const io::LinkOut& link, const char* path, const char* who) {
  static std::mutex named_lock;
  static std::set<std::pair<std::string, std::string>> named;
  {
    std::lock_guard<std::mutex> hold(named_lock);
    if (!named.insert({link.path, link.target}).second) return;
  }
  if (!link.resolved) {
    spdlog::warn("vorn / {} / `{}` links to `{}`, which leads nowhere (a missing target or a loop of links): `{}` is "
                 "not written through it, the link stays. Remove the link for the engine to write its own file there\n",
                 who, link.path, link.target, path);
    return;
  }
  spdlog::warn("vorn / {} / `{}` links to `{}`, outside every asset root: `{}` is not written through it, the link "
               "stays. Remove the link (or put a folder or file of the project's own in its place) for the engine "
               "to write there\n",
               who, link.path, link.target, path);
}

namespace {

// The refusal line of one of the engine's own files at a path no listing could name again.
void refuse_past_listing(const char* path, const char* who) {
  std::string why;
  io::fits_listing(path, &why);
  spdlog::warn("vorn / {} / `{}` is not written: no listing could name it again ({}). Shorten the path\n", who, path,
               why);
}

}  // namespace

bool may_write(const char* path, const char* who) {
  io::LinkBounds bounds;
  add_root_bounds(0, bounds);
  return may_write_within(path, bounds, who);
}

io::Beneath write_own(const char* path, const void* data, u64 size, const char* who, bool make_folders) {
  io::LinkBounds bounds;
  add_root_bounds(0, bounds, true);
  io::LinkOut link;
  const io::Beneath got = io::write_file_beneath(path, bounds, data, size, make_folders, &link);
  if (got == io::Beneath::link_out) refuse_write_through(link, path, who);
  if (got == io::Beneath::too_long) refuse_past_listing(path, who);
  return got;
}

bool make_own_directory(const char* path, const char* who) {
  io::LinkBounds bounds;
  add_root_bounds(0, bounds, true);
  io::LinkOut link;
  io::BeneathFolder folder;
  const io::Beneath got = io::open_folder_beneath(path, bounds, true, folder, &link);
  if (got == io::Beneath::link_out) refuse_write_through(link, path, who);
  if (got == io::Beneath::too_long) refuse_past_listing(path, who);
  if (got == io::Beneath::failed)
    spdlog::warn("vorn / {} / the folder `{}` could not be made: {}\n", who, path ? path : "",
                 io::system_error_text() ? io::system_error_text() : "unknown reason");
  return got == io::Beneath::done;
}

i32 index_roots(u32 handle) {
  DBData* d = detail::db_live(handle, "index roots");
  if (!d) return 0;
  for (u64 i = 0; i < d->roots.count; ++i)
    if (d->roots.items[i].indexed == 0) index_root(handle, (i32)i);
  return (i32)d->roots.count;
}

void watch_roots(u32 handle) {
  DBData* d = detail::db_live(handle, "watch roots");
  if (!d) return;
  for (const DBRoot& root : d->roots) {
    char* folder = detail::db_root_folder(root);
    char* norm = strings::path_normalize(folder);
    runtime::filewatch_add(norm);
    free(norm);
    free(folder);
  }
}

i32 add_root_path(u32 handle, const char* path, const char* subpath, const char* prefix) {
  if (!detail::db_live(handle, "add root path")) return -1;
  i32 root = define_root(handle, path, subpath, prefix);
  if (root >= 0) index_root(handle, root);
  return root;
}

i32 add_item(u32 handle, const char* root, const char* path, bool is_folder, bool forget_times) {
  DBData* d = detail::db_live(handle, "add item");
  if (!d || !root || !path) return -1;
  DBItem item;
  if (!build_from_root(*d, root, path, is_folder, item)) return -1;
  return insert(*d, item, forget_times);
}

i32 add_item_with_id(u32 handle, const char* asset, const char* path, bool is_folder, bool forget_times) {
  DBData* d = detail::db_live(handle, "add item with id");
  if (!d || !asset || !path) return -1;
  const DBRoot* best = nullptr;
  u64 best_len = 0;
  for (const DBRoot& r : d->roots) {
    u64 pl = strlen(r.prefix);
    if ((best && pl <= best_len) || strncmp(asset, r.prefix, pl) != 0) continue;
    best = &r;
    best_len = pl;
  }
  DBItem item;
  const char* root_text = intern_or_empty("");
  if (best) {
    char* folder = detail::db_root_folder(*best);
    root_text = intern_or_empty(folder);
    free(folder);
  }
  item.root_index = best ? best->index : 0;
  set_texts(item, normalize_path(path), root_text, best ? best->prefix : intern_or_empty(""), is_folder);
  set_asset(item, "", asset, strlen(asset));
  id_parts(item, is_folder);
  return insert(*d, item, forget_times);
}

DBItem make_item(u32 handle, const char* root, const char* path, bool is_folder) {
  DBData* d = detail::db_live(handle, "make item");
  DBItem item;
  if (!d || !root || !path || !build_from_root(*d, root, path, is_folder, item)) return DBItem{};
  return item;
}

bool remove_item(u32 handle, const char* asset) {
  DBData* d = detail::db_live(handle, "remove item");
  if (!d || !asset) return false;
  ID32 key = detail::db_key(asset, (i32)strlen(asset));
  for (u64 i = 0; i < d->items.count; ++i)
    if (d->items.items[i].asset_key == key) {
      remove_at(*d, i);
      return true;
    }
  return false;
}

}  // namespace db

void db_warn_without_uuid(const DBItem& item) {
  spdlog::warn(
      "vorn / assets / db / `{}` has no valid uuid (its meta file is damaged): it cannot be found by uuid until "
      "the meta file is mended; its asset text and path still find it\n",
      item.asset ? item.asset : "");
}

}  // namespace vorn::assets

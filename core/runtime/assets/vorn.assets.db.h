#pragma once

// Asset databases: a pool of databases addressed by 32-bit handles, the default database, the
// database mode, the roots (folder, subfolder, prefix) with their lookup by prefix, the asset
// records and the rules that split an asset text into its id, subtype and extension. The
// script host resolves "<module>: path" module names through the roots of the default
// database. Main thread only, except creating, destroying and collecting, which take the pool
// lock.

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn {
struct VNNode;
}

namespace vorn::assets {

// One root of a database: the folder, the subfolder whose content is the root's content
// ("" for none), the prefix of its asset texts ("" for none, "<module>: " for a module) and
// its compile-times file ("<path>/.vorn/.vorn.assets.times.vn"). Texts are interned.
struct DBRoot {
  i32 index = 0;
  i32 indexed = 0;
  const char* path = nullptr;
  const char* subpath = nullptr;
  const char* prefix = nullptr;
  const char* times_path = nullptr;
};

constexpr i32 kMaxAssetTags = 64;

// One asset record: a file or folder under a root. A record owns its texts path, id, asset,
// subtype and ext (except the shared empty ext, kEmptyText); prefix and root are shared
// with the root and live as long as the database. Each key is the string id of its text's
// exact bytes, so an empty text has the key 0x811c9dc5. An empty record is all zero with
// root_index -1.
struct DBItem {
  UUID uuid{};
  i32 tag_count = 0;
  ID32 tags[kMaxAssetTags] = {};
  char* path = nullptr;
  char* id = nullptr;
  char* asset = nullptr;
  char* prefix = nullptr;
  char* root = nullptr;
  char* ext = nullptr;
  char* subtype = nullptr;
  i32 path_len = 0;
  i32 id_len = 0;
  i32 asset_len = 0;
  i32 prefix_len = 0;
  i32 root_len = 0;
  i32 ext_len = 0;
  i32 subtype_len = 0;
  f64 modified_time = 0;
  i32 root_index = -1;
  ID32 path_key = 0;
  ID32 id_key = 0;
  ID32 asset_key = 0;
  ID32 prefix_key = 0;
  ID32 root_key = 0;
  ID32 ext_key = 0;
  ID32 subtype_key = 0;
  u32 is_folder = 0;
};

// The text shared by every record without an extension.
extern char kEmptyText[1];

// One entry of the asset memory: which asset a UUID belonged to.
struct DBMemory {
  UUID uuid{};
  ID32 asset_key = 0;
};

// A reference to an asset that is gone; `text` is owned by the entry.
struct DBBrokenRef {
  UUID uuid{};
  char* text = nullptr;
  u8 flags = 0;
};

// The compile record of one asset in its root's times file: the source's modification time
// (0: no record), the root whose file holds it (-1: none), the source's content hash, the
// dirty mark and up to 8 (handler type, version) pairs, both FNV-1a 64 of their texts.
constexpr i32 kMaxTimesVersions = 8;
struct DBTimesVersion {
  u64 type = 0;
  u64 version = 0;
};
struct DBTimes {
  f64 time = 0;
  i32 root = -1;
  UUID hash{};
  i32 dirty = 0;
  i32 version_count = 0;
  DBTimesVersion versions[kMaxTimesVersions] = {};
};
// Sets the version of a handler type (replacing its entry) or appends it; false when 8
// other types are recorded already.
bool times_add_version(DBTimes& t, u64 type, u64 version);

// The key of a UUID in the indexes and reference maps.
inline u64 uuid_key(const UUID& u) { return core::uuid_hash(u); }

struct DBData {
  u32 handle = 0;
  // 1 keeps commits from writing the memory and times files; other values behave as 0.
  i32 mode = 0;
  // Records in insertion order: a record's position is its item index.
  vn::Array<DBItem> items;
  // Compile records by asset key, of every root.
  vn::Hash<DBTimes> times;
  // In definition order: a root's position is its index. Roots are never removed.
  vn::Array<DBRoot> roots;
  // Interned glob patterns of paths left out of indexing.
  vn::Array<const char*> ignores;
  vn::Array<DBMemory> memory;
  // Item indexes by path key, asset key and UUID key.
  vn::Hash<u64> path_index;
  vn::Hash<u64> asset_index;
  vn::Hash<u64> uuid_index;
  // UUID key -> owned array of UUID keys: references, their reverse, dependencies, theirs.
  vn::Hash<vn::Array<u64>*> references;
  vn::Hash<vn::Array<u64>*> referenced_by;
  vn::Hash<vn::Array<u64>*> dependencies;
  vn::Hash<vn::Array<u64>*> dependents;
  // The UUID of every key in the reference maps, so that references of assets without a
  // record (not indexed in this run) can still be saved.
  vn::Hash<UUID> ref_uuids;
  vn::Array<DBBrokenRef> broken;
  // Tag -> owned array of asset keys; tag -> owned array of the tags below a dotted prefix.
  vn::Hash<vn::Array<ID32>*> tag_assets;
  vn::Hash<vn::Array<ID32>*> tag_descendants;
  // Asset keys marked while a modified view is open.
  vn::Hash<bool> modified_view;
  bool modified_view_open = false;

  explicit DBData(vn::Allocator* a)
      : items(a),
        times(a),
        roots(a),
        ignores(a),
        memory(a),
        path_index(a),
        asset_index(a),
        uuid_index(a),
        references(a),
        referenced_by(a),
        dependencies(a),
        dependents(a),
        ref_uuids(a),
        broken(a),
        tag_assets(a),
        tag_descendants(a),
        modified_view(a) {}
};

namespace db {

// A new empty database (mode 0); the first one created while there is no default becomes
// the default. 0 when the module is not started.
u32 init();
// False when the handle is not live.
bool destroy(u32 handle);
// The database of a live handle; null for 0, a stale handle or before start-up.
DBData* data(u32 handle);
// Every live database, in pool order (the array is cleared first).
void collect(vn::Array<DBData*>& out);

// The default database handle (0 when none); set_default does not check the handle.
u32 get_default();
void set_default(u32 handle);
void set_mode(u32 handle, i32 mode);

// Interns the texts, creates "<path>/.vorn" (with its parents) and appends the root; the
// new root's index, or -1 when the handle is not live or a text is null.
i32 define_root(u32 handle, const char* path, const char* subpath, const char* prefix);
// The first root whose prefix equals the text byte for byte: its index (-1 when none) or
// its interned folder text, path and "/" subpath when the subpath is not empty (null when
// none or when the handle is not live).
i32 root_index(u32 handle, const char* prefix);
const char* root_path(u32 handle, const char* prefix);

// Fills id, ext and subtype of a record whose asset text and length are set: ext is the
// extension of the text's last segment (none for folders), subtype that of the rest, and
// the id the rest without the extension, without the subtype too for a "vn" file.
void id_parts(DBItem& item, bool is_folder);

// Tags (asset keys and tags as ids; list results are appended, each key once).
void list_tags(u32 handle, vn::Array<ID32>& out);
// The record's tags; logged when the asset has no record.
void get_tags(u32 handle, ID32 asset, vn::Array<ID32>& out);
// The assets of a tag (the tag alone, no descendants), and of each tag of a list in order.
void get_tagged(u32 handle, ID32 tag, vn::Array<ID32>& out);
void get_tagged_from_list(u32 handle, const vn::Array<ID32>& tags, vn::Array<ID32>& out);
// Add or remove tags of a record (at most 64, more are skipped with a warning) and list it
// again; the meta file is not written.
void add_tags(u32 handle, ID32 asset, const vn::Array<ID32>& tags);
void remove_tags(u32 handle, ID32 asset, const vn::Array<ID32>& tags);
// The tag, then every registered tag below it ("a" takes in "a.b" and "a.b.c").
void tag_descendants(u32 handle, ID32 tag, vn::Array<ID32>& out);
// "a.b.c" -> "a.b" (0 without a dot); "a.b.c" -> "a" (the tag itself without a dot).
ID32 tag_parent(ID32 tag);
ID32 tag_root(ID32 tag);

}  // namespace db

// The tag index of a database: a record listed under its tags (and the tags' prefixes
// registered), taken out of given tags' arrays, and the arrays (made empty when missing).
void db_index_tags(DBData& d, const DBItem& item);
void db_unindex_tags(DBData& d, ID32 asset, const ID32* tags, i32 count);
vn::Array<ID32>* db_get_id_list_for_tag(DBData& d, ID32 tag);
vn::Array<ID32>* db_get_children_list_for_tag(DBData& d, ID32 tag);

// Loads one root's times file into `times` (records of the file replace those there); a
// missing, empty or unparsable file is logged at debug and changes nothing.
void db_load_times(DBData& d, const char* path, i32 root);
// Writes every root's times file (through a temporary file and a rename): the records of the
// database's items in item order, then the root's other records (assets not indexed in this
// run keep theirs). An asset text with a quote, a backslash or a control character is not
// written (logged). False when a file could not be written (logged); that file stays as it was.
bool db_save_times(DBData& d);

// A path under the database's first root: its folder, "/" and the relative text; false and
// nothing appended without a root.
bool db_project_path(const DBData& d, const char* relative, vn::Array<char>& out);

// References between assets, by UUID key: `from` refers to `to` (and depends on it). Invalid
// UUIDs are ignored; a pair added twice is kept twice.
void db_references_add(DBData& d, const UUID& from, const UUID& to, bool is_dependency);
// An unresolved reference text of an asset; one entry per (UUID, text), dependency flags ORed.
void db_add_broken(DBData& d, const UUID& uuid, const char* text, bool is_dependency);
// "vorn.project/refs.vn": every reference (sorted by UUID key; assets without a record in
// this run are kept, without their asset comment) and broken texts, written through a
// temporary file; texts that would break the file are left out (logged). The reader takes the current form and the old list form (rewritten unless the
// mode is 1). False when the save failed (logged), leaving the old file.
bool db_save_refs(DBData& d);
void db_load_refs(const char* path, DBData& d);
void db_load_refs_root(DBData& d, const VNNode& root, const char* path);
// The asset memory file: entries are appended from the file (bad pairs skipped with a
// warning); the save sorts the memory by UUID then asset key and writes it through a
// temporary file ("[", one `{ "<uuid>" = "<asset>" }` line each, "]"). Asset texts with a
// quote, a backslash or a control character are left out (logged); false when the write
// failed (logged), leaving the old file.
void db_load_asset_memory(const char* path, vn::Array<DBMemory>& memory);
bool db_save_asset_memory(const char* path, DBData& d);

// Frees the texts a record owns and empties it.
void db_free_item(DBItem& item);

}  // namespace vorn::assets

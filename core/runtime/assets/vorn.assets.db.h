#pragma once

// Asset databases: a pool of databases addressed by 32-bit handles, the default database, the
// database mode, the roots (folder, subfolder, prefix) with their lookup by prefix, the asset
// records and the rules that split an asset text into its id, subtype and extension. The
// script host resolves "<module>: path" module names through the roots of the default
// database. Main thread only, except creating, destroying and collecting, which take the pool
// lock.

#include <cstring>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.byte_reader.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/io/vorn.io.beneath.h"

namespace vorn {
struct VNNode;
}
namespace vorn::io {
struct LinkBounds;
struct LinkOut;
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

// Up to 8 extension keys from a text split at ',' and ' ' (empty pieces dropped, pieces
// after the eighth ignored). An empty set matches nothing.
struct ExtSet {
  ID32 keys[8] = {};
  i32 count = 0;
  bool has(ID32 key) const {
    for (i32 i = 0; i < count; ++i)
      if (keys[i] == key) return true;
    return false;
  }
};
ExtSet ext_set(const char* text);

// The content hash of a file (128-bit SpookyHash of its bytes, seeds 0) as a UUID; all zero
// when the path is null or the file cannot be read.
UUID content_hash(const char* path);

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
  // Item indexes by path key, asset key and UUID key. Two paths of one key: the index names the
  // newer, and `path_keys_shared` sends lookups by path text that it does not match to the records.
  vn::Hash<u64> path_index;
  bool path_keys_shared = false;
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

// Roots and indexing. A root folder text is the root's path, then "/" and its subpath when
// the subpath is not empty. Paths keep their bytes: only runs of '/' collapse and a trailing
// '/' goes; a backslash is an ordinary file-name character and case always matters.
//
// Indexing walks the root folder depth first, in each folder its subfolders and then its
// files, each group sorted by the UTF-8 bytes of the names; hidden entries ('.' names, with
// their content), meta files and entries whose ignore text (prefix, relative path, "/" for a
// folder) matches an ignore glob are left out. Records are appended in that order, and item
// order is the order the compile queries start from. Indexing a root again first takes out
// every record of that root, so its records are replaced, not doubled.
//
// Links follow walk_bounds: one leading out of the root's own folder (into another root too),
// or nowhere (dangling, a loop), is left out with everything below it and named in one warning
// line per indexing pass (warn_link_outside), so nothing is read or written through it.
//
// What cannot be listed (a folder that cannot be opened or read, an entry whose path passes
// io::kPathMax) is left out with everything below it, named by warn_unlisted, and every other
// entry is indexed. An asset whose meta file would pass the listing's limits is left out with a
// line (its meta file is not written).
void index_root(u32 handle, i32 root);
// The one rule of the walks over asset folders, the index's and the file watch's: the walk of
// `tree` (a root's folder, a watched folder) follows a link only when its real path lies in that
// tree. A link into another asset root is left out too (its files are that root's, indexed
// there once), as is one leading anywhere else or nowhere. The bounds of such a walk:
io::LinkBounds walk_bounds(const char* tree);
// Whether the walk of `tree` follows the link at path; when not, `out` (when given) names it.
bool walk_follows(const char* tree, const char* path, io::LinkOut* out);
// Adds the root folders of a database (every live database for handle 0) to the bounds; with
// `with_root_paths` also the folders of the roots themselves without their subpath (a module's
// ".vorn" lies beside its "assets"), where the engine's own files lie.
void add_root_bounds(u32 handle, io::LinkBounds& bounds, bool with_root_paths = false);
// The one warning line for a link the walk of `tree` left out, naming the link and where it
// leads: into another asset root (of a live database), whose own assets those files are; out of
// every asset root, with how to make that folder a root of its own; or, while no database has a
// root (the watch of the project at start), out of the watched folder. `who` is the log
// prefix's part ("assets / db", "io / filewatch").
void warn_link_outside(const char* who, const io::LinkOut& link, const char* tree);
// The one warning line for what a walk could not list (io::Unlisted), left out with everything
// below it while the rest is listed.
void warn_unlisted(const char* who, const io::Unlisted& entry);
// Whether the engine may write one of its own files (meta files, the asset list, the build
// folder and what it holds, times) at path: false when the path, once inside the roots of the
// live databases, passes through a link that leads outside them or nowhere
// (io::link_out_on_path). The refusal is one warning line per link and target for the process,
// naming the link and what to do instead; the link is left as it is. A look only, for what a
// start does beforehand: the writes themselves go through write_own.
bool may_write(const char* path, const char* who);
// Same, within the given bounds instead of the asset roots (files written before any database).
bool may_write_within(const char* path, const io::LinkBounds& bounds, const char* who);
// The refusal line of a write of the engine's own file at path through `link` (may_write's), once
// per link and target for the process.
void refuse_write_through(const io::LinkOut& link, const char* path, const char* who);
// Writes one of the engine's own files (the files may_write names) below the roots of the live
// databases by descriptor (io::write_file_beneath), so that a link swapped in on the way at any
// moment leads nothing outside them: a link that leads out of the roots or nowhere refuses the
// write with the refusal line, the link left as it is. make_folders makes missing folders on
// the way. A path no listing could name again (io::fits_listing) is refused with one line, so
// the engine never writes a file that would fail the next start's listing. done when written;
// link_out or too_long when refused (io::refused); failed otherwise (logged by io).
io::Beneath write_own(const char* path, const void* data, u64 size, const char* who, bool make_folders = false);
// Makes one of the engine's own folders with its parents in the same way (refusals and
// failures logged).
bool make_own_directory(const char* path, const char* who);
// Indexes every root not indexed yet, in root order; the number of roots (0 for a dead handle).
i32 index_roots(u32 handle);
// define_root, then index_root of the new root; the root's index or -1.
i32 add_root_path(u32 handle, const char* path, const char* subpath, const char* prefix);
// Appends glob patterns ('?' one byte, '*' any run including '/', whole text, case matters);
// they are interned, and only affect later indexing.
void add_ignore(u32 handle, const char* const* patterns, i32 count);
// Whole-text glob match of the ignore patterns.
bool glob_match(const char* pattern, const char* text, u64 length);
// `path` with runs of '/' collapsed and a trailing '/' dropped (a lone "/" stays); malloc'd.
char* normalize_path(const char* path);

// Single records. The adds read or create the meta file (a new UUID takes the asset
// memory's UUID for the asset text when there is one), replace a record of the same asset
// text, warn about a UUID another asset holds, and, with `forget_times`, drop the asset's
// times record. Result: with `forget_times`, 1 when a times record was dropped, else 0;
// without it, the new item index; -1 when nothing was added (dead handle, a meta file, a
// file not below the given root).
i32 add_item(u32 handle, const char* root, const char* path, bool is_folder, bool forget_times = true);
// The root is the one whose prefix is the longest prefix of the asset text.
i32 add_item_with_id(u32 handle, const char* asset, const char* path, bool is_folder, bool forget_times = true);
// The record add_item would build, without meta (zero UUID, no tags) and without adding it;
// the caller frees it with db_free_item. The empty record when it cannot be built.
DBItem make_item(u32 handle, const char* root, const char* path, bool is_folder);
// Removes the first record of the asset text; the last record moves into its place. False
// when there is none.
bool remove_item(u32 handle, const char* asset);

// Record access. Lookups answer a copy of the record, whose texts live until the record is
// removed; a miss answers the empty record (root_index -1) and logs at debug.
DBItem asset_from_id(u32 handle, ID32 asset);
DBItem asset_from_uuid(u32 handle, const UUID& uuid);
bool has(u32 handle, ID32 asset);
void add_reference(u32 handle, ID32 from, ID32 to);
// A dependency is a reference too.
void add_dependency(u32 handle, ID32 from, ID32 to);
// Removes one link from -> to; true when it was a dependency.
bool remove_reference(u32 handle, ID32 from, ID32 to);
// Drops the asset's own references, dependencies and broken texts (links of others to it
// stay); marks it modified when one of its dependencies has no record any more.
void reset_references(u32 handle, ID32 asset);
// Asset keys of the links, most recently added first; links to assets without a record are
// skipped.
void get_references(u32 handle, ID32 asset, vn::Array<ID32>& out);
void get_referenced_by(u32 handle, ID32 asset, vn::Array<ID32>& out);
void get_dependencies(u32 handle, ID32 asset, vn::Array<ID32>& out);
void get_dependents(u32 handle, ID32 asset, vn::Array<ID32>& out);
void add_broken(u32 handle, ID32 asset, const char* text, bool is_dependency);
// The broken texts of the asset, owned by the database.
void get_broken(u32 handle, ID32 asset, vn::Array<const char*>& out);
// Marks the asset's times record dirty, or, while a modified view is open, adds it to the view.
void modify(u32 handle, ID32 asset);

// Queries. Lists append copies of records in item order.
// Records of the extensions of `ext` (split at ',' and ' ', at most 8); with `subtype`, only
// files with that non-empty subtype; with `path_prefix`, only records whose path begins with
// it. Null `ext` lists every record.
void list(u32 handle, const char* ext, const char* subtype, const char* path_prefix, vn::Array<DBItem>& out);
// The same records as `list`, as pointers into the database (valid until it next changes).
void list_records(u32 handle, const char* ext, const char* subtype, const char* path_prefix,
                  vn::Array<const DBItem*>& out);
// Folder records; with a non-empty prefix, those whose path (by_path) or asset text begins with it.
void list_folders(u32 handle, const char* prefix, bool by_path, vn::Array<DBItem>& out);
// Folder records; with a subtype (null: any), those of that subtype ("" selects names without a dot).
void list_folders_with(u32 handle, const char* subtype, vn::Array<DBItem>& out);
bool is_folder(u32 handle, ID32 asset);
// The asset ids the runtime holds rows for in the block registered for the asset type.
void list_ids(u32 handle, ID32 type, vn::Array<ID32>& out);
// Runs the query held by a row of a query block and writes "results" (asset keys in scan
// order) and the elapsed milliseconds into the row. Fields are found by name; see
// docs/assets.md for the query and state fields.
void filter(u32 handle, u32 query_block, u32 query_instance);
// Writes what is known about one asset ("asset") into a row of a state block.
void get_asset_state(u32 handle, u32 state_block, u32 state_instance);
// The record of a normalised path, by its text (length bytes); the empty record (logged) when
// none. The id form answers the record the path index names for that id: of two paths of one
// id, the newer.
DBItem asset_from_path(u32 handle, const char* path, u64 length);
DBItem asset_from_path(u32 handle, ID32 path);
// The path of the asset's root (without the subpath); null when the asset or its root is unknown.
const char* asset_get_root(u32 handle, ID32 asset);
void begin_modified_view(u32 handle);
void end_modified_view(u32 handle);

// Compile state of records, as the debug panels show it.
enum class AssetState : u8 { no_times = 0, up_to_date = 1, mtime_moved = 2, dirty = 3, never_compiled = 4, marked = 5 };
// A mark of the open modified view first; then no_times when the database keeps no compile
// records; then the record: none or time 0 never compiled, dirty, a file whose time differs
// mtime moved (a folder never), else up to date. Exact time comparisons.
AssetState asset_state(const DBData& d, const DBItem& item);
// "-", "up to date", "mtime moved", "dirty", "never compiled", "marked".
const char* asset_state_text(AssetState state);
// Copies the asset's compile record; false (out unchanged) when there is none.
bool get_times(const DBData& d, ID32 asset, DBTimes& out);
// The needs-compile test of one asset by its key (an unknown asset is tested as an empty record).
bool is_modified(u32 handle, const char* type, const char* version, ID32 asset);
// Watches every root folder (path, then "/" and the subpath when there is one) and the folders
// below it for file changes. A handle that is not live watches nothing.
void watch_roots(u32 handle);
// Commit: see db_check_asset_memory. commit_post saves the times files (not in mode 1),
// commit_refs the references file (every mode). Dead handles are refused with an error.
void commit(u32 handle);
void commit_post(u32 handle);
void commit_refs(u32 handle);

// The binary image of the records ("ASDB", vorn.assets.dbimage.cpp; layout in docs/assets.md).
// compile appends the image of a live database (a dead handle gives an empty image, logged);
// parse reads one image from the reader's offset into a new database (the default when there
// is none) and leaves the reader just past it. Parsed records have an empty path, root index
// -1 and no times. A refused image (bad magic, a count or length past the bytes, more than 64
// tags, a UUID text not 36 bytes long) creates nothing and answers 0, logged with the reader's
// error.
void compile(u32 handle, vn::Array<u8>& out);
u32 parse(ByteReader& in);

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

// The UUID index holds valid UUIDs only: every record without one would share the key of the
// all-zero UUID. Such a record (its meta file damaged, so it has no identity yet) is logged
// once when it is indexed, naming the asset; it is still found by its asset text and path.
void db_warn_without_uuid(const DBItem& item);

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
// UUIDs are ignored; a pair is kept once however often it is added.
void db_references_add(DBData& d, const UUID& from, const UUID& to, bool is_dependency);
// An unresolved reference text of an asset; one entry per (UUID, text), dependency flags ORed.
void db_add_broken(DBData& d, const UUID& uuid, const char* text, bool is_dependency);
// "vorn.project/refs.vn": every reference (sorted by UUID key; assets without a record in
// this run are kept, without their asset comment) and broken texts, written through a
// temporary file; texts that would break the file are left out (logged). The reader first
// empties the reference maps, then takes the current form and the old list form (rewritten
// unless the mode is 1). False when the save failed (logged), leaving the old file.
bool db_save_refs(DBData& d);
void db_load_refs(const char* path, DBData& d);
void db_load_refs_root(DBData& d, const VNNode& root, const char* path);
// The asset memory file: a load empties `memory`, then takes the file's entries (bad pairs
// skipped with a warning); the save sorts the memory by UUID then asset key and writes it through a
// temporary file ("[", one `{ "<uuid>" = "<asset>" }` line each, "]"). Asset texts with a
// quote, a backslash or a control character are left out (logged); false when the write
// failed (logged), leaving the old file.
void db_load_asset_memory(const char* path, vn::Array<DBMemory>& memory);
bool db_save_asset_memory(const char* path, DBData& d);

// Needs-compile decisions (vorn.assets.compile.cpp). A handler's version entry is the pair
// (type hash, version hash), each FNV-1a 64 of its text (`compile_hash`, 0 for null); a
// recording without a type text takes the version hash as the type. A query without a type
// text asks for the version under any type (`kAnyHandlerType`); the engine's build asks for
// its handlers' pairs.
u64 compile_hash(const char* text);
inline constexpr u64 kAnyHandlerType = 0;
// The type a query asks for: the type text's hash, or any type without one.
inline u64 query_type_hash(const char* type) { return type ? compile_hash(type) : kAnyHandlerType; }
// Whether the record needs compiling for the version (of that type, unless kAnyHandlerType).
// In an open modified view only the view's marks count. A file whose time moved but whose
// content hash matches is "touched only": its compile record takes the new time, so the next
// query does not read it again.
bool db_needs_compile(DBData& d, u64 type, u64 version, const DBItem& item);
// Scans in item order, then put in compile order; copies are appended to `out`.
void db_modified(DBData& d, const char* type, const char* version, vn::Array<DBItem>& out);
// Only records of the extensions of `ext` (null: any) and, with `subtype`, files of that subtype.
void db_modified_filtered(DBData& d, const char* type, const char* version, const char* ext, const char* subtype,
                          vn::Array<DBItem>& out);
// db_modified_filtered, keeping the records whose path begins with `prefix`.
void db_modified_below(DBData& d, const char* type, const char* version, const char* ext, const char* subtype,
                       const char* prefix, vn::Array<DBItem>& out);
// Folder records (of `subtype` when given) that need compiling.
void db_modified_folders(DBData& d, const char* type, const char* version, const char* subtype, vn::Array<DBItem>& out);
// Orders records so that each comes after its dependencies in the list: first those with no
// dependency in the list, in list order, then each one as soon as its last dependency is
// placed; records in or behind a dependency cycle go last in list order (logged). Linear in
// records and dependency pairs. The `_from` form orders only the records from `first` on.
void db_compile_order(DBData& d, vn::Array<DBItem>& items);
void db_compile_order_from(DBData& d, vn::Array<DBItem>& items, u64 first);
// Records a successful compile of the asset: new time and content hash, no dirty mark, and the
// (type, version) pair. New content drops every version entry recorded before.
void db_unmodified(DBData& d, const char* type, const char* version, ID32 asset);
// Asset keys of files that are dirty, never compiled, or whose content changed.
void db_changed(DBData& d, vn::Array<ID32>& out);
// Asset keys whose entry for the type holds another version (null texts report nothing).
void db_version_changed(DBData& d, const char* type, const char* version, vn::Array<ID32>& out);

// Commit (vorn.assets.commit.cpp): reads "vorn.project/assets.vn" and "vorn.project/refs.vn"
// under the first root (each load replaces what an earlier load brought), compares the
// memory with the records, logs the assets that went missing or moved, learns every
// record's location and saves the memory again (not in mode 1). The concerns found, in order.
struct DBConcern {
  i32 kind = 0;  // 1 missing, 2 moved
  ID32 key = 0;  // the asset text remembered in the memory
  UUID uuid{};
};
void db_check_asset_memory(DBData& d, vn::Array<DBConcern>* concerns = nullptr);
// Empties the reference maps and broken texts.
void db_clear_refs(DBData& d);

// Frees the texts a record owns and empties it.
void db_free_item(DBItem& item);
// Whether the record's path is exactly these bytes.
inline bool db_same_path(const DBItem& item, const char* path, u64 length) {
  return item.path && (u64)item.path_len == length && memcmp(item.path, path, length) == 0;
}

}  // namespace vorn::assets

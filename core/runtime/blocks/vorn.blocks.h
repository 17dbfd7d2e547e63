#pragma once

// Blocks: the engine's typed tables. A block type is defined from VN text; a block is a
// table made from a definition, its instances are the rows. Values are stored field by
// field: every field keeps one cell per row, row 0 holding the defaults. Main thread only.
// The layout and the names used across the store are described in docs/blocks.md.

#include <functional>

#include <glm/glm.hpp>

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/fsarray.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vn/parray.h"

namespace vorn {
struct VNNode;
}

namespace vorn::blocks {

// Handle of a block in the block pool; 0 is never a block.
struct BlockStruct {
  u32 id;
  BlockStruct() = default;
  constexpr BlockStruct(u32 v) : id(v) {}
  constexpr operator u32() const { return id; }
};

// Handle of one row of one block; 0 names the defaults row where an operation takes it.
using BlockInstance = u32;

// Handle of an address (a path of UUIDs) in the address registry; 0 is never an address.
struct Address {
  u32 id;
  Address() = default;
  constexpr Address(u32 v) : id(v) {}
  constexpr operator u32() const { return id; }
};

// The numeric field types, each listed once. Adding a numeric type is adding one row here.
// The enum value is the id of the keyword, and the value union's member is named like it.
// Scalars: X(keyword, C++ type).
#define VORN_BLOCK_SCALAR_TYPES(X)                                                              \
  X(int8, i8) X(uint8, u8) X(int16, i16) X(uint16, u16) X(int32, i32) X(uint32, u32) X(int64, i64) \
  X(uint64, u64) X(float32, f32) X(float64, f64)
// Vectors: X(keyword, element type, lanes, glm type).
#define VORN_BLOCK_VECTOR_TYPES(X) \
  X(i8vec2, i8, 2, glm::i8vec2) X(i8vec3, i8, 3, glm::i8vec3) X(i8vec4, i8, 4, glm::i8vec4) \
  X(u8vec2, u8, 2, glm::u8vec2) X(u8vec3, u8, 3, glm::u8vec3) X(u8vec4, u8, 4, glm::u8vec4) \
  X(i16vec2, i16, 2, glm::i16vec2) X(i16vec3, i16, 3, glm::i16vec3) X(i16vec4, i16, 4, glm::i16vec4) \
  X(u16vec2, u16, 2, glm::u16vec2) X(u16vec3, u16, 3, glm::u16vec3) X(u16vec4, u16, 4, glm::u16vec4) \
  X(i32vec2, i32, 2, glm::ivec2) X(i32vec3, i32, 3, glm::ivec3) X(i32vec4, i32, 4, glm::ivec4) \
  X(u32vec2, u32, 2, glm::uvec2) X(u32vec3, u32, 3, glm::uvec3) X(u32vec4, u32, 4, glm::uvec4) \
  X(i64vec2, i64, 2, glm::i64vec2) X(i64vec3, i64, 3, glm::i64vec3) X(i64vec4, i64, 4, glm::i64vec4) \
  X(u64vec2, u64, 2, glm::u64vec2) X(u64vec3, u64, 3, glm::u64vec3) X(u64vec4, u64, 4, glm::u64vec4) \
  X(f32vec2, f32, 2, glm::vec2) X(f32vec3, f32, 3, glm::vec3) X(f32vec4, f32, 4, glm::vec4) \
  X(f64vec2, f64, 2, glm::dvec2) X(f64vec3, f64, 3, glm::dvec3) X(f64vec4, f64, 4, glm::dvec4)
// Other keywords for a row's storage: X(keyword, row).
#define VORN_BLOCK_ALIAS_TYPES(X) \
  X(number, float64) X(float2, f32vec2) X(float3, f32vec3) X(float4, f32vec4) X(color, f32vec4)

// Each field type is the id of its lower-case keyword.
enum class BlockFieldType : u32 {
  invalid = 0,
#define VORN_SCALAR_ENUM(name, T) name = core::id32(#name),
#define VORN_VECTOR_ENUM(name, E, n, T) name = core::id32(#name),
#define VORN_ALIAS_ENUM(name, row) name = core::id32(#name),
  VORN_BLOCK_SCALAR_TYPES(VORN_SCALAR_ENUM) VORN_BLOCK_VECTOR_TYPES(VORN_VECTOR_ENUM)
  VORN_BLOCK_ALIAS_TYPES(VORN_ALIAS_ENUM)
#undef VORN_SCALAR_ENUM
#undef VORN_VECTOR_ENUM
#undef VORN_ALIAS_ENUM
  boolean = core::id32("boolean"),
  bvec2 = core::id32("bvec2"),
  bvec3 = core::id32("bvec3"),
  bvec4 = core::id32("bvec4"),
  ID32 = core::id32("id32"),
  id32 = core::id32("id32"),
  string = core::id32("string"),
  option = core::id32("option"),
  ID64 = core::id32("id64"),
  id64 = core::id32("id64"),
  uuid = core::id32("uuid"),
  object = core::id32("object"),
  asset = core::id32("asset"),
  link = core::id32("link"),
  curve = core::id32("curve"),
};

// How a stored value came to differ from its default.
enum class BlockFieldModifiedKind : u8 { none = 0, set = 1, live = 3 };
// Whether a field was written itself (direct) or only inside its child blocks (indirect).
enum class BlockFieldModified : u8 { none = 0, direct = 1, indirect = 2 };

// {source, type}: a top-level type is {its id, 0}; a local type is {enclosing id, name id}.
struct BlockTypeKey {
  u32 source;
  u32 type;
  constexpr u64 key() const { return (u64)source | ((u64)type << 32); }
  static constexpr BlockTypeKey from(u64 k) { return BlockTypeKey{(u32)k, (u32)(k >> 32)}; }
};
inline bool operator==(const BlockTypeKey& a, const BlockTypeKey& b) { return a.source == b.source && a.type == b.type; }

struct BlockAsset {
  ID32 asset;
  u32 word;
  u64 wide;
};
struct BlockLink {
  Address address;
  u32 rest[3];
};
struct BlockCurveValue {
  ID32 asset;
  u32 handle;
  u32 owned;
};

// A tagged value: the type, then 32 bytes of which the type's width is used.
struct BlockFieldValue {
  BlockFieldType type = BlockFieldType::invalid;
  union As {
    u8 bytes[32];
    u32 boolean;
#define VORN_SCALAR_MEMBER(name, T) T name;
#define VORN_VECTOR_MEMBER(name, E, n, T) T name;
    VORN_BLOCK_SCALAR_TYPES(VORN_SCALAR_MEMBER)
    VORN_BLOCK_VECTOR_TYPES(VORN_VECTOR_MEMBER)
#undef VORN_SCALAR_MEMBER
#undef VORN_VECTOR_MEMBER
    glm::uvec2 bvec2;
    glm::uvec3 bvec3;
    glm::uvec4 bvec4;
    ID32 id_32;
    ID32 string;
    ID32 option;
    u64 id64;
    core::UUID uuid;
    BlockStruct object;
    BlockAsset asset;
    BlockLink link;
    BlockCurveValue curve;
    As() { memset(bytes, 0, sizeof(bytes)); }
  } as;

  BlockFieldValue() = default;
  BlockFieldValue(const BlockFieldValue& o) { *this = o; }
  // Copies the type and only the type's width of bytes.
  BlockFieldValue& operator=(const BlockFieldValue& o);
};
static_assert(sizeof(BlockFieldValue::As) == 32);
// Every numeric row fits a value, and a vector is its lanes packed.
#define VORN_SCALAR_FITS(name, T) static_assert(sizeof(T) <= 32);
#define VORN_VECTOR_FITS(name, E, n, T) static_assert(sizeof(T) == n * sizeof(E) && sizeof(T) <= 32);
VORN_BLOCK_SCALAR_TYPES(VORN_SCALAR_FITS)
VORN_BLOCK_VECTOR_TYPES(VORN_VECTOR_FITS)
#undef VORN_SCALAR_FITS
#undef VORN_VECTOR_FITS

// Element id: six base-62 characters and a NUL; an empty id (first byte 0) names nothing.
struct BlockElementId {
  char id[7];
};

constexpr i32 kMaxBlockFieldPathCount = 16;
struct BlockFieldPathEntry {
  i32 field_index = -1;
  BlockElementId array_id = {};
};
// One field (and optionally one element) below a root block, through object fields.
struct BlockFieldPath {
  BlockFieldPathEntry path[kMaxBlockFieldPathCount];
  i32 count = 0;
};

struct BlockParentLoc {
  BlockStruct block;
  BlockInstance instance;
  i32 field_index;
  i32 array_index;
};

// Storage of one field: one cell per row (row 0 the defaults), one modified kind per row.
struct BlockField {
  vn::FSArray* field = nullptr;
  vn::Array<u8>* modified = nullptr;
  bool is_array = false;
};

// The cell of an array field: this header, then inline room for `capacity` elements.
struct FSView {
  i64 count;
  i64 capacity;
  u64 element_size;
  i32 kind;
  i32 cleared;
  vn::Array<u8>* modified;
  vn::Array<BlockElementId>* element_id;
  vn::Array<i32>* element_order;
  vn::FSArray* heap;
  vn::Array<BlockElementId>* removed_id;
  u8* inline_items() { return (u8*)(this + 1); }
};
static_assert(sizeof(FSView) == 72);

// A field's tags: names and texts, in declaration order. Owned by the definition.
struct BlockFieldTags {
  vn::Array<ID32> keys;
  vn::Array<ID32> values;
};

// One show-if group of a field: the watched fields and the values they are compared with.
struct BlockFieldCondition {
  vn::Array<ID32>* fields;
  vn::Array<ID32>* values;
  bool invert;
};

struct BlockSlot {
  BlockInstance instance;
  u32 handle;
  u32 transient;
  BlockStruct transient_snapshot;
  i32 default_index;
};

// Change listener: (event, block, instance, path text from this block, change index,
// change id, transient). The path text is lent for the call only.
using BlockListenerFn =
    std::function<void(ID32 event, BlockStruct block, BlockInstance instance, const char* path, u64 change_index, ID32 change_id, bool transient)>;
// History listener: (event, root block, root instance, path text, snapshot, change index,
// change id, caller handle of the instance).
using BlockHistoryListenerFn = std::function<void(ID32 event, BlockStruct block, BlockInstance instance, const char* path,
                                                  BlockStruct snapshot, u64 change_index, ID32 change_id, u32 handle)>;

struct BlockListener {
  u32 handle;
  BlockListenerFn fn;
};
struct BlockHistoryListener {
  BlockHistoryListenerFn fn;
};

// One recorded change of a root block: where it happened and the block that undoes it
// (0 for none). The entry owns its snapshot.
struct HistoryEntry {
  BlockFieldPath path;
  BlockStruct snapshot;
};

// Snapshots pushed for one (block, instance, field, change id); the stack owns them.
struct FieldSnapshotStack {
  BlockInstance instance;
  vn::Array<BlockStruct> snapshots;
  explicit FieldSnapshotStack(vn::Allocator* a) : instance(0), snapshots(a, 4) {}
};

// A second value of one field element of one row, stored under a tag. The field is named by
// its id and the element by its element id, so the entry follows reordered fields and
// moved elements.
struct BlockVariant {
  BlockInstance instance;
  ID32 field;
  BlockElementId element;
  u8 level;  // the modified kind the write was made under
  ID32 tag;
  BlockFieldType type;
  u8 value[32];
};

// Option values pushed at run time for one row (or, under instance 0, for every row);
// the tags of option i run from tag_start[i] to tag_start[i + 1].
struct CustomOptions {
  vn::Array<ID32> values;
  vn::Array<i32> tag_start;
  vn::Array<ID32> tag_keys;
  vn::Array<ID32> tag_values;
  explicit CustomOptions(vn::Allocator* a) : values(a, 4), tag_start(a, 4), tag_keys(a, 4), tag_values(a, 4) {}
};

// Members few blocks use (default sources, pushed snapshots, variants, pushed options): made at
// the first write of one (detail::extras_for), null before, so a block without them (every
// child an object field makes) does not carry their tables.
struct BlockStructExtras {
  vn::Array<u64> default_sources;
  vn::Hash<i32> default_source_index;
  vn::Hash<FieldSnapshotStack*> field_snapshot_stacks;
  vn::Hash<BlockVariant> variants;
  vn::Hash<CustomOptions*> custom_options;
  explicit BlockStructExtras(vn::Allocator* a);
};

struct BlockStructData {
  BlockTypeKey type = {0, 0};
  u32 handle = 0;
  u64 stamp = 0;
  u64 layout = 0;
  vn::Array<ID32> field_id;
  vn::Array<BlockFieldType> field_type;
  vn::Array<BlockField> field_instances;
  vn::Array<BlockTypeKey> field_type_id;
  vn::Array<ID32> field_group;
  vn::Array<BlockFieldTags*> field_tags;                      // shared with the definition
  vn::Array<ID32> field_display;
  vn::Array<vn::Array<BlockFieldCondition>*> field_conditions;  // shared with the definition
  vn::Array<vn::Array<i32>*> field_watched_by;                // owned
  vn::Array<u8> field_removed;
  u8 record_history = 0;
  i32 max_history = -1;
  i32 history_count = 0;  // stored for plugins; nothing reads it
  parray<BlockSlot> slots;
  i32 count = 0;
  vn::Hash<BlockInstance> handle_map;
  // Set once a handle was mapped over another row's (map_handle); never cleared.
  u8 handle_remapped = 0;
  BlockStruct parent = 0;
  BlockInstance parent_instance = 0;
  i32 parent_field_idx = -1;
  i32 parent_array_idx = -1;
  u8 is_definition = 0;
  // 1 for a child that an object field made (or cloned) for its row; a reused row keeps
  // only such a child.
  u8 row_owned = 0;
  // 1 for a record made in one allocation with its lists (detail::RecordRoom).
  u8 in_room = 0;
  // 1 for the shared child that readers of unmade children read (detail::read_child): never
  // written, never given out.
  u8 pristine = 0;
  // Made at the first listen; null while the block never had a listener.
  parray<BlockListener*>* listeners = nullptr;
  parray<BlockHistoryListener*>* history_listeners = nullptr;
  vn::Array<HistoryEntry> history;
  BlockStructExtras* extras = nullptr;  // on `allocator`, released in detail::free_data
  vn::Allocator* allocator = nullptr;

  // `slot_rows` (above 0) sizes the slot table at once (a child's: its one row and the
  // placeholder).
  explicit BlockStructData(vn::Allocator* a, u32 slot_rows = 0);
};

// A type declared in the `types` list of another type's definition.
struct BlockLocalType {
  u32 source;
  u32 type;
  BlockFieldType kind;  // object, the id of "options", or 0
  vn::Array<ID32> options;
  vn::Array<BlockFieldTags*> option_tags;
  BlockStructData data;
  explicit BlockLocalType(vn::Allocator* a);
};

constexpr ID32 kOptionsKind = core::id32("options");

// --- module ----------------------------------------------------------------------------

void init();
void shutdown();
bool initialized();
vn::Allocator* alloc();

// The calling thread's write kind (live at first); loaders switch it to set.
BlockFieldModifiedKind current_write_kind();
void set_write_kind(BlockFieldModifiedKind kind);
// Switches the calling thread's write kind for a scope and puts the caller's back after.
struct ScopedWriteKind {
  BlockFieldModifiedKind saved = current_write_kind();
  explicit ScopedWriteKind(BlockFieldModifiedKind kind) { set_write_kind(kind); }
  ~ScopedWriteKind() { set_write_kind(saved); }
  ScopedWriteKind(const ScopedWriteKind&) = delete;
  ScopedWriteKind& operator=(const ScopedWriteKind&) = delete;
};

// --- definitions -----------------------------------------------------------------------

// Defines or redefines the top-level type `id` from VN text holding a `block` node;
// returns the definition handle, 0 on failure.
u32 define(ID32 id, const char* text, u64 length);
BlockStruct define_block_from_node(ID32 id, const VNNode& block, u64 stamp);
void record_defined(ID32 id, bool reload, u64 stamp);
bool has_block(ID32 id);
bool has_block_key(u64 key);
void build_field_watched_by(BlockStructData* data);
// Stamp of the type's current definition, 0 when none.
u64 type_stamp(BlockTypeKey key);
BlockStructData* type_root(BlockTypeKey key);
const BlockLocalType* find_local_type(BlockTypeKey key);
// The defined-rows block ("vorn: blocks/defined.block"), 0 before the first report.
BlockStruct defined_block();

struct ParsedFieldType {
  ID32 type;
  bool is_array;
  bool is_local;
};
ParsedFieldType parse_field_type(const char* text);
void get_field_from_vn(const VNNode& field, BlockStructData* data);
bool get_value(const VNNode& node, BlockFieldValue& value);
template <typename Vec>
bool get_vec(const VNNode& node, i32 n, Vec& out);
BlockCurveValue curve_from_vn(const VNNode& node);

i32 type_size(BlockFieldType type);
bool is_value_type(BlockFieldType type);
bool is_text_id_type(BlockFieldType type);
BlockFieldValue zero_value(BlockFieldType type);
// A numeric scalar (number, float32, float64 or an integer type) as f64; false for any
// other type, with *out unchanged.
bool scalar_number(const BlockFieldValue& value, f64* out);
void clear_value(BlockFieldValue& value);
bool value_is_set(const BlockFieldValue& value);

// --- blocks and instances --------------------------------------------------------------

BlockStruct create(ID32 type_id);
BlockStruct type_create(u64 key);
BlockStruct duplicate(BlockStruct block);
BlockStruct duplicate_from(BlockStruct block, const vn::Array<u32>& instances);
void destroy(BlockStruct block);

BlockStructData* get_internal_data(BlockStruct block);
// Whether a writer may put values and "set" marks straight into the block's cells: no block up
// its parent chain listens, its root records no history and no row of it writes unmarked.
bool bulk_writable(BlockStruct block);
bool valid_block(BlockStruct block);
bool valid_instance(BlockStruct block, BlockInstance instance);
BlockTypeKey get_type(BlockStruct block);
u64 get_stamp(BlockStruct block);

// Adds a row under the caller handle (its own instance number when 0).
BlockInstance add(BlockStruct block, u32 handle = 0, ID32 change_id = 0);
// New rows of one add_rows call: the dense rows first .. first + count - 1 (instance_row), so
// the instance of row i is get_instance_at(block, first - 1 + i).
struct AddedRows {
  i32 first = 0;
  i32 count = 0;
};
// Adds n rows at once, as n calls of add(block, handles ? handles[i] : 0, change_id) in turn
// would (the same instances, caller handles, defaults and history records), with one room
// reservation for the lot. count falls short of n only where an add would have failed.
AddedRows add_rows(BlockStruct block, i32 n, const u32* handles = nullptr, ID32 change_id = 0);
// Removes a live row with its children; false when the instance is not live.
bool remove(BlockStruct block, BlockInstance instance, ID32 change_id = 0);
// Removes every visible row; the rows stay as hidden rows holding their defaults.
void clear(BlockStruct block);

i32 instance_count(BlockStruct block);
i32 instance_capacity(BlockStruct block);
i32 instance_row(BlockStruct block, BlockInstance instance);
i32 instance_index(BlockStruct block, BlockInstance instance);
BlockInstance get_instance_at(BlockStruct block, i32 index);
// A hint for a reader about to read a block's first row, in steps each a little before the
// next so that each finds what the one before fetched: 0 the block's record, 1 its field lists
// and row slots, 2 each field's storage, 3 each field's first-row cell. Reads nothing it would
// have to wait for; no effect on a dead block.
void prefetch(BlockStruct block, i32 step);
BlockInstance get_instance(BlockStruct block, u32 handle);
// Asks for the cells (and marks) of single-value fields in a live instance's row to be brought
// into the cache, for a caller about to write many rows; nothing for a dead instance.
void prefetch_cells(BlockStruct block, BlockInstance instance, const i32* fields, i32 count);
// get_instance with an instance the caller found for the handle before: that one is taken
// without the map lookup while its row is live and still holds the handle, unless the block
// ever gave a handle to a second row (map_handle), the one case where that does not hold.
BlockInstance find_instance(BlockStruct block, u32 handle, BlockInstance known);
i32 get_instance_index(BlockStruct block, u32 handle);
u32 get_handle(BlockStruct block, BlockInstance instance);
void set_handle(BlockStruct block, BlockInstance instance, u32 handle);
void filter_handles(BlockStruct block, vn::Array<u32>& handles, vn::Array<u32>& out, bool descending);
void set_default_source(BlockStruct block, BlockInstance instance, u64 source);

// --- row writers -----------------------------------------------------------------------

// Fills new rows of one block, for writers that refill a block every frame (contact rows,
// query results). Each row is the same as add, the field_set calls and, for an array,
// field_array_resize then one field_set per element: the same values, element ids, marks and
// change counter. While nothing hears of the row (a root block without listeners or history)
// the writes go straight into the cells; otherwise each is the call it stands for. With
// `unmarked` each row is written inside an ignored transient span (set_transient). Field -1
// is skipped; a refused write logs as its call does. Numeric scalar and vector types only.
class RowWriter {
 public:
  explicit RowWriter(BlockStruct block, bool unmarked = false) : block_(block), unmarked_(unmarked) {}
  ~RowWriter() { end(); }
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;

  // Ends the row being written and adds the next; 0 when the block refuses.
  BlockInstance add();
  // Ends the row being written (its span); later writes are skipped until the next add.
  void end();
  template <typename T>
  void set(i32 field, const T& value);
  template <typename T>
  void set_array(i32 field, const T* values, i32 count);

 private:
  BlockStruct block_;
  bool unmarked_;
  BlockInstance instance_ = 0;
};

// --- fields ----------------------------------------------------------------------------

i32 field_count(BlockStruct block);
ID32 field_name(BlockStruct block, i32 field);
BlockFieldType field_type(BlockStruct block, i32 field);
bool field_is_array(BlockStruct block, i32 field);
bool field_removed(BlockStruct block, i32 field);
i32 get_field_index(BlockStruct block, ID32 name);
BlockTypeKey field_type_id(BlockStruct block, i32 field);

// The raw write: checks the width, stores, marks modified. False when refused (logged).
bool field_set_bytes(BlockStruct block, BlockInstance instance, i32 field, i32 element, const void* bytes, i32 size);
// Writes a value of the value's type; the field's type must accept it.
bool field_set_value(BlockStruct block, BlockInstance instance, i32 field, i32 element, const BlockFieldValue& value);
BlockFieldValue field_value_at(BlockStruct block, BlockInstance instance, i32 field, i32 element);
BlockFieldValue field_value(BlockStruct block, BlockInstance instance, i32 field);

// A live row of a root block whose plain number and vector cells are read and written in
// place, the writes without a change event: for the owner of the block's one listener, who
// would drop the events of these writes. Empty when the block records history, has another
// listener, or the row lies in a transient span. A write marks its cell and takes a change
// index, as field_set_bytes does.
struct QuietRow {
  BlockStructData* d = nullptr;
  i32 row = 0;
  explicit operator bool() const { return d != nullptr; }
  // The cell of a plain field of exactly this type; null for any other field.
  const void* cell(i32 field, BlockFieldType type) const;
  // Writes a cell that `cell` gives; false, with nothing written, for any other field.
  bool set(i32 field, BlockFieldType type, const void* bytes) const;
};
QuietRow quiet_row(BlockStruct block, BlockInstance instance, u32 listener);

// Typed access. The setter refuses (with a log line) a field whose type does not take T;
// the getter returns T{} for such a field, also with a log line.
template <typename T>
void field_set(BlockStruct block, BlockInstance instance, i32 field, i32 element, const T& value);
template <typename T>
T field_get(BlockStruct block, BlockInstance instance, i32 field, i32 element = -1);

BlockFieldModified field_get_modified(BlockStruct block, BlockInstance instance, i32 field);
BlockFieldModified field_get_modified_at(BlockStruct block, BlockInstance instance, i32 field, i32 element);
BlockFieldModifiedKind field_get_modified_kind(BlockStruct block, BlockInstance instance, i32 field);
BlockFieldModifiedKind field_get_modified_kind_at(BlockStruct block, BlockInstance instance, i32 field, i32 element);
void field_set_modified(BlockStruct block, BlockInstance instance, i32 field, bool modified);
void field_set_modified_at(BlockStruct block, BlockInstance instance, i32 field, i32 element, bool modified);
void field_path_set_modified(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, bool modified);
BlockFieldModifiedKind field_path_get_modified_kind(BlockStruct block, BlockInstance instance, const BlockFieldPath& path);
BlockFieldModified field_path_get_modified(BlockStruct block, BlockInstance instance, const BlockFieldPath& path);
// Highest level over the live fields of the block's first row.
BlockFieldModifiedKind instance_modified_kind(BlockStruct block);
bool has_modified_live(BlockStruct block, BlockInstance instance);
// Turns every live level of the row (its elements and children too) into set.
void clear_modified_live(BlockStruct block, BlockInstance instance);
void clear_modified_recursive(BlockStruct block, BlockInstance instance);

// Metadata.
ID32 field_get_group(BlockStruct block, i32 field);
ID32 field_get_display(BlockStruct block, i32 field);
ID32 field_tag_by_id(BlockStruct block, i32 field, ID32 key);
inline ID32 field_get_tag(BlockStruct block, i32 field, ID32 key) { return field_tag_by_id(block, field, key); }
void field_get_tag_names(BlockStruct block, i32 field, vn::Array<ID32>& out);
void field_tags(BlockStruct block, i32 field, ID32 key, vn::Array<ID32>& out);
ID32 field_tag_default(BlockStruct block, i32 field);
bool field_hidden_by_tag(BlockStruct block, i32 field);
void field_get_watched_by(BlockStruct block, i32 field, vn::Array<i32>& out);
void field_get_options(BlockStruct block, i32 field, vn::Array<ID32>& out);
ID32 declared_option_tag(BlockStruct block, i32 field, i32 option, ID32 key);

// --- arrays ----------------------------------------------------------------------------

i32 field_array_count(BlockStruct block, BlockInstance instance, i32 field);
i32 field_array_capacity(BlockStruct block, BlockInstance instance, i32 field);
void field_array_add(BlockStruct block, BlockInstance instance, i32 field);
void field_array_remove(BlockStruct block, BlockInstance instance, i32 field, i32 element);
void field_array_clear(BlockStruct block, BlockInstance instance, i32 field);
void field_array_swap(BlockStruct block, BlockInstance instance, i32 field, i32 from, i32 to);
BlockElementId field_array_get_element_id(BlockStruct block, BlockInstance instance, i32 field, i32 element);
i32 field_array_index_of_by_id(BlockStruct block, BlockInstance instance, i32 field, const BlockElementId& id);
bool field_array_get_cleared(BlockStruct block, BlockInstance instance, i32 field);
void field_array_set_cleared(BlockStruct block, BlockInstance instance, i32 field, bool cleared);
i32 field_array_get_element_order(BlockStruct block, BlockInstance instance, i32 field, i32 element);
void field_array_set_element_order(BlockStruct block, BlockInstance instance, i32 field, i32 element, i32 order);
// (smallest, largest) order; (-1, -1) for a field that is not an array.
glm::ivec2 field_array_get_element_order_range(BlockStruct block, BlockInstance instance, i32 field);
void field_array_set_element_id(BlockStruct block, BlockInstance instance, i32 field, i32 element, const BlockElementId& id);
void field_array_add_removed_id(BlockStruct block, BlockInstance instance, i32 field, const BlockElementId& id);
// Adds or removes (from the end) elements until the array holds `count`.
void field_array_resize(BlockStruct block, BlockInstance instance, i32 field, i32 count);
i32 field_path_array_count(BlockStruct block, BlockInstance instance, const BlockFieldPath& path);
void field_path_array_clear(BlockStruct block, BlockInstance instance, const BlockFieldPath& path);

// The id an element pushed at position n gets: base-62 of the FNV-1a 64 of n's 4 bytes.
BlockElementId element_id_for(i32 position);
// Empty only when all six characters are zero; an empty id equals no id, itself included.
bool element_id_empty(const BlockElementId& id);
bool element_id_equal(const BlockElementId& a, const BlockElementId& b);

// Cell operations (used by every array feature of the store).
void FSView_init(FSView* view, i64 capacity, u64 element_size);
void FSView_push(FSView* view, const void* value, u64 length);
void FSView_copy(const FSView* from, FSView* to, u64 length);
void FSView_release(FSView* view);
inline i64 FSView_count(const FSView* v) { return v->heap ? v->heap->count : v->count; }
inline u8* FSView_at(FSView* v, i64 i) { return v->heap ? vn::fsarray::at(*v->heap, i) : v->inline_items() + i * (i64)v->element_size; }

// --- paths and parents -----------------------------------------------------------------

BlockParentLoc get_parent(BlockStruct block);
BlockStruct get_root(BlockStruct block, BlockInstance& instance);
BlockStruct get_root_block(BlockStruct block, BlockInstance& instance, i32 field, i32 element, BlockFieldPath& path);
BlockFieldPath field_path_from_cstr(BlockStruct block, BlockInstance instance, const char* text);
// The block holding a path's leaf, its row in `instance`; a child not made yet is made.
BlockStruct field_path_leaf(BlockStruct block, BlockInstance& instance, const BlockFieldPath& path);
// Whether every step of a path names a field of a live row (below a child not made yet, of its
// type's defaults); makes nothing.
bool field_path_valid(BlockStruct block, BlockInstance instance, const BlockFieldPath& path);
// Heap texts (free them): names joined by '.', with or without element indices.
char* get_root_path(const BlockFieldPath& path, BlockStruct block, BlockInstance instance);
char* get_field_path_skip_array(const BlockFieldPath& path, BlockStruct block, BlockInstance instance);
void field_path_push(BlockFieldPath& path, const BlockFieldPathEntry& entry);
void field_path_push_element(BlockFieldPath& path, BlockStruct block, BlockInstance instance, i32 field, i32 element);
BlockFieldValue field_path_value(BlockStruct block, BlockInstance instance, const BlockFieldPath& path);
// field_path_value of each of `count` paths into out[0..count), stepping once into each object
// that consecutive paths share (paths in an order that keeps a parent's fields together read
// fastest).
void field_paths_values(BlockStruct block, BlockInstance instance, const BlockFieldPath* paths, i32 count,
                        BlockFieldValue* out);

// A set of paths resolved once against one block's fields, for reading the same paths on many
// of its rows (field_paths_read). It lends the caller's paths: resolve again (or clear it) after
// rewriting them in place. A read resolves again itself when the block, its stamp, layout or
// field count differ from the resolved ones.
constexpr i32 kMaxResolvedPaths = 96;
struct ResolvedPath {
  i32 field = -1;  // the path's first field in the block
  u8 kind = 0;     // 0: the general read; 1: the row's own cell; 2: through a child's defaults record
  // The leaf cell's type and width: of the row's field (kind 1), or (kind 2) of `leaf_field` in
  // the record of `leaf`, the defaults node the path reaches below the child's node `node`.
  BlockFieldType type = BlockFieldType::invalid;
  i32 size = 0;
  i32 leaf_field = -1;
  const void* node = nullptr;
  const void* leaf = nullptr;
  // The leaf cell's bytes in that record (defaults records never change once made).
  u8 leaf_bytes[32] = {};
};
struct ResolvedPaths {
  u64 epoch = 0;  // of the module's start it was resolved in
  BlockStruct block = 0;
  u64 stamp = 0;
  u64 layout = 0;
  i32 fields = -1;
  const BlockFieldPath* paths = nullptr;
  i32 count = 0;
  ResolvedPath entries[kMaxResolvedPaths];
  // The row's fields the entries read, each once: all of them, then the object fields of kind 2.
  i32 columns[kMaxResolvedPaths];
  i32 column_count = 0;
  i32 child_columns = 0;
};
void resolve_paths(BlockStruct block, const BlockFieldPath* paths, i32 count, ResolvedPaths& out);
// field_paths_values(block, instance, paths, count, out) through `resolved`: a field of the row
// is read straight from its cell; a path into a child (a single object field) still unchanged
// since it was made for its row is read from that child's defaults record without opening the
// child (the set keeps the record's cell); every other path (arrays, a written child, a row that is not live, paths past
// kMaxResolvedPaths) takes field_paths_values. The values are field_paths_values's, bit for bit.
void field_paths_read(ResolvedPaths& resolved, BlockStruct block, BlockInstance instance, const BlockFieldPath* paths,
                      i32 count, BlockFieldValue* out);
bool field_path_is_array(BlockStruct block, BlockInstance instance, const BlockFieldPath& path);
BlockFieldType field_path_type(BlockStruct block, BlockInstance instance, const BlockFieldPath& path);
BlockTypeKey field_type_id_path(BlockStruct block, BlockInstance instance, const BlockFieldPath& path);
ID32 get_id_at_path(BlockStruct block, BlockInstance instance, const BlockFieldPath& path);
f64 get_number_at_path(BlockStruct block, BlockInstance instance, const BlockFieldPath& path);
// A colour, float4 or f32vec4 field as four floats (element 0 when the element does not
// resolve); false, `out` untouched, for a path that does not resolve or another field type.
bool get_color_at_path(glm::vec4& out, BlockStruct block, BlockInstance instance, const BlockFieldPath& path);

// --- change events and listeners -------------------------------------------------------

// Event ids of the store's own changes.
namespace events {
constexpr ID32 field_set = core::id32("field.set");
constexpr ID32 array_add = core::id32("array.add");
constexpr ID32 array_clear = core::id32("array.clear");
constexpr ID32 array_remove = core::id32("array.remove");
constexpr ID32 array_resize = core::id32("array.resize");
constexpr ID32 array_swap = core::id32("array.swap");
constexpr ID32 append_replace = core::id32("append.replace");
constexpr ID32 instance_create = core::id32("instance.create");
constexpr ID32 instance_destroy = core::id32("instance.destroy");
constexpr ID32 snapshot_apply = core::id32("snapshot.apply");
constexpr ID32 transient_commit = core::id32("transient.commit");
constexpr ID32 layout_refresh = core::id32("layout.refresh");
}  // namespace events

// The module-wide change counter: next_change_id hands out the counter and adds one
// (the first index after init is 1).
u64 next_change_id();
u64 get_current_change_id();
void set_current_change_id(u64 value);

// Queues a delivery of the change to the listeners of the block and of every block above
// it, on the frame's tick queue. Nothing is queued when no block on the chain listens.
void emit(ID32 event, BlockStruct block, BlockInstance instance, i32 field, i32 element, u64 change_index, ID32 change_id);
u32 listen(BlockStruct block, BlockListenerFn fn);
bool unlisten(BlockStruct block, u32 handle);
i32 listener_count(BlockStruct block);
// Queues a delivery of one history entry to the block's history listeners.
void history_emit(ID32 event, BlockStruct block, BlockInstance instance, const BlockFieldPath& path, BlockStruct snapshot,
                  u64 change_index, ID32 change_id);
u32 history_listen(BlockStruct block, BlockHistoryListenerFn fn);
bool history_unlisten(BlockStruct block, u32 handle);

// --- history and snapshots -------------------------------------------------------------

void set_record_history(BlockStruct block, bool on);
bool get_record_history(BlockStruct block);
void set_max_history(BlockStruct block, i32 max);
// Stores a count (negative as 0) in the block; no operation reads it.
void set_history_count(BlockStruct block, i32 count);
// Records what a change is about to overwrite in the root block's history (when it
// records); call before changing anything.
void history_record(ID32 event, BlockStruct block, BlockInstance instance, i32 field, i32 element, u64 change_index, ID32 change_id);
// Records a ready snapshot; `path` receives the path from the root down to the block.
void history_record_snapshot(ID32 event, BlockStruct block, BlockInstance instance, BlockFieldPath& path, u64 change_index,
                             ID32 change_id, BlockStruct snapshot);

BlockStruct make_empty_snapshot(BlockStruct block, BlockInstance instance);
void snapshot_add_field(BlockStruct block, BlockInstance instance, i32 field, BlockStruct snapshot);
BlockStruct make_instance_snapshot(BlockStruct block, BlockInstance instance);
BlockStruct make_field_snapshot(BlockStruct block, BlockInstance instance, i32 field);
void push_field_snapshot_with(BlockStruct block, BlockInstance instance, i32 field, BlockStruct snapshot, ID32 change_id);
void push_field_snapshot(BlockStruct block, BlockInstance instance, i32 field, ID32 change_id);
// The last snapshot pushed under the key, now the caller's; 0 when none.
BlockStruct pop_field_snapshot(BlockStruct block, BlockInstance instance, i32 field, ID32 change_id);

// Starts (on) or ends a transient span on a live row. An ignored span takes no snapshot and
// leaves writes unmarked; a plain span on a block that records history keeps a snapshot of
// the row, recorded as "transient.commit" when the span ends with commit.
void set_transient(BlockStruct block, BlockInstance instance, bool on, bool commit = false, bool ignored = false);
bool get_transient(BlockStruct block, BlockInstance instance);
BlockStruct get_transient_snapshot(BlockStruct block, BlockInstance instance);

// --- applying, appending and merging ---------------------------------------------------

// Copies the fields of a snapshot row (its first row for 0) onto a live row of a block of
// the same type; records one "snapshot.apply" entry and emits one event per field.
void apply_snapshot(BlockStruct target, BlockInstance instance, BlockStruct snapshot, BlockInstance from_instance, bool only_modified);
// apply_snapshot of every source row onto the target row with the same caller handle.
void apply_to(BlockStruct target, BlockStruct source, bool only_modified);
// Appends copies of every visible source row after the target's rows (hidden rows first).
void append(BlockStruct target, BlockStruct source, bool clear_modified);
// Folds the source rows into the target by caller handle; keep_live keeps live edits.
void merge_instances(BlockStruct into, BlockStruct from, bool keep_live);
void merge_instance(BlockStructData* into, BlockInstance into_instance, BlockStructData* from, BlockInstance from_instance, bool keep_live);
// Adds one row to the target holding a copy of a visible source row; 0 when refused.
BlockInstance append_instance_to(BlockStruct target, BlockStruct source, BlockInstance source_instance);
bool same_field(const BlockStructData* a, i32 fa, const BlockStructData* b, i32 fb);

// --- capacity --------------------------------------------------------------------------

void reserve(BlockStruct block, i32 capacity);
void trim(BlockStruct block);
void set_instance_reuse_threshold(BlockStruct block, i32 n);

// --- variants --------------------------------------------------------------------------

// The id of the canonical tag list ("b, a" -> "a,b"); 0 (logged) for an invalid list.
ID32 variant_tag(const char* text);
// Element -1 names a field that is not an array (and element 0 for reads).
bool variant_has(BlockStruct block, BlockInstance instance, i32 field, i32 element, ID32 tag);
// The tagged value, or the base value when the tag has none.
BlockFieldValue variant_value(BlockStruct block, BlockInstance instance, i32 field, i32 element, ID32 tag);
void variant_set(BlockStruct block, BlockInstance instance, i32 field, i32 element, ID32 tag, const BlockFieldValue& value);
void variant_remove(BlockStruct block, BlockInstance instance, i32 field, i32 element, ID32 tag);
// Number of variants stored for the field (all elements); the first `capacity` tags go to `tags`.
i32 variant_tags(BlockStruct block, BlockInstance instance, i32 field, u32* tags, i32 capacity);
bool variant_has_by_path(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, ID32 tag);
BlockFieldValue variant_value_by_path(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, ID32 tag);
void variant_set_by_path(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, ID32 tag, const BlockFieldValue& value);
void variant_remove_by_path(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, ID32 tag);
const BlockVariant* find_variant(const BlockStructData* d, BlockInstance instance, ID32 field, const BlockElementId& element, ID32 tag);
bool can_hold_variant(BlockStructData* d, BlockInstance instance, i32 field, ID32 tag);
// Every variant of (instance, field id), all elements.
void variant_entries(const BlockStructData* d, BlockInstance instance, ID32 field, vn::Array<BlockVariant>& out);
// Whether the row's root row is in an ignored transient span.
bool transient_ignored(BlockStruct block, BlockInstance instance);

// --- options ---------------------------------------------------------------------------

u64 custom_options_key(BlockInstance instance, ID32 field);
// The options in force for the row: its pushed list, else instance 0's, else the declared.
void field_get_options(BlockStruct block, BlockInstance instance, i32 field, vn::Array<ID32>& out);
ID32 field_get_option_tag(BlockStruct block, BlockInstance instance, i32 field, i32 option, ID32 key);
void push_option(BlockStruct block, BlockInstance instance, i32 field, ID32 value, const vn::Array<ID32>& tag_keys,
                 const vn::Array<ID32>& tag_values);
void clear_options(BlockStruct block, BlockInstance instance, i32 field);
void field_path_get_options(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, vn::Array<ID32>& out);
ID32 field_path_get_option_tag(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, i32 option, ID32 key);
void push_option_by_path(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, ID32 value,
                         const vn::Array<ID32>& tag_keys, const vn::Array<ID32>& tag_values);
void clear_options_by_path(BlockStruct block, BlockInstance instance, const BlockFieldPath& path);
CustomOptions* find_custom_options(BlockStructData* d, BlockInstance instance, i32 field);
// Leaf block of a path (0 for none: an empty path, or a longer path with instance 0);
// `instance` becomes the leaf instance and `field` the last entry's field.
BlockStruct path_leaf_field(BlockStruct block, BlockInstance& instance, const BlockFieldPath& path, i32& field);

// --- visibility ------------------------------------------------------------------------

// Whether an inspector hides the field for the row: removed, tagged hidden, or no show-if
// pair of its conditions holds.
bool field_get_hidden(BlockStruct block, BlockInstance instance, i32 field);
// Fills `results` of a query row ("vorn: blocks/vis_query.block") with one entry per
// visited field: its root path and whether it is visible.
void query_vis(BlockStruct query, BlockInstance instance);
// The field of `to` that is field `field` of `from` (same name and kind); -1 when none.
i32 map_field_index(BlockStruct from, i32 field, BlockStruct to);
// Truthiness used by conditions: non-zero numbers, set ids, valid handles.
bool value_truthy(const BlockFieldValue& value);

// --- values by path and defaults -------------------------------------------------------

void field_path_set(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, const BlockFieldValue& value);
void field_reset_to_default(BlockStruct block, BlockInstance instance, const BlockFieldPath& path);
void copy_field_from_row(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, const void* bytes, i32 size);
void history_emit_path(ID32 event, BlockStruct block, BlockInstance instance, const BlockFieldPath* path, BlockStruct snapshot, ID32 tag);
// Resets every live field of the block's first row (reported on the root).
void reset_all_fields(BlockStruct block);
struct BlockDefaultCell {
  BlockStruct block;
  BlockInstance instance;
  i32 field;
  BlockElementId element;
  const u8* cell;
};
// Where the default of a path lives: the instance's default source, else the defaults row.
BlockDefaultCell field_default_cell(BlockStructData* d, BlockInstance instance, const BlockFieldPath& path);

// --- content hash and log dump ---------------------------------------------------------

u64 hash_64_value(const BlockFieldValue& value);
u64 hash_64_instance(BlockStruct block, BlockInstance instance);
u64 hash_64_block(BlockStruct block);
// Live fields in the order of the type's current definition when the block has its own
// layout on the current stamp, else in index order.
void for_each_live_field(BlockStructData* d, const std::function<void(i32)>& fn);
void log(i32 indent, BlockStruct block);
void log(i32 indent, BlockStruct block, BlockInstance instance);

// --- layouts, frame blocks and definition notices --------------------------------------

u64 get_layout(BlockStruct block);
bool layout_current(BlockStruct block);
// Moves the block in place onto its type's current definition; false when it is current.
bool move_to_current_layout(BlockStruct block);
// Moves the block when stale, otherwise visits its children; true when anything moved.
bool ensure_current_layout(BlockStruct block);
// Moves the stale children held in the block's object fields; returns how many moved.
i32 move_children_to_current_layout(BlockStruct block);
// Live fields in the current definition's order; returns their number (at most capacity written).
i32 field_order(BlockStruct block, i32* out, i32 capacity);
BlockStruct create_frame_block(ID32 type_id);
void end_frame();
void send_defined_rows();
void reset_defined_block();

// --- binary and text forms ------------------------------------------------------------

constexpr char kBlockMagic[9] = "VORNBLCK";
constexpr char kBlockMagicLegacy[9] = "VORNBLOC";
// Deepest nesting of child blocks the forms write and read.
constexpr i32 kMaxBlockNesting = 32;

// The target instance that receives a stored row, by the row's caller handle; 0 for none.
using BlockRowMap = std::function<BlockInstance(BlockStruct into, u32 handle)>;

// Appends the block's binary form.
void write_block_bytes(BlockStructData* d, vn::Array<u8>& out);
// The binary form in one allocation from the blocks allocator (free it with free_bytes).
u8* compile_to_bytes(BlockStruct block, u64& size);
void free_bytes(u8* bytes);
// Writes the binary form through a temporary file and a rename; false when not all written.
bool compile_to_file(BlockStruct block, const char* path);
// Reads one binary form from the first `length` bytes into a new block; 0 (logged) when the
// type is not defined or the bytes are truncated or corrupt. Never reads past `length`.
BlockStruct parse(const void* bytes, u64 length);
// Reads one binary form onto a block of the same type; rows go where `map` sends them.
// False (logged, nothing changed) for truncated or corrupt bytes.
bool parse_onto(BlockStruct into, const void* bytes, u64 length, const BlockRowMap& map);

// "block = " and the whole block as VN text (every field of every row); free() the text.
char* compile_to_vn(BlockStruct block);
// One instance as a VN object: every field, or only modified fields and variants; free() it.
char* compile_instance_to_vn(BlockStruct block, BlockInstance instance, bool all_fields);
// Writes compile_to_vn's text through a temporary file and a rename.
bool compile_to_vn_file(BlockStruct block, const char* path);
// The text writers: the block body at a depth, one instance, one value.
void write_block_vn(BlockStructData* d, vn::Array<char>& out, i32 depth);
void write_instance_vn(BlockStructData* d, BlockInstance instance, vn::Array<char>& out, const char* name, bool all_fields,
                       i32 depth);
void write_value_vn(const BlockFieldValue& value, vn::Array<char>& out, const char* name, bool all_fields, i32 depth);
// A value's text as the text form writes it (appended).
void value_to_vn(const BlockFieldValue& value, vn::Array<char>& out);

// Reads the keys of a node onto one instance, every value under `variant` (0 for none);
// false when the node is not a node of keys or a value failed (the rest is still read).
bool parse_fields_vn(BlockStruct block, BlockInstance instance, const VNNode& node, ID32 variant);
// Parses VN text and reads its root node onto the instance (a paste: the write kind stays).
bool parse_fields_vn_text(BlockStruct block, BlockInstance instance, const char* text, u64 length);
// Appends the instances of a `block` node (its `instances` list, or the node itself).
void append_from_vn(BlockStruct block, const VNNode& node);
// Parses VN text and appends the instances of its `block` node.
void append_from_vn_text(BlockStruct block, ID32 source, const char* text, u64 length);
// A new block of the type the node names (`type`, `type_local`) holding its instances; 0 on failure.
BlockStruct create_from_vn(const VNNode& node);
BlockStruct create_from_vn_text(ID32 source, const char* text, u64 length);
// The id of a key's canonical tag list, 0 for none; and two variant ids joined.
ID32 key_variant_tag(const char* tags, i32 length);
ID32 join_variant_tags(ID32 outer, ID32 inner);

// --- addresses -------------------------------------------------------------------------

constexpr i32 kMaxAddressDepth = 64;
Address make_address(const vn::Array<core::UUID>& path);
bool address_valid(Address address);
u32 address_depth(Address address);
core::UUID address_get(Address address, i32 index);
void address_get_path(Address address, vn::Array<core::UUID>& out);
void address_destroy(Address address);
void address_log(Address address);
void log_uuid_path(const vn::Array<core::UUID>& path);

}  // namespace vorn::blocks

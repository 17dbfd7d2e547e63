// Typed configuration records: change events, pending writes for configs not yet registered,
// the module, the registry of config types, reads and writes by key, events, loading the
// project's and the engine's config files, and the project root.

#include "core/runtime/vorn.config.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "core/runtime/core/vorn.number.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vn/str.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/vn/vorn.vn.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::config {

using namespace vorn::blocks;
using FT = BlockFieldType;

namespace detail {

struct Record {
  char* name = nullptr;
  i32 name_length = 0;
  BlockStruct block = 0;
  BlockInstance instance = 0;
  // The block the listeners below are attached to (0 when none).
  BlockStruct listened = 0;
  u32 listener = 0;
  u32 history_listener = 0;
};

// A kept write: the value's type and its bytes (BlockFieldValue is not trivially copyable).
struct Pending {
  char* key;
  FT type;
  u8 bytes[32];
};

void store(Pending& p, const BlockFieldValue& v) {
  p.type = v.type;
  memcpy(p.bytes, v.as.bytes, sizeof(p.bytes));
}

BlockFieldValue load(const Pending& p) {
  BlockFieldValue v;
  v.type = p.type;
  memcpy(v.as.bytes, p.bytes, sizeof(p.bytes));
  return v;
}

struct Override {
  char* name;
  char* text;
  u64 length;
};

struct State {
  vn::Allocator* allocator;
  vn::Array<Record*> configs;
  vn::Array<Override> overrides;
  vn::Array<BlockStruct> sent_events;
  parray<char*> texts;
  vn::Hash<i32> applied;
  vn::Array<Pending> pending;
  wire::WireConnection defined_connection;
  UUID change_channel;
  ID32 event_type = 0;
  // While overrides are replayed for a new config, only keys of this record are written.
  i32 only_record = -1;
  char* root = nullptr;

  explicit State(vn::Allocator* a)
      : allocator(a), configs(a), overrides(a), sent_events(a), texts(a), applied(a), pending(a) {}
};

State* g = nullptr;

char* copy_text(const char* text, u64 length) {
  char* out = (char*)VN_ALLOC_TAG(g->allocator, length + 1, 1, "init");
  if (length) memcpy(out, text, length);
  out[length] = 0;
  return out;
}

void free_text(char* text) {
  if (text) g->allocator->deallocate(text);
}

// A key resolved to its record and the field path inside the record's block.
struct Target {
  Record* record = nullptr;
  BlockFieldPath path;
};

bool resolve(const char* key, Target& out) {
  const char* rest = nullptr;
  i32 index = find_config(key, &rest);
  if (index < 0 || !rest || !rest[0]) return false;
  Record* r = g->configs.items[index];
  if (!valid_block(r->block)) return false;
  out.record = r;
  out.path = field_path_from_cstr(r->block, r->instance, rest);
  return out.path.count > 0;
}

bool is_number_type(FT t) {
  switch (t) {
    case FT::int8:
    case FT::uint8:
    case FT::int16:
    case FT::uint16:
    case FT::int32:
    case FT::uint32:
    case FT::int64:
    case FT::uint64:
    case FT::float32:
    case FT::float64:
    case FT::number:
      return true;
    default:
      return false;
  }
}

f64 number_of(const BlockFieldValue& v) {
  f64 n = v.as.float64;
  blocks::scalar_number(v, &n);
  return n;
}

// The leaf block, instance, field and element a resolved key writes to.
struct Leaf {
  BlockStruct block = 0;
  BlockInstance instance = 0;
  i32 field = -1;
  i32 element = 0;
  FT type = FT::invalid;
};

bool leaf_of(const Target& t, Leaf& out) {
  BlockInstance x = t.record->instance;
  BlockStruct leaf = field_path_leaf(t.record->block, x, t.path);
  if (!leaf) return false;
  const BlockFieldPathEntry& e = t.path.path[t.path.count - 1];
  out.block = leaf;
  out.instance = x;
  out.field = e.field_index;
  out.type = field_type(leaf, e.field_index);
  i32 i = field_is_array(leaf, e.field_index) ? field_array_index_of_by_id(leaf, x, e.field_index, e.array_id) : -1;
  out.element = i < 0 ? 0 : i;
  return true;
}

// Resolves a setter's key. False when the write is done with: skipped while replaying
// overrides for another config, or kept as a pending set.
bool begin_set(const char* key, const BlockFieldValue& pending_value, Leaf& leaf) {
  if (!g || !key) return false;
  Target t;
  bool resolved = resolve(key, t);
  if (g->only_record >= 0) {
    if (!resolved || t.record != g->configs.items[g->only_record]) return false;
  }
  if (!resolved || !leaf_of(t, leaf)) {
    if (g->only_record < 0) add_pending(key, pending_value);
    return false;
  }
  return true;
}

void warn_type(const char* key, const char* kind) {
  spdlog::warn("vorn / config / set / `{}` is not a {} field, ignored\n", key, kind);
}

BlockFieldValue make_value(FT type) {
  BlockFieldValue v;
  v.type = type;
  return v;
}

bool same_bytes(const BlockFieldValue& a, const BlockFieldValue& b) {
  if (a.type != b.type) return false;
  i32 n = type_size(a.type);
  return memcmp(a.as.bytes, b.as.bytes, (size_t)(n > 0 && n <= 32 ? n : 32)) == 0;
}

// --- change events ---------------------------------------------------------------------

void send_change(const char* name, BlockStruct block, BlockInstance instance, const char* path, BlockStruct before,
                 BlockInstance before_instance, bool whole_instance, bool transient) {
  if (!g) return;
  if (!g->event_type) g->event_type = strings::add("vorn: config/event.block");
  if (!has_block(g->event_type)) define_event_type();
  if (!has_block(g->event_type)) return;
  BlockStruct ev = create(g->event_type);
  if (!ev) return;
  BlockInstance ei = add(ev);
  auto field_of = [&](const char* f) { return get_field_index(ev, core::hash_32(f, strlen(f))); };
  i32 f_config = field_of("config_id");
  i32 f_transient = field_of("transient");
  if (f_config >= 0) field_set<u32>(ev, ei, f_config, -1, strings::add(name));
  if (f_transient >= 0) field_set<bool>(ev, ei, f_transient, -1, transient);

  if (path && path[0]) {
    i32 f_path = field_of("field_path");
    if (f_path >= 0) field_set<u32>(ev, ei, f_path, -1, strings::add(path));
    BlockFieldPath p = field_path_from_cstr(block, instance, path);
    BlockInstance leaf_instance = instance;
    BlockStruct leaf = p.count > 0 ? field_path_leaf(block, leaf_instance, p) : BlockStruct(0);
    if (leaf) {
      i32 leaf_field = p.path[p.count - 1].field_index;
      i32 f_event = field_of("event_field");
      if (f_event >= 0) field_set<u32>(ev, ei, f_event, -1, field_name(leaf, leaf_field));
      BlockStruct change = make_field_snapshot(leaf, leaf_instance, leaf_field);
      if (change && valid_block(before)) {
        if (whole_instance) {
          BlockFieldPath bp = field_path_from_cstr(before, before_instance, path);
          BlockInstance bx = before_instance;
          BlockStruct bleaf = bp.count > 0 ? field_path_leaf(before, bx, bp) : BlockStruct(0);
          if (bleaf) {
            BlockStruct tmp = make_field_snapshot(bleaf, bx, bp.path[bp.count - 1].field_index);
            if (tmp) {
              append(change, tmp, false);
              destroy(tmp);
            }
          }
        } else {
          append(change, before, false);
        }
      }
      i32 f_change = field_of("change");
      if (change) {
        if (f_change >= 0 && field_type(ev, f_change) == FT::object) {
          BlockStruct old = field_get<BlockStruct>(ev, ei, f_change);
          field_set<BlockStruct>(ev, ei, f_change, -1, change);
          if (old && old != change && valid_block(old)) destroy(old);
        } else {
          destroy(change);
        }
      }
    }
  }
  wire::send(g->change_channel, 0, ev, ei, 0);
  vn::array::push(g->sent_events, ev);
}

void on_history(Record* r, BlockStruct block, BlockInstance instance, const char* path, BlockStruct snapshot) {
  if (!g) return;
  if ((path && path[0]) || !valid_block(snapshot)) {
    send_change(r->name, block, instance, path ? path : "", snapshot, 0, false, false);
    return;
  }
  // A whole-instance entry: one event per top-level value field that differs.
  BlockInstance si = get_instance_at(snapshot, 0);
  i32 n = field_count(block);
  for (i32 f = 0; f < n; ++f) {
    if (field_removed(block, f) || field_is_array(block, f)) continue;
    FT t = field_type(block, f);
    if (t == FT::object) continue;
    ID32 name = field_name(block, f);
    i32 sf = get_field_index(snapshot, name);
    if (sf < 0 || field_is_array(snapshot, sf) || field_type(snapshot, sf) != t) continue;
    if (same_bytes(field_value(block, instance, f), field_value(snapshot, si, sf))) continue;
    const char* text = strings::find(name);
    if (!text) continue;
    send_change(r->name, block, instance, text, snapshot, si, true, false);
  }
}

void on_change(Record* r, BlockStruct block, BlockInstance instance, const char* path, bool transient) {
  if (!g || !transient) return;
  BlockStruct before = get_transient_snapshot(block, instance);
  BlockInstance bi = before ? get_instance_at(before, 0) : 0;
  send_change(r->name, block, instance, path ? path : "", before, bi, true, true);
}

void unlisten_record(Record* r) {
  if (r->listened && valid_block(r->listened)) {
    if (r->listener) unlisten(r->listened, r->listener);
    if (r->history_listener) history_unlisten(r->listened, r->history_listener);
  }
  r->listened = 0;
  r->listener = 0;
  r->history_listener = 0;
}

void listen_record(Record* r) {
  if (r->listened == r->block) return;
  unlisten_record(r);
  if (!valid_block(r->block)) return;
  set_record_history(r->block, true);
  BlockStructData* d = get_internal_data(r->block);
  if (d && d->max_history < 0) set_max_history(r->block, kDefaultHistoryLimit);
  r->history_listener = history_listen(r->block, [r](ID32, BlockStruct block, BlockInstance instance, const char* path,
                                                     BlockStruct snapshot, u64, ID32, u32) {
    on_history(r, block, instance, path, snapshot);
  });
  r->listener = listen(r->block, [r](ID32, BlockStruct block, BlockInstance instance, const char* path, u64, ID32,
                                     bool transient) { on_change(r, block, instance, path, transient); });
  r->listened = r->block;
}

// --- pending ---------------------------------------------------------------------------

void replay_one(const char* key, const BlockFieldValue& v) {
  switch (v.type) {
    case FT::string:
    case FT::id32: {
      const char* text = strings::find(v.as.id_32);
      set_string(key, text ? text : "");
      break;
    }
    case FT::f32vec4:
    case FT::float4:
    case FT::color:
      set_color(key, v.as.f32vec4);
      break;
    case FT::boolean:
      set_bool(key, v.as.boolean != 0);
      break;
    case FT::f64vec4:
      set_float4(key, v.as.f64vec4);
      break;
    case FT::f64vec3:
      set_float3(key, v.as.f64vec3);
      break;
    case FT::f64vec2:
      set_float2(key, v.as.f64vec2);
      break;
    default:
      if (is_number_type(v.type)) set_number(key, number_of(v));
      break;
  }
}

}  // namespace detail

using namespace detail;

// --- module ----------------------------------------------------------------------------

bool define_event_type() {
  // The change event record: which configuration, and the field that changed with its values.
  static const char kEventBlock[] =
      "block = {\n"
      "  fields = [\n"
      "    { name = \"config_id\" type = \"id32\" }\n"
      "    { name = \"transient\" type = \"boolean\" default = false }\n"
      "    { name = \"field_path\" type = \"id32\" }\n"
      "    { name = \"event_field\" type = \"id32\" }\n"
      "    { name = \"change\" type = \"object\" }\n"
      "  ]\n"
      "}\n";
  if (!blocks::initialized() || !strings::initialized()) return false;
  ID32 id = strings::add("vorn: config/event.block");
  if (has_block(id)) return true;
  return blocks::define(id, kEventBlock, sizeof(kEventBlock) - 1) != 0;
}

void init() {
  if (g) return;
  vn::Allocator* a = core::alloc();
  g = VN_NEW_TAG(a, "init", State, a);
  g->change_channel = wire::make_id("vorn.config.change");
  g->defined_connection =
      wire::connect(wire::make_id("vorn.blocks.defined"), [](u64, u32 block, u32) { refresh_layouts(BlockStruct(block)); });
  define_event_type();
  char* cwd = getcwd(nullptr, 0);
  if (cwd) {
    g->root = copy_text(cwd, strlen(cwd));
    free(cwd);
  }
}

void shutdown() {
  if (!g) return;
  if (g->defined_connection.id) wire::disconnect(g->defined_connection);
  release_events();
  for (Record* r : g->configs) {
    if (blocks::initialized()) unlisten_record(r);
    free_text(r->name);
    VN_DELETE(g->allocator, r);
  }
  for (Override& o : g->overrides) {
    free_text(o.name);
    free_text(o.text);
  }
  for (Pending& p : g->pending) free_text(p.key);
  for (char* t : g->texts) free_text(t);
  free_text(g->root);
  vn::Allocator* a = g->allocator;
  VN_DELETE(a, g);
  g = nullptr;
}

bool initialized() { return g != nullptr; }

// --- registry --------------------------------------------------------------------------

i32 find_config(const char* key, const char** out_path) {
  if (out_path) *out_path = nullptr;
  if (!g || !key) return -1;
  i32 best = -1;
  i32 best_length = -1;
  u64 n = vn::array::size(g->configs);
  for (u64 i = 0; i < n; ++i) {
    const Record* r = g->configs.items[i];
    if (r->name_length <= best_length) continue;
    if (strncmp(key, r->name, (size_t)r->name_length) != 0) continue;  // stops at a shorter key's end
    if (key[r->name_length] != '.') continue;
    best = (i32)i;
    best_length = r->name_length;
  }
  if (best >= 0 && out_path) *out_path = key + best_length + 1;
  return best;
}

namespace {
Record* find_exact(const char* name) {
  if (!g || !name) return nullptr;
  u64 n = strlen(name);
  for (Record* r : g->configs)
    if ((u64)r->name_length == n && memcmp(r->name, name, n) == 0) return r;
  return nullptr;
}
}  // namespace

void register_config(const char* name, BlockStruct block, BlockInstance instance) {
  if (!g) {
    spdlog::error("vorn / config / register before init, `{}` ignored\n", name ? name : "(null)");
    return;
  }
  if (!name) return;
  if (Record* r = find_exact(name)) {
    // Same config, new storage: the listeners and history follow the block.
    r->block = block;
    r->instance = instance;
    listen_record(r);
    return;
  }
  Record* r = VN_NEW_TAG(g->allocator, "init", Record);
  r->name_length = (i32)strlen(name);
  r->name = copy_text(name, (u64)r->name_length);
  r->block = block;
  r->instance = instance;
  vn::array::push(g->configs, r);
  spdlog::info("vorn / config / registered `{}` ({} fields)\n", name, field_count(block));

  // Remembered overrides reach the new config only; the others keep their run-time values.
  BlockFieldModifiedKind kind = current_write_kind();
  set_write_kind(BlockFieldModifiedKind::set);
  g->only_record = (i32)vn::array::size(g->configs) - 1;
  for (u64 i = 0; i < vn::array::size(g->overrides); ++i) {
    const Override o = g->overrides.items[i];
    apply_text(o.name, o.text, o.length);
  }
  g->only_record = -1;
  set_write_kind(kind);
  replay_pending();
  listen_record(r);
}

bool has_config(const char* name) {
  Record* r = find_exact(name);
  return r && valid_block(r->block);
}

BlockStruct get_block(const char* name) {
  Record* r = find_exact(name);
  return r ? r->block : BlockStruct(0);
}

i32 config_count() { return g ? (i32)vn::array::size(g->configs) : 0; }

const char* id_at(i32 index) {
  if (!g || index < 0 || (u64)index >= vn::array::size(g->configs)) return nullptr;
  return g->configs.items[index]->name;
}

BlockStruct block_at(i32 index) {
  if (!g || index < 0 || (u64)index >= vn::array::size(g->configs)) return 0;
  return g->configs.items[index]->block;
}

BlockInstance instance_at(i32 index) {
  if (!g || index < 0 || (u64)index >= vn::array::size(g->configs)) return 0;
  return g->configs.items[index]->instance;
}

void log(const char* name) {
  if (!has_config(name)) {
    spdlog::info("vorn / config / log / `{}` not registered\n", name ? name : "(null)");
    return;
  }
  Record* r = find_exact(name);
  spdlog::info("vorn / config / `{}`:\n", name);
  i32 n = field_count(r->block);
  for (i32 f = 0; f < n; ++f) {
    if (field_removed(r->block, f)) continue;
    const char* field = strings::get(field_name(r->block, f));
    const char* type = strings::get((ID32)field_type(r->block, f));
    BlockFieldValue v = field_value(r->block, r->instance, f);
    if (is_number_type(v.type))
      spdlog::info("  {} ({}) = {}\n", field, type, number_of(v));
    else if (v.type == FT::boolean)
      spdlog::info("  {} ({}) = {}\n", field, type, v.as.boolean ? "true" : "false");
    else if (is_text_id_type(v.type) || v.type == FT::asset)
      spdlog::info("  {} ({}) = `{}`\n", field, type, strings::get(v.as.id_32));
    else
      spdlog::info("  {} ({})\n", field, type);
  }
}

// --- reads -----------------------------------------------------------------------------

BlockFieldValue get_value(const char* key) {
  Target t;
  if (!g || !resolve(key, t)) return BlockFieldValue();
  return field_path_value(t.record->block, t.record->instance, t.path);
}

f64 get_number(const char* key, f64 fallback) {
  BlockFieldValue v = get_value(key);
  return is_number_type(v.type) ? number_of(v) : fallback;
}

i32 get_int32(const char* key, i32 fallback) {
  i32 out = fallback;
  core::number_to_integer(get_number(key, (f64)fallback), out, "config", key);
  return out;
}

bool get_bool(const char* key, bool fallback) {
  BlockFieldValue v = get_value(key);
  return v.type == FT::boolean ? v.as.boolean != 0 : fallback;
}

const char* get_string(const char* key, const char* fallback, i32* out_length) {
  if (fallback && out_length) *out_length = (i32)strlen(fallback);
  BlockFieldValue v = get_value(key);
  if (v.type != FT::string && v.type != FT::id32 && v.type != FT::asset) return fallback;
  ID32 id = v.type == FT::asset ? v.as.asset.asset : v.as.id_32;
  if (!id) return fallback;
  u32 length = 0;
  const char* text = strings::find(id, &length);
  if (!text) return fallback;
  if (out_length) *out_length = (i32)length;
  return text;
}

ID32 get_option(const char* key, ID32 fallback) {
  BlockFieldValue v = get_value(key);
  return v.type == FT::option ? v.as.option : fallback;
}

glm::dvec2 get_float2(const char* key, const glm::dvec2& fallback) {
  BlockFieldValue v = get_value(key);
  switch (v.type) {
    case FT::f32vec2:
    case FT::float2: return glm::dvec2(v.as.f32vec2);
    case FT::f64vec2: return v.as.f64vec2;
    default: return fallback;
  }
}

glm::dvec3 get_float3(const char* key, const glm::dvec3& fallback) {
  BlockFieldValue v = get_value(key);
  switch (v.type) {
    case FT::f32vec3:
    case FT::float3: return glm::dvec3(v.as.f32vec3);
    case FT::f64vec3: return v.as.f64vec3;
    default: return fallback;
  }
}

glm::dvec4 get_float4(const char* key, const glm::dvec4& fallback) {
  BlockFieldValue v = get_value(key);
  switch (v.type) {
    case FT::f32vec4:
    case FT::float4:
    case FT::color: return glm::dvec4(v.as.f32vec4);
    case FT::f64vec4: return v.as.f64vec4;
    default: return fallback;
  }
}

glm::vec4 get_color(const char* key, const glm::vec4& fallback) {
  BlockFieldValue v = get_value(key);
  switch (v.type) {
    case FT::f32vec4:
    case FT::float4:
    case FT::color: return v.as.f32vec4;
    default: return fallback;
  }
}

// --- writes ----------------------------------------------------------------------------

void set_number(const char* key, f64 value) {
  BlockFieldValue p = make_value(FT::number);
  p.as.float64 = value;
  Leaf l;
  if (!begin_set(key, p, l)) return;
  if (l.type == FT::number || l.type == FT::float64)
    field_set<f64>(l.block, l.instance, l.field, l.element, value);
  else if (l.type == FT::float32)
    field_set<f32>(l.block, l.instance, l.field, l.element, (f32)value);
  else
    warn_type(key, "number");
}

void set_int32(const char* key, i32 value) { set_number(key, (f64)value); }

void set_bool(const char* key, bool value) {
  BlockFieldValue p = make_value(FT::boolean);
  p.as.boolean = value ? 1 : 0;
  Leaf l;
  if (!begin_set(key, p, l)) return;
  if (l.type == FT::boolean)
    field_set<bool>(l.block, l.instance, l.field, l.element, value);
  else
    warn_type(key, "boolean");
}

void set_string(const char* key, const char* value) {
  if (!g || !key) return;
  ID32 id = strings::add(value ? value : "");
  BlockFieldValue p = make_value(FT::string);
  p.as.string = id;
  Leaf l;
  if (!begin_set(key, p, l)) return;
  if (l.type == FT::string || l.type == FT::id32) {
    field_set<u32>(l.block, l.instance, l.field, l.element, id);
  } else if (l.type == FT::asset) {
    BlockAsset a{id, 0, 0};
    field_set<BlockAsset>(l.block, l.instance, l.field, l.element, a);
  } else {
    warn_type(key, "string");
  }
}

void set_color(const char* key, const glm::vec4& value) {
  BlockFieldValue p = make_value(FT::color);
  p.as.f32vec4 = value;
  Leaf l;
  if (!begin_set(key, p, l)) return;
  if (l.type == FT::f32vec4 || l.type == FT::float4 || l.type == FT::color)
    field_set<glm::vec4>(l.block, l.instance, l.field, l.element, value);
  else
    warn_type(key, "color");
}

void set_float2(const char* key, const glm::dvec2& value) {
  BlockFieldValue p = make_value(FT::f64vec2);
  p.as.f64vec2 = value;
  Leaf l;
  if (!begin_set(key, p, l)) return;
  if (l.type == FT::f32vec2 || l.type == FT::float2)
    field_set<glm::vec2>(l.block, l.instance, l.field, l.element, glm::vec2(value));
  else if (l.type == FT::f64vec2)
    field_set<glm::dvec2>(l.block, l.instance, l.field, l.element, value);
  else
    warn_type(key, "float2");
}

void set_float3(const char* key, const glm::dvec3& value) {
  BlockFieldValue p = make_value(FT::f64vec3);
  p.as.f64vec3 = value;
  Leaf l;
  if (!begin_set(key, p, l)) return;
  if (l.type == FT::f32vec3 || l.type == FT::float3)
    field_set<glm::vec3>(l.block, l.instance, l.field, l.element, glm::vec3(value));
  else if (l.type == FT::f64vec3)
    field_set<glm::dvec3>(l.block, l.instance, l.field, l.element, value);
  else
    warn_type(key, "float3");
}

void set_float4(const char* key, const glm::dvec4& value) {
  BlockFieldValue p = make_value(FT::f64vec4);
  p.as.f64vec4 = value;
  Leaf l;
  if (!begin_set(key, p, l)) return;
  if (l.type == FT::f32vec4 || l.type == FT::float4 || l.type == FT::color)
    field_set<glm::vec4>(l.block, l.instance, l.field, l.element, glm::vec4(value));
  else if (l.type == FT::f64vec4)
    field_set<glm::dvec4>(l.block, l.instance, l.field, l.element, value);
  else
    warn_type(key, "float4");
}

// --- pending ---------------------------------------------------------------------------

void add_pending(const char* key, const BlockFieldValue& value) {
  if (!g || !key) return;
  for (Pending& p : g->pending) {
    if (strcmp(p.key, key) == 0) {
      store(p, value);
      return;
    }
  }
  if (vn::array::size(g->pending) >= (u64)kMaxPending) {
    Pending& front = g->pending.items[0];
    spdlog::warn("vorn / config / set / pending cap hit, dropping `{}` - did you forget to load or register its config?\n",
                 front.key);
    free_text(front.key);
    vn::array::remove_ordered(g->pending, 0);
  }
  Pending p;
  p.key = copy_text(key, strlen(key));
  store(p, value);
  vn::array::push(g->pending, p);
}

void replay_pending() {
  if (!g) return;
  for (i64 i = (i64)vn::array::size(g->pending) - 1; i >= 0; --i) {
    if ((u64)i >= vn::array::size(g->pending)) continue;
    if (find_config(g->pending.items[i].key) < 0) continue;
    // Copy out first: the setter may touch the list (an unresolved path replaces this
    // entry's value, which is then dropped with it).
    char* key = g->pending.items[i].key;
    BlockFieldValue value = load(g->pending.items[i]);
    replay_one(key, value);
    for (u64 k = 0; k < vn::array::size(g->pending); ++k) {
      if (g->pending.items[k].key == key) {
        vn::array::remove_swap(g->pending, k);
        break;
      }
    }
    free_text(key);
  }
}

i32 pending_count() { return g ? (i32)vn::array::size(g->pending) : 0; }

// --- events ----------------------------------------------------------------------------

void release_events() {
  if (!g) return;
  for (BlockStruct b : g->sent_events)
    if (valid_block(b)) destroy(b);
  vn::array::clear(g->sent_events);
}

void refresh_layouts(BlockStruct defined) {
  if (!g || !valid_block(defined)) return;
  i32 reload = get_field_index(defined, core::id32("reload"));
  if (reload < 0) return;
  bool any = false;
  for (i32 k = 0; k < instance_count(defined) && !any; ++k) any = field_get<bool>(defined, get_instance_at(defined, k), reload);
  if (!any) return;
  u64 n = vn::array::size(g->configs);
  for (u64 i = 0; i < n; ++i) {
    Record* r = g->configs.items[i];
    if (!valid_block(r->block)) continue;
    bool seen = false;
    for (u64 k = 0; k < i && !seen; ++k) seen = g->configs.items[k]->block == r->block;
    if (seen) continue;
    u64 old_stamp = get_stamp(r->block);
    i32 children = 0;
    bool moved = move_to_current_layout(r->block);
    if (!moved) {
      children = move_children_to_current_layout(r->block);
      if (children == 0) continue;
    }
    for (u64 k = i; k < n; ++k) {
      Record* s = g->configs.items[k];
      if (s->block != r->block) continue;
      if (moved)
        spdlog::info("vorn / config / moved `{}` onto the current layout of `{}`, stamp {:x} -> {:x}\n", s->name,
                     strings::get(get_type(s->block).source), old_stamp, get_stamp(s->block));
      else
        spdlog::info("vorn / config / moved {} nested blocks of `{}` onto their current layout\n", children, s->name);
      log(s->name);
      send_change(s->name, s->block, s->instance, "", 0, 0, false, false);
    }
  }
}

// --- loading ---------------------------------------------------------------------------

void apply_text(const char* name, const char* text, u64 length) {
  if (!g) return;
  const char* source = name ? name : "config";
  VNParser parse(strings::add(source), text ? text : "", text ? length : 0);
  if (!parse.root.is_valid()) return;
  if (parse.root.is_node()) {
    apply_vn_node(nullptr, parse.root);
  } else {
    spdlog::warn("vorn / config / `{}` must hold `key = value` entries, skipping\n", source);
  }
}

void apply_vn_node(const char* prefix, const VNNode& node) {
  if (!g || !node.is_node()) return;
  node.each_value([&](i32, const char* key, i32 key_length, ID32, const VNNode& value) {
    vn::ArenaAllocator<1024> arena(vn::scratch_allocator());
    vn::Array<char> full(&arena);
    if (prefix)
      vn::str::appendf(full, "%s.%.*s", prefix, key_length, key);
    else
      vn::str::appendf(full, "%.*s", key_length, key);
    const char* k = vn::str::c_str(full);
    if (value.is_value()) {
      if (value.is_boolean())
        set_bool(k, value.as_boolean());
      else if (value.is_string())
        set_string(k, value.as_string());
      else if (value.is_number())
        set_number(k, value.as_number());
      else
        spdlog::debug("vorn / config / override / `{}` has an unsupported scalar value, skipping\n", k);
    } else if (value.is_list()) {
      apply_vn_list(k, value);
    } else if (value.is_node()) {
      apply_vn_node(k, value);
    }
  });
}

void apply_vn_list(const char* key, const VNNode& list) {
  if (!g || !key || !list.is_list()) return;
  if (apply_vn_array_field(key, list)) return;
  i32 count = list.list_count();
  bool all_numbers = true;
  f64 kept[4] = {0, 0, 0, 0};
  for (i32 i = 0; i < count; ++i) {
    const VNNode& item = list[i];
    if (!item.is_number()) {
      all_numbers = false;
      continue;
    }
    if (i < 4) kept[i] = item.as_number();
  }
  if (!all_numbers) {
    spdlog::warn("vorn / config / override / `{}` is a list a config override cannot set yet, skipping\n", key);
    return;
  }
  switch (count) {
    case 2: set_float2(key, glm::dvec2(kept[0], kept[1])); break;
    case 3: set_float3(key, glm::dvec3(kept[0], kept[1], kept[2])); break;
    case 4: set_float4(key, glm::dvec4(kept[0], kept[1], kept[2], kept[3])); break;
    default:
      spdlog::warn("vorn / config / override / `{}` list must be 2 to 4 numbers, got {}, skipping\n", key, count);
      break;
  }
}

bool apply_vn_array_field(const char* key, const VNNode& list) {
  if (!g || !key || !list.is_list()) return false;
  Target t;
  if (!resolve(key, t)) return false;
  if (g->only_record >= 0 && t.record != g->configs.items[g->only_record]) return false;
  BlockInstance x = t.record->instance;
  BlockStruct leaf = field_path_leaf(t.record->block, x, t.path);
  if (!leaf) return false;
  i32 field = t.path.path[t.path.count - 1].field_index;
  if (!field_is_array(leaf, field)) return false;
  FT type = field_type(leaf, field);
  field_array_clear(leaf, x, field);
  bool all_taken = true;
  for (i32 i = 0; i < list.list_count(); ++i) {
    const VNNode& item = list[i];
    field_array_add(leaf, x, field);
    i32 element = field_array_count(leaf, x, field) - 1;
    if (element < 0) {
      all_taken = false;
      continue;
    }
    field_array_set_element_id(leaf, x, field, element, element_id_for(i));
    BlockFieldValue v = zero_value(type);
    bool taken = true;
    switch (type) {
      case FT::string:
      case FT::id32:
      case FT::option:
      case FT::asset:
        if (item.is_string()) {
          ID32 id = strings::add(item.as_string());
          if (type == FT::asset)
            v.as.asset = BlockAsset{id, 0, 0};
          else
            v.as.id_32 = id;
        } else {
          taken = false;
        }
        break;
      case FT::number:
      case FT::float64:
        if (item.is_number()) v.as.float64 = item.as_number();
        else taken = false;
        break;
      case FT::boolean:
        if (item.is_boolean()) v.as.boolean = item.as_boolean() ? 1 : 0;
        else taken = false;
        break;
      case FT::float32:
        if (item.is_number()) v.as.float32 = (f32)item.as_number();
        else taken = false;
        break;
      case FT::int32:
        if (!item.is_number() || !core::number_to_integer(item.as_number(), v.as.int32, "config / override", key))
          taken = false;
        break;
      default:
        taken = false;
        break;
    }
    if (!taken) all_taken = false;
    field_set_value(leaf, x, field, element, v);
  }
  if (!all_taken) spdlog::warn("vorn / config / override / `{}` had entries the field could not take\n", key);
  return true;
}

void load_overrides(const char* name, const char* text, u64 length) {
  const char* shown = name ? name : "(null)";
  if (!g) {
    spdlog::error("vorn / config / load_overrides before init, `{}` ignored\n", shown);
    return;
  }
  if (!text) length = 0;
  for (const Override& o : g->overrides) {
    if (o.length == length && (length == 0 || memcmp(o.text, text, length) == 0)) {
      spdlog::info("vorn / config / overrides `{}` already applied, skipped\n", shown);
      return;
    }
  }
  Override o;
  o.name = copy_text(shown, strlen(shown));
  o.text = copy_text(text, length);
  o.length = length;
  vn::array::push(g->overrides, o);
  spdlog::info("vorn / config / loaded overrides `{}` ({} bytes)\n", shown, length);
  BlockFieldModifiedKind kind = current_write_kind();
  set_write_kind(BlockFieldModifiedKind::set);
  apply_text(o.name, o.text, o.length);
  set_write_kind(kind);
}

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The def path joined under the project root; false (logged) for an absolute path or one
// whose ".." steps leave the root.
bool project_path(const char* def, const char* config_name, vn::Array<char>& out) {
  bool absolute = is_separator(def[0]) || (def[0] && def[1] == ':');
  i32 depth = 0;
  bool escapes = false;
  for (const char* s = def; *s && !absolute;) {
    const char* e = s;
    while (*e && !is_separator(*e)) ++e;
    i64 n = e - s;
    if (n == 2 && s[0] == '.' && s[1] == '.') {
      if (--depth < 0) escapes = true;
    } else if (n > 0 && !(n == 1 && s[0] == '.')) {
      depth += 1;
    }
    s = *e ? e + 1 : e;
  }
  if (absolute || escapes) {
    spdlog::error("vorn / config / entry / block def `{}` for `{}` is outside the project, refused\n", def, config_name);
    return false;
  }
  const char* root = g->root;
  if (root && root[0])
    vn::str::appendf(out, "%s/%s", root, def);
  else
    vn::str::appendf(out, "%s", def);
  return true;
}

// Defines the type, creates a block with one instance and registers it; false when the
// definition failed.
bool define_and_register(const char* name, const char* type, const char* def, u64 def_length) {
  ID32 type_id = strings::add(type);
  if (!define(type_id, def, def_length)) return false;
  BlockStruct block = create(type_id);
  if (!block) return false;
  BlockInstance instance = add(block);
  register_config(name, block, instance);
  return true;
}

}  // namespace

i32 load_entry_configs(const char* name, const char* text, u64 length) {
  const char* shown = name ? name : "(null)";
  if (!g) {
    spdlog::error("vorn / config / load_entry_configs before init, `{}` ignored\n", shown);
    return 0;
  }
  VNParser parse(strings::add(shown), text ? text : "", text ? length : 0);
  const VNNode& configs = parse.root.is_node() ? parse.root["configs"] : VNNode::invalid();
  if (!configs.is_list()) {
    spdlog::error("vorn / config / entry / `{}` requires a `configs` list\n", shown);
    return 0;
  }
  i32 count = 0;
  for (i32 i = 0; i < configs.list_count(); ++i) {
    const VNNode& item = configs[i];
    const VNNode& id = item.is_node() ? item["config_id"] : VNNode::invalid();
    const VNNode& type = item.is_node() ? item["block_type"] : VNNode::invalid();
    const VNNode& def = item.is_node() ? item["def"] : VNNode::invalid();
    if (!id.is_string() || !type.is_string() || !def.is_string()) {
      spdlog::error("vorn / config / entry / entry missing `config_id` / `block_type` / `def`\n");
      continue;
    }
    const char* config_name = id.as_string();
    if (has_config(config_name)) continue;
    vn::ArenaAllocator<1024> arena(vn::scratch_allocator());
    vn::Array<char> path(&arena);
    if (!project_path(def.as_string(), config_name, path)) continue;
    u64 size = 0;
    u8* bytes = io::read_file(vn::str::c_str(path), &size);
    if (!bytes || size == 0) {
      free(bytes);
      spdlog::error("vorn / config / entry / cannot read block def `{}` for `{}`\n", def.as_string(), config_name);
      continue;
    }
    bool ok = define_and_register(config_name, type.as_string(), (const char*)bytes, size);
    free(bytes);
    if (!ok) {
      spdlog::error("vorn / config / entry / failed to define block for `{}`\n", config_name);
      continue;
    }
    count += 1;
  }
  spdlog::info("vorn / config / entry / loaded {} config schemas from `{}`\n", count, shown);
  return count;
}

i32 load_entry_config_defs(const u8* data, i32 size) {
  if (!g) {
    spdlog::error("vorn / config / load_entry_config_defs before init, ignored\n");
    return 0;
  }
  if (!data || size < 4) return 0;
  auto read_i32 = [&](i64 at) {
    i32 v;
    memcpy(&v, data + at, 4);
    return v;
  };
  i32 records = read_i32(0);
  if (records <= 0) return 0;
  const i64 end = size;
  i64 at = 4;
  i32 count = 0;
  // Offsets and lengths are 64-bit: a length near the i32 limit cannot wrap past the end.
  auto take = [&](i64& length, i64& start) {
    if (at + 4 > end) return false;
    length = read_i32(at);
    if (length < 0 || at + 4 + length > end) return false;
    start = at + 4;
    at = start + length;
    return true;
  };
  for (i32 r = 0; r < records; ++r) {
    i64 name_length, name_at, type_length, type_at, def_length, def_at;
    if (!take(name_length, name_at) || !take(type_length, type_at) || !take(def_length, def_at)) break;
    if (name_length > 511 || type_length > 511) continue;
    char name[512];
    char type[512];
    memcpy(name, data + name_at, (size_t)name_length);
    name[name_length] = 0;
    memcpy(type, data + type_at, (size_t)type_length);
    type[type_length] = 0;
    if (has_config(name)) {
      spdlog::debug("vorn / config / `{}` already registered, kept\n", name);
      continue;
    }
    if (define_and_register(name, type, (const char*)(data + def_at), (u64)def_length))
      count += 1;
    else
      spdlog::error("vorn / config / entry / failed to define block for `{}`\n", name);
  }
  spdlog::info("vorn / config / entry / loaded {} config schemas from the entry header\n", count);
  return count;
}

u32 remember_text(const char* text, u64 length) {
  if (!g) return 0;
  return parray<char*>::add(g->texts, copy_text(text ? text : "", text ? length : 0));
}

bool replace_text(u32 handle, const char* text, u64 length) {
  if (!g || !handle || !parray<char*>::valid(g->texts, handle)) return false;
  char*& slot = g->texts[handle];
  free_text(slot);
  slot = copy_text(text ? text : "", text ? length : 0);
  if (vn::hash::get(g->applied, (u64)handle, 0) == 1) apply(handle);
  return true;
}

void apply(u32 handle) {
  if (!g) return;
  if (!handle || !parray<char*>::valid(g->texts, handle)) {
    spdlog::error("vorn / config / apply / invalid config handle `{}`\n", handle);
    return;
  }
  const char* text = g->texts[handle];
  BlockFieldModifiedKind kind = current_write_kind();
  set_write_kind(BlockFieldModifiedKind::set);
  apply_text("config", text, strlen(text));
  set_write_kind(kind);
  vn::hash::set(g->applied, (u64)handle, 1);
}

// --- project root ----------------------------------------------------------------------

void set_project_root(const char* path) {
  if (!g) return;
  free_text(g->root);
  g->root = path ? copy_text(path, strlen(path)) : nullptr;
}

const char* project_root() { return g ? g->root : nullptr; }

}  // namespace vorn::config

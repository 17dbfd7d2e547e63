// Contexts, in this order: the per-world records, list and address helpers, instancing
// (make_context) with its default sources and override data, the pre hooks of a context's
// created instances, teardown and the resolve steps, then addresses, the world context and
// the context queries.

#include "core/runtime/world/vorn.world.context.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.context.internal.h"
#include "core/runtime/world/vorn.world.duplicate.h"
#include "core/runtime/world/vorn.world.scene.data.h"

namespace vorn::world {

namespace {

ContextHooks g_context_hooks;
// Asset ids of the loads being instanced, outermost first: a nested prototype already on it
// would nest itself forever.
std::vector<ID32> g_instancing;

// A chain of enclosing contexts longer than this is a loop.
constexpr u32 kMaxChain = 4096;

const char* ctx_text(ID32 id) { return strings::initialized() ? strings::get(id) : "<unknown>"; }

vn::Allocator* ctx_scratch() {
  return vn::scratch_allocator() ? (vn::Allocator*)vn::scratch_allocator() : vn::default_allocator();
}

void list_add(vn::Array<Entity>& list, vn::Hash<u32>& index, Entity e) {
  if (vn::hash::has(index, e)) return;
  vn::hash::set(index, e, (u32)list.count);
  vn::array::push(list, e);
}

// The last entry takes the freed position.
void list_remove(vn::Array<Entity>& list, vn::Hash<u32>& index, Entity e) {
  u32 at = vn::hash::get(index, e, ~0u);
  if (at == ~0u) return;
  vn::hash::remove(index, e);
  Entity last = list.items[list.count - 1];
  list.count -= 1;
  if (last != e) {
    list.items[at] = last;
    vn::hash::set(index, last, at);
  }
}

// Stores a record under the key of its path; a key already held is taken over, reusing the
// stored path when it has the same depth.
u64 add_record(EntityContext& c, Entity e, const UUID* path, i32 depth) {
  u64 key = address_key(path[0], path + 1, (u64)(depth - 1));
  AddressedEntity* old = vn::hash::get_ptr(c.by_ref, key);
  u32 at;
  if (old && old->depth == depth) {
    at = old->at;
    memcpy(c.paths.items + at, path, sizeof(UUID) * (u64)depth);
  } else {
    at = (u32)c.paths.count;
    vn::array::append(c.paths, path, (u64)depth);
  }
  if (old && old->entity != e && vn::hash::get(c.ref_of, old->entity, (u64)0) == key) vn::hash::remove(c.ref_of, old->entity);
  vn::hash::set(c.by_ref, key, AddressedEntity{e, depth, at});
  vn::hash::set(c.ref_of, e, key);
  return key;
}

void remove_record(EntityContext& c, Entity e) {
  u64 key;
  if (!vn::hash::size(c.ref_of)) return;
  const u64* k = vn::hash::get_ptr(c.ref_of, e);
  if (!k) return;
  key = *k;
  vn::hash::remove(c.ref_of, e);
  const AddressedEntity* r = vn::hash::get_ptr(c.by_ref, key);
  if (r && r->entity == e) vn::hash::remove(c.by_ref, key);
}

// Registers every record of `from` in `into` with `into`'s instance UUID in front.
void reregister(EntityContext& into, const EntityContext& from) {
  UUID path[kMaxAddressPath];
  for (const auto& entry : from.by_ref) {
    const AddressedEntity& r = entry.value;
    if (r.depth + 1 > kMaxAddressPath) {
      spdlog::error("world / load / make / address of `{}` would be longer than {} elements, not recorded\n", r.entity, kMaxAddressPath);
      continue;
    }
    path[0] = into.instance_uuid;
    memcpy(path + 1, record_path(from, r), sizeof(UUID) * (u64)r.depth);
    add_record(into, r.entity, path, r.depth + 1);
  }
}

EntityContext* new_context(WorldData& wd) { return VN_NEW_TAG(wd._allocator, "context", EntityContext, wd._allocator); }

EntityContext* context_at(WorldContexts& wc, Entity root) { return vn::hash::get(wc.contexts, root, (EntityContext*)nullptr); }

Entity context_root_of(const WorldContexts& wc, Entity e) { return vn::hash::get(wc.context_roots, e, (Entity)0); }

void set_context_root(WorldContexts& wc, Entity e, Entity root) {
  if (root)
    vn::hash::set(wc.context_roots, e, root);
  else
    vn::hash::remove(wc.context_roots, e);
}

}  // namespace

void automatic_link(WorldData& wd, Entity e, Entity root, const UUID& target, bool instance_root) {
  const ContextHooks& h = g_context_hooks;
  if (e == root || !h.has_transform || !h.queue_address_link || !h.has_transform(e)) return;
  if (h.has_address_link && h.has_address_link(e)) return;
  vn::Array<UUID> path(ctx_scratch());
  vn::array::push(path, target);
  blocks::Address address = blocks::make_address(path);
  if (!address.id) return;
  h.queue_address_link(e, address);
  spdlog::debug("world / transform / link / automatic link between {}`{}` (`{}` entity `{}`) and target `{}` in world `{}`\n",
                instance_root ? "prototype instance " : "", entity::name_string(e), ctx_text(entity::get_name(e)), e,
                core::uuid_cstr(target), wd._handle);
}

namespace {

// The created pairs grouped by type: the types in order of first occurrence, and per type
// its entities newest pair first.
struct PairGroups {
  std::vector<ID32> types;
  std::vector<std::vector<Entity>> entities;
};

void group_pairs(const vn::Array<Entity>& entities, const vn::Array<ID32>& modifiers, PairGroups& out) {
  vn::Hash<u32> slot(ctx_scratch());
  for (u64 i = 0; i < modifiers.count; ++i) {
    u32 s = vn::hash::get(slot, modifiers.items[i], ~0u);
    if (s == ~0u) {
      s = (u32)out.types.size();
      vn::hash::set(slot, modifiers.items[i], s);
      out.types.push_back(modifiers.items[i]);
      out.entities.emplace_back();
    }
    out.entities[s].push_back(entities.items[i]);
  }
  for (auto& list : out.entities) std::reverse(list.begin(), list.end());
}

u64 default_source(blocks::BlockStruct block, blocks::BlockInstance row) { return (u64)(u32)block | ((u64)row << 32); }

// Gives instances of nested entities (and of nested roots) their rows in the load's
// default-source blocks, making the blocks on the load's first instancing.
void apply_default_sources(WorldData& wd, EntityLoad& load, EntityContext& c) {
  PairGroups groups;
  group_pairs(c.created_entities, c.created_modifiers, groups);
  WorldContexts& wc = *wd._contexts;
  auto gets_default = [&](Entity e) { return !vn::hash::has(c.direct_set, e) || vn::hash::has(wc.contexts, e); };
  if (load.default_types.count) {
    bool match = load.default_types.count == groups.types.size();
    for (u64 j = 0; match && j < groups.types.size(); ++j) match = load.default_types.items[j] == groups.types[j];
    if (!match) {
      spdlog::error("world / load / make / context `{}` created other modifier types than its first instancing (default_id == modifier_id), no default sources\n",
                    ctx_text(c.id));
      return;
    }
    for (u64 j = 0; j < groups.types.size(); ++j) {
      blocks::BlockStruct source = load.default_blocks.items[j];
      blocks::BlockStruct data = modifier::get_blocks(wd._handle, groups.types[j]).data;
      const std::vector<Entity>& list = groups.entities[j];
      if (!blocks::valid_block(source) || (u64)blocks::instance_count(source) != list.size()) {
        spdlog::error("world / load / make / default block of `{}` holds other rows than this instancing, no default sources\n",
                      ctx_text(groups.types[j]));
        continue;
      }
      for (u64 k = 0; k < list.size(); ++k) {
        if (!gets_default(list[k])) continue;
        blocks::BlockInstance instance = blocks::get_instance(data, list[k]);
        blocks::BlockInstance row = blocks::get_instance_at(source, (i32)k);
        if (instance && row) blocks::set_default_source(data, instance, default_source(source, row));
      }
    }
    return;
  }
  for (u64 j = 0; j < groups.types.size(); ++j) {
    blocks::BlockStruct data = modifier::get_blocks(wd._handle, groups.types[j]).data;
    blocks::BlockStruct source = blocks::valid_block(data) ? blocks::type_create(blocks::get_type(data).key()) : blocks::BlockStruct(0);
    if (!source) continue;
    vn::array::push(load.default_blocks, source);
    vn::array::push(load.default_types, groups.types[j]);
    for (Entity e : groups.entities[j]) {
      blocks::BlockInstance instance = blocks::get_instance(data, e);
      blocks::BlockInstance row = instance ? blocks::append_instance_to(source, data, instance) : 0;
      if (row && gets_default(e)) blocks::set_default_source(data, instance, default_source(source, row));
    }
  }
}

void gather_pre_hooks(ID32 modifier, vn::Array<ModifierHook*>& out) {
  Universe* u = universe();
  if (!u) return;
  const MultiMap<ModifierHook*>& table = u->_hooks[kHookPre];
  for (u32 n = table.first(modifier); n != MultiMap<ModifierHook*>::kEnd; n = table.next(n)) vn::array::push(out, table.value(n));
}

struct InstancingScope {
  explicit InstancingScope(ID32 id) { g_instancing.push_back(id); }
  ~InstancingScope() { g_instancing.pop_back(); }
  InstancingScope(const InstancingScope&) = delete;
  InstancingScope& operator=(const InstancingScope&) = delete;
};

}  // namespace

// --- records ----------------------------------------------------------------------------

namespace entity {
const char* context_type_name(EntityContextType type) {
  switch (type) {
    case EntityContextType::scene:
      return "scene";
    case EntityContextType::prototype:
      return "prototype";
    default:
      return "none";
  }
}
}  // namespace entity

void set_context_hooks(ContextHooks hooks) { g_context_hooks = std::move(hooks); }
const ContextHooks& context_hooks() { return g_context_hooks; }

WorldContexts& contexts_of(WorldData& wd) {
  if (!wd._contexts) {
    wd._contexts = VN_NEW_TAG(wd._allocator, "create", WorldContexts, wd._allocator);
    wd._contexts->root.instance_uuid = wd._uuid;
  }
  return *wd._contexts;
}

EntityContext* find_context(WorldData& wd, Entity root) { return wd._contexts ? context_at(*wd._contexts, root) : nullptr; }

EntityContext* world_context(WorldData& wd) { return &contexts_of(wd).root; }

ID32 folder_join(ID32 a, ID32 b) {
  const char* at = a && strings::initialized() ? strings::find(a) : nullptr;
  if (!at) return b;
  const char* bt = b && strings::initialized() ? strings::find(b) : nullptr;
  if (!bt) return strings::add(at);
  std::string joined = std::string(at) + "/" + bt;
  return strings::add(joined.c_str(), (u32)joined.size());
}

// --- instancing -------------------------------------------------------------------------

bool join_context(WorldData& wd, EntityContext& into, Entity q) {
  WorldContexts& wc = contexts_of(wd);
  set_context_root(wc, q, into.root);
  list_add(into.direct, into.direct_set, q);
  EntityContext* k = context_at(wc, q);
  if (!k) {
    spdlog::error("world / load / make / nested instance `{}` has no context (proto_context)\n", q);
    return false;
  }
  k->parent = into.root;
  automatic_link(wd, q, into.root, into.data_uuid, true);
  for (Entity e : k->all) list_add(into.all, into.all_index, e);
  vn::array::append(into.created_entities, k->created_entities);
  vn::array::append(into.created_modifiers, k->created_modifiers);
  reregister(into, *k);
  return true;
}

void join_detached(WorldData& wd, EntityContext& into, Entity r, const vn::Array<Entity>& others) {
  WorldContexts& wc = contexts_of(wd);
  set_context_root(wc, r, into.root);
  list_add(into.direct, into.direct_set, r);
  list_add(into.all, into.all_index, r);
  automatic_link(wd, r, into.root, into.data_uuid, true);
  UUID path[2] = {into.instance_uuid, entity::get_uuid(r)};
  add_record(into, r, path, 2);
  // The other entities are no addressable members, but they go when the context goes.
  for (Entity e : others) {
    if (e == r) continue;
    set_context_root(wc, e, into.root);
    list_add(into.all, into.all_index, e);
  }
}

Entity make_context(WorldData& wd, EntityLoad& load, EntityContextType type, ID32 id, ID32 folder, ID32 name,
                    const UUID& instance, const UUID& data, int depth, vn::Array<Entity>* made) {
  u64 n = load.names.count;
  if (n == 0 || load.visible.count != n || load.folders.count != n || load.uuids.count != n ||
      load.modifier_blocks.count != load.modifier_types.count || load.data.count != load.data_types.count ||
      load.data_sizes.count != load.data.count) {
    spdlog::error("world / load / make / context `{}` has no entities or uneven entity lists, nothing made\n", ctx_text(id));
    return 0;
  }
  InstancingScope scope(id);
  vn::Allocator* a = ctx_scratch();
  vn::Array<Entity> created(a);
  vn::array::set_capacity(created, n);
  for (u64 i = 0; i < n; ++i) {
    Entity e = create_entity(wd, load.names.items[i], core::uuid_random());
    if (!e) {
      spdlog::error("world / load / make / context `{}`: no entity left for entity {}, nothing made\n", ctx_text(id), i + 1);
      for (Entity made : created) destroy_entity(wd, made);
      return 0;
    }
    vn::array::push(created, e);
  }
  Entity root = created.items[0];
  entity::set_name(root, name);
  if (made) vn::array::append(*made, created);
  spdlog::debug("world / load / make / {:{}}context `{}` as `{}` with `{}` entities\n", "", depth * 2, ctx_text(id), ctx_text(name), n);

  vn::Array<Entity> pair_entities(wd._allocator);
  vn::Array<ID32> pair_modifiers(wd._allocator);
  for (u64 k = 0; k < load.modifier_types.count; ++k) {
    ID32 v = load.modifier_types.items[k];
    blocks::BlockStruct source = load.modifier_blocks.items[k];
    ModifierBlocks record = modifier::get_blocks(wd._handle, v);
    if (!blocks::valid_block(record.data) || !blocks::valid_block(source)) {
      spdlog::error("world / load / make / modifier `{}` of `{}` has no data block, its rows are skipped\n", ctx_text(v), ctx_text(id));
      continue;
    }
    i32 before = blocks::instance_count(record.data);
    i32 rows = blocks::instance_count(source);
    spdlog::debug("world / load / make / {:{}}  - found modifier `{}` with `{}` elements\n", "", depth * 2, ctx_text(v), rows);
    blocks::append(record.data, source, depth > 0);
    i32 added = blocks::instance_count(record.data) - before;
    if (added != rows) {
      spdlog::error("world / load / make / modifier `{}` of `{}`: {} of {} rows were appended\n", ctx_text(v), ctx_text(id), added, rows);
    }
    for (i32 j = 0; j < added; ++j) {
      blocks::BlockInstance inst = blocks::get_instance_at(record.data, before + j);
      u32 h = blocks::get_handle(record.data, inst);
      if (h < 1 || h > n) {
        // Never attach a row to an entity the load did not make.
        spdlog::error("world / load / make / modifier `{}` of `{}`: row of entity {} out of range, removed\n", ctx_text(v), ctx_text(id), h);
        blocks::remove(record.data, inst);
        --j;
        --added;
        continue;
      }
      Entity carrier = created.items[h - 1];
      vn::array::push(pair_entities, carrier);
      vn::array::push(pair_modifiers, v);
      push_modifier_event(wd, carrier, ModifierEventType::attach, v, inst, blocks::next_change_id(), core::random_id32());
      blocks::set_handle(record.data, inst, carrier);
    }
  }
  if (type == EntityContextType::none) return root;

  WorldContexts& wc = contexts_of(wd);
  EntityContext* c = new_context(wd);
  c->root = root;
  c->id = id;
  c->type = type;
  c->instance_uuid = instance;
  c->data_uuid = data;
  c->created_entities = std::move(pair_entities);
  c->created_modifiers = std::move(pair_modifiers);
  vn::hash::set(wc.contexts, root, c);
  wc.scenes.insert(id, root);
  if (type == EntityContextType::scene) vn::array::push(wc.scene_roots, root);
  vn::array::set_capacity(c->all, n);
  for (Entity e : created) list_add(c->all, c->all_index, e);
  for (u64 i = 1; i < n; ++i) list_add(c->direct, c->direct_set, created.items[i]);

  UUID path[kMaxAddressPath];
  path[0] = instance;
  for (u64 i = 0; i < n; ++i) {
    Entity e = created.items[i];
    path[1] = load.uuids.items[i];
    add_record(*c, e, path, 2);
    if (e != root) set_context_root(wc, e, root);
    entity::set_folder(e, folder_join(folder, load.folders.items[i]));
    if (g_context_hooks.set_visible) g_context_hooks.set_visible(wd._handle, e, load.visible.items[i] != 0);
    automatic_link(wd, e, root, data, false);
  }

  for (const EntityLoadPrototype& p : load.prototypes) {
    UUID file_uuid{};
    EntityLoad* nested = prototype_load_of(p.asset, &file_uuid);
    if (!nested) {
      spdlog::warn("vorn / world / scene / while loading {} `{}`, a prototype named `{}` of type `{}` was not found by it's asset id, ignored!\n",
                   entity::context_type_name(type), ctx_text(id), ctx_text(p.name), ctx_text(p.asset));
      continue;
    }
    if (std::find(g_instancing.begin(), g_instancing.end(), p.asset) != g_instancing.end()) {
      spdlog::error("vorn / world / scene / while loading {} `{}`, prototype `{}` nests itself through a cycle, ignored!\n",
                    entity::context_type_name(type), ctx_text(id), ctx_text(p.asset));
      continue;
    }
    if (depth + 1 > kMaxNesting) {
      spdlog::error("vorn / world / scene / while loading {} `{}`, prototype `{}` is nested deeper than {} levels, ignored!\n",
                    entity::context_type_name(type), ctx_text(id), ctx_text(p.asset), kMaxNesting);
      continue;
    }
    ID32 joined = folder_join(folder, p.folder);
    Entity q = make_context(wd, *nested, EntityContextType::prototype, p.asset, joined, p.name, p.instance, file_uuid, depth + 1);
    if (!q) continue;
    entity::set_folder(q, joined);
    join_context(wd, *c, q);
  }

  // Overrides: every path must lead to a live entity, or no override data is applied.
  vn::Array<Entity> overridden(a);
  bool resolved = true;
  for (const EntityLoadOverride& v : load.overrides) {
    if (v.count < 0 || v.count > kMaxOverridePath) {
      spdlog::error("world / load / make / {:{}}    - invalid/missing override entity, address of {} elements from `{}`\n", "", depth * 2,
                    v.count, ctx_text(v.label));
      resolved = false;
      continue;
    }
    const AddressedEntity* r = vn::hash::get_ptr(c->by_ref, address_key(instance, v.path, (u64)v.count));
    if (r && entity::valid_handle(r->entity)) {
      vn::array::push(overridden, r->entity);
    } else {
      spdlog::error("world / load / make / {:{}}    - invalid/missing override entity, invalid address from `{}`\n", "", depth * 2,
                    ctx_text(v.label));
      resolved = false;
    }
  }

  apply_default_sources(wd, load, *c);

  if (resolved) {
    for (u64 k = 0; k < load.data_types.count; ++k) {
      ModifierBlocks record = modifier::get_blocks(wd._handle, load.data_types.items[k]);
      if (!blocks::valid_block(record.data)) continue;
      blocks::parse_onto(record.data, load.data.items[k], load.data_sizes.items[k],
                         [&overridden](blocks::BlockStruct into, u32 q) -> blocks::BlockInstance {
                           if (q < 1 || q > overridden.count) return 0;
                           return blocks::get_instance(into, overridden.items[q - 1]);
                         });
    }
  }
  spdlog::debug("world / load / make / {:{}} - context `{}` `{}` with `{}` addressable entities\n", "", depth * 2, ctx_text(id),
                root, vn::hash::size(c->by_ref));
  return root;
}

void emit_created(WorldData& wd, Entity root) {
  EntityContext* c = find_context(wd, root);
  if (!c) return;
  PairGroups groups;
  group_pairs(c->created_entities, c->created_modifiers, groups);
  vn::Array<ID32> types(ctx_scratch());
  for (ID32 t : groups.types) vn::array::push(types, t);
  sort_modifier_types(wd, types);
  vn::Array<ModifierHook*> hooks(ctx_scratch());
  std::vector<ModifierInstViewItem> rows;
  World world = wd._handle;
  for (ID32 v : types) {
    vn::array::clear(hooks);
    gather_pre_hooks(v, hooks);
    if (!hooks.count) continue;
    u64 slot = (u64)(std::find(groups.types.begin(), groups.types.end(), v) - groups.types.begin());
    blocks::BlockStruct data = modifier::get_blocks(world, v).data;
    rows.clear();
    for (Entity e : groups.entities[slot])
      rows.push_back(ModifierInstViewItem{e, 0, 0, ModifierEventType::none, 0, blocks::get_instance(data, e), 0, 0, 0, 0, 0});
    EventSets sets = EventSets::make();
    sets.append_rows(rows.data(), (u32)rows.size());
    for (ModifierHook* h : hooks)
      if (h->hook) h->hook(world, data, sets);
    sets.destroy();
    if (!get_data_live(world)) return;
  }
}

// --- teardown and resolve ---------------------------------------------------------------

void forget_context_entity(WorldData& wd, Entity e, vn::Array<Entity>* out) {
  WorldContexts& wc = *wd._contexts;
  if (vn::hash::has(wc.stages, e)) stage::unload(wd, e);
  EntityContext* c = context_at(wc, e);
  if (c && c->type != EntityContextType::none) {
    c->tearing_down = true;
    vn::Array<Entity> members(wd._allocator);
    vn::array::append(members, c->all);
    for (Entity m : members)
      if (m != e) destroy_entity(wd, m, out);
    if (c->type == EntityContextType::scene) {
      i64 at = vn::array::index_of(wc.scene_roots, e);
      if (at >= 0) vn::array::remove_swap(wc.scene_roots, (u64)at);
    }
    wc.scenes.remove(c->id, e);
    vn::hash::remove(wc.contexts, e);
    scene::release_data(wd._allocator, *c);
    VN_DELETE(wd._allocator, c);
  }
  Entity r = context_root_of(wc, e);
  for (u32 guard = 0; r && guard < kMaxChain; ++guard) {
    EntityContext* k = context_at(wc, r);
    if (k && !k->tearing_down) {
      list_remove(k->direct, k->direct_set, e);
      list_remove(k->all, k->all_index, e);
      remove_record(*k, e);
    }
    r = context_root_of(wc, r);
  }
  vn::hash::remove(wc.context_roots, e);
  // The world context keeps its records (later loads of the file take their keys over); only
  // the entity's own entry goes.
  if (vn::hash::size(wc.root.ref_of)) vn::hash::remove(wc.root.ref_of, e);
}

void expand_destroyed(WorldData& wd, const vn::Array<Entity>& direct, const vn::Array<u64>& direct_changes,
                      vn::Array<Entity>& destroyed, vn::Array<u64>& destroyed_changes, vn::Array<Entity>& unloaded,
                      vn::Array<u64>& unloaded_changes) {
  if (!wd._contexts) {
    vn::array::append(destroyed, direct);
    vn::array::append(destroyed_changes, direct_changes);
    return;
  }
  WorldContexts& wc = *wd._contexts;
  vn::Hash<u8> seen(ctx_scratch());
  auto add = [&](Entity e, u64 change) {
    if (vn::hash::has(seen, e)) return;
    vn::hash::set(seen, e, (u8)1);
    vn::array::push(destroyed, e);
    vn::array::push(destroyed_changes, change);
    EntityContext* c = context_at(wc, e);
    if (c && c->type == EntityContextType::scene) {
      vn::array::push(unloaded, e);
      vn::array::push(unloaded_changes, change);
    }
  };
  for (u64 i = 0; i < direct.count; ++i) {
    Entity e = direct.items[i];
    EntityContext* c = context_at(wc, e);
    if (c && c->type != EntityContextType::none) {
      for (Entity m : c->all) add(m, direct_changes.items[i]);
      add(e, direct_changes.items[i]);
    } else {
      add(e, direct_changes.items[i]);
    }
  }
}

void submit_load_events(WorldData& wd, vn::Array<EntityEventInfo>& events, const vn::Array<Entity>& unloaded,
                        const vn::Array<u64>& unloaded_changes) {
  World world = wd._handle;
  if (wd._contexts && wd._contexts->loaded.count) {
    ProfileZone zone("world.resolve.events_gather.loaded");
    WorldContexts& wc = *wd._contexts;
    vn::array::push(events, make_entity_event(kEntityLoad, wc.loaded, wc.loaded_changes));
    publish_entity_events(kEntityLoad, wc.loaded, wc.loaded_changes);
    vn::array::clear(wc.loaded);
    vn::array::clear(wc.loaded_changes);
    submit_events(wd, events);
  }
  if (unloaded.count && get_data_live(world)) {
    ProfileZone zone("world.resolve.events_gather.unloaded");
    vn::array::push(events, make_entity_event(kEntityUnload, unloaded, unloaded_changes));
    publish_entity_events(kEntityUnload, unloaded, unloaded_changes);
    submit_events(wd, events);
  }
}

void release_contexts(WorldData& wd) {
  WorldContexts* wc = wd._contexts;
  if (!wc) return;
  for (auto& entry : wc->contexts) {
    scene::release_data(wd._allocator, *entry.value);
    VN_DELETE(wd._allocator, entry.value);
  }
  scene::release_data(wd._allocator, wc->root);
  for (auto& entry : wc->stages) VN_DELETE(wd._allocator, entry.value);
  VN_DELETE(wd._allocator, wc);
  wd._contexts = nullptr;
}

// --- addresses and the world context ----------------------------------------------------

Entity resolve_in_context(const EntityContext& c, const vn::Array<UUID>& address) {
  const AddressedEntity* r = vn::hash::get_ptr(const_cast<vn::Hash<AddressedEntity>&>(c.by_ref),
                                               address_key(c.instance_uuid, address.items, address.count));
  spdlog::debug("world / entity / addressed / resolve in `{}` `{}` instance `{}` data `{}`\n", ctx_text(c.id), c.root,
                core::uuid_cstr(c.instance_uuid), address.count);
  return r && entity::valid_handle(r->entity) ? r->entity : 0;
}

void add_to_world_context(WorldData& wd, Entity root) {
  EntityContext* c = find_context(wd, root);
  if (!c) return;
  EntityContext& w = contexts_of(wd).root;
  w.instance_uuid = wd._uuid;
  w.type = EntityContextType::none;
  spdlog::debug("adding to world context `{}` `{}`\n", ctx_text(c->id), root);
  UUID path[kMaxAddressPath];
  for (const auto& entry : c->by_ref) {
    const AddressedEntity& r = entry.value;
    if (r.depth + 1 > kMaxAddressPath) continue;
    path[0] = wd._uuid;
    i32 depth = 1;
    if (r.depth > 0) {
      path[depth++] = c->data_uuid;
      const UUID* p = record_path(*c, r);
      for (i32 i = 1; i < r.depth; ++i) path[depth++] = p[i];
    }
    add_record(w, r.entity, path, depth);
  }
}

void get_scene_roots(World world, vn::Array<Entity>& out) {
  WorldData* wd = get_data(world);
  if (wd && wd->_contexts) vn::array::append(out, wd->_contexts->scene_roots);
}

namespace entity {

namespace {

WorldContexts* contexts_of_entity(Entity e, WorldData** out = nullptr) {
  WorldData* wd = entity_world_data(e);
  if (out) *out = wd;
  return wd ? wd->_contexts : nullptr;
}

EntityContext* context_of_root(Entity root) {
  WorldContexts* wc = contexts_of_entity(root);
  return wc ? context_at(*wc, root) : nullptr;
}

}  // namespace

Entity get_addressed_in(Entity root, const vn::Array<UUID>& address) {
  EntityContext* c = context_of_root(root);
  if (!c) {
    spdlog::debug("world / entity / addressed / can't find context for given root?\n");
    return 0;
  }
  return resolve_in_context(*c, address);
}

Entity resolve_link(u32 address, Entity linked, Entity relative_to) {
  if (linked && valid(linked)) return linked;
  if (!blocks::address_valid(address)) return 0;
  vn::Array<UUID> path(vn::default_allocator());
  blocks::address_get_path(address, path);
  return path.count ? get_addressed(relative_to, path) : 0;
}

Entity resolve_link(const blocks::BlockLink& link, Entity relative_to) {
  u64 live = 0;
  memcpy(&live, &link.rest[1], sizeof live);
  return resolve_link(link.address, (Entity)(u32)live, relative_to);
}

Entity get_addressed(Entity relative_to, const vn::Array<UUID>& address) {
  WorldData* wd = nullptr;
  WorldContexts* wc = contexts_of_entity(relative_to, &wd);
  Entity found = 0;
  if (wc) {
    Entity c = relative_to;
    for (u32 guard = 0; c && guard < kMaxChain; ++guard) {
      EntityContext* k = context_at(*wc, c);
      if (k && (found = resolve_in_context(*k, address))) return found;
      Entity up = context_root_of(*wc, c);
      if (k && !up) break;
      if (!up)
        spdlog::debug("world / entity / get addressed / finding `{}` (`{}` entity `{}`) failed because there's no context to the address?\n",
                      name_string(relative_to), ctx_text(get_name(relative_to)), relative_to);
      c = up;
    }
    found = resolve_in_context(wc->root, address);
    spdlog::debug("vorn / entity / resolve / checking world context as well... relative to `{}` found `{}`\n", relative_to, found);
    if (found) return found;
  }
  if (wd && address.count == 1) {
    Entity e = get(address.items[0]);
    if (e && get_world(e) == wd->_handle) return e;
  }
  return 0;
}

Entity get_addressed_context(Entity relative_to, const vn::Array<UUID>& address) {
  WorldContexts* wc = contexts_of_entity(relative_to);
  if (wc) {
    Entity c = context_root_of(*wc, relative_to);
    for (u32 guard = 0; c && guard < kMaxChain; ++guard) {
      if (EntityContext* k = context_at(*wc, c))
        if (Entity found = resolve_in_context(*k, address)) return found;
      c = context_root_of(*wc, c);
    }
  }
  spdlog::debug("world / entity / get addressed / finding `{}` failed because there's no context to the address?\n", relative_to);
  return 0;
}

void init_into_context(Entity e, Entity root) { init_into_context(e, root, get_uuid(e)); }

void init_into_context(Entity e, Entity root, const UUID& uuid) {
  WorldData* wd = nullptr;
  WorldContexts* wc = contexts_of_entity(root, &wd);
  EntityContext* target = wc ? context_at(*wc, root) : nullptr;
  if (!target || !valid(e) || get_world(e) != wd->_handle || e == root) {
    spdlog::warn("world / entity / init into context / `{}` into `{}`: not a context root of the entity's world, ignored\n", e, root);
    return;
  }
  // An entity may not move into a context it encloses.
  for (Entity r = root; r; r = context_root_of(*wc, r))
    if (r == e) {
      spdlog::warn("world / entity / init into context / `{}` encloses `{}`, ignored\n", e, root);
      return;
    }
  EntityContext* own = context_at(*wc, e);
  // Leave the enclosing contexts, with the entity's own members when it is a root.
  for (Entity r = context_root_of(*wc, e), guard = 0; r && guard < kMaxChain; r = context_root_of(*wc, r), ++guard) {
    EntityContext* k = context_at(*wc, r);
    if (!k) continue;
    list_remove(k->direct, k->direct_set, e);
    list_remove(k->all, k->all_index, e);
    remove_record(*k, e);
    if (own)
      for (Entity m : own->all) {
        list_remove(k->all, k->all_index, m);
        remove_record(*k, m);
      }
  }
  list_add(target->direct, target->direct_set, e);
  set_context_root(*wc, e, root);
  if (!own) {
    list_add(target->all, target->all_index, e);
    UUID path[2] = {target->instance_uuid, uuid};
    add_record(*target, e, path, 2);
    return;
  }
  own->parent = root;
  for (Entity m : own->all) list_add(target->all, target->all_index, m);
  reregister(*target, *own);
}

Entity get_context(Entity e) {
  WorldContexts* wc = contexts_of_entity(e);
  return wc ? context_root_of(*wc, e) : 0;
}

ID32 get_context_id(Entity root) {
  EntityContext* c = context_of_root(root);
  return c ? c->id : 0;
}

EntityContextType get_context_type(Entity root) {
  EntityContext* c = context_of_root(root);
  return c ? c->type : EntityContextType::none;
}

UUID get_context_instance_uuid(Entity root) {
  EntityContext* c = context_of_root(root);
  return c ? c->instance_uuid : UUID{0, 0};
}

UUID get_context_data_uuid(Entity root) {
  EntityContext* c = context_of_root(root);
  return c ? c->data_uuid : UUID{0, 0};
}

Entity get_context_origin(Entity e) {
  WorldContexts* wc = contexts_of_entity(e);
  if (!wc) return 0;
  Entity r = context_root_of(*wc, e);
  if (!r) return context_at(*wc, e) ? e : 0;
  for (u32 guard = 0; guard < kMaxChain; ++guard) {
    Entity up = context_root_of(*wc, r);
    if (!up) return r;
    r = up;
  }
  return 0;
}

bool get_context_is_direct(Entity root, Entity e) {
  EntityContext* c = context_of_root(root);
  return c && vn::hash::has(c->direct_set, e);
}

void list_context_all(Entity root, vn::Array<Entity>& out) {
  if (EntityContext* c = context_of_root(root))
    for (Entity e : c->all)
      if (valid_handle(e)) vn::array::push(out, e);
}

void list_context_direct(Entity root, vn::Array<Entity>& out) {
  if (EntityContext* c = context_of_root(root))
    for (Entity e : c->direct)
      if (valid_handle(e)) vn::array::push(out, e);
}

u32 list_context_modifiers_created(Entity root) {
  WorldData* wd = nullptr;
  WorldContexts* wc = contexts_of_entity(root, &wd);
  EntityContext* c = wc ? context_at(*wc, root) : nullptr;
  if (!c) return 0;
  PairGroups groups;
  group_pairs(c->created_entities, c->created_modifiers, groups);
  vn::Array<ID32> types(ctx_scratch());
  for (ID32 t : groups.types) vn::array::push(types, t);
  sort_modifier_types(*wd, types);
  u32 owner = set::create((u8)core::Tag::set);
  u32 type_set = set::create(0);
  u32 entity_set = set::create((u8)core::Tag::entity);
  set::add(owner, type_set);
  set::add(owner, entity_set);
  for (ID32 v : types) {
    u64 slot = (u64)(std::find(groups.types.begin(), groups.types.end(), v) - groups.types.begin());
    for (Entity e : groups.entities[slot]) {
      set::add(type_set, v);
      set::add(entity_set, e);
    }
  }
  return owner;
}

void get_context_address(Entity e, Entity root, vn::Array<UUID>& out) {
  EntityContext* c = context_of_root(root);
  if (!c) return;
  const u64* key = vn::hash::get_ptr(c->ref_of, e);
  const AddressedEntity* r = key ? vn::hash::get_ptr(c->by_ref, *key) : nullptr;
  if (!r || r->entity != e || !valid_handle(e)) return;
  vn::array::append(out, record_path(*c, *r) + 1, (u64)(r->depth - 1));
}

void get_origin_address(Entity e, vn::Array<UUID>& out) {
  Entity origin = get_context_origin(e);
  if (!origin) {
    if (valid_handle(e)) vn::array::push(out, get_uuid(e));
    return;
  }
  get_context_address(e, origin, out);
}

void get_relative_address(Entity a, Entity b, vn::Array<UUID>& out) {
  Entity origin = get_context_origin(a);
  u64 start = out.count;
  get_origin_address(a, out);
  if (origin && origin != get_context_origin(b)) {
    vn::array::push(out, UUID{});
    memmove(out.items + start + 1, out.items + start, sizeof(UUID) * (out.count - start - 1));
    out.items[start] = get_context_data_uuid(origin);
  }
}

Entity get(const UUID& uuid) {
  Universe* u = universe();
  if (!u) return 0;
  Entity e = vn::hash::get(u->_entity_pool.key_entities, pool::key_of(uuid), (Entity)0);
  return pool::live(u->_entity_pool, e) && get_uuid(e) == uuid ? e : 0;
}

Entity get_named_in(Entity root, ID32 name) {
  if (EntityContext* c = context_of_root(root))
    for (Entity e : c->all)
      if (get_name(e) == name) return e;
  return 0;
}

void get_named_all_in(Entity root, ID32 name, vn::Array<Entity>& out) {
  if (EntityContext* c = context_of_root(root))
    for (Entity e : c->all)
      if (get_name(e) == name) vn::array::push(out, e);
}

}  // namespace entity

// --- duplication ------------------------------------------------------------------------

namespace {

// The last UUID of the entity's record in the context; false when it has none.
bool duplicate_last_uuid(const EntityContext& c, Entity e, UUID& out) {
  const u64* key = vn::hash::get_ptr(const_cast<EntityContext&>(c).ref_of, e);
  const AddressedEntity* r = key ? vn::hash::get_ptr(const_cast<EntityContext&>(c).by_ref, *key) : nullptr;
  if (!r || r->entity != e || r->depth < 1) return false;
  out = record_path(c, *r)[r->depth - 1];
  return true;
}

// Points every link of the copy's rows that resolved (relative to its source) into the source
// instance at the corresponding copy; other resolved links get a fresh origin address.
}  // namespace

void repoint_duplicate_links(Entity source, Entity copy, const std::function<Entity(Entity)>& copy_of) {
  vn::Array<ID32> types(ctx_scratch());
  modifier_get_attached(copy, types);
  vn::Array<UUID> path(ctx_scratch());
  for (ID32 t : types) {
    ModifierView v = modifier::get_view(t, copy);
    if (!v.valid) continue;
    for (i32 f = 0, fields = blocks::field_count(v.data); f < fields; ++f) {
      if (blocks::field_removed(v.data, f) || blocks::field_type(v.data, f) != blocks::BlockFieldType::link) continue;
      bool array = blocks::field_is_array(v.data, f);
      i32 elements = array ? blocks::field_array_count(v.data, v.instance, f) : 1;
      for (i32 el = 0; el < elements; ++el) {
        blocks::BlockFieldValue value = array ? blocks::field_value_at(v.data, v.instance, f, el) : blocks::field_value(v.data, v.instance, f);
        if (value.type != blocks::BlockFieldType::link || !value.as.link.address) continue;
        vn::array::clear(path);
        blocks::address_get_path(value.as.link.address, path);
        Entity target = entity::get_addressed(source, path);
        if (!target || !entity::valid(target)) continue;
        Entity mapped = copy_of(target);
        if (mapped) target = mapped;
        // The origin address, else the link's own path, else the target's UUID: the first that
        // names the target from the copy. A link left alone when none does.
        vn::Array<UUID> candidate(ctx_scratch());
        bool found = false;
        for (int attempt = 0; attempt < 3 && !found; ++attempt) {
          vn::array::clear(candidate);
          if (attempt == 0) entity::get_origin_address(target, candidate);
          if (attempt == 1) {
            if (mapped) continue;
            vn::array::append(candidate, path);
          }
          if (attempt == 2) vn::array::push(candidate, entity::get_uuid(target));
          found = candidate.count && entity::get_addressed(copy, candidate) == target;
        }
        if (!found) continue;
        value.as.link.address = blocks::make_address(candidate);
        blocks::field_set_value(v.data, v.instance, f, array ? el : -1, value);
      }
    }
  }
}

namespace {

void duplicate_add_pairs(EntityContext& into, const EntityContext& from) {
  vn::array::append(into.created_entities, from.created_entities);
  vn::array::append(into.created_modifiers, from.created_modifiers);
}

}  // namespace

bool instance_duplicate(Entity a, Entity n, i32 depth) {
  WorldContexts* swc = entity::contexts_of_entity(a);
  EntityContext* o = swc ? context_at(*swc, a) : nullptr;
  WorldData* wd = get_data_live(entity::get_world(n));
  if (!o || !wd) return false;
  UUID root_uuid{};
  if (!duplicate_last_uuid(*o, a, root_uuid)) {
    spdlog::error("world / entity / duplicate / `{}` has no address record in its own context, not duplicated\n", a);
    return false;
  }
  // O's lists change while members are copied (a copy joins O before it moves on): work from
  // a copy of the direct list.
  vn::Array<Entity> sources(ctx_scratch());
  vn::array::append(sources, o->direct);
  vn::Array<UUID> uuids(ctx_scratch());
  for (Entity d : sources) {
    UUID u{};
    if (!duplicate_last_uuid(*o, d, u)) {
      spdlog::error("world / entity / duplicate / member `{}` of `{}` has no address record, not duplicated\n", d, a);
      return false;
    }
    vn::array::push(uuids, u);
  }
  WorldContexts& wc = contexts_of(*wd);
  EntityContext* k = new_context(*wd);
  k->root = n;
  k->parent = 0;
  k->id = o->id;
  k->type = o->type;
  k->data_uuid = o->data_uuid;
  k->instance_uuid = core::uuid_random();
  vn::hash::set(wc.contexts, n, k);
  wc.scenes.insert(k->id, n);
  list_add(k->all, k->all_index, n);
  UUID root_path[2] = {k->instance_uuid, root_uuid};
  add_record(*k, n, root_path, 2);

  vn::Array<Entity> copies(ctx_scratch());
  vn::Array<ID32> types(ctx_scratch());
  for (u64 i = 0; i < sources.count; ++i) {
    Entity copy = entity::duplicate(sources.items[i], wd->_handle, depth + 1);
    if (!copy) continue;
    entity::init_into_context(copy, n, uuids.items[i]);
    vn::array::push(copies, copy);
    vn::array::clear(types);
    modifier_get_attached(copy, types);
    for (ID32 t : types) {
      vn::array::push(k->created_entities, copy);
      vn::array::push(k->created_modifiers, t);
    }
    if (EntityContext* nested = context_at(wc, copy); nested && nested->type == EntityContextType::prototype) duplicate_add_pairs(*k, *nested);
  }
  if (k->all.count != o->all.count || copies.count != sources.count) {
    spdlog::error("world / entity / duplicate / dupe made wrong amount of children.\n");
    return false;
  }
  if (depth > 0) return true;
  auto copy_in_instance = [o, k](Entity t) -> Entity {
    const u32* at = vn::hash::get_ptr(o->all_index, t);
    return at && *at < k->all.count ? k->all.items[*at] : 0;
  };
  for (u64 i = 0; i < sources.count; ++i) repoint_duplicate_links(sources.items[i], copies.items[i], copy_in_instance);
  // The copy joined the context holding the source as a plain member: it now brings its own.
  Entity p = context_root_of(wc, n);
  if (EntityContext* pc = p ? context_at(wc, p) : nullptr) {
    entity::init_into_context(n, p);
    duplicate_add_pairs(*pc, *k);
  }
  return true;
}

}  // namespace vorn::world

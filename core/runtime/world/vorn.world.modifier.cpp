// Modifiers in worlds, in this order: hook registration, event batches (EventSets), queueing
// and delivering modifier events (resolve_modifiers, the world's own dispatch), ticks, the
// per-world type records with their block listeners and error flags, the lifecycle of
// instances (create with expected types, has, destroy, reload and recreate), and the views
// hooks read their rows through.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/core/vorn.toggle.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::world {

namespace {

constexpr u8 kSetTag = (u8)core::Tag::set;
constexpr u8 kEntityTag = (u8)core::Tag::entity;

const char* modifier_text(ID32 modifier) {
  const char* text = strings::initialized() ? strings::get(modifier) : nullptr;
  return text ? text : "";
}



// The hooks of one kind for one type, newest registration first.
void gather_hooks(HookKind kind, ID32 modifier, vn::Array<ModifierHook*>& out) {
  Universe* u = universe();
  if (!u) return;
  const MultiMap<ModifierHook*>& table = u->_hooks[kind];
  for (u32 n = table.first(modifier); n != MultiMap<ModifierHook*>::kEnd; n = table.next(n)) vn::array::push(out, table.value(n));
}

void call_hooks(const vn::Array<ModifierHook*>& hooks, World world, blocks::BlockStruct data, const EventSets& sets) {
  for (ModifierHook* h : hooks)
    if (h->hook) h->hook(world, data, sets);
}

void register_hook(HookKind kind, const char* tag, ID32 modifier, ModifierHookFn hook, ModifierTickFn tick) {
  Universe* u = universe();
  if (!u) {
    spdlog::error("vorn / world / modifier / hook for `{}` registered before init, ignored\n", modifier_text(modifier));
    return;
  }
  ModifierHook* h = VN_NEW_TAG(u->_allocator, tag, ModifierHook, ModifierHook{modifier, std::move(hook), std::move(tick)});
  vn::array::push(u->_hook_records, h);
  u->_hooks[kind].insert(modifier, h);
}

ModifierInstViewItem event_row(const ModifierEvent& e) {
  return ModifierInstViewItem{e.entity, (u32)e.change_id, e.change_tag, e.type,  0,
                              e.instance, 0,                e.field_path, e.block_event, e.transient,
                              e.shared};
}

void record_created(ID32 modifier, Entity e) {
  if (Universe* u = universe()) {
    vn::array::push(u->_created_types, modifier);
    vn::array::push(u->_created_entities, e);
  }
}

void call_pre_created() {
  if (const PreCreatedHook& hook = pre_created_hook()) hook();
}

}  // namespace

ID32 intern(const char* text) { return strings::initialized() ? strings::add(text) : core::id32(text); }
ProfileZone::ProfileZone(const char* name) { profiler::push(name); }
ProfileZone::~ProfileZone() { profiler::pop(); }

Universe::~Universe() {
  for (ModifierHook* h : _hook_records) VN_DELETE(_allocator, h);
}

u64 attach_key(Entity e, ID32 modifier) {
  u8 bytes[8];
  for (u32 i = 0; i < 4; ++i) {
    bytes[i] = (u8)(e >> (8 * i));
    bytes[4 + i] = (u8)(modifier >> (8 * i));
  }
  return core::hash_64(bytes, 8);
}

// --- hooks --------------------------------------------------------------------------------

namespace modifier {

void on_pre(ID32 m, ModifierHookFn hook) { register_hook(kHookPre, "on_pre", m, std::move(hook), {}); }
void on_attach(ID32 m, ModifierHookFn hook) { register_hook(kHookAttach, "on_attach", m, std::move(hook), {}); }
void on_detach(ID32 m, ModifierHookFn hook) { register_hook(kHookDetach, "on_detach", m, std::move(hook), {}); }
void on_changed(ID32 m, ModifierHookFn hook) { register_hook(kHookChanged, "on_changed", m, std::move(hook), {}); }
void on_tick(ID32 m, ModifierTickFn hook) { register_hook(kHookTick, "on_tick", m, {}, std::move(hook)); }

}  // namespace modifier

// --- event batches ------------------------------------------------------------------------

EventSets EventSets::make() {
  EventSets s;
  s.owner = set::create(kSetTag);
  for (u32 c = 0; c < kCount; ++c) {
    s.columns[c] = set::create(c == entity ? kEntityTag : 0);
    set::add(s.owner, s.columns[c]);
  }
  return s;
}

EventSets EventSets::view(u32 owner) {
  EventSets s;
  s.owner = owner;
  for (u32 c = 0; c < kCount && c < set::count(owner); ++c) s.columns[c] = set::at(owner, (i32)c);
  return s;
}

void EventSets::destroy() {
  for (u32 c = 0; c < kCount; ++c)
    if (columns[c] && set::valid(columns[c])) set::destroy(columns[c]);
  if (owner && set::valid(owner)) set::destroy(owner);
  *this = EventSets{};
}

void EventSets::clear() {
  for (u32 c = 0; c < kCount; ++c) set::clear(columns[c]);
}

u32 EventSets::count() const { return columns[entity] ? set::count(columns[entity]) : 0; }

namespace {

// One row from the columns' value arrays.
ModifierInstViewItem item_from(const u32* const* c, u32 i) {
  return ModifierInstViewItem{c[EventSets::entity][i],     c[EventSets::change_id][i],
                              c[EventSets::change_tag][i], (ModifierEventType)c[EventSets::type][i],
                              0,                           c[EventSets::instance][i],
                              0,                           c[EventSets::field_path][i],
                              c[EventSets::block_event][i], (u8)(c[EventSets::transient][i] != 0),
                              (u8)(c[EventSets::shared][i] != 0)};
}

}  // namespace

ModifierInstViewItem EventSets::item(i32 i) const {
  const u32* c[kCount];
  for (u32 k = 0; k < kCount; ++k) {
    VORN_ASSERT(i >= 0 && i < (i32)set::count(columns[k]));
    c[k] = set::values(columns[k]);
  }
  return item_from(c, (u32)i);
}

void EventSets::append(const ModifierInstViewItem& r) const {
  set::add(columns[entity], (u32)r.entity);
  set::add(columns[change_id], (u32)r.change_id);
  set::add(columns[change_tag], r.change_tag);
  set::add(columns[type], (u32)r.type);
  set::add(columns[instance], r.instance);
  set::add(columns[field_path], r.field_path);
  set::add(columns[block_event], r.block_event);
  set::add(columns[transient], r.transient ? 1u : 0u);
  set::add(columns[shared], r.shared ? 1u : 0u);
}

void EventSets::append(const ModifierEvent& e) const { append(event_row(e)); }

void EventSets::append_rows(const ModifierInstViewItem* rows, u32 n) const {
  if (!n) return;
  vn::Allocator* a = get_allocator() ? get_allocator() : vn::default_allocator();
  vn::Array<u32> column(a);
  vn::array::resize(column, n);
  auto fill = [&](Column c, auto value) {
    for (u32 i = 0; i < n; ++i) column.items[i] = value(rows[i]);
    set::add_many(columns[c], column);
  };
  fill(entity, [](const ModifierInstViewItem& r) { return (u32)r.entity; });
  fill(change_id, [](const ModifierInstViewItem& r) { return (u32)r.change_id; });
  fill(change_tag, [](const ModifierInstViewItem& r) { return r.change_tag; });
  fill(type, [](const ModifierInstViewItem& r) { return (u32)r.type; });
  fill(instance, [](const ModifierInstViewItem& r) { return r.instance; });
  fill(field_path, [](const ModifierInstViewItem& r) { return r.field_path; });
  fill(block_event, [](const ModifierInstViewItem& r) { return r.block_event; });
  fill(transient, [](const ModifierInstViewItem& r) { return r.transient ? 1u : 0u; });
  fill(shared, [](const ModifierInstViewItem& r) { return r.shared ? 1u : 0u; });
}

// --- queueing and delivery ----------------------------------------------------------------

void append_modifier_event(WorldData& wd, ModifierEvent event) {
  event.order = (u32)wd._modifier_events.count + 1;
  vn::array::push(wd._modifier_events, event);
}

void push_modifier_event(WorldData& wd, Entity e, ModifierEventType type, ID32 modifier, blocks::BlockInstance instance,
                         u64 change_id, ID32 change_tag) {
  World world = wd._handle;
  ModifierEvent event{e, change_id, change_tag, type, modifier, instance, 0, 0, 0, 0, 0};
  frame::tick_queue([world, event]() {
    if (WorldData* w = get_data(world)) append_modifier_event(*w, event);
  });
}

void resolve_modifiers(WorldData& wd, vn::Array<ModifierEvent>& detaches) {
  ProfileZone zone("world.resolve.modifiers");
  World world = wd._handle;
  vn::Allocator* a = get_allocator();
  vn::Array<ModifierEvent> local(a);
  vn::Array<EntityEventInfo> batches(a);
  vn::Array<ModifierInstViewItem> rows(a);
  // (type, instance) of every delivered detach, for the drop test.
  vn::Hash<u8> detached(a);
  for (const ModifierEvent& d : detaches) vn::hash::set(detached, (u64)d.modifier << 32 | d.instance, (u8)1);

  u32 rounds = 0;
  while (wd._modifier_events.count) {
    vn::array::clear(local);
    vn::array::append(local, wd._modifier_events.items, wd._modifier_events.count);
    vn::array::clear(wd._modifier_events);
    {
      ProfileZone sort("world.resolve.modifiers.sort");
      sort_modifier_event_runs(wd, local);
    }
    u32 begin = 0, end = 0;  // the open batch is local[begin, end) of the kept events
    ID32 current = 0;
    bool current_detach = false;
    auto close = [&]() {
      if (end == begin) return;
      EventSets sets = EventSets::make();
      vn::array::clear(rows);
      for (u32 i = begin; i < end; ++i) vn::array::push(rows, event_row(local.items[i]));
      sets.append_rows(rows.items, (u32)rows.count);
      vn::array::push(batches, EntityEventInfo{kModifierBatch, sets.owner, current});
      publish_modifier_events(local.items + begin, end - begin);
      begin = end;
    };
    for (u32 i = 0; i < local.count; ++i) {
      ModifierEvent e = local.items[i];
      u64 key = (u64)e.modifier << 32 | e.instance;
      if (vn::hash::has(detached, key)) continue;
      bool is_detach = e.type == ModifierEventType::detach;
      if (is_detach) {
        vn::array::push(detaches, e);
        vn::hash::set(detached, key, (u8)1);
      }
      if (e.type == ModifierEventType::recreate) {
        vn::hash::set(wd._recreate, e.modifier, 1);
        continue;
      }
      if (end > begin && (e.modifier != current || is_detach != current_detach)) close();
      if (end == begin) {
        current = e.modifier;
        current_detach = is_detach;
      }
      local.items[end++] = e;  // kept events move down over dropped ones
    }
    close();
    if (batches.count) submit_events(wd, batches);
    if (frame::ticks_initialized()) frame::flush_tick_queue();
    if (!get_data_live(world)) return;
    if (wd._modifier_events.count && ++rounds >= kResolveLimit) {
      spdlog::error("vorn / world / resolve of world `{}` hit max `{}` rounds and bailed, likely a hook feedback loop of modifier types {}\n",
                    world, kResolveLimit, modifier_event_types(wd._modifier_events.items, (u32)wd._modifier_events.count));
      vn::array::clear(wd._modifier_events);
    }
  }
}

u32 sole_change_listener(WorldData& wd, ID32 modifier) {
  using EntityListeners = parray<ListenerRecord<EntityEventFn>*>;
  if (!wd._own_entity_listener || EntityListeners::size(wd._entity_listeners) != 1 ||
      !EntityListeners::valid(wd._entity_listeners, wd._own_entity_listener))
    return 0;
  Universe* u = universe();
  if (!u) return 0;
  const MultiMap<ModifierHook*>& changed = u->_hooks[kHookChanged];
  const u32 first = changed.first(modifier);
  if (first != MultiMap<ModifierHook*>::kEnd && changed.next(first) != MultiMap<ModifierHook*>::kEnd) return 0;
  if (events_published()) return 0;
  return vn::hash::get(wd._modifier_blocks, modifier, ModifierBlocks{}).data_listener;
}

std::string modifier_event_types(const ModifierEvent* events, u32 count) {
  std::string out;
  std::vector<ID32> seen;
  for (u32 i = 0; i < count; ++i) {
    if (std::find(seen.begin(), seen.end(), events[i].modifier) != seen.end()) continue;
    seen.push_back(events[i].modifier);
    if (!out.empty()) out += ", ";
    out += fmt::format("`{}`", modifier_text(events[i].modifier));
  }
  return out.empty() ? std::string("(none)") : out;
}

void dispatch_modifier_events(World world, const vn::Array<EntityEventInfo>& events) {
  EventSets run;  // made on the first batch with more than one run
  for (const EntityEventInfo& ev : events) {
    if (ev.kind == 0) {
      spdlog::warn("vorn / world / entity event in world {} had unknown type!\n", world);
      continue;
    }
    if (ev.kind != kModifierBatch) continue;
    ProfileZone zone(modifier_text(ev.modifier));
    ModifierBlocks blocks = modifier::get_blocks(world, ev.modifier);
    vn::Array<ModifierHook*> attach(vn::default_allocator()), detach(vn::default_allocator()), changed(vn::default_allocator());
    gather_hooks(kHookAttach, ev.modifier, attach);
    gather_hooks(kHookDetach, ev.modifier, detach);
    gather_hooks(kHookChanged, ev.modifier, changed);
    EventSets batch = EventSets::view(ev.set);
    u32 rows = batch.count();
    u32 type_column = batch.columns[EventSets::type];

    auto deliver = [&](const EventSets& sets, ModifierEventType type) {
      switch (type) {
        case ModifierEventType::attach: {
          if (WorldData* wd = get_data_live(world)) {
            u32 entity_column = sets.columns[EventSets::entity];
            for (u32 i = 0, n = sets.count(); i < n; ++i)
              vn::hash::remove(wd->_pending_attach, attach_key(set::at(entity_column, (i32)i), ev.modifier));
          }
          call_hooks(attach, world, blocks.data, sets);
          break;
        }
        case ModifierEventType::detach: call_hooks(detach, world, blocks.data, sets); break;
        case ModifierEventType::change:
        case ModifierEventType::replace: call_hooks(changed, world, blocks.data, sets); break;
        default: break;
      }
    };

    // A batch of one run goes to the hooks as it is; otherwise each run is copied into the
    // call's own sets, so every hook sees only its run, numbered from 0.
    bool one_run = true;
    for (u32 i = 1; i < rows && one_run; ++i) one_run = set::at(type_column, (i32)i) == set::at(type_column, 0);
    if (one_run) {
      if (rows) deliver(batch, (ModifierEventType)set::at(type_column, 0));
      continue;
    }
    if (!run.owner) run = EventSets::make();
    run.clear();
    ModifierEventType current = ModifierEventType::none;
    for (u32 i = 0; i < rows; ++i) {
      ModifierInstViewItem r = batch.item((i32)i);
      if (r.type != current) {
        if (run.count()) deliver(run, current);
        run.clear();
      }
      run.append(r);
      current = r.type;
    }
    if (run.count()) deliver(run, current);
  }
  if (run.owner) run.destroy();
}

// --- ticks --------------------------------------------------------------------------------

void modifier_tick(World world, ID32 modifier, double dt) {
  ProfileZone zone(modifier_text(modifier));
  if (!valid(world)) return;
  vn::Array<ModifierHook*> hooks(vn::default_allocator());
  gather_hooks(kHookTick, modifier, hooks);
  if (!hooks.count) return;
  double start = runtime::now();
  ModifierBlocks blocks = modifier::get_blocks(world, modifier);
  EventSets sets = EventSets::make();
  {
    ProfileZone build("build_events");
    i32 n = blocks.data && blocks::valid_block(blocks.data) ? blocks::instance_count(blocks.data) : 0;
    // Entity and instance columns; the other seven are zeros.
    vn::Array<u32> entities(get_allocator()), instances(get_allocator()), zeros(get_allocator());
    vn::array::resize(entities, (u64)n);
    vn::array::resize(instances, (u64)n);
    vn::array::resize(zeros, (u64)n);
    if (n) memset(zeros.items, 0, sizeof(u32) * (u64)n);
    for (i32 i = 0; i < n; ++i) {
      blocks::BlockInstance x = blocks::get_instance_at(blocks.data, i);
      instances.items[i] = x;
      entities.items[i] = blocks::get_handle(blocks.data, x);
    }
    for (u32 c = 0; c < EventSets::kCount; ++c)
      set::add_many(sets.columns[c], c == EventSets::entity ? entities : c == EventSets::instance ? instances : zeros);
  }
  {
    ProfileZone tickers("tickers");
    for (ModifierHook* h : hooks)
      if (h->tick) h->tick(world, blocks.data, sets, dt);
  }
  sets.destroy();
  if (plot::initialized()) {
    ID32 id = intern(fmt::format("tick - {}", modifier_text(modifier)).c_str());
    if (!plot::info(id, nullptr, nullptr, nullptr)) plot::define(id, 0, 20, core::id32("time_ms"));
    plot::record(id, runtime::now() - start);
  }
}

// --- type records -------------------------------------------------------------------------

namespace {

// Turns every change of a type's data or shared block into a modifier event.
blocks::BlockListenerFn modifier_block_listener(World world, ID32 modifier, bool shared) {
  return [world, modifier, shared](ID32 event, blocks::BlockStruct block, blocks::BlockInstance instance, const char* path,
                                   u64 change_id, ID32 tag, bool transient) {
    if (event == blocks::events::layout_refresh && (!path || !*path)) return;
    WorldData* wd = get_data(world);
    if (!wd) return;
    ModifierEvent e{};
    e.entity = shared ? 0 : (blocks::valid_instance(block, instance) ? blocks::get_handle(block, instance) : 0);
    e.change_id = change_id;
    e.change_tag = tag;
    e.type = event == blocks::events::append_replace || event == blocks::events::snapshot_apply ? ModifierEventType::replace
                                                                                               : ModifierEventType::change;
    e.modifier = modifier;
    e.instance = instance;
    e.field_path = path && *path ? intern(path) : 0;
    e.block_event = event;
    e.transient = transient ? 1 : 0;
    e.shared = shared ? 1 : 0;
    append_modifier_event(*wd, e);
  };
}

void bind_modifier_listeners(World world, ID32 modifier, ModifierBlocks& record) {
  if (record.data && blocks::valid_block(record.data)) record.data_listener = blocks::listen(record.data, modifier_block_listener(world, modifier, false));
  if (record.shared && blocks::valid_block(record.shared))
    record.shared_listener = blocks::listen(record.shared, modifier_block_listener(world, modifier, true));
}

}  // namespace

void modifier_initialize(WorldData& wd, ID32 modifier) {
  place_modifier(wd, modifier);
  World world = wd._handle;
  if (!frame::ticks_initialized()) return;
  frame::tick_queue([world, modifier]() {
    if (WorldData* w = get_data(world)) emit_system_event(*w, intern("register"), modifier);
  });
}

namespace modifier {

ModifierBlocks get_or_create_blocks(World world, ID32 m, const ModifierBlocks& hint) {
  WorldData* wd = get_data_live(world);
  if (!wd || !m) return ModifierBlocks{};
  if (const ModifierBlocks* found = vn::hash::get_ptr(wd->_modifier_blocks, m)) return *found;
  ModifierBlocks record{};
  record.data = hint.data ? hint.data : blocks::create(m);
  if (hint.shared) {
    record.shared = hint.shared;
  } else if (strings::initialized()) {
    ID32 shared_type = strings::add(fmt::format("{}.shared", modifier_text(m)).c_str());
    if (blocks::has_block(shared_type)) {
      record.shared = blocks::create(shared_type);
      if (record.shared) blocks::add(record.shared);
    }
  }
  record.world = world;
  record.modifier = m;
  // Stored before initialising so that anything the set-up asks of the type finds it.
  vn::hash::set(wd->_modifier_blocks, m, record);
  modifier_initialize(*wd, m);
  bind_modifier_listeners(world, m, record);
  vn::hash::set(wd->_modifier_blocks, m, record);
  return record;
}

ModifierBlocks get_blocks(World world, ID32 m) { return get_or_create_blocks(world, m, ModifierBlocks{}); }

ModifierView get_view(ID32 m, Entity e) {
  ModifierView view{e, 0, 0, 0, false};
  if (!entity::valid(e)) return view;
  view.world = entity::get_world(e);
  view.data = get_blocks(view.world, m).data;
  view.instance = view.data ? blocks::get_instance(view.data, e) : 0;
  view.valid = view.data && blocks::valid_block(view.data) && view.instance && blocks::valid_instance(view.data, view.instance);
  return view;
}

}  // namespace modifier

namespace {

// The one-row sets of the pre hooks, emptied and kept for the next attach (a hook that attaches
// another modifier takes a second); dropped with any world's modifiers, so none outlives the
// set module.
std::vector<EventSets> g_pre_sets;

EventSets take_pre_sets() {
  while (!g_pre_sets.empty()) {
    EventSets s = g_pre_sets.back();
    g_pre_sets.pop_back();
    if (s.owner && set::valid(s.owner)) return s;
  }
  return EventSets::make();
}

void give_pre_sets(EventSets& s) {
  if (g_pre_sets.size() >= 8) return s.destroy();
  s.clear();
  g_pre_sets.push_back(s);
}

void drop_pre_sets() {
  for (EventSets& s : g_pre_sets) s.destroy();
  g_pre_sets.clear();
}

}  // namespace

void release_modifiers(WorldData& wd) {
  drop_pre_sets();
  for (auto& entry : wd._modifier_blocks) {
    ModifierBlocks& r = entry.value;
    if (r.data && blocks::valid_block(r.data)) {
      if (r.data_listener) blocks::unlisten(r.data, r.data_listener);
      blocks::destroy(r.data);
    }
    if (r.shared && blocks::valid_block(r.shared)) {
      if (r.shared_listener) blocks::unlisten(r.shared, r.shared_listener);
      blocks::destroy(r.shared);
    }
  }
  vn::hash::clear(wd._modifier_blocks);
  for (auto& entry : wd._modifier_errors)
    if (toggle::initialized() && toggle::valid(entry.value)) toggle::destroy(entry.value);
  vn::hash::clear(wd._modifier_errors);
}

void modifier_set_error(World world, ID32 m, ID32 key, bool on) {
  WorldData* wd = get_data(world);
  if (!wd || !toggle::initialized()) return;
  u32 t = vn::hash::get(wd->_modifier_errors, m, 0u);
  if (!t || !toggle::valid(t)) {
    t = toggle::create();
    vn::hash::set(wd->_modifier_errors, m, t);
  }
  toggle::set(t, key, on);
}

bool modifier_has_error(World world, ID32 m, ID32 key) {
  WorldData* wd = get_data(world);
  u32 t = wd ? vn::hash::get(wd->_modifier_errors, m, 0u) : 0;
  return t && toggle::initialized() && toggle::valid(t) && toggle::get(t, key);
}

bool modifier_has_error(World world, ID32 m) {
  WorldData* wd = get_data(world);
  u32 t = wd ? vn::hash::get(wd->_modifier_errors, m, 0u) : 0;
  return t && toggle::initialized() && toggle::valid(t) && toggle::get_all(t);
}

ID32 get_modifier_id(World world, blocks::BlockStruct data) {
  WorldData* wd = get_data_live(world);
  if (!wd || !data) return 0;
  for (auto& entry : wd->_modifier_blocks)
    if (entry.value.data == data) return entry.value.modifier;
  return 0;
}

// --- lifecycle ----------------------------------------------------------------------------

void emit_created_instance(WorldData& wd, ID32 m, blocks::BlockStruct data, Entity e) {
  ProfileZone zone("world.emit_created");
  vn::Array<ModifierHook*> hooks(vn::default_allocator());
  gather_hooks(kHookPre, m, hooks);
  if (!hooks.count) return;
  ModifierBlocks record = modifier::get_blocks(wd._handle, m);
  EventSets sets = take_pre_sets();
  sets.append(ModifierInstViewItem{e, 0, 0, ModifierEventType::none, 0, blocks::get_instance(record.data, e), 0, 0, 0, 0, 0});
  call_hooks(hooks, wd._handle, data, sets);
  give_pre_sets(sets);
}

namespace {

void modifier_expected_types(ID32 m, vn::Array<ID32>& out) {
  blocks::BlockStruct asset = modifier_asset_block(m);
  if (!asset) return;
  i32 f = blocks::get_field_index(asset, intern("expects"));
  if (f < 0) return;
  blocks::BlockInstance row = blocks::get_instance_at(asset, 0);
  i32 n = blocks::field_is_array(asset, f) ? blocks::field_array_count(asset, row, f) : 1;
  for (i32 i = 0; i < n; ++i) {
    ID32 t = blocks::field_value_at(asset, row, f, blocks::field_is_array(asset, f) ? i : -1).as.id_32;
    if (t) vn::array::push(out, t);
  }
}

void modifier_create_one(ID32 m, Entity e, const ModifierInitFn& init) {
  ProfileZone zone("world.modifier_create");
  if (!entity::valid(e) || modifier_has(m, e)) return;
  World world = entity::get_world(e);
  WorldData* wd = get_data(world);
  // A detach hook of an entity being torn down sees it valid; a row made now would outlive it.
  if (wd && vn::hash::size(wd->_destroying) && vn::hash::has(wd->_destroying, e)) {
    spdlog::warn("vorn / world / modifier / create of `{}` on `{}`, which is being destroyed, ignored\n", modifier_text(m), e);
    return;
  }
  ModifierBlocks record = modifier::get_blocks(world, m);
  if (!wd || !record.data || !blocks::valid_block(record.data)) return;
  ID32 tag = core::random_id32();
  u64 change = blocks::get_current_change_id();
  blocks::BlockInstance x = blocks::add(record.data, e, tag);
  if (init) init(ModifierInitInfo{e, world, record.data, x, entity::valid(e) && x && blocks::valid_instance(record.data, x)});
  emit_created_instance(*wd, m, record.data, e);
  push_modifier_event(*wd, e, ModifierEventType::attach, m, x, change, tag);
  wd->_pending_detach.remove(e, m);
  vn::hash::set(wd->_pending_attach, attach_key(e, m), (u8)1);
}

void modifier_create_expecting(ID32 m, Entity e, const ModifierInitFn& init, vn::Array<ID32>& chain) {
  if (!entity::valid(e) || modifier_has(m, e)) return;
  if (vn::array::index_of(chain, m) >= 0) {
    spdlog::error("vorn / world / modifier / `{}` expects itself through a cycle, refusing to attach it\n", modifier_text(m));
    return;
  }
  vn::array::push(chain, m);
  vn::Array<ID32> expects(vn::default_allocator());
  modifier_expected_types(m, expects);
  for (ID32 t : expects) modifier_create_expecting(t, e, ModifierInitFn{}, chain);
  vn::array::pop(chain);
  modifier_create_one(m, e, init);
  record_created(m, e);
}

}  // namespace

void modifier_create(ID32 m, Entity e, ModifierInitFn init) {
  if (Universe* u = universe()) {
    vn::array::clear(u->_created_types);
    vn::array::clear(u->_created_entities);
  }
  vn::Array<ID32> chain(vn::default_allocator());
  modifier_create_expecting(m, e, init, chain);
  call_pre_created();
}

bool modifier_has(ID32 m, Entity e, bool count_pending_detach) {
  if (!entity::valid(e)) return false;
  World world = entity::get_world(e);
  WorldData* wd = get_data(world);
  ModifierBlocks record = modifier::get_blocks(world, m);
  if (!wd || !record.data) return false;
  if (!count_pending_detach && wd->_pending_detach.has(e, m)) return false;
  blocks::BlockInstance x = blocks::get_instance(record.data, e);
  return x && blocks::valid_instance(record.data, x);
}

bool modifier_has_attached(ID32 m, Entity e) {
  if (!modifier_has(m, e)) return false;
  WorldData* wd = get_data(entity::get_world(e));
  return wd && !vn::hash::has(wd->_pending_attach, attach_key(e, m));
}

void attached_types(WorldData& wd, Entity e, vn::Array<ID32>& out) {
  vn::Array<ID32> found(wd._allocator);
  for (auto& entry : wd._modifier_blocks) {
    const ModifierBlocks& r = entry.value;
    if (!r.data || wd._pending_detach.has(e, r.modifier)) continue;
    blocks::BlockInstance x = blocks::get_instance(r.data, e);
    if (x && blocks::valid_instance(r.data, x)) vn::array::push(found, r.modifier);
  }
  sort_modifier_types(wd, found);
  vn::array::append(out, found.items, found.count);
}

void modifier_get_attached(Entity e, vn::Array<ID32>& out) {
  if (!entity::valid(e)) return;
  WorldData* wd = get_data(entity::get_world(e));
  if (wd) attached_types(*wd, e, out);
}

void modifier_destroy(ID32 m, Entity e) {
  if (!entity::valid(e)) return;
  World world = entity::get_world(e);
  WorldData* wd = get_data(world);
  ModifierBlocks record = modifier::get_blocks(world, m);
  if (!wd || !record.data) return;
  blocks::BlockInstance x = blocks::get_instance(record.data, e);
  if (!x || !blocks::valid_instance(record.data, x)) return;
  ID32 tag = core::random_id32();
  u64 change = blocks::next_change_id();
  push_modifier_event(*wd, e, ModifierEventType::detach, m, x, change, tag);
  if (!wd->_pending_detach.has(e, m)) wd->_pending_detach.insert(e, m);
}

void modifier_reload(World world, ID32 m) {
  WorldData* wd = get_data(world);
  if (!wd) return;
  ModifierBlocks record = modifier::get_blocks(world, m);
  if (record.data && blocks::valid_block(record.data)) {
    vn::Array<Entity> owners(wd->_allocator);
    for (i32 i = 0, n = blocks::instance_count(record.data); i < n; ++i)
      vn::array::push(owners, (Entity)blocks::get_handle(record.data, blocks::get_instance_at(record.data, i)));
    for (Entity e : owners) modifier_destroy(m, e);
  }
  push_modifier_event(*wd, 0, ModifierEventType::recreate, m, 0, blocks::next_change_id(), core::random_id32());
}

void modifier_recreate(WorldData& wd, ID32 m) {
  World world = wd._handle;
  ModifierBlocks record = modifier::get_blocks(world, m);
  if (!record.data || !blocks::valid_block(record.data)) return;
  bool moved = blocks::move_to_current_layout(record.data);
  if (record.shared && blocks::valid_block(record.shared)) moved = blocks::move_to_current_layout(record.shared) || moved;
  const char* world_text = strings::initialized() && strings::get(wd._id) ? strings::get(wd._id) : "";
  if (moved) spdlog::info("vorn / world / modifier / `{}` moved onto the current layout of its data, in world `{}`\n", modifier_text(m), world_text);
  auto attach_again = [world, m]() {
    WorldData* w = get_data(world);
    if (!w) return;
    emit_system_event(*w, intern("reload"), m);
    w = get_data(world);
    if (!w) return;
    ModifierBlocks r = modifier::get_blocks(world, m);
    if (!r.data || !blocks::valid_block(r.data)) return;
    vn::Array<blocks::BlockInstance> rows(w->_allocator);
    for (i32 i = 0, n = blocks::instance_count(r.data); i < n; ++i) vn::array::push(rows, blocks::get_instance_at(r.data, i));
    u32 count = 0;
    for (blocks::BlockInstance x : rows) {
      if (!blocks::valid_instance(r.data, x)) continue;
      Entity e = blocks::get_handle(r.data, x);
      // Only rows the reload detached come back: not a row another row of the same entity
      // replaced, nor one created (and attached) since the reload was asked for.
      if (!vn::hash::remove(w->_recreate_rows, (u64)m << 32 | x)) continue;
      if (!entity::valid(e) || blocks::get_instance(r.data, e) != x) continue;
      w->_pending_detach.remove(e, m);
      vn::hash::set(w->_pending_attach, attach_key(e, m), (u8)1);
      emit_created_instance(*w, m, r.data, e);
      append_modifier_event(*w, ModifierEvent{e, blocks::next_change_id(), core::random_id32(), ModifierEventType::attach, m, x, 0, 0, 0, 0, 0});
      record_created(m, e);
      count += 1;
    }
    vn::Array<u64> stale(w->_allocator);
    for (auto& k : w->_recreate_rows)
      if ((ID32)(k.key >> 32) == m) vn::array::push(stale, k.key);
    for (u64 k : stale) vn::hash::remove(w->_recreate_rows, k);
    call_pre_created();
    const char* text = strings::initialized() && strings::get(w->_id) ? strings::get(w->_id) : "";
    spdlog::info("vorn / world / modifier / reloaded `{}`, {} attached again, in world `{}`\n", modifier_text(m), count, text);
  };
  if (frame::ticks_initialized())
    frame::tick_queue(attach_again);
  else
    attach_again();
}

u32 modifier_take_created() {
  u32 owner = set::create(kSetTag);
  u32 types = set::create(0);
  u32 entities = set::create(kEntityTag);
  set::add(owner, types);
  set::add(owner, entities);
  if (Universe* u = universe()) {
    for (u64 i = 0; i < u->_created_types.count; ++i) {
      set::add(types, u->_created_types.items[i]);
      set::add(entities, u->_created_entities.items[i]);
    }
    vn::array::clear(u->_created_types);
    vn::array::clear(u->_created_entities);
  }
  return owner;
}

// --- views --------------------------------------------------------------------------------

void ModifierInstView::each(const std::function<void(const ModifierInstViewItem&)>& fn) const {
  u32 n = sets.count();
  if (!n) return;
  // The columns are read in place: one set lookup each per batch, not per row.
  const u32* c[EventSets::kCount];
  for (u32 k = 0; k < EventSets::kCount; ++k) {
    c[k] = set::values(sets.columns[k]);
    n = std::min(n, set::count(sets.columns[k]));
  }
  for (u32 i = 0; i < n; ++i) fn(item_from(c, i));
}

namespace {

// A path text whose segments are all field names (no element index): its field id is the
// text's own id.
bool names_only(const char* text) {
  for (const char* seg = text;;) {
    if (!(isalpha((unsigned char)*seg) || *seg == '_')) return false;
    const char* dot = strchr(seg, '.');
    if (!dot) return true;
    seg = dot + 1;
  }
}

}  // namespace

void ModifierInstView::each_changed(const std::function<void(Entity, const ModifierChangedItem&)>& fn) const {
  blocks::BlockStruct shared = 0;
  bool shared_looked_up = false;
  // Most batches change one field on many rows: a one-name path resolves the same on every
  // row of a block, so the last one is kept while the block's definition stays.
  blocks::BlockStruct last_block = 0;
  ID32 last_text = 0;
  u64 last_stamp = 0;
  blocks::BlockFieldPath last_path;
  for (u32 i = 0, n = sets.count(); i < n; ++i) {
    ModifierInstViewItem row = sets.item((i32)i);
    blocks::BlockStruct block = data;
    if (row.shared) {
      if (!shared_looked_up) {
        shared_looked_up = true;
        ID32 m = get_modifier_id(world, data);
        shared = m ? modifier::get_blocks(world, m).shared : blocks::BlockStruct(0);
      }
      block = shared;
    }
    if (!block) continue;
    ModifierChangedItem item{world, block, row.instance, {}, row, 0};
    const bool live = blocks::valid_instance(block, row.instance);
    const bool cached = live && row.field_path && row.field_path == last_text && block == last_block &&
                        blocks::get_stamp(block) == last_stamp;
    const char* text = nullptr;
    if (cached) {
      item.path = last_path;
      item.field = last_text;
    } else {
      text = row.field_path && strings::initialized() ? strings::get(row.field_path) : nullptr;
      if (text && live) item.path = blocks::field_path_from_cstr(block, row.instance, text);
    }
    if (item.path.count == 0) {
      // One row that cannot be resolved does not hide the rest of the batch.
      spdlog::error("vorn / world / recieved modifier change with invalid path `{}`, ignoring for now...\n", text ? text : "");
      continue;
    }
    if (!cached) {
      if (names_only(text)) {
        item.field = row.field_path;
        if (!strchr(text, '.')) {
          last_block = block;
          last_text = row.field_path;
          last_stamp = blocks::get_stamp(block);
          last_path = item.path;
        }
      } else if (char* names = blocks::get_field_path_skip_array(item.path, block, row.instance)) {
        item.field = intern(names);
        free(names);
      }
    }
    fn((Entity)row.entity, item);
  }
}

}  // namespace vorn::world

/* The host suite's test plugin, built in C against vorn_plugin.h only. It counts its callbacks
 * and registers foreign methods at init (Tool.run, Tool.flag, and Tool.move, which moves a
 * transform through "world_transform"). Variants (compile definitions) make the libraries the
 * host must refuse: VORN_TEST_NO_ENTRY exports nothing, VORN_TEST_OTHER_ABI exports another
 * interface version, VORN_TEST_MANY registers one method past the record's room. */
#include "core/api/core/vorn_plugin.h"

typedef struct vnTestPluginState {
  int init, ready, tick, shutdown;
  int ready_at_init; /* ready count seen by init */
  vnApiRequest request;
  const vnWrenTable* wren;
  void* first_world_transform;
  void* second_world_transform;
  int* watch; /* the caller's counters (init, ready, tick, shutdown), kept past an unload */
  int heard;  /* transform batches its listeners heard */
} vnTestPluginState;

static vnTestPluginState state;

VN_PLUGIN_EXPORT vnTestPluginState* vorn_test_plugin_state(void) { return &state; }

/* Copies the counts into counts[4] and keeps counting there too. */
VN_PLUGIN_EXPORT void vorn_test_plugin_watch(int* counts) {
  counts[0] = state.init;
  counts[1] = state.ready;
  counts[2] = state.tick;
  counts[3] = state.shutdown;
  state.watch = counts;
}

static void count(int* field, int slot) {
  *field += 1;
  if (state.watch) state.watch[slot] += 1;
}

static const vnWrenTable* wren_table_of(void) { return state.wren; }

/* Moves an entity's transform through the "world_transform" table and answers where it is. */
VN_PLUGIN_EXPORT vnFloat3 vorn_test_plugin_move(uint32_t entity, float x, float y, float z) {
  const vnWorldTransformTable* t = (const vnWorldTransformTable*)state.first_world_transform;
  vnFloat3 to = {x, y, z};
  vnFloat3 none = {0, 0, 0};
  if (!t || !t->has(entity)) return none;
  t->set_pos(entity, to, false);
  return t->get_pos(entity);
}

static void on_transform(uint32_t block, void* user) {
  (void)block;
  ((vnTestPluginState*)user)->heard += 1;
}

/* Listens to an entity's transform changes through "world_transform"; answers the handle. */
VN_PLUGIN_EXPORT uint32_t vorn_test_plugin_listen(uint32_t entity) {
  const vnWorldTransformTable* t = (const vnWorldTransformTable*)state.first_world_transform;
  return t ? t->listen_for(entity, on_transform, &state, NULL) : 0;
}

VN_PLUGIN_EXPORT bool vorn_test_plugin_unlisten(uint32_t entity, uint32_t handle) {
  const vnWorldTransformTable* t = (const vnWorldTransformTable*)state.first_world_transform;
  bool removed = false;
  if (t) t->unlisten_for(entity, handle, &removed);
  return removed;
}

/* Tool.flag(): answers true through set_slot_bool with a non-zero int other than 1. */
static void tool_flag(WrenVM* vm) {
  (void)vm;
  wren_table_of()->set_slot_bool(0, 2);
}

/* Tool.run(_): answers its argument doubled. */
static void tool_run(WrenVM* vm) {
  (void)vm;
  const vnWrenTable* w = wren_table_of();
  w->set_slot_double(0, w->get_slot_double(1) * 2.0);
}

/* Tool.move(entity, x, y, z): moves the entity's transform through "world_transform"; answers
 * whether the entity had one (an entity is a tagged handle, its low 32 bits the engine's id). */
static void tool_move(WrenVM* vm) {
  const vnWrenTable* w = wren_table_of();
  const vnWorldTransformTable* t = (const vnWorldTransformTable*)state.first_world_transform;
  uint32_t entity = (uint32_t)(uint64_t)w->get_slot_double(1);
  int moved = t && t->has(entity);
  (void)vm;
  if (moved)
    vorn_test_plugin_move(entity, (float)w->get_slot_double(2), (float)w->get_slot_double(3),
                          (float)w->get_slot_double(4));
  w->set_slot_bool(0, moved);
}

static void on_init(vnPluginRecord* record, vnApiRequest request) {
  count(&state.init, 0);
  state.ready_at_init = state.ready;
  state.request = request;
  state.wren = (const vnWrenTable*)request(VN_WREN_ID, 0);
  state.first_world_transform = request(VN_WORLD_TRANSFORM_ID, 0);
  state.second_world_transform = request(VN_WORLD_TRANSFORM_ID, 0);
  if (!state.wren) return;
  state.wren->register_method(record, "Tool", "run(_)", tool_run);
  state.wren->register_method_in_module(record, "tools", "Tool", "flag()", tool_flag);
  state.wren->register_method(record, "Tool", "move(_,_,_,_)", tool_move);
#ifdef VORN_TEST_MANY
  {
    int i;
    for (i = 0; i < 256; ++i) state.wren->register_method(record, "Many", "m()", tool_flag);
  }
#endif
}

static void on_ready(vnPluginRecord* record) {
  (void)record;
  count(&state.ready, 1);
}

static void on_tick(vnPluginRecord* record) {
  (void)record;
  count(&state.tick, 2);
}

static void on_shutdown(vnPluginRecord* record) {
  (void)record;
  count(&state.shutdown, 3);
}

static const vnPluginOps ops = {on_init, on_ready, on_shutdown, on_tick};

#if defined(VORN_TEST_OTHER_ABI)
VN_PLUGIN_EXPORT const vnPluginAbi vorn_plugin_abi = {VN_PLUGIN_ABI_MAGIC, 1u, VN_PLUGIN_SLOT_HASH,
                                                      (uint32_t)sizeof(vnPluginOps), (uint32_t)sizeof(void*)};
VN_PLUGIN_EXPORT const vnPluginOps* vorn_plugin_init(int version) {
  (void)version;
  return &ops;
}
#elif defined(VORN_TEST_NO_ENTRY)
/* The same code under another name: no entry, no ABI record. */
VN_PLUGIN_EXPORT const vnPluginOps* vorn_test_plugin_ops(void) { return &ops; }
#else
VORN_PLUGIN_ENTRY {
  (void)version;
  return &ops;
}
#endif

/* The host suite's test plugin, built in C against vorn_plugin.h only. It counts its callbacks
 * and registers foreign methods at init (Tool.run, Tool.flag, and Tool.move, which moves a
 * transform through "world_transform"). Variants (compile definitions) make the libraries the
 * host must refuse: VORN_TEST_NO_ENTRY exports nothing, VORN_TEST_OTHER_ABI exports another
 * interface version (and says from a constructor when it is mapped), VORN_TEST_MANY registers one method past the record's room. */
#include "core/api/core/vorn_plugin.h"

#include <sched.h>
#include <stdlib.h>
#include <string.h>

typedef struct vnTestPluginState {
  int init, ready, tick, shutdown;
  int ready_at_init; /* ready count seen by init */
  vnApiRequest request;
  const vnWrenTable* wren;
  void* first_world_transform;
  void* second_world_transform;
  int* watch; /* the caller's counters (init, ready, tick, shutdown), kept past an unload */
  int heard;  /* transform batches its listeners heard */
  const vnAssetsTable* assets;
  const vnAssetsDbTable* assets_db;
  const vnAssetsGetTable* assets_get;
  const vnAudioTable* audio;
  const vnBlocksAnimTable* blocks_anim;
  const vnColorsTable* colors;
  const vnConfigTable* config;
  const vnCoreTable* core;
  const vnCurveTable* curve;
  const vnEasingTable* easing;
  const vnFrameTable* frame;
  const vnGeometryTable* geometry;
  const vnBytesTable* bytes;
  const vnBlocksTable* blocks;
  const vnWorldAnimTable* world_anim;
  const vnWorldTable* world;
  const vnWorldCameraTable* world_camera;
  const vnWorldModifierTable* world_modifier;
  const vnWorldEntityTable* world_entity;
  vnWorld spawn_world; /* Tool.spawn: where the plugin's tick makes one entity a frame */
  int spawn_left;
  const vnRenderTable* render;
  const vnRenderGeometryTable* render_geometry;
  const vnRenderImageTable* render_image;
  const vnRenderMaterialTable* render_material;
  const vnRenderPoseNodeTable* render_pose_node;
  const vnDrawTable* draw;
  const vnRenderTextTable* render_text;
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

/* The same for every transform change of a world. */
VN_PLUGIN_EXPORT uint32_t vorn_test_plugin_listen_world(uint32_t world) {
  const vnWorldTransformTable* t = (const vnWorldTransformTable*)state.first_world_transform;
  return t ? t->listen(world, on_transform, &state, NULL) : 0;
}

VN_PLUGIN_EXPORT bool vorn_test_plugin_unlisten_world(uint32_t world, uint32_t handle) {
  const vnWorldTransformTable* t = (const vnWorldTransformTable*)state.first_world_transform;
  bool removed = false;
  if (t) t->unlisten(world, handle, &removed);
  return removed;
}

/* --- the asset tables --------------------------------------------------------------------- */

/* A loader's record in the caller's memory: calls, the counts of its two views, whether user
 * arrived last, and the tag. */
static int* loader_seen;

static void on_load(vnID32 type, const vnRange* rows, const vnRange* data, vnID32 tag, void* user) {
  (void)type;
  if (!loader_seen) return;
  loader_seen[0] += 1;
  loader_seen[1] = (int)rows->count;
  loader_seen[2] = (int)data->count;
  loader_seen[3] = user == (void*)&state && rows->element_size == 4 && data->element_size == 4 && rows->capacity == 0;
  loader_seen[4] = (int)tag;
}

/* Registers the loader for a type, recording into seen[5]; answers the handle. */
VN_PLUGIN_EXPORT uint32_t vorn_test_plugin_assets_loader(vnID32 type, int* seen) {
  loader_seen = seen;
  return state.assets ? state.assets->assets_register_loader(type, on_load, &state) : 0;
}

/* Exercises the asset tables on a database: out[0] the handle of (type, asset) by a forward;
 * out[1] the item count of assets_db_list appended after three items, out[2] whether those
 * three stayed; out[3] the root index and out[4] the valid flag of the item of `unknown` (by
 * value); out[5] the tag count of `asset` after add_tags of two tags (an input range); out[6]
 * the image handle of asset 0. */
VN_PLUGIN_EXPORT void vorn_test_plugin_assets(uint32_t db, vnID32 type, vnID32 asset, vnID32 unknown,
                                              const vnID32* two_tags, int* out) {
  const vnAssetsTable* a = state.assets;
  const vnAssetsDbTable* d = state.assets_db;
  vnRange items = {0, 0, 0, sizeof(vnDBItem)};
  vnRange tags_in = {(void*)two_tags, 2, 0, 4};
  vnRange tags = {0, 0, 0, 4};
  vnDBItem three[3], miss;
  int i, kept = 1;
  memset(three, 0, sizeof three);
  for (i = 0; i < 3; ++i) three[i].asset_id = 1000u + (uint32_t)i;
  if (!a || !d || !state.assets_get) return;
  out[0] = (int)a->assets_get_handle(type, asset);
  items.data = malloc(sizeof three);
  memcpy(items.data, three, sizeof three);
  items.count = items.capacity = 3;
  d->assets_db_list(db, &items);
  out[1] = (int)items.count;
  for (i = 0; i < 3; ++i) kept = kept && ((vnDBItem*)items.data)[i].asset_id == 1000u + (uint32_t)i;
  out[2] = kept;
  free(items.data);
  miss = d->assets_db_asset_from_id(db, unknown);
  out[3] = miss.root_index;
  out[4] = (int)miss.valid;
  d->assets_db_add_tags(db, asset, &tags_in);
  d->assets_db_get_tags(db, asset, &tags);
  out[5] = (int)tags.count;
  free(tags.data);
  out[6] = (int)state.assets_get->assets_get_image(0);
}

/* --- audio and tweens ---------------------------------------------------------------------- */

/* Plays a playable through "audio" (no bus, not spatial); answers the voice. */
VN_PLUGIN_EXPORT uint32_t vorn_test_plugin_audio_play(uint32_t playable) {
  return state.audio ? state.audio->audio_play(playable, false, 0) : 0;
}

/* A completion's record in the caller's memory: calls, the last aborted flag, whether user
 * arrived last. */
static int* tween_seen;

static void on_tween_done(vnBlockAnims anims, vnBlockInstance tween, bool aborted, void* user) {
  (void)anims;
  (void)tween;
  if (!tween_seen) return;
  tween_seen[0] += 1;
  tween_seen[1] = aborted;
  tween_seen[2] = user == (void*)&state;
}

/* Adds a tween of the number field at `path` from its current value to `to` (copied from a
 * record) and registers its completion, recording into seen[3]; answers the tween. */
VN_PLUGIN_EXPORT uint32_t vorn_test_plugin_tween(vnBlockAnims anims, vnBlockStruct block, vnBlockInstance instance,
                                                 const char* path, double to, double duration, int* seen) {
  vnBlockFieldValue from, end;
  vnBlockInstance tween;
  const vnBlocksAnimTable* t = state.blocks_anim;
  if (!t) return 0;
  memset(&from, 0, sizeof from);
  memset(&end, 0, sizeof end);
  end.type = 0x1bd670a0u; /* "number" */
  memcpy(end.as.bytes, &to, sizeof to);
  tween = t->blocks_anim_add(anims, block, instance, path, &from, &end, duration, 0xd00594c0u /* "linear" */);
  tween_seen = seen;
  if (tween) t->blocks_anim_on_complete(anims, tween, on_tween_done, &state);
  return tween;
}

/* --- colours, configuration and core ------------------------------------------------------- */

/* One call per table: the colour of hue 1/3, the config number at `key` (or `fallback`), and
 * the validity of a UUID with a zero word and of a random one (records by value). */
VN_PLUGIN_EXPORT void vorn_test_plugin_core(const char* key, double fallback, vnFloat3* green, double* number,
                                            int* valid) {
  vnUUID half = {1, 0};
  if (!state.colors || !state.config || !state.core) return;
  *green = state.colors->colors_hue_to_rgb(1.0f / 3.0f);
  *number = state.config->config_get_number(key, fallback);
  valid[0] = state.core->core_uuid_valid(half);
  valid[1] = state.core->core_uuid_valid(state.core->core_uuid_random());
}

/* --- blocks and bytes ---------------------------------------------------------------------- */

/* A change listener's record in the caller's memory: calls, whether user arrived last, the
 * event, whether the path text was "value". */
static int* change_seen;

static void on_change(vnID32 event, vnBlockStruct block, vnBlockInstance instance, const char* path, uint64_t change,
                      vnID32 origin, bool transient, void* user) {
  (void)block;
  (void)instance;
  (void)change;
  (void)origin;
  (void)transient;
  if (!change_seen) return;
  change_seen[0] += 1;
  change_seen[1] = user == (void*)&state;
  change_seen[2] = (int)event;
  change_seen[3] = path && strcmp(path, "value") == 0;
}

/* Listens to a block's changes, recording into seen[4]; answers the listener. */
VN_PLUGIN_EXPORT uint32_t vorn_test_plugin_blocks_listen(vnBlockStruct block, int* seen) {
  change_seen = seen;
  return state.blocks ? state.blocks->blocks_listen(block, on_change, &state) : 0;
}

/* One call of each kind through "blocks": an address from two ids (an input range) whose path is
 * appended behind the three ids already in `path` (an output range), a path from text and a
 * value set through it (records by value and by pointer), and the row's value read back (a
 * forward). out: [depth, path count, value read back, whether the third appended id is ids[0]]. */
VN_PLUGIN_EXPORT void vorn_test_plugin_blocks(vnBlockStruct block, vnBlockInstance row, const vnUUID* ids, double value,
                                              vnRange* path, double* out) {
  const vnBlocksTable* t = state.blocks;
  vnRange in;
  vnHandle32 address;
  vnBlockFieldPath field;
  vnBlockFieldValue v;
  if (!t) return;
  in.data = (void*)ids;
  in.count = 2;
  in.capacity = 0;
  in.element_size = sizeof(vnUUID);
  address = t->blocks_make_address(&in);
  t->blocks_address_get_path(address, path);
  out[0] = t->blocks_address_depth(address);
  out[1] = (double)path->count;
  out[3] = path->count == 5 && memcmp((const vnUUID*)path->data + 3, &ids[0], sizeof(vnUUID)) == 0;
  t->blocks_destroy_address(address);
  field = t->blocks_field_path_from_cstr(block, row, "value");
  v = t->blocks_default_for_type(0x1bd670a0u); /* "number" */
  memcpy(v.as.bytes, &value, sizeof value);
  t->blocks_field_path_set(block, row, &field, &v);
  v = t->blocks_field_value(block, row, t->blocks_field_index(block, 0x425ed3cau /* "value" */));
  memcpy(&out[2], v.as.bytes, sizeof(double));
}

/* A byte record owning a copy of `text`; answers the handle, with *same whether the record's
 * data is the caller's pointer (it must not be, for an owned record). */
VN_PLUGIN_EXPORT uint32_t vorn_test_plugin_bytes(const char* text, int* same) {
  uint32_t h;
  if (!state.bytes) return 0;
  h = state.bytes->bytes_create(text, strlen(text) + 1, true);
  *same = state.bytes->bytes_data(h) == (const void*)text;
  return h;
}

/* --- curves -------------------------------------------------------------------------------- */

/* Makes a curve of the two keys (an input range), then adds a third by pointer; answers the
 * curve, with out[0] its value at t, out[1] the key count, out[2] the time of key 1 (by value). */
VN_PLUGIN_EXPORT uint32_t vorn_test_plugin_curve(const vnCurveKey* two, const vnCurveKey* third, double t,
                                                 double* out) {
  const vnCurveTable* c = state.curve;
  vnRange keys = {(void*)two, 2, 0, sizeof(vnCurveKey)};
  uint32_t curve;
  if (!c) return 0;
  curve = c->curve_create();
  c->curve_set_keys(curve, &keys);
  c->curve_add_key(curve, third);
  out[0] = c->curve_evaluate(curve, t);
  out[1] = c->curve_key_count(curve);
  out[2] = c->curve_get_key(curve, 1).time;
  return curve;
}

/* --- easing, frame and geometry ------------------------------------------------------------ */

/* The eased value of `t` for an easing name (parsed, then evaluated by value). */
VN_PLUGIN_EXPORT float vorn_test_plugin_ease(const char* name, float t) {
  return state.easing ? state.easing->easing_evaluate_easing(state.easing->easing_parse(name), t) : -1.0f;
}

/* The frame callbacks' record in the caller's memory: [0] ticks run, [1..4] the orders they ran
 * in, [5] on-removes, [6] whether each got (data, remove_user) in that order, [7] timed runs,
 * [8] queued runs. */
static int* frame_seen;
static int order_plus = 1, order_minus = -1, order_once = 2, remove_data;

static void on_order(double dt, void* user) {
  (void)dt;
  if (!frame_seen) return;
  if (frame_seen[0] < 4) frame_seen[1 + frame_seen[0]] = *(int*)user;
  frame_seen[0] += 1;
}

static void on_frame_removed(void* data, void* remove_user) {
  if (!frame_seen) return;
  frame_seen[5] += 1;
  frame_seen[6] = frame_seen[6] && data == (void*)&remove_data && remove_user == (void*)&state;
}

static void on_timed(void* user) {
  if (frame_seen && user == (void*)&state) frame_seen[7] += 1;
}

static void on_queued(void* user) {
  if (frame_seen && user == (void*)&state) frame_seen[8] += 1;
}

/* Registers, on a section: ticks at orders 1 and -1, a once tick with an on-remove, a tick
 * without a function whose on-remove counts, a timed callback (interval, count) with an
 * on-remove, and a queued callback. handles: [0] order 1, [1] order -1, [2] once, [3] null,
 * [4] timed. */
VN_PLUGIN_EXPORT void vorn_test_plugin_frame(vnID32 section, double interval, int count, int* seen,
                                             uint32_t* handles) {
  const vnFrameTable* f = state.frame;
  frame_seen = seen;
  seen[6] = 1;
  if (!f) return;
  handles[0] = f->frame_tick_on(section, on_order, &order_plus, 1.0f);
  handles[1] = f->frame_tick_on(section, on_order, &order_minus, -1.0f);
  handles[2] = f->frame_tick_once_on(section, on_order, &order_once, on_frame_removed, &state, &remove_data, 0.5f);
  handles[3] = f->frame_tick_on_with(section, NULL, &state, on_frame_removed, &state, &remove_data, 0.0f);
  handles[4] = f->frame_tick_schedule(interval, count, on_timed, &state, on_frame_removed, &state, &remove_data);
  f->frame_tick_queue(on_queued, &state);
}

/* The outlines of a shape2D asset through "geometry". */
VN_PLUGIN_EXPORT int vorn_test_plugin_shape(vnID32 shape, vnRange* points, vnRange* ends) {
  return state.geometry ? state.geometry->geometry_shape2d_paths(shape, points, ends) : -1;
}

/* The world callbacks' record in the caller's memory: [0] scheduled runs, [1] on-removes, [2]
 * whether each on-remove got (user, remove_user) in that order, [3] world events, [4] tick
 * events (kind 3) for the listened world, [5] whether each event had its world and user, [6]
 * animation events, [7] whether each had its entity, animation and user, [8] the last
 * animation event's id, [9] the world delta the last tick event read through "world". */
static int* world_seen;
static int world_marker;

static void on_scheduled(void* user) {
  if (world_seen && user == (void*)&world_marker) world_seen[0] += 1;
}

static void on_schedule_removed(void* user, void* remove_user) {
  if (!world_seen) return;
  world_seen[1] += 1;
  world_seen[2] = world_seen[2] && user == (void*)world_seen && remove_user == (void*)&state;
}

static void on_world_event(vnWorld world, const vnWorldEventInfo* info, double time, void* user) {
  (void)time;
  if (!world_seen) return;
  world_seen[3] += 1;
  world_seen[5] = world_seen[5] && info && info->world == world && user == (void*)&world_marker;
  if (info && info->kind == 3) {
    world_seen[4] += 1;
    if (state.world) world_seen[9] = (int)(state.world->world_get_delta(world) * 1000.0 + 0.5);
  }
}

static vnEntity anim_entity;
static vnAnim anim_handle;

static void on_anim_event(vnEntity entity, vnAnim anim, double progress, double value, vnID32 kind, vnID32 track,
                          vnID32 event, void* user) {
  (void)progress;
  (void)value;
  (void)kind;
  (void)track;
  if (!world_seen) return;
  world_seen[6] += 1;
  world_seen[7] = world_seen[7] && entity == anim_entity && anim == anim_handle && user == (void*)&world_marker;
  world_seen[8] = (int)event;
}

/* Registers on a world: a schedule (interval, count) with an on-remove, a schedule without a
 * function whose on-remove counts, an event listener and a system listener without a function.
 * handles: [0] schedule, [1] null schedule, [2] event listener, [3] null system listener. */
VN_PLUGIN_EXPORT void vorn_test_plugin_world(vnWorld world, double interval, int count, int* seen,
                                             uint32_t* handles) {
  const vnWorldTable* w = state.world;
  world_seen = seen;
  seen[2] = 1;
  seen[5] = 1;
  seen[7] = 1;
  if (!w) return;
  handles[0] = w->world_schedule(world, interval, count, on_scheduled, &world_marker, on_schedule_removed, &state, seen);
  handles[1] = w->world_schedule(world, interval, 1, NULL, &world_marker, on_schedule_removed, &state, seen);
  handles[2] = w->world_on_event(world, on_world_event, &world_marker);
  handles[3] = w->world_on_register_system(world, NULL, &world_marker);
}

static void on_kept_history(vnID32 event, vnBlockStruct block, vnBlockInstance instance, const char* path,
                            vnBlockStruct snapshot_source, uint64_t change, vnID32 origin, vnBlockStruct snapshot,
                            void* user) {
  (void)event;
  (void)block;
  (void)instance;
  (void)path;
  (void)snapshot_source;
  (void)change;
  (void)origin;
  (void)snapshot;
  ((int*)user)[0] += 1;
}

static void on_kept_system(vnWorld world, vnID32 event, vnID32 modifier, void* user) {
  (void)world;
  (void)event;
  (void)modifier;
  ((int*)user)[1] += 1;
}

static void on_kept_tick(void* user) { ((int*)user)[2] += 1; }

/* Registrations left for the unload to remove: a history listener on `block` (seen[0]), a system
 * listener on `world` (seen[1]) and a schedule without end (seen[2]). handles: the same order. */
VN_PLUGIN_EXPORT void vorn_test_plugin_keep(vnBlockStruct block, vnWorld world, double interval, int* seen,
                                            uint32_t* handles) {
  if (!state.blocks || !state.world) return;
  handles[0] = state.blocks->blocks_history_listen(block, on_kept_history, seen);
  handles[1] = state.world->world_on_register_system(world, on_kept_system, seen);
  handles[2] = state.world->world_schedule(world, interval, 0, on_kept_tick, seen, NULL, NULL, NULL);
}

/* Listens to an animation's events through "world_anim" (the world record's [6] to [8]). */
VN_PLUGIN_EXPORT void vorn_test_plugin_anim_listen(vnEntity entity, vnAnim anim) {
  anim_entity = entity;
  anim_handle = anim;
  if (state.world_anim) state.world_anim->world_anim_on_event(entity, anim, on_anim_event, &world_marker);
}

/* Through "world_anim": an interval of `duration` seconds at rate 1 playing `plays` times from
 * now, and the entity's inline animation (one track of `kind` added) played on its timing: the
 * animation takes the interval's duration, range, rate, play count and position. An entity
 * without the animation modifier is given it (attached with the world's next tick) and answers
 * 0. *interval gets the interval's handle. */
VN_PLUGIN_EXPORT vnAnim vorn_test_plugin_anim_play(vnWorld world, vnEntity entity, vnID32 kind, float duration, int plays,
                                                   vnHandle32* interval) {
  const vnWorldAnimTable* t = state.world_anim;
  vnAnimInterval in;
  vnAnim anim;
  *interval = 0;
  if (!t) return 0;
  if (!t->world_anim_has(entity)) {
    t->world_anim_create(entity);
    return 0;
  }
  *interval = t->world_anim_interval_create(world, duration, 1.0);
  if (!*interval) return 0;
  in = (vnAnimInterval)world | (vnAnimInterval)*interval << 32;
  t->world_anim_interval_set_play_count(in, plays);
  t->world_anim_interval_set_now(in, 0.0f);
  t->world_anim_tracks_add(entity, kind);
  anim = t->world_anim_play_on(entity, 0.0f, -1.0);
  if (!anim) return 0;
  t->world_anim_set_duration(entity, anim, t->world_anim_interval_get_duration(in));
  t->world_anim_set_start(entity, anim, t->world_anim_interval_get_start(in));
  t->world_anim_set_end(entity, anim, t->world_anim_interval_get_end(in));
  t->world_anim_set_rate(entity, anim, t->world_anim_interval_get_rate(in));
  t->world_anim_set_play_count(entity, anim, t->world_anim_interval_get_play_count(in));
  t->world_anim_set_interval_time(entity, anim, (float)t->world_anim_interval_time(in));
  return anim;
}

/* Reads an animation and the interval it plays on back through "world_anim": [0] the
 * interval's time, [1] the animation's, [2] its state, [3] whether it is valid, [4] its play
 * count, [5] its duration. */
VN_PLUGIN_EXPORT void vorn_test_plugin_anim_read(vnWorld world, vnEntity entity, vnAnim anim, vnHandle32 interval,
                                                 double* out) {
  const vnWorldAnimTable* t = state.world_anim;
  vnAnimInterval in = (vnAnimInterval)world | (vnAnimInterval)interval << 32;
  if (!t) return;
  out[0] = t->world_anim_interval_time(in);
  out[1] = t->world_anim_get_interval_time(entity, anim);
  out[2] = t->world_anim_get_state(entity, anim);
  out[3] = t->world_anim_valid(entity, anim);
  out[4] = t->world_anim_get_play_count(entity, anim);
  out[5] = t->world_anim_get_duration(entity, anim);
}

/* A screen point (x, y) on a screen of (w, h) through a camera of "world_camera": the ray's
 * origin, its direction into *direction. */
VN_PLUGIN_EXPORT vnFloat3 vorn_test_plugin_screen_point(vnEntity camera, float x, float y, float w, float h,
                                                        vnFloat3* direction) {
  vnFloat2 point = {x, y};
  vnFloat2 size = {w, h};
  vnFloat3 none = {0, 0, 0};
  return state.world_camera ? state.world_camera->camera_screen_point_to_world(camera, point, size, direction) : none;
}

/* --- the input, io, service and edit tables ----------------------------------------------- */

static struct {
  const vnInputTable* input;
  const vnEditTable* edit;
  const vnIoTable* io;
  const vnNetTable* net;
  const vnRandomTable* random;
  const vnSetTable* set;
  const vnSettingsTable* settings;
  const vnStreamTable* stream;
  const vnStringsTable* strings;
  const vnTasksTable* tasks;
  const vnWireTable* wire;
  const vnWorldTagsTable* world_tags;
  const vnWorldVolumeTable* world_volume;
  const vnWorldVfxTable* world_vfx;
  const vnWorldSpriteTable* world_sprite;
  const vnWorldTextTable* world_text;
  const vnWorldTilesTable* world_tiles;
  const vnWorldMeshTable* world_mesh;
  const vnWorldUiTable* world_ui;
  int* seen; /* the caller's counters, see vorn_test_plugin_services_watch */
} services;

static void request_services(vnApiRequest request) {
  services.input = (const vnInputTable*)request(VN_INPUT_ID, 0);
  services.edit = (const vnEditTable*)request(VN_EDIT_ID, 0);
  services.io = (const vnIoTable*)request(VN_IO_ID, 0);
  services.net = (const vnNetTable*)request(VN_NET_ID, 0);
  services.random = (const vnRandomTable*)request(VN_RANDOM_ID, 0);
  services.set = (const vnSetTable*)request(VN_SET_ID, 0);
  services.settings = (const vnSettingsTable*)request(VN_SETTINGS_ID, 0);
  services.stream = (const vnStreamTable*)request(VN_STREAM_ID, 0);
  services.strings = (const vnStringsTable*)request(VN_STRINGS_ID, 0);
  services.tasks = (const vnTasksTable*)request(VN_TASKS_ID, 0);
  services.wire = (const vnWireTable*)request(VN_WIRE_ID, 0);
  services.world_tags = (const vnWorldTagsTable*)request(VN_WORLD_TAGS_ID, 0);
  services.world_volume = (const vnWorldVolumeTable*)request(VN_WORLD_VOLUME_ID, 0);
  services.world_vfx = (const vnWorldVfxTable*)request(VN_WORLD_VFX_ID, 0);
  services.world_sprite = (const vnWorldSpriteTable*)request(VN_WORLD_SPRITE_ID, 0);
  services.world_text = (const vnWorldTextTable*)request(VN_WORLD_TEXT_ID, 0);
  services.world_tiles = (const vnWorldTilesTable*)request(VN_WORLD_TILES_ID, 0);
  services.world_mesh = (const vnWorldMeshTable*)request(VN_WORLD_MESH_ID, 0);
  services.world_ui = (const vnWorldUiTable*)request(VN_WORLD_UI_ID, 0);
}

/* A generator of two triangles, through "world_mesh". */
static void two_triangles(uint32_t block, uint32_t instance, vnHandle32 output) {
  vnFloat4 corners[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  uint32_t triangle[3] = {0, 1, 2};
  vnRange positions = {corners, 3, 3, sizeof(vnFloat4)};
  vnRange indices = {triangle, 3, 3, sizeof(uint32_t)};
  int k;
  (void)block;
  (void)instance;
  for (k = 0; k < 2; ++k) {
    uint32_t item = services.world_mesh->world_mesh_gen_emit(output);
    services.world_mesh->world_mesh_gen_set_positions(output, item, &positions);
    services.world_mesh->world_mesh_gen_set_indices(output, item, &indices);
  }
}

/* Registers the two-triangle generator under `name` (answers whether it was taken) and writes
 * the function's address to *fn. */
VN_PLUGIN_EXPORT bool vorn_test_plugin_mesh(vnID32 name, void** fn) {
  *fn = (void*)two_triangles;
  return services.world_mesh->world_mesh_register_generator(name, two_triangles);
}

/* --- the world UI table --------------------------------------------------------------------- */

/* What the UI callbacks saw: counts, the child-change answer to give, the last event heard. */
static struct {
  int inits;
  int child_changes;
  int renders;
  int heard;
  bool take_child;
  vnUIEvent last;
  vnDrawStyle style;
} ui_seen;

static void ui_init(vnEntity ui, vnControl control, void* user) {
  (void)ui;
  (void)control;
  (void)user;
  ++ui_seen.inits;
}

static bool ui_child_change(vnEntity ui, vnControl control, vnControl child, bool adding, bool internal, void* user) {
  (void)ui;
  (void)control;
  (void)child;
  (void)adding;
  (void)internal;
  (void)user;
  ++ui_seen.child_changes;
  return ui_seen.take_child;
}

/* A styled rectangle at (10, 20), 30 x 40, in the control. */
static void ui_render(vnEntity ui, vnControl control, void* user) {
  (void)ui;
  ++ui_seen.renders;
  services.world_ui->world_ui_draw_rect(control, 10, 20, 0, 30, 40, 0, (const vnDrawStyle*)user);
}

static void ui_heard(vnEntity ui, const vnUIEvent* event, void* user) {
  (void)ui;
  (void)user;
  ++ui_seen.heard;
  ui_seen.last = *event;
}

/* Through "world_ui": a w x h context on `entity` seen by `camera`; the control type `type` with
 * init, child-change and render callbacks (the rectangle drawn in `color`, 3 units thick); a
 * control of it whose first child the type's child change takes and whose second it lets the
 * UI list; a listener; the focus state read before and after focusing the control; `event`
 * emitted on the control. out: [0] the context handle, [1] the control, [2] its listed children,
 * [3] any_focused before, [4] the focused control after, [5] the emitted event's id, [6] the
 * listener handle. */
VN_PLUGIN_EXPORT void vorn_test_plugin_ui(vnEntity entity, vnEntity camera, vnID32 type, vnID32 event, vnFloat2 size,
                                          vnFloat4 color, uint32_t* out) {
  const vnWorldUiTable* t = services.world_ui;
  vnFloat3 origin = {0, 0, 0};
  vnFloat4 bounds = {100, 100, 200, 150};
  vnControl control, child;
  memset(&ui_seen.style, 0, sizeof ui_seen.style);
  ui_seen.style.color = color;
  ui_seen.style.thickness = 3;
  out[0] = t->world_ui_create(entity, origin, size, camera);
  t->world_ui_define_type_init(type, ui_init, NULL);
  t->world_ui_define_type_child_change(type, ui_child_change, NULL);
  t->world_ui_define_type_render(type, ui_render, &ui_seen.style);
  control = t->world_ui_create_typed(entity, type, 0);
  t->world_ui_control_set_bounds(control, bounds);
  ui_seen.take_child = true;
  child = t->world_ui_control_create(entity);
  t->world_ui_child_add(control, child, false);
  ui_seen.take_child = false;
  child = t->world_ui_control_create(entity);
  t->world_ui_child_add(control, child, false);
  out[1] = control;
  out[2] = t->world_ui_child_count(control);
  out[3] = t->world_ui_any_focused();
  t->world_ui_set_allow_input(control, true);
  t->world_ui_focus(control);
  out[4] = t->world_ui_get_focused(entity);
  out[6] = t->world_ui_listen(ui_heard, NULL);
  out[5] = t->world_ui_emit(control, event);
}

/* The UI callbacks' counts: inits, child changes, renders, events heard; the last event's type
 * and control through *type and *control. */
VN_PLUGIN_EXPORT void vorn_test_plugin_ui_seen(int* counts, vnID32* type, vnControl* control) {
  counts[0] = ui_seen.inits;
  counts[1] = ui_seen.child_changes;
  counts[2] = ui_seen.renders;
  counts[3] = ui_seen.heard;
  *type = ui_seen.last.type;
  *control = ui_seen.last.control;
}

/* Through "world_tiles": makes a tile of `visual` on the map of `entity`, moves it to (-1, 2)
 * and reads its cell back into out[0] and out[1]; answers the tile found there (0 for none). */
VN_PLUGIN_EXPORT vnHandle32 vorn_test_plugin_tiles(vnEntity entity, vnID32 visual, int32_t* out) {
  vnHandle32 tile = services.world_tiles->world_tiles_create(entity, 0, 0, 0.0f, visual);
  services.world_tiles->world_tiles_set_coord(entity, tile, 0x0002FFFFu);
  out[0] = services.world_tiles->world_tiles_get_coord_x(entity, tile);
  out[1] = services.world_tiles->world_tiles_get_coord_y(entity, tile);
  return services.world_tiles->world_tiles_get_at(entity, -1, 2, 0.0f);
}

/* Through "world_text": gives `entity` a text and localises it with 16 arguments; answers the
 * text's length (its bytes through *text). */
VN_PLUGIN_EXPORT int vorn_test_plugin_text(vnEntity entity, vnHandle32 material, vnHandle32 font, vnID32 key,
                                           vnID32 table, const vnID32* args, const char** text) {
  vnRange range;
  vnFloat4 white = {1, 1, 1, 1};
  int32_t length = 0;
  range.data = (void*)args;
  range.count = 16;
  range.capacity = 16;
  range.element_size = sizeof(vnID32);
  services.world_text->world_text_create_with(entity, material, 16, font, white);
  services.world_text->world_text_set_loc_with_args(entity, key, table, &range);
  *text = services.world_text->world_text_get_text(entity, &length);
  return length;
}

/* Through "world_sprite": gives `entity` a sprite of `image`, flips it horizontally and answers
 * the flip read back (0 or 1), or -1 when the entity has no sprite after the create. */
VN_PLUGIN_EXPORT int vorn_test_plugin_sprite(vnEntity entity, vnHandle32 image) {
  services.world_sprite->world_sprite_create(entity, image);
  if (!services.world_sprite->world_sprite_has(entity)) return -1;
  services.world_sprite->world_sprite_set_flip_h(entity, true, 1);
  return services.world_sprite->world_sprite_get_flip_h(entity) ? 1 : 0;
}

/* Through "world_tags", "world_volume" and "world_vfx": tags `tagged` with `tag` and lists its
 * tags (out[0] their count), reads the volume's weight at its centre and at (5, 0, 0) (out[1],
 * out[2]) and sets the VFX value of `fx`. */
VN_PLUGIN_EXPORT void vorn_test_plugin_world_systems(vnEntity tagged, vnID32 tag, vnEntity volume, vnEntity fx, float* out) {
  vnRange tags = {NULL, 0, 0, sizeof(vnID32)};
  vnFloat3 centre = {0, 0, 0}, away = {5, 0, 0};
  services.world_tags->world_tags_add(tagged, tag);
  services.world_tags->world_tags_list(tagged, &tags);
  out[0] = (float)tags.count;
  free(tags.data);
  out[1] = services.world_volume->world_volume_weight_at(volume, centre);
  out[2] = services.world_volume->world_volume_weight_at(volume, away);
  services.world_vfx->world_vfx_set_value(fx, 7);
}

/* The callbacks below count into seen[16]: [0] input events (key in [1]), [2] named events
 * (type in [3]), [4] wire sends (payload in [5]), [6] accepted connections, [7] bytes on
 * accepted connections, [8] datagrams (size in [9]), [10] bytes on a watched stream, [11] its
 * close, [12] background jobs finished; [15] stays 1 while every callback got its user. */
VN_PLUGIN_EXPORT void vorn_test_plugin_services_watch(int* seen) {
  services.seen = seen;
  seen[15] = 1;
}

static void saw_user(void* user) {
  if (user != (void*)&services) services.seen[15] = 0;
}

static void on_input(const vnInputEvent* event, void* user) {
  saw_user(user);
  services.seen[0] += 1;
  services.seen[1] = event->key;
}

static void on_named(vnInputType type, void* user) {
  saw_user(user);
  services.seen[2] += 1;
  services.seen[3] = (int)type;
}

static void on_wire(uint64_t payload, vnHandle32 a, vnBlockInstance b, void* user) {
  (void)a;
  (void)b;
  saw_user(user);
  services.seen[4] += 1;
  services.seen[5] = (int)payload;
}

static void on_connection_data(vnHandle32 stream, const void* data, int64_t length, void* user) {
  (void)stream;
  (void)data;
  saw_user(user);
  services.seen[7] += (int)length;
}

static void on_connect(vnHandle32 server, vnHandle32 stream, void* user) {
  (void)server;
  saw_user(user);
  services.seen[6] += 1;
  services.stream->stream_on_data(stream, on_connection_data, &services);
}

static void on_datagram(vnHandle32 socket, const char* data, int size, const char* from, uint16_t port, void* user) {
  (void)socket;
  (void)data;
  (void)from;
  (void)port;
  saw_user(user);
  services.seen[8] += 1;
  services.seen[9] = size;
}

static void on_stream_data(vnHandle32 stream, const void* data, int64_t length, void* user) {
  (void)stream;
  (void)data;
  saw_user(user);
  services.seen[10] += (int)length;
}

static void on_stream_close(vnHandle32 stream, void* user) {
  (void)stream;
  saw_user(user);
  services.seen[11] += 1;
}

/* Busy work, then the count of finished jobs goes up (jobs call no table entry). */
static int64_t background_job(const void* reserved, uint64_t start, uint64_t end, void* user) {
  volatile uint64_t sum = 0;
  uint64_t i;
  (void)reserved;
  for (i = 0; i < 2000000u; ++i) sum += i ^ start ^ end;
  __atomic_fetch_add((int*)user, 1, __ATOMIC_SEQ_CST);
  return (int64_t)sum;
}

/* Waits until the plugin shuts down (on_shutdown opens the gate), then busy work, then the
 * count goes up: a job still running when the host unloads the library. */
static int gate_open = 0;
static int64_t gated_job(const void* reserved, uint64_t start, uint64_t end, void* user) {
  volatile uint64_t sum = 0;
  uint64_t i;
  (void)reserved;
  while (!__atomic_load_n(&gate_open, __ATOMIC_SEQ_CST)) sched_yield();
  for (i = 0; i < 20000000u; ++i) sum += i ^ start ^ end;
  __atomic_fetch_add((int*)user, 1, __ATOMIC_SEQ_CST);
  return (int64_t)sum;
}

/* Starts gated_job through tasks_run; `done` counts it once it ends. */
VN_PLUGIN_EXPORT void vorn_test_plugin_gated_job(int* done) { services.tasks->tasks_run(gated_job, done); }

static void sum_items(void* user, uint64_t start, uint64_t end) {
  __atomic_fetch_add((uint64_t*)user, end - start, __ATOMIC_SEQ_CST);
}

/* Registers one of everything the engine keeps: an input listener for key downs, a listener
 * of the named event at "any", a wire handler, a TCP server (whose connections it reads) and a
 * UDP socket on the two ports, callbacks on `stream`, and a background job. handles: [0]
 * input listener, [1] named listener, [2] wire connection, [3] server, [4] socket. */
VN_PLUGIN_EXPORT void vorn_test_plugin_listen_all(vnID32 event, vnUUID wire, int tcp_port, int udp_port, vnHandle32 stream,
                                                  uint32_t* handles) {
  handles[0] = services.input->input_listen_for(VN_INPUT_KEY_DOWN, on_input, &services);
  handles[1] = services.input->input_listen_for_event(event, 0x2c29f04du /* "any" */, on_named, &services);
  handles[2] = services.wire->wire_connect(wire, on_wire, &services);
  handles[3] = services.net->net_tcp_listen(tcp_port);
  services.net->net_tcp_on_connect(handles[3], on_connect, &services);
  handles[4] = services.net->net_udp_open(udp_port);
  services.net->net_udp_on_data(handles[4], on_datagram, &services);
  services.stream->stream_on_data(stream, on_stream_data, &services);
  services.stream->stream_on_close(stream, on_stream_close, &services);
  services.tasks->tasks_run(background_job, &services.seen[12]);
}

/* Through the tables, the results in out[12]: [0] random_seed(7) twice gave one sequence,
 * [1] random_range_int(5, 5), [2] io_os is "linux", [3] the count of a set filled from an input
 * range of three, [4] set_at past its end, [5] the pieces strings_split appended after one
 * already there, [6] the second piece's length, [7] settings_get_float3 read back the z set,
 * [8] the selection edit_get_selection wrote (start * 100 + end), [9] the count of the
 * input_events view, [10] its element size, [11] the items tasks_run_wait saw. */
VN_PLUGIN_EXPORT void vorn_test_plugin_services(vnID32 key, vnHandle32 edit, int* out) {
  uint32_t first[4], second[4], items[3] = {7, 8, 9};
  vnRange in = {items, 3, 0, 4};
  vnStringSlice one = {"x", 1, 0};
  vnRange pieces = {NULL, 0, 0, sizeof(vnStringSlice)};
  vnDouble3 at = {1.0, 2.0, 3.5}, none = {0, 0, 0}, back;
  vnHandle32 set;
  int i, start = -1, end = -1;
  uint64_t summed = 0;
  services.random->random_seed(7);
  for (i = 0; i < 4; ++i) first[i] = services.random->random_u32();
  services.random->random_seed(7);
  for (i = 0; i < 4; ++i) second[i] = services.random->random_u32();
  out[0] = memcmp(first, second, sizeof first) == 0 && first[0] != first[1];
  out[1] = services.random->random_range_int(5, 5);
  out[2] = strcmp(services.io->io_os(), "linux") == 0;
  set = services.set->set_create();
  services.set->set_add_list(set, &in);
  out[3] = (int)services.set->set_count(set);
  out[4] = (int)services.set->set_at(set, 3);
  services.set->set_destroy(set);
  pieces.data = malloc(sizeof one);
  memcpy(pieces.data, &one, sizeof one);
  pieces.count = pieces.capacity = 1;
  services.strings->strings_split("ab,cde", ",", &pieces);
  out[5] = (int)pieces.count;
  out[6] = pieces.count == 3 ? ((vnStringSlice*)pieces.data)[2].length : -1;
  free(pieces.data);
  services.settings->settings_set_float3(key, at, 0);
  back = services.settings->settings_get_float3(key, none);
  out[7] = back.z == 3.5 && back.x == 1.0;
  services.edit->edit_set_text(edit, "hello world", 11);
  services.edit->edit_set_selection(edit, 6, 11);
  services.edit->edit_get_selection(edit, &start, &end);
  out[8] = start * 100 + end;
  out[9] = (int)services.input->input_events()->count;
  out[10] = (int)services.input->input_events()->element_size;
  services.tasks->tasks_run_wait(sum_items, 1000, &summed);
  out[11] = (int)summed;
}

/* The tick hook's record in the caller's memory: [0] calls, [1] whether each had its user, [2]
 * the hook's dt and [3] the world's delta read through "world" (both in milliseconds), [4] the
 * block handle, [5] the record's address (low 32 bits), [6..15] the record's ten sets. */
static int* hook_seen;

static void on_modifier_tick(vnWorld world, vnHandle32 block, const vnEventSets* events, double dt, void* user) {
  if (!hook_seen) return;
  hook_seen[0] += 1;
  hook_seen[1] = hook_seen[1] && user == (void*)&world_marker;
  hook_seen[2] = (int)(dt * 1000.0 + 0.5);
  hook_seen[3] = state.world ? (int)(state.world->world_get_delta(world) * 1000.0 + 0.5) : -1;
  hook_seen[4] = (int)block;
  hook_seen[5] = (int)(uintptr_t)events;
  if (events) memcpy(&hook_seen[6], events, sizeof *events);
  /* [16] the entity column's count and [17] its first item, read through "set". */
  hook_seen[16] = events && services.set ? (int)services.set->set_count(events->entity) : -1;
  hook_seen[17] = events && services.set ? (int)services.set->set_at(events->entity, 0) : -1;
}

/* Registers a tick hook and a changed hook without a function on a modifier type. */
VN_PLUGIN_EXPORT void vorn_test_plugin_modifier(vnID32 modifier, int* seen) {
  hook_seen = seen;
  seen[1] = 1;
  if (!state.world_modifier) return;
  state.world_modifier->world_modifier_on_tick(modifier, on_modifier_tick, &world_marker);
  state.world_modifier->world_modifier_on_changed(modifier, NULL, &world_marker);
}

/* Tool.flag(): answers true through set_slot_bool with a non-zero int other than 1. */
/* --- render tables ----------------------------------------------------------------------------- */

static vnFloat3 float3_of(float x, float y, float z) {
  vnFloat3 v;
  v.x = x;
  v.y = y;
  v.z = z;
  return v;
}

static vnFloat4x4 identity4(void) {
  vnFloat4x4 m;
  int i;
  memset(&m, 0, sizeof m);
  for (i = 0; i < 4; ++i) m.m[i * 5] = 1.0f;
  return m;
}

/* --- draw and text tables ------------------------------------------------------------------------ */

/* The per-vertex value: (x, y, z, 7), counted in *user. */
static vnFloat4 vertex_value(void* user, float x, float y, float z) {
  vnFloat4 v;
  *(int*)user += 1;
  v.x = x;
  v.y = y;
  v.z = z;
  v.w = 7.0f;
  return v;
}

static vnFloat4 float4_of(float x, float y, float z, float w) {
  vnFloat4 v;
  v.x = x;
  v.y = y;
  v.z = z;
  v.w = w;
  return v;
}

static vnDrawStyle line_style(void) {
  vnDrawStyle s;
  memset(&s, 0, sizeof s);
  s.color = float4_of(1, 1, 1, 1);
  s.thickness = 1.0f;
  s.miter_limit = 8.0f;
  s.dash_spacing = 1.0f;
  s.tile_world_size = 1.0f;
  s.tile_v = 1.0f;
  return s;
}

/* Into the context: a red quad with the per-vertex function, a rounded rectangle, a 3D frustum
 * with both faces and a styled text in `font`; committed, its geometries appended behind a
 * handle already in the list. Then a text object of its own: extents, rows and counts.
 * out[]: vertex calls, geometries listed, first kept, texts match, character count, row count,
 * row 0 read, its count, rows in, text length, extents width > 0, text valid. made[]: the
 * drawn text and the plugin's text. */
VN_PLUGIN_EXPORT void vorn_test_plugin_draw(vnHandle32 ctx, vnHandle32 font, int* out, vnHandle32* made) {
  const vnDrawTable* d = state.draw;
  const vnRenderTextTable* t = state.render_text;
  vnDrawStyle style = line_style();
  vnDrawTextStyle text_style;
  vnFloat3 corners[8];
  vnRange list;
  vnHandle32 kept = 0xabcdu;
  vnFloat4 bounds;
  vnFloat4 rect = float4_of(0, 0, 200, 40);
  int first = -5, rows = -5, length = 0, calls = 0, i;
  const char* back;

  d->draw_quad(ctx, 0, 0, 1, 2, 2, 0, float4_of(1, 0, 0, 1), &calls, vertex_value);
  out[0] = calls;
  d->draw_rect_detailed(ctx, 4, 0, 2, 4, 2, 0, float4_of(0.5f, 0.5f, 0.5f, 0.5f), float4_of(4, 4, 4, 4), &style,
                        NULL, NULL);
  for (i = 0; i < 8; ++i)
    corners[i] = float3_of(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i < 4 ? -1.0f : -3.0f);
  list.data = corners;
  list.count = 8;
  list.capacity = 0;
  list.element_size = sizeof(vnFloat3);
  d->draw_frustum(ctx, &list, &style, true);
  memset(&text_style, 0, sizeof text_style);
  text_style.font = font;
  text_style.size = 14.0f;
  text_style.scale = 1.0f;
  text_style.color = float4_of(1, 1, 1, 1);
  text_style.max_visible = -1;
  text_style.wrap = 0;
  text_style.align_vertical = 3;
  text_style.outline = 1;
  text_style.outline_radius = 0.5f;
  text_style.outline_color = float4_of(0, 0, 0, 1);
  made[0] = d->draw_text_styled(ctx, rect, 3.0f, "styled", &text_style, 0, NULL, NULL);
  d->draw_commit(ctx);
  list.data = malloc(sizeof kept);
  memcpy(list.data, &kept, sizeof kept);
  list.count = 1;
  list.capacity = 1;
  list.element_size = sizeof(vnHandle32);
  d->draw_get_geometries(ctx, &list);
  out[1] = (int)list.count;
  out[2] = ((vnHandle32*)list.data)[0] == kept;
  free(list.data);
  out[3] = made[0] != 0;

  /* a text object: "ab" and "cd" on two rows, read through the in/out entries */
  made[1] = t->render_text_create(d->draw_get_text_material(ctx), 14.0, font, float4_of(1, 1, 1, 1), 0);
  t->render_text_set_wrap(made[1], 0);
  t->render_text_set_align(made[1], 0, 3);
  t->render_text_set_bounds(made[1], float4_of(0, 0, 400, 400));
  t->render_text_set_text_buffer(made[1], "ab\ncd and more past the length", 5);
  t->render_text_commit(made[1]);
  out[4] = t->render_text_get_character_count(made[1]);
  out[5] = t->render_text_get_row_count(made[1]);
  out[6] = t->render_text_get_row(made[1], 1, &first, &rows, &bounds);
  out[7] = first * 10 + rows;
  first = rows = -1;
  out[8] = t->render_text_get_rows_in(made[1], 0.0, 1000.0, 0, &first, &rows) ? rows : -1;
  back = t->render_text_get_text(made[1], &length);
  out[9] = back && length == 5 && memcmp(back, "ab\ncd", 5) == 0 ? length : -length;
  out[10] = t->render_text_get_extents(made[1], 0, -1).z > 0.0f;
  out[11] = t->render_text_valid(made[1]);
}

/* An image from bytes read back; a geometry and a material of `basis` in a render set, found by a
 * box and a ray; the set drawn through a path of one render layer and a view. made[] gets the
 * image, material, geometry, set, path and view; out[] what the plugin saw. */
VN_PLUGIN_EXPORT void vorn_test_plugin_render(vnID32 basis, vnID32 layer, vnID32 screen, const uint8_t* pixels,
                                              int* out, vnHandle32* made) {
  const vnRenderTable* r = state.render;
  const vnRenderGeometryTable* ge = state.render_geometry;
  const vnRenderImageTable* im = state.render_image;
  vnImageDesc desc;
  int size = 0;
  void* bytes;
  float verts[9] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
  vnHandle32 geometries[1];
  vnRange list;
  vnRange hits;
  vnBox box;
  vnSetRayHit hit;
  vnRenderLayerDesc layer_desc;
  vnRenderViewData view;
  vnFloat4x4 world = identity4();

  /* image */
  made[0] = im->render_image_create_from_data(pixels, 16, 2, 2, 1, 0);
  desc = im->render_image_get_desc(made[0]);
  out[0] = (int)desc.width;
  out[1] = (int)desc.height;
  out[2] = (int)desc.format;
  bytes = im->render_image_get_bytes(made[0], &size, 0);
  out[3] = size;
  out[4] = bytes && size == 16 && memcmp(bytes, pixels, 16) == 0;
  free(bytes);

  /* geometry, material, set */
  made[1] = state.render_material->render_material_create(basis);
  made[2] = ge->render_geometry_create(3, made[1], 3);
  ge->render_geometry_set_vertex_buffer(made[2], 0, r->render_create_vertex_buffer(verts, sizeof verts));
  ge->render_geometry_set_vertex_buffer(made[2], 1, r->render_create_vertex_buffer(verts, sizeof verts));
  world.m[14] = -5.0f;
  ge->render_geometry_set_world(made[2], world);
  ge->render_geometry_set_aabb(made[2], float3_of(0, 0, 0), float3_of(1, 1, 1));
  geometries[0] = made[2];
  list.data = geometries;
  list.count = 1;
  list.capacity = 0;
  list.element_size = 4;
  made[3] = r->render_create_set_from(&list);

  /* box and ray queries */
  memset(&list, 0, sizeof list);
  list.element_size = 4;
  box.min = float3_of(-2, -2, -7);
  box.max = float3_of(2, 2, -3);
  out[5] = (int)r->render_set_bvh_query_aabb(made[3], &box, &list);
  out[6] = list.count == 1 && ((vnHandle32*)list.data)[0] == made[2];
  free(list.data);
  memset(&hit, 0, sizeof hit);
  out[7] = r->render_set_bvh_ray_closest(made[3], float3_of(0, 0, 0), float3_of(0, 0, -1), 100.0f, &hit, false);
  out[8] = hit.geometry == made[2];
  out[9] = (int)(hit.distance * 1000.0f + 0.5f);
  memset(&hits, 0, sizeof hits);
  hits.element_size = sizeof(vnSetRayHit);
  out[10] = (int)r->render_set_bvh_ray_all(made[3], float3_of(0, 0, 0), float3_of(0, 0, -1), 100.0f, &hits, false);
  out[11] = hits.count == 1 && ((vnSetRayHit*)hits.data)[0].geometry == made[2];
  free(hits.data);

  /* a path of one render layer and a view, drawn at once */
  made[4] = r->render_create_path();
  memset(&layer_desc, 0, sizeof layer_desc);
  layer_desc.label = layer;
  layer_desc.sort = 4;
  layer_desc.dest.region[2] = layer_desc.dest.region[3] = 1.0f;
  layer_desc.dest.color[0].target_name = screen;
  layer_desc.dest.color[0].load_action = 2;
  layer_desc.dest.color[0].store_action = 1;
  r->render_path_add_render_layer(made[4], layer, &layer_desc, NULL, NULL);
  memset(&view, 0, sizeof view);
  view.projection = r->render_make_perspective(60.0f, 1.0f, 0.1f, 100.0f);
  view.view = view.prev_projection = view.prev_view = identity4();
  view.near_plane = 0.1f;
  view.far_plane = 100.0f;
  view.target = screen;
  view.region[2] = view.region[3] = 1.0f;
  made[5] = r->render_create_render_view(&view);
  r->render_submit_now_view(made[3], made[4], made[5], 1);
  out[12] = r->render_valid_render_view(made[5]);
}

/* A square rgba8 image named `target`, a one-layer path clearing it to (r, g, b, 1) whose layer
 * takes `tags` (null: every item), an identity view of the whole target and an empty render set. */
typedef struct TargetPass {
  vnID32 target;
  int bytes;
  vnHandle32 image, path, set;
  vnRenderViewData view;
} TargetPass;

static TargetPass target_pass_begin(vnID32 target, int side, float r, float g, float b, uint32_t sort,
                                    const vnRange* tags) {
  const vnRenderTable* rt = state.render;
  TargetPass p;
  vnImageDesc desc;
  vnRenderLayerDesc layer;
  memset(&p, 0, sizeof p);
  p.target = target;
  p.bytes = side * side * 4;
  memset(&desc, 0, sizeof desc);
  desc.id = target;
  desc.type = 3;
  desc.format = 1;
  desc.width = desc.height = (uint32_t)side;
  desc.depth = desc.levels = desc.layers = desc.samples = 1;
  desc.usage = 1;
  p.image = state.render_image->render_image_create(&desc);
  rt->render_define_resource(target, p.image);
  p.path = rt->render_create_path();
  memset(&layer, 0, sizeof layer);
  layer.label = target;
  layer.sort = sort;
  layer.dest.region[2] = layer.dest.region[3] = 1.0f;
  layer.dest.color[0].target_name = target;
  layer.dest.color[0].clear[0] = r;
  layer.dest.color[0].clear[1] = g;
  layer.dest.color[0].clear[2] = b;
  layer.dest.color[0].clear[3] = 1.0f;
  layer.dest.color[0].load_action = 2;
  layer.dest.color[0].store_action = 1;
  rt->render_path_add_render_layer(p.path, target, &layer, tags, NULL);
  memset(&p.view, 0, sizeof p.view);
  p.view.projection = p.view.view = p.view.prev_projection = p.view.prev_view = identity4();
  p.view.target = target;
  p.view.region[2] = p.view.region[3] = 1.0f;
  p.set = rt->render_create_set();
  return p;
}

/* Draws the set through the path at once and copies the read-back (level 0, layer 0) into
 * `pixels` when it has the target's size; answers the bytes read. */
static int target_pass_submit(TargetPass* p, uint8_t* pixels) {
  int size = 0;
  void* bytes;
  state.render->render_submit_now_with(p->set, p->path, &p->view, 1);
  bytes = state.render_image->render_image_get_bytes(p->image, &size, 0);
  if (bytes && size == p->bytes) memcpy(pixels, bytes, (size_t)size);
  free(bytes);
  return size;
}

static void target_pass_end(TargetPass* p) {
  const vnRenderTable* rt = state.render;
  rt->render_destroy_set(p->set);
  rt->render_destroy_path(p->path);
  rt->render_undefine_resource(p->target);
  state.render_image->render_image_destroy(p->image);
}

/* Clears a 4 x 4 rgba8 image named `target` through a one-layer path of the render table, drawn
 * at once, and copies its read-back (level 0, layer 0) into pixels[64]; answers the bytes read. */
VN_PLUGIN_EXPORT int vorn_test_plugin_render_clear(vnID32 target, float r, float g, float b, uint8_t* pixels) {
  TargetPass p = target_pass_begin(target, 4, r, g, b, 4, NULL);
  const int size = target_pass_submit(&p, pixels);
  target_pass_end(&p);
  return size;
}

/* Clears a 16 x 16 rgba8 target to black and draws a red quad over its left half through the
 * "draw" table, on a layer taking `tags`; the view maps x and y in 0..16 to the target. Copies the
 * read-back bytes into `pixels` (1024) and answers their size. */
VN_PLUGIN_EXPORT int vorn_test_plugin_draw_pixels(vnID32 target, const vnRange* tags, uint8_t* pixels) {
  const vnDrawTable* d = state.draw;
  TargetPass p = target_pass_begin(target, 16, 0, 0, 0, 0, tags);
  vnHandle32 ctx;
  int size;
  p.view.projection.m[0] = p.view.projection.m[5] = 2.0f / 16.0f;
  p.view.projection.m[12] = p.view.projection.m[13] = -1.0f;
  p.view.prev_projection = p.view.projection;
  ctx = d->draw_create(p.set);
  d->draw_quad(ctx, 0, 0, 0, 8, 16, 0, float4_of(1, 0, 0, 1), NULL, NULL);
  d->draw_commit(ctx);
  size = target_pass_submit(&p, pixels);
  d->draw_destroy(ctx);
  target_pass_end(&p);
  return size;
}

static void on_pose_update(const vnPoseNodeUpdate* update, void* user) {
  int* seen = (int*)user;
  seen[0] += 1;
  seen[1] = (int)update->node;
}

/* Defines a pose-node kind whose update counts into seen[0] and keeps the node in seen[1]. */
VN_PLUGIN_EXPORT void vorn_test_plugin_pose_kind(vnID32 kind, int* seen) {
  state.render_pose_node->render_pose_node_define(kind, on_pose_update, seen);
}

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

/* Through "world", "world_entity" and "world_transform": a world named `name` with an entity
 * whose new transform is listened to and moved to (x, y, z), then synced. out: [0]
 * world, [1] entity. Answers the position read back; the batches reach the listener with the
 * frame's queue (vorn_test_plugin_heard counts them). */
VN_PLUGIN_EXPORT vnFloat3 vorn_test_plugin_scene(vnID32 name, float x, float y, float z, uint32_t* out) {
  const vnWorldTransformTable* t = (const vnWorldTransformTable*)state.first_world_transform;
  vnFloat3 to = {x, y, z};
  vnFloat3 none = {0, 0, 0};
  if (!t || !state.world || !state.world_entity) return none;
  out[0] = state.world->world_create(name);
  out[1] = state.world_entity->world_entity_create(out[0]);
  t->create(out[1]);
  t->sync_world(out[0]);
  t->listen_for(out[1], on_transform, &state, NULL);
  t->set_pos(out[1], to, false);
  t->sync(out[1]);
  return t->get_pos(out[1]);
}

VN_PLUGIN_EXPORT int vorn_test_plugin_heard(void) { return state.heard; }

/* Calls the method `signature` on the object in slot 0 with slots from 1 (the VM's result code). */
static int call_method(const char* signature) {
  const vnWrenTable* w = wren_table_of();
  WrenHandle* method = w->make_call_handle(signature);
  int result = w->call(method);
  w->release_handle(method);
  return result;
}

/* Through "wren", from outside any foreign method: `variable` of `module` called with (x), then
 * objects of the engine's foreign classes made here and read by their own methods: a UInt64
 * holding `big` and a Ptr holding this plugin's state, then one holding nothing. out: [0] the
 * call's result code, [1] the number it answered (-1 when it failed or answered none), [2] and [3] the Ptrs' valid();
 * text (room bytes): the UInt64's toString. */
VN_PLUGIN_EXPORT void vorn_test_plugin_script(const char* module, const char* variable, double x, uint64_t big,
                                              double* out, char* text, int room) {
  const vnWrenTable* w = wren_table_of();
  const int kNum = 1, kBool = 0, kString = 6; /* the VM's WrenType values */
  int i;
  if (!w) return;
  w->ensure_slots(2);
  w->get_variable(module, variable, 0);
  w->set_slot_double(1, x);
  out[0] = call_method("call(_)");
  out[1] = out[0] == 0 && w->get_slot_type(0) == kNum ? w->get_slot_double(0) : -1.0;

  w->ensure_slots(2);
  w->get_variable("vorn/io", "UInt64", 1);
  memcpy(w->set_slot_new_foreign(0, 1, sizeof big), &big, sizeof big);
  text[0] = 0;
  if (call_method("toString") == 0 && w->get_slot_type(0) == kString) {
    strncpy(text, w->get_slot_string(0), (size_t)room - 1);
    text[room - 1] = 0;
  }
  for (i = 0; i < 2; ++i) {
    void* held = i == 0 ? (void*)&state : NULL;
    w->ensure_slots(2);
    w->get_variable("vorn/io", "Ptr", 1);
    memcpy(w->set_slot_new_foreign(0, 1, sizeof held), &held, sizeof held);
    out[2 + i] = call_method("valid()") == 0 && w->get_slot_type(0) == kBool ? (double)w->get_slot_bool(0) : -1.0;
  }
}

/* Tool.spawn(world, n): the plugin's next n ticks each make an entity with a transform and a
 * sprite of the engine's logo image there. */
static void tool_spawn(WrenVM* vm) {
  const vnWrenTable* w = wren_table_of();
  (void)vm;
  state.spawn_world = (vnWorld)(uint64_t)w->get_slot_double(1);
  state.spawn_left = (int)w->get_slot_double(2);
}

/* The FNV-1a 32 hash of a text: the id of that name. */
static vnID32 id32(const char* text) {
  uint32_t h = 0x811c9dc5u;
  for (; *text; ++text) h = (h ^ (uint8_t)*text) * 0x01000193u;
  return h;
}

static void spawn_one(void) {
  const vnWorldTransformTable* t = (const vnWorldTransformTable*)state.first_world_transform;
  vnEntity e;
  vnFloat3 at;
  if (state.spawn_left <= 0 || !t || !state.world_entity || !state.world) return;
  state.spawn_left -= 1;
  if (!state.world->world_valid(state.spawn_world)) return;
  e = state.world_entity->world_entity_create(state.spawn_world);
  t->create(e);
  at.x = (float)state.spawn_left;
  at.y = 0.0f;
  at.z = 0.0f;
  t->set_pos(e, at, false);
  if (state.assets_get && services.world_sprite)
    services.world_sprite->world_sprite_create(e, state.assets_get->assets_get_image(id32("vorn: image/logo.sprite")));
}

static void on_init(vnPluginRecord* record, vnApiRequest request) {
  count(&state.init, 0);
  state.ready_at_init = state.ready;
  state.request = request;
  state.wren = (const vnWrenTable*)request(VN_WREN_ID, 0);
  state.first_world_transform = request(VN_WORLD_TRANSFORM_ID, 0);
  state.second_world_transform = request(VN_WORLD_TRANSFORM_ID, 0);
  state.assets = (const vnAssetsTable*)request(VN_ASSETS_ID, 0);
  state.assets_db = (const vnAssetsDbTable*)request(VN_ASSETS_DB_ID, 0);
  state.assets_get = (const vnAssetsGetTable*)request(VN_ASSETS_GET_ID, 0);
  state.audio = (const vnAudioTable*)request(VN_AUDIO_ID, 0);
  state.blocks_anim = (const vnBlocksAnimTable*)request(VN_BLOCKS_ANIM_ID, 0);
  state.colors = (const vnColorsTable*)request(VN_COLORS_ID, 0);
  state.config = (const vnConfigTable*)request(VN_CONFIG_ID, 0);
  state.core = (const vnCoreTable*)request(VN_CORE_ID, 0);
  state.curve = (const vnCurveTable*)request(VN_CURVE_ID, 0);
  state.easing = (const vnEasingTable*)request(VN_EASING_ID, 0);
  state.frame = (const vnFrameTable*)request(VN_FRAME_ID, 0);
  state.geometry = (const vnGeometryTable*)request(VN_GEOMETRY_ID, 0);
  state.bytes = (const vnBytesTable*)request(VN_BYTES_ID, 0);
  state.blocks = (const vnBlocksTable*)request(VN_BLOCKS_ID, 0);
  state.world_anim = (const vnWorldAnimTable*)request(VN_WORLD_ANIM_ID, 0);
  state.world = (const vnWorldTable*)request(VN_WORLD_ID, 0);
  state.world_camera = (const vnWorldCameraTable*)request(VN_WORLD_CAMERA_ID, 0);
  state.world_modifier = (const vnWorldModifierTable*)request(VN_WORLD_MODIFIER_ID, 0);
  state.world_entity = (const vnWorldEntityTable*)request(VN_WORLD_ENTITY_ID, 0);
  state.render = (const vnRenderTable*)request(VN_RENDER_ID, 0);
  state.render_geometry = (const vnRenderGeometryTable*)request(VN_RENDER_GEOMETRY_ID, 0);
  state.render_image = (const vnRenderImageTable*)request(VN_RENDER_IMAGE_ID, 0);
  state.render_material = (const vnRenderMaterialTable*)request(VN_RENDER_MATERIAL_ID, 0);
  state.render_pose_node = (const vnRenderPoseNodeTable*)request(VN_RENDER_POSE_NODE_ID, 0);
  state.draw = (const vnDrawTable*)request(VN_DRAW_ID, 0);
  state.render_text = (const vnRenderTextTable*)request(VN_RENDER_TEXT_ID, 0);
  request_services(request);
  if (!state.wren) return;
  state.wren->register_method(record, "Tool", "run(_)", tool_run);
  state.wren->register_method_in_module(record, "tools", "Tool", "flag()", tool_flag);
  state.wren->register_method(record, "Tool", "move(_,_,_,_)", tool_move);
  state.wren->register_method(record, "Tool", "spawn(_,_)", tool_spawn);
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
  spawn_one();
}

static void on_shutdown(vnPluginRecord* record) {
  (void)record;
  count(&state.shutdown, 3);
  __atomic_store_n(&gate_open, 1, __ATOMIC_SEQ_CST);
}

static const vnPluginOps ops = {on_init, on_ready, on_shutdown, on_tick};

#if defined(VORN_TEST_OTHER_ABI)
/* Runs when the library is mapped: the host must refuse it before that. */
__attribute__((constructor)) static void say_constructed(void) { setenv("VORN_TEST_PLUGIN_CONSTRUCTED", "1", 1); }
VN_PLUGIN_EXPORT VN_PLUGIN_ABI_RECORD const vnPluginAbi vorn_plugin_abi = {
    VN_PLUGIN_ABI_MAGIC, 1u, VN_PLUGIN_SLOT_HASH, (uint32_t)sizeof(vnPluginOps), (uint32_t)sizeof(void*)};
VN_PLUGIN_EXPORT const vnPluginOps* vorn_plugin_init(int version) {
  (void)version;
  return &ops;
}
#elif defined(VORN_TEST_SMALL_OPS)
/* The right record, but the entry answers an object of 8 bytes where the record says 32; left
   unpadded by AddressSanitizer as the record is, so its symbol keeps its 8 bytes. */
VN_PLUGIN_ABI_RECORD static const uint64_t small_ops = 0;
VORN_PLUGIN_ENTRY {
  (void)version;
  (void)ops;
  return (const vnPluginOps*)(const void*)&small_ops;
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

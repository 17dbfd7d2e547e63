/* The native plugin interface of vorn, for plugins written in C or C++.
 *
 * A plugin is a shared library "lib*.so" in a plugin folder (the executable's or the project's
 * "bin/x64/"). It exports its entry with VORN_PLUGIN_ENTRY, which also exports the ABI record
 * that the host checks before it calls anything:
 *
 *   static vnPluginOps ops = { my_init, my_ready, my_shutdown, my_tick };
 *   VORN_PLUGIN_ENTRY { (void)version; return &ops; }
 *
 * At init the plugin receives the request function; request(id, 0) returns the table of the
 * module whose name hashes (FNV-1a, 32 bit) to id, or null. Each table below is generated from
 * one slot list (an X-macro): the order of its slots is the binary interface. */
#ifndef VORN_PLUGIN_H
#define VORN_PLUGIN_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t vnID32;
typedef uint32_t vnHandle32;
typedef uint32_t vnBlockStruct;   /* a block type handle */
typedef uint32_t vnBlockInstance; /* a row of a block */
typedef uint32_t vnBlockAnims;    /* a tween set */

/* The block store's tagged value: the field type (the id of its keyword), then 32 value bytes
 * of which the type's width is used. */
typedef struct vnBlockFieldValue {
  uint32_t type;
  uint32_t reserved;
  union {
    uint8_t bytes[32];
    uint64_t align;
  } as;
} vnBlockFieldValue;

typedef struct vnUUID {
  uint64_t a, b;
} vnUUID;
typedef struct vnFloat2 {
  float x, y;
} vnFloat2;
typedef struct vnFloat3 {
  float x, y, z;
} vnFloat3;
typedef struct vnFloat4 {
  float x, y, z, w; /* a rotation is a quaternion x, y, z, w */
} vnFloat4;
typedef struct vnDouble2 {
  double x, y;
} vnDouble2;
typedef struct vnDouble3 {
  double x, y, z;
} vnDouble3;
typedef struct vnDouble4 {
  double x, y, z, w;
} vnDouble4;
typedef struct vnFloat4x4 {
  float m[16]; /* four columns of four */
} vnFloat4x4;

/* A growable array (output: the plugin owns it, the engine appends with realloc and never
 * shrinks or frees it; the plugin frees data with free) or a view of engine memory (capacity 0,
 * valid during the call that gave it). element_size must be the entry's documented size. */
typedef struct vnRange {
  void* data;
  uint64_t count;
  uint64_t capacity;
  uint64_t element_size;
} vnRange;

/* The script VM's own types, passed through unchanged. */
typedef struct WrenVM WrenVM;
typedef struct WrenHandle WrenHandle;
typedef void (*vnWrenForeignFn)(WrenVM* vm);
typedef int vnWrenType;            /* the VM's WrenType */
typedef int vnWrenInterpretResult; /* the VM's WrenInterpretResult */

/* The host's record of one loaded plugin: callbacks receive its address and the plugin hands it
 * back to the registering entries. Opaque to the plugin. */
typedef struct vnPluginRecord vnPluginRecord;

typedef void* (*vnApiRequest)(uint32_t module, uint32_t version);

typedef struct vnPluginOps {
  void (*init)(vnPluginRecord* record, vnApiRequest request);
  void (*ready)(vnPluginRecord* record);
  void (*shutdown)(vnPluginRecord* record);
  void (*tick)(vnPluginRecord* record);
} vnPluginOps;

/* Module "wren": foreign-method registration and the VM's slot interface on the engine's VM. */
#define VN_WREN_ID 0x71d1513fu
#define VN_WREN_SLOTS(X)                                                                                    \
  X(register_method, void, (vnPluginRecord * record, const char* class_name, const char* signature,         \
                            vnWrenForeignFn fn))                                                            \
  X(collect_garbage, void, (void))                                                                          \
  X(release_handle, void, (WrenHandle * handle))                                                            \
  X(get_slot_count, int, (void))                                                                            \
  X(ensure_slots, void, (int count))                                                                        \
  X(get_slot_type, vnWrenType, (int slot))                                                                  \
  X(get_slot_bool, bool, (int slot))                                                                        \
  X(get_slot_bytes, const char*, (int slot, int* length))                                                   \
  X(get_slot_double, double, (int slot))                                                                    \
  X(get_slot_foreign, void*, (int slot))                                                                    \
  X(get_slot_string, const char*, (int slot))                                                               \
  X(get_slot_handle, WrenHandle*, (int slot))                                                               \
  X(set_slot_bool, void, (int slot, int value))                                                             \
  X(set_slot_bytes, void, (int slot, const char* bytes, size_t length))                                     \
  X(set_slot_double, void, (int slot, double value))                                                        \
  X(set_slot_new_foreign, void*, (int slot, int class_slot, size_t size))                                   \
  X(set_slot_new_list, void, (int slot))                                                                    \
  X(set_slot_null, void, (int slot))                                                                        \
  X(set_slot_string, void, (int slot, const char* text))                                                    \
  X(set_slot_handle, void, (int slot, WrenHandle* handle))                                                  \
  X(get_list_count, int, (int slot))                                                                        \
  X(get_list_element, void, (int list_slot, int index, int element_slot))                                  \
  X(insert_in_list, void, (int list_slot, int index, int element_slot))                                     \
  X(get_variable, void, (const char* module, const char* name, int slot))                                   \
  X(abort_fiber, void, (int slot))                                                                          \
  X(call, vnWrenInterpretResult, (WrenHandle * method))                                                     \
  X(make_call_handle, WrenHandle*, (const char* signature))                                                 \
  X(register_method_in_module, void, (vnPluginRecord * record, const char* module, const char* class_name,  \
                                      const char* signature, vnWrenForeignFn fn))

#define VN_PLUGIN_SLOT_FIELD(name, ret, args) ret(*name) args;
typedef struct vnWrenTable {
  VN_WREN_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWrenTable;

/* Module "world_transform": transforms of entities (positions, rotations, scales, links,
 * listeners, conversions, sync). A skip_if_same of false makes a set that changes nothing still
 * count as a change. get_linked returns a view valid until its next call. */
#define VN_WORLD_TRANSFORM_ID 0x8cb1c910u
typedef void (*vnTransformBlockCallback)(uint32_t block, void* user);
#define VN_WORLD_TRANSFORM_SLOTS(X) \
  X(sync_world, void, (uint32_t world)) \
  X(create, uint32_t, (uint32_t entity)) \
  X(create_with, uint32_t, (uint32_t entity, vnFloat3 pos, vnFloat4 rotation, vnFloat3 scale)) \
  X(has, bool, (uint32_t entity)) \
  X(get, uint32_t, (uint32_t entity)) \
  X(destroy, void, (uint32_t entity)) \
  X(sync, void, (uint32_t entity)) \
  X(link, void, (uint32_t child, uint32_t parent, uint32_t action, uint32_t kind)) \
  X(unlink, void, (uint32_t child, uint32_t parent, uint32_t action)) \
  X(look_at, void, (uint32_t entity, vnFloat3 target, vnFloat3 up, bool toward, bool skip_if_same)) \
  X(look_at_and_move, void, (uint32_t entity, vnFloat3 pos, vnFloat3 target, vnFloat3 up, bool toward, bool skip_if_same)) \
  X(align_up, void, (uint32_t entity, vnFloat3 up, bool skip_if_same)) \
  X(set_snap, void, (uint32_t entity, vnFloat3 snap)) \
  X(set_pos, void, (uint32_t entity, vnFloat3 pos, bool skip_if_same)) \
  X(set_pos2D, void, (uint32_t entity, vnFloat2 pos, bool skip_if_same)) \
  X(set_pos_world, void, (uint32_t entity, vnFloat3 pos, bool skip_if_same)) \
  X(set_pos2D_world, void, (uint32_t entity, vnFloat2 pos, bool skip_if_same)) \
  X(set_pos_x, void, (uint32_t entity, float v, bool skip_if_same)) \
  X(set_pos_y, void, (uint32_t entity, float v, bool skip_if_same)) \
  X(set_pos_z, void, (uint32_t entity, float v, bool skip_if_same)) \
  X(set_pos_x_world, void, (uint32_t entity, float v, bool skip_if_same)) \
  X(set_pos_y_world, void, (uint32_t entity, float v, bool skip_if_same)) \
  X(set_pos_z_world, void, (uint32_t entity, float v, bool skip_if_same)) \
  X(translate, void, (uint32_t entity, vnFloat3 delta)) \
  X(set_scale, void, (uint32_t entity, vnFloat3 scale, bool skip_if_same)) \
  X(set_scale2D, void, (uint32_t entity, vnFloat2 scale, bool skip_if_same)) \
  X(set_angle_axis, void, (uint32_t entity, float degrees, vnFloat3 axis, bool skip_if_same)) \
  X(set_angle_axis_world, void, (uint32_t entity, float degrees, vnFloat3 axis, bool skip_if_same)) \
  X(rotate_angle_axis, void, (uint32_t entity, float degrees, vnFloat3 axis)) \
  X(rotate_angle_axis_world, void, (uint32_t entity, float degrees, vnFloat3 axis)) \
  X(set_euler, void, (uint32_t entity, vnFloat3 euler, bool skip_if_same)) \
  X(set_euler_world, void, (uint32_t entity, vnFloat3 euler, bool skip_if_same)) \
  X(set_euler_x, void, (uint32_t entity, float v, bool skip_if_same)) \
  X(set_euler_y, void, (uint32_t entity, float v, bool skip_if_same)) \
  X(set_euler_z, void, (uint32_t entity, float v, bool skip_if_same)) \
  X(set_euler_x_world, void, (uint32_t entity, float v, bool skip_if_same)) \
  X(set_euler_y_world, void, (uint32_t entity, float v, bool skip_if_same)) \
  X(set_euler_z_world, void, (uint32_t entity, float v, bool skip_if_same)) \
  X(set_angle2D, void, (uint32_t entity, float degrees, bool skip_if_same)) \
  X(set_angle2D_world, void, (uint32_t entity, float degrees, bool skip_if_same)) \
  X(rotate2D, void, (uint32_t entity, float degrees)) \
  X(rotate_euler, void, (uint32_t entity, vnFloat3 euler)) \
  X(rotate_euler_world, void, (uint32_t entity, vnFloat3 euler)) \
  X(set_rotation, void, (uint32_t entity, vnFloat4 rotation)) \
  X(set_rotation_world, void, (uint32_t entity, vnFloat4 rotation, bool skip_if_same)) \
  X(get_pos, vnFloat3, (uint32_t entity)) \
  X(get_pos2D, vnFloat2, (uint32_t entity)) \
  X(get_pos_world, vnFloat3, (uint32_t entity)) \
  X(get_pos2D_world, vnFloat2, (uint32_t entity)) \
  X(get_pos_world_unsnapped, vnFloat3, (uint32_t entity)) \
  X(get_pos_x, float, (uint32_t entity)) \
  X(get_pos_y, float, (uint32_t entity)) \
  X(get_pos_z, float, (uint32_t entity)) \
  X(get_pos_x_world, float, (uint32_t entity)) \
  X(get_pos_y_world, float, (uint32_t entity)) \
  X(get_pos_z_world, float, (uint32_t entity)) \
  X(get_z, float, (uint32_t entity)) \
  X(get_z_world, float, (uint32_t entity)) \
  X(get_snap, vnFloat3, (uint32_t entity)) \
  X(get_euler, vnFloat3, (uint32_t entity)) \
  X(get_euler_world, vnFloat3, (uint32_t entity)) \
  X(get_euler_x, float, (uint32_t entity)) \
  X(get_euler_y, float, (uint32_t entity)) \
  X(get_euler_z, float, (uint32_t entity)) \
  X(get_euler_x_world, float, (uint32_t entity)) \
  X(get_euler_y_world, float, (uint32_t entity)) \
  X(get_euler_z_world, float, (uint32_t entity)) \
  X(get_angle2D, float, (uint32_t entity)) \
  X(get_angle2D_world, float, (uint32_t entity)) \
  X(get_rotation, vnFloat4, (uint32_t entity)) \
  X(get_rotation_world, vnFloat4, (uint32_t entity)) \
  X(get_scale, vnFloat3, (uint32_t entity)) \
  X(get_scale2D, vnFloat2, (uint32_t entity)) \
  X(get_scale_world, vnFloat3, (uint32_t entity)) \
  X(get_forward, vnFloat3, (uint32_t entity)) \
  X(get_right, vnFloat3, (uint32_t entity)) \
  X(get_up, vnFloat3, (uint32_t entity)) \
  X(get_world_matrix, vnFloat4x4, (uint32_t entity)) \
  X(get_link, uint32_t, (uint32_t entity)) \
  X(get_linked, const vnRange*, (uint32_t entity)) \
  X(get_rotation_matrix, vnFloat4x4, (uint32_t entity)) \
  X(sync_block, bool, (uint32_t entity, uint32_t kind, uint32_t mask)) \
  X(set_world_matrix, void, (uint32_t entity, vnFloat4x4 world)) \
  X(listen, uint32_t, (uint32_t world, vnTransformBlockCallback fn, void* user, void* context)) \
  X(listen_for, uint32_t, (uint32_t entity, vnTransformBlockCallback fn, void* user, void* context)) \
  X(unlisten, void*, (uint32_t world, uint32_t listener, bool* removed)) \
  X(unlisten_for, void*, (uint32_t entity, uint32_t listener, bool* removed)) \
  X(rotate_around, void, (uint32_t entity, vnFloat3 point, vnFloat3 axis, float degrees)) \
  X(rotate_around_world, void, (uint32_t entity, vnFloat3 point, vnFloat3 axis, float degrees)) \
  X(world_vector_to_local, vnFloat3, (uint32_t entity, vnFloat3 v)) \
  X(local_vector_to_world, vnFloat3, (uint32_t entity, vnFloat3 v)) \
  X(world_dir_to_local, vnFloat3, (uint32_t entity, vnFloat3 dir)) \
  X(local_dir_to_world, vnFloat3, (uint32_t entity, vnFloat3 dir)) \
  X(world_point_to_local, vnFloat3, (uint32_t entity, vnFloat3 point, bool with_scale)) \
  X(local_point_to_world, vnFloat3, (uint32_t entity, vnFloat3 point, bool with_scale)) \
  X(transform_by, void, (uint32_t entity, uint32_t other)) \
  X(translate_by, void, (uint32_t entity, uint32_t other)) \
  X(scale_by, void, (uint32_t entity, vnFloat3 pivot, vnFloat3 scale)) \
  X(rotate_euler_by, void, (uint32_t entity, vnFloat3 euler, vnFloat3 pivot))

typedef struct vnWorldTransformTable {
  VN_WORLD_TRANSFORM_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWorldTransformTable;

/* Module "assets": runtime handles of loaded assets, compiled bytes and loaders. An asset type
 * is the id of "vorn: type/<name>.asset"; a loader for "*" (0x2f0c9f3d) sees every load. A
 * loader receives two views (element_size 4) of the load's asset ids and the load's tag. */
#define VN_ASSETS_ID 0xa2564d38u
typedef void (*vnAssetLoaderFn)(vnID32 type, const vnRange* rows, const vnRange* data, vnID32 tag, void* user);
#define VN_ASSETS_SLOTS(X) \
  X(assets_has_data, bool, (vnID32 type, vnID32 asset)) \
  X(assets_get_data, const void*, (vnID32 type, vnID32 asset, uint64_t* size, bool* owned)) \
  X(assets_get_handle, vnHandle32, (vnID32 type, vnID32 asset)) \
  X(assets_set_handle, void, (vnID32 type, vnID32 asset, vnHandle32 handle)) \
  X(assets_is_loaded, bool, (vnID32 type, vnID32 asset)) \
  X(assets_get_block, vnBlockStruct, (vnID32 type)) \
  X(assets_register_loader, vnHandle32, (vnID32 type, vnAssetLoaderFn fn, void* user)) \
  X(assets_get_id_from_handle, vnID32, (vnID32 type, vnHandle32 handle))

typedef struct vnAssetsTable {
  VN_ASSETS_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnAssetsTable;

/* An asset database's item record (416 bytes; the texts are the database's). A failed lookup
 * answers a cleared item: root_index -1, valid 0. */
typedef struct vnDBItem {
  vnUUID uuid; /* of the meta file */
  uint8_t engine0[264];
  const char* path;
  const char* id;
  const char* asset;
  const char* prefix;
  const char* root;
  const char* ext;
  const char* subtype;
  int32_t path_len, id_len, asset_len, prefix_len, root_len, ext_len, subtype_len;
  uint8_t engine1[12];
  int32_t root_index;
  uint8_t engine2[4];
  uint32_t valid;    /* non-zero in a valid item */
  vnID32 asset_id;
  uint8_t engine3[16];
  uint32_t folder;   /* non-zero for a folder */
  uint8_t engine4[4];
} vnDBItem;

/* Module "assets_db": asset databases (roots, items, references, modified views, tags). Lists
 * of items are output ranges of vnDBItem (element_size 416), of ids of vnID32 (4); input texts
 * are const char* (8). make_item's texts live until its next call. */
#define VN_ASSETS_DB_ID 0x6a36e023u
#define VN_ASSETS_DB_SLOTS(X) \
  X(assets_db_set_mode, void, (vnHandle32 db, int mode)) \
  X(assets_db_commit, void, (vnHandle32 db)) \
  X(assets_db_commit_post, void, (vnHandle32 db)) \
  X(assets_db_commit_refs, void, (vnHandle32 db)) \
  X(assets_db_init, vnHandle32, (void)) \
  X(assets_db_destroy, bool, (vnHandle32 db)) \
  X(assets_db_default, vnHandle32, (void)) \
  X(assets_db_default_set, void, (vnHandle32 db)) \
  X(assets_db_add_root_path, void, (vnHandle32 db, const char* a, const char* b, const char* c)) \
  X(assets_db_define_root, int, (vnHandle32 db, const char* a, const char* b, const char* c)) \
  X(assets_db_index_root, void, (vnHandle32 db, int root_index)) \
  X(assets_db_index_roots, int, (vnHandle32 db)) \
  X(assets_db_root_index, int, (vnHandle32 db, const vnID32* root)) \
  X(assets_db_root_path, const char*, (vnHandle32 db, const vnID32* root)) \
  X(assets_db_add_item, void, (vnHandle32 db, const char* path, const char* root, bool folder)) \
  X(assets_db_add_item_with_id, void, (vnHandle32 db, const char* path, const char* id, bool folder)) \
  X(assets_db_make_item, void, (vnHandle32 db, const char* path, const char* root, bool folder, vnDBItem* out)) \
  X(assets_db_remove_item, bool, (vnHandle32 db, const char* path)) \
  X(assets_db_add_ignore, void, (vnHandle32 db, const vnRange* patterns)) \
  X(assets_db_has, bool, (vnHandle32 db, vnID32 asset)) \
  X(assets_db_add_reference, void, (vnHandle32 db, vnID32 asset, vnID32 reference)) \
  X(assets_db_remove_reference, bool, (vnHandle32 db, vnID32 asset, vnID32 reference)) \
  X(assets_db_reset_references, void, (vnHandle32 db, vnID32 asset)) \
  X(assets_db_get_references, void, (vnHandle32 db, vnID32 asset, vnRange* out)) \
  X(assets_db_get_referenced_by, void, (vnHandle32 db, vnID32 asset, vnRange* out)) \
  X(assets_db_list, void, (vnHandle32 db, vnRange* out)) \
  X(assets_db_list_in, void, (vnHandle32 db, const char* a, const char* b, vnRange* out)) \
  X(assets_db_list_filtered, void, (vnHandle32 db, const char* a, const char* b, const char* c, vnRange* out)) \
  X(assets_db_list_folders, void, (vnHandle32 db, const char* prefix, vnRange* out, bool by_path)) \
  X(assets_db_list_ids, void, (vnHandle32 db, vnID32 type, vnRange* out)) \
  X(assets_db_asset_from_path, vnDBItem, (vnHandle32 db, vnID32 path)) \
  X(assets_db_asset_from_id, vnDBItem, (vnHandle32 db, vnID32 asset)) \
  X(assets_db_asset_from_uuid, vnDBItem, (vnHandle32 db, vnUUID meta_uuid)) \
  X(assets_db_asset_get_root, const char*, (vnHandle32 db, vnID32 asset)) \
  X(assets_db_modify, void, (vnHandle32 db, vnID32 asset)) \
  X(assets_db_begin_modified_view, void, (vnHandle32 db)) \
  X(assets_db_end_modified_view, void, (vnHandle32 db)) \
  X(assets_db_unmodified, void, (vnHandle32 db, const char* a, const char* b, vnID32 asset)) \
  X(assets_db_modified, void, (vnHandle32 db, const char* query, vnRange* out)) \
  X(assets_db_modified_in, void, (vnHandle32 db, const char* a, const char* b, const char* c, vnRange* out)) \
  X(assets_db_modified_filtered, void, (vnHandle32 db, const char* a, const char* b, const char* c, const char* d, vnRange* out)) \
  X(assets_db_is_modified, bool, (vnHandle32 db, const char* a, const char* b)) \
  X(assets_db_list_tags, void, (vnHandle32 db, vnRange* out)) \
  X(assets_db_get_tags, void, (vnHandle32 db, vnID32 asset, vnRange* out)) \
  X(assets_db_get_tagged, void, (vnHandle32 db, vnID32 tag, vnRange* out)) \
  X(assets_db_get_tagged_from_list, void, (vnHandle32 db, const vnRange* tags, vnRange* out)) \
  X(assets_db_add_tags, void, (vnHandle32 db, vnID32 asset, const vnRange* tags)) \
  X(assets_db_remove_tags, void, (vnHandle32 db, vnID32 asset, const vnRange* tags)) \
  X(assets_db_tag_descendants, void, (vnHandle32 db, vnID32 tag, vnRange* out)) \
  X(assets_db_tag_parent, vnID32, (vnID32 tag)) \
  X(assets_db_tag_root, vnID32, (vnID32 tag)) \
  X(assets_db_filter, void, (vnHandle32 db, vnBlockStruct block, vnBlockInstance instance))

typedef struct vnAssetsDbTable {
  VN_ASSETS_DB_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnAssetsDbTable;

/* A reference to an asset: its id and a tagged handle (the handle in the low 32 bits). */
typedef struct vnAssetRef {
  vnID32 asset;
  uint32_t reserved;
  uint64_t handle;
} vnAssetRef;

/* Module "assets_get": runtime handles of assets of fixed types by asset id (0 when none). */
#define VN_ASSETS_GET_ID 0x03a89537u
#define VN_ASSETS_GET_SLOTS(X) \
  X(assets_get_font, vnHandle32, (vnID32 asset)) \
  X(assets_get_skeleton, vnHandle32, (vnID32 asset)) \
  X(assets_get_skeleton_constraints, vnHandle32, (vnID32 asset)) \
  X(assets_get_clip, vnHandle32, (vnID32 asset)) \
  X(assets_get_retarget_map, vnHandle32, (vnID32 asset)) \
  X(assets_get_mesh, vnHandle32, (vnID32 asset)) \
  X(assets_get_atlas, vnHandle32, (vnID32 asset)) \
  X(assets_get_image, vnHandle32, (vnID32 asset)) \
  X(assets_get_material, vnHandle32, (vnID32 asset)) \
  X(assets_get_ref, vnHandle32, (vnAssetRef * ref, vnID32 type)) \
  X(assets_get_anim, vnHandle32, (vnID32 asset)) \
  X(assets_get_tiles, vnHandle32, (vnID32 asset)) \
  X(assets_get_text_style, vnHandle32, (vnID32 asset))

typedef struct vnAssetsGetTable {
  VN_ASSETS_GET_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnAssetsGetTable;

/* Module "audio": buses, playables (from audio assets as sources, cues or containers), voices
 * and the 3D listener. A failed play answers all bits set (0xffffffff). */
#define VN_AUDIO_ID 0xe0613999u
#define VN_AUDIO_SLOTS(X) \
  X(audio_set_listener, void, (float px, float py, float pz, float ax, float ay, float az, float ux, float uy, float uz, float vx, float vy, float vz)) \
  X(audio_bus_create, vnHandle32, (float volume, int channels, vnID32 id)) \
  X(audio_bus_destroy, bool, (vnHandle32 bus)) \
  X(audio_bus_valid, bool, (vnHandle32 bus)) \
  X(audio_bus_set_channels, void, (vnHandle32 bus, int channels)) \
  X(audio_bus_set_volume, void, (vnHandle32 bus, float volume)) \
  X(audio_bus_get_volume, float, (vnHandle32 bus)) \
  X(audio_source_from_bytes, void, (vnID32 id, const void* bytes, int size)) \
  X(audio_play, vnHandle32, (vnHandle32 playable, bool spatial, vnHandle32 bus)) \
  X(audio_loop, vnHandle32, (vnHandle32 playable, bool spatial, vnHandle32 bus)) \
  X(audio_source, vnHandle32, (vnID32 asset)) \
  X(audio_cue, vnHandle32, (vnID32 asset)) \
  X(audio_container, vnHandle32, (vnID32 asset)) \
  X(audio_stop, void, (vnHandle32 voice)) \
  X(audio_playing, bool, (vnHandle32 voice)) \
  X(audio_duration, double, (vnHandle32 playable)) \
  X(audio_set_3d, void, (vnHandle32 voice, float px, float py, float pz, float vx, float vy, float vz, float doppler, int attenuation, float min_distance, float max_distance, float rolloff)) \
  X(audio_pan, void, (vnHandle32 voice, float pan)) \
  X(audio_pan_of, float, (vnHandle32 voice)) \
  X(audio_volume, void, (vnHandle32 voice, float volume)) \
  X(audio_volume_of, float, (vnHandle32 voice)) \
  X(audio_pitch, void, (vnHandle32 voice, float pitch)) \
  X(audio_pitch_of, float, (vnHandle32 voice)) \
  X(audio_pause, void, (vnHandle32 voice, bool paused)) \
  X(audio_pause_of, bool, (vnHandle32 voice))

typedef struct vnAudioTable {
  VN_AUDIO_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnAudioTable;

/* Module "blocks_anim": tweens of block fields. A value of type 0 as a start means the field's
 * value when the tween is added. The completion callback's bool is true when the tween ended
 * because its target went away. */
#define VN_BLOCKS_ANIM_ID 0x94b6a699u
typedef void (*vnBlockAnimCompleteFn)(vnBlockAnims anims, vnBlockInstance tween, bool aborted, void* user);
#define VN_BLOCKS_ANIM_SLOTS(X) \
  X(blocks_anim_init, void, (void)) \
  X(blocks_anim_shutdown, void, (void)) \
  X(blocks_anim_create, vnBlockAnims, (void)) \
  X(blocks_anim_destroy, void, (vnBlockAnims anims)) \
  X(blocks_anim_count, int, (vnBlockAnims anims)) \
  X(blocks_anim_valid, bool, (vnBlockAnims anims)) \
  X(blocks_anim_add, vnBlockInstance, (vnBlockAnims anims, vnBlockStruct block, vnBlockInstance instance, const char* path, const vnBlockFieldValue* from, const vnBlockFieldValue* to, double duration, vnID32 easing)) \
  X(blocks_anim_tick, void, (vnBlockAnims anims, double dt)) \
  X(blocks_anim_pause, void, (vnBlockAnims anims, vnBlockInstance tween)) \
  X(blocks_anim_resume, void, (vnBlockAnims anims, vnBlockInstance tween)) \
  X(blocks_anim_stop, void, (vnBlockAnims anims, vnBlockInstance tween)) \
  X(blocks_anim_cancel, void, (vnBlockAnims anims, vnBlockInstance tween)) \
  X(blocks_anim_set_from, void, (vnBlockAnims anims, vnBlockInstance tween, const vnBlockFieldValue* value)) \
  X(blocks_anim_set_to, void, (vnBlockAnims anims, vnBlockInstance tween, const vnBlockFieldValue* value)) \
  X(blocks_anim_set_duration, void, (vnBlockAnims anims, vnBlockInstance tween, double duration)) \
  X(blocks_anim_set_easing, void, (vnBlockAnims anims, vnBlockInstance tween, vnID32 easing)) \
  X(blocks_anim_reset, void, (vnBlockAnims anims, vnBlockInstance tween)) \
  X(blocks_anim_set_from_current, void, (vnBlockAnims anims, vnBlockInstance tween, const vnBlockFieldValue* value)) \
  X(blocks_anim_is_active, bool, (vnBlockAnims anims, vnBlockInstance tween)) \
  X(blocks_anim_get_progress, double, (vnBlockAnims anims, vnBlockInstance tween)) \
  X(blocks_anim_on_complete, void, (vnBlockAnims anims, vnBlockInstance tween, vnBlockAnimCompleteFn fn, void* user))

typedef struct vnBlocksAnimTable {
  VN_BLOCKS_ANIM_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnBlocksAnimTable;

/* Module "colors": colour conversions (hues in turns; "linear" is linear-light sRGB). */
#define VN_COLORS_ID 0xf8f489b1u
#define VN_COLORS_SLOTS(X) \
  X(colors_hue_to_rgb, vnFloat3, (float hue)) \
  X(colors_hsv_to_rgb, vnFloat3, (float hue, float saturation, float value)) \
  X(colors_linear_to_srgb, vnFloat3, (vnFloat3 linear)) \
  X(colors_srgb_to_linear, vnFloat3, (vnFloat3 srgb)) \
  X(colors_linear_to_oklab, vnFloat3, (vnFloat3 linear)) \
  X(colors_oklab_to_linear, vnFloat3, (vnFloat3 oklab)) \
  X(colors_oklch_to_srgb, vnFloat3, (float lightness, float chroma, float hue)) \
  X(colors_mix_oklab, vnFloat3, (vnFloat3 from, vnFloat3 to, float t))

typedef struct vnColorsTable {
  VN_COLORS_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnColorsTable;

/* Module "config": typed reads and writes of configuration keys ("<record>.<field path>") and
 * the list of configuration records. */
#define VN_CONFIG_ID 0x23ff66c7u
#define VN_CONFIG_SLOTS(X) \
  X(config_get_int32, int, (const char* key, int fallback)) \
  X(config_get_number, double, (const char* key, double fallback)) \
  X(config_get_bool, bool, (const char* key, bool fallback)) \
  X(config_get_string, const char*, (const char* key, const char* fallback, int* length)) \
  X(config_get_float2, vnDouble2, (const char* key, vnDouble2 fallback)) \
  X(config_get_float3, vnDouble3, (const char* key, vnDouble3 fallback)) \
  X(config_get_float4, vnDouble4, (const char* key, vnDouble4 fallback)) \
  X(config_get_color, vnFloat4, (const char* key, vnFloat4 fallback)) \
  X(config_set_number, void, (const char* key, double value)) \
  X(config_set_int32, void, (const char* key, int value)) \
  X(config_set_bool, void, (const char* key, bool value)) \
  X(config_set_string, void, (const char* key, const char* value)) \
  X(config_set_color, void, (const char* key, vnFloat4 value)) \
  X(config_set_float2, void, (const char* key, vnDouble2 value)) \
  X(config_set_float3, void, (const char* key, vnDouble3 value)) \
  X(config_set_float4, void, (const char* key, vnDouble4 value)) \
  X(config_get_block, vnBlockStruct, (const char* name)) \
  X(config_log, void, (const char* name)) \
  X(config_count, int, (void)) \
  X(config_name_at, const char*, (int index)) \
  X(config_block_at, vnBlockStruct, (int index)) \
  X(config_instance_at, vnBlockInstance, (int index))

typedef struct vnConfigTable {
  VN_CONFIG_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnConfigTable;

/* Module "core": UUIDs, base-62 texts, hashes, tagged handles and a log line. Base-62 digits
 * are written least significant first without a terminator; base62_u32 writes nothing unless
 * every digit lands before max - 1. uuid_from_base62 needs a '-' (else the zero UUID). A random
 * state is 17 words (16, then the index). uuid_base62's text is the plugin's to free. */
#define VN_CORE_ID 0xdd5e607eu
#define VN_CORE_SLOTS(X) \
  X(core_uuid_random, vnUUID, (void)) \
  X(core_uuid_random_word, uint64_t, (void)) \
  X(core_uuid_to_string, int, (vnUUID uuid, char* out)) \
  X(core_uuid_parse, vnUUID, (const char* text)) \
  X(core_uuid_from_name, vnUUID, (const char* name)) \
  X(core_uuid_cstr, const char*, (vnUUID uuid)) \
  X(core_uuid_base62, char*, (vnUUID uuid)) \
  X(core_uuid_from_base62, vnUUID, (const char* text)) \
  X(core_uuid_hash, uint64_t, (vnUUID uuid)) \
  X(core_uuid_valid, bool, (vnUUID uuid)) \
  X(core_uuid_combine, vnUUID, (vnUUID a, vnUUID b)) \
  X(core_base62_u32, void, (uint32_t value, char* out, int offset, int max)) \
  X(core_to_base62, void, (uint64_t value, char* out, int offset, int max)) \
  X(core_random_id32, vnID32, (void)) \
  X(core_random_base62, void, (char* out, uint32_t length)) \
  X(core_random_base62_from, void, (uint32_t* state, char* out, uint32_t length)) \
  X(core_scramble, void, (const char* in, int length, char* out)) \
  X(core_hash_32, vnID32, (const void* data, uint64_t length)) \
  X(core_hash_64, uint64_t, (const void* data, uint64_t length)) \
  X(core_hash_128, void, (const void* data, uint64_t length, uint64_t* low, uint64_t* high)) \
  X(core_hash_32_combine, uint32_t, (uint32_t a, uint32_t b)) \
  X(core_hash_64_combine, uint64_t, (uint64_t a, uint64_t b)) \
  X(core_log, void, (const char* text)) \
  X(core_tag, uint64_t, (vnHandle32 handle, int tag)) \
  X(core_untag, vnHandle32, (uint64_t tagged)) \
  X(core_check_tag, bool, (uint64_t tagged, int tag))

typedef struct vnCoreTable {
  VN_CORE_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnCoreTable;

/* An easing: its shape and its direction, each the id of its name. */
typedef struct vnEasing {
  vnID32 shape;
  vnID32 dir;
} vnEasing;

/* One key of a curve (48 bytes). Slopes are degrees; interp and tangents are ids of their names
 * ("unknown" interp means the curve's default). */
typedef struct vnCurveKey {
  double time;
  double value;
  float slope_in, weight_in, slope_out, weight_out;
  vnID32 interp;
  vnID32 tangent_in;
  vnID32 tangent_out;
  uint32_t reserved;
} vnCurveKey;

/* Module "curve": curves of keys, easing curves and gradients. Wraps, modes and interpolations
 * are ids of their names. set_keys takes an input range of vnCurveKey (element_size 48). */
#define VN_CURVE_ID 0x99380614u
#define VN_CURVE_SLOTS(X) \
  X(curve_init, void, (void)) \
  X(curve_shutdown, void, (void)) \
  X(curve_create, vnHandle32, (void)) \
  X(curve_create_easing, vnHandle32, (vnEasing easing)) \
  X(curve_destroy, void, (vnHandle32 curve)) \
  X(curve_clone, vnHandle32, (vnHandle32 curve)) \
  X(curve_valid, bool, (vnHandle32 curve)) \
  X(curve_count, int, (void)) \
  X(curve_key_count, int, (vnHandle32 curve)) \
  X(curve_get_key, vnCurveKey, (vnHandle32 curve, int index)) \
  X(curve_set_key, void, (vnHandle32 curve, int index, const vnCurveKey* key)) \
  X(curve_add_key, int, (vnHandle32 curve, const vnCurveKey* key)) \
  X(curve_remove_key, void, (vnHandle32 curve, int index)) \
  X(curve_clear_keys, void, (vnHandle32 curve)) \
  X(curve_set_keys, void, (vnHandle32 curve, const vnRange* keys)) \
  X(curve_reset, void, (vnHandle32 curve)) \
  X(curve_set_pre_wrap, void, (vnHandle32 curve, vnID32 wrap)) \
  X(curve_set_post_wrap, void, (vnHandle32 curve, vnID32 wrap)) \
  X(curve_get_pre_wrap, vnID32, (vnHandle32 curve)) \
  X(curve_get_post_wrap, vnID32, (vnHandle32 curve)) \
  X(curve_set_default_interp, void, (vnHandle32 curve, vnID32 interp)) \
  X(curve_get_default_interp, vnID32, (vnHandle32 curve)) \
  X(curve_bake_easing, void, (vnHandle32 curve, int max_keys)) \
  X(curve_set_mode, void, (vnHandle32 curve, vnID32 mode)) \
  X(curve_get_mode, vnID32, (vnHandle32 curve)) \
  X(curve_set_easing, void, (vnHandle32 curve, vnEasing easing)) \
  X(curve_get_easing, vnEasing, (vnHandle32 curve)) \
  X(curve_evaluate, double, (vnHandle32 curve, double t))

typedef struct vnCurveTable {
  VN_CURVE_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnCurveTable;

/* Module "easing": one function per easing curve (t in, eased value out; values outside 0 to 1
 * follow the same formula), a generic evaluator and a parser of names such as "back_in". */
#define VN_EASING_ID 0xb33bbb28u
#define VN_EASING_SLOTS(X) \
  X(easing_linear, float, (float t)) \
  X(easing_sine_in, float, (float t)) \
  X(easing_sine_out, float, (float t)) \
  X(easing_sine_in_out, float, (float t)) \
  X(easing_quad_in, float, (float t)) \
  X(easing_quad_out, float, (float t)) \
  X(easing_quad_in_out, float, (float t)) \
  X(easing_cubic_in, float, (float t)) \
  X(easing_cubic_out, float, (float t)) \
  X(easing_cubic_in_out, float, (float t)) \
  X(easing_circ_in, float, (float t)) \
  X(easing_circ_out, float, (float t)) \
  X(easing_circ_in_out, float, (float t)) \
  X(easing_expo_in, float, (float t)) \
  X(easing_expo_out, float, (float t)) \
  X(easing_expo_in_out, float, (float t)) \
  X(easing_back_in, float, (float t)) \
  X(easing_back_out, float, (float t)) \
  X(easing_back_in_out, float, (float t)) \
  X(easing_bounce_out, float, (float t)) \
  X(easing_bounce_in, float, (float t)) \
  X(easing_bounce_in_out, float, (float t)) \
  X(easing_elastic_in, float, (float t)) \
  X(easing_elastic_out, float, (float t)) \
  X(easing_elastic_in_out, float, (float t)) \
  X(easing_evaluate, float, (vnID32 shape, vnID32 dir, float t)) \
  X(easing_evaluate_easing, float, (vnEasing easing, float t)) \
  X(easing_parse, vnEasing, (const char* name))

typedef struct vnEasingTable {
  VN_EASING_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnEasingTable;

/* Module "frame": one-shot callbacks in the frame's tick, next and end queues, ticks in a
 * section's before, on and after lists (sorted by order), timed callbacks and the frame clock.
 * A section is the id of "internal", "begin", "init", "sim", "visual", "debug" or "end". A
 * _with registration calls on_remove(data, remove_user) once when it ends. A null function is
 * accepted (one warning) and never called. */
#define VN_FRAME_ID 0xd20a71a6u
typedef void (*vnFrameFn)(void* user);
typedef void (*vnFrameTickFn)(double dt, void* user);
typedef void (*vnFrameRemoveFn)(void* data, void* remove_user);
#define VN_FRAME_SLOTS(X) \
  X(frame_tick_queue, void, (vnFrameFn fn, void* user)) \
  X(frame_tick_next, void, (vnFrameFn fn, void* user)) \
  X(frame_tick_end, void, (vnFrameFn fn, void* user)) \
  X(frame_flush_tick_queue, void, (void)) \
  X(frame_tick_off, bool, (vnHandle32 tick)) \
  X(frame_tick_on, vnHandle32, (vnID32 section, vnFrameTickFn tick, void* user, float order)) \
  X(frame_tick_before, vnHandle32, (vnID32 section, vnFrameTickFn tick, void* user, float order)) \
  X(frame_tick_after, vnHandle32, (vnID32 section, vnFrameTickFn tick, void* user, float order)) \
  X(frame_tick_on_with, vnHandle32, (vnID32 section, vnFrameTickFn tick, void* user, vnFrameRemoveFn on_remove, void* remove_user, void* data, float order)) \
  X(frame_tick_before_with, vnHandle32, (vnID32 section, vnFrameTickFn tick, void* user, vnFrameRemoveFn on_remove, void* remove_user, void* data, float order)) \
  X(frame_tick_after_with, vnHandle32, (vnID32 section, vnFrameTickFn tick, void* user, vnFrameRemoveFn on_remove, void* remove_user, void* data, float order)) \
  X(frame_tick_schedule, vnHandle32, (double interval, int count, vnFrameFn fn, void* user, vnFrameRemoveFn on_remove, void* remove_user, void* data)) \
  X(frame_tick_unschedule, bool, (vnHandle32 scheduled)) \
  X(frame_tick_once_before, vnHandle32, (vnID32 section, vnFrameTickFn tick, void* user, vnFrameRemoveFn on_remove, void* remove_user, void* data, float order)) \
  X(frame_tick_once_on, vnHandle32, (vnID32 section, vnFrameTickFn tick, void* user, vnFrameRemoveFn on_remove, void* remove_user, void* data, float order)) \
  X(frame_tick_once_after, vnHandle32, (vnID32 section, vnFrameTickFn tick, void* user, vnFrameRemoveFn on_remove, void* remove_user, void* data, float order)) \
  X(frame_reset_clock, void, (void)) \
  X(frame_now, double, (void)) \
  X(frame_delta, double, (void)) \
  X(frame_delta_average, double, (void)) \
  X(frame_start_time, double, (void)) \
  X(frame_index, uint64_t, (void))

typedef struct vnFrameTable {
  VN_FRAME_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnFrameTable;

/* Module "geometry": the outlines of a shape2D asset. points gets vnFloat2 (element_size 8),
 * ends the running point totals (uint32_t, 4): 0, then one per path. Answers the path count. */
#define VN_GEOMETRY_ID 0x2a6d8591u
#define VN_GEOMETRY_SLOTS(X) X(geometry_shape2d_paths, int, (vnID32 shape, vnRange* points, vnRange* ends))

typedef struct vnGeometryTable {
  VN_GEOMETRY_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnGeometryTable;

/* Module "bytes": byte buffers registered with the engine under handles. An owned buffer is
 * the engine's to free: bytes_create and bytes_set with owned true keep a copy of the plugin's
 * data (the plugin's buffer stays the plugin's). */
#define VN_BYTES_ID 0x65b1d004u
#define VN_BYTES_SLOTS(X) \
  X(bytes_create, vnHandle32, (const void* data, uint64_t size, bool owned)) \
  X(bytes_set, void, (vnHandle32 bytes, const void* data, uint64_t size, bool owned)) \
  X(bytes_destroy, bool, (vnHandle32 bytes)) \
  X(bytes_data, const void*, (vnHandle32 bytes)) \
  X(bytes_size, uint64_t, (vnHandle32 bytes)) \
  X(bytes_valid, bool, (vnHandle32 bytes))

typedef struct vnBytesTable {
  VN_BYTES_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnBytesTable;

/* Module "blocks": the typed data store. A field path is copied whole; an element id is six
 * base-62 characters and a NUL. Texts the entries return are the plugin's to free with free.
 * Handles, rows and fields are checked first: a dead one gives the entry's neutral answer. */
#define VN_BLOCKS_ID 0x160da1c3u
typedef struct vnBlockElementID {
  char id[7];
} vnBlockElementID;
typedef struct vnBlockFieldPathElement {
  int32_t field_index;
  vnBlockElementID element;
  uint8_t reserved;
} vnBlockFieldPathElement;
typedef struct vnBlockFieldPath {
  vnBlockFieldPathElement path[16];
  int32_t count;
  uint32_t reserved;
} vnBlockFieldPath;
typedef struct vnBlockTypeKey {
  uint32_t source;
  uint32_t type;
} vnBlockTypeKey;
typedef struct vnBlockParent {
  vnBlockStruct block;
  vnBlockInstance instance;
  int32_t field_index;
  int32_t array_index;
} vnBlockParent;
typedef struct vnBlockOrderRange {
  int32_t lowest;
  int32_t highest;
} vnBlockOrderRange;
typedef void (*vnBlockListenerFn)(vnID32 event, vnBlockStruct block, vnBlockInstance instance, const char* path,
                                  uint64_t change, vnID32 origin, bool transient, void* user);
typedef void (*vnBlockHistoryFn)(vnID32 event, vnBlockStruct block, vnBlockInstance instance, const char* path,
                                 vnBlockStruct snapshot_source, uint64_t change, vnID32 origin, vnBlockStruct snapshot,
                                 void* user);
#define VN_BLOCKS_SLOTS(X) \
  X(blocks_make_address, vnHandle32, (const vnRange* uuids)) \
  X(blocks_log_address, void, (vnHandle32 address)) \
  X(blocks_log_address_path, void, (const vnRange* uuids)) \
  X(blocks_destroy_address, bool, (vnHandle32 address)) \
  X(blocks_address_get, vnUUID, (vnHandle32 address, int index)) \
  X(blocks_address_get_path, void, (vnHandle32 address, vnRange* uuids)) \
  X(blocks_address_depth, int, (vnHandle32 address)) \
  X(blocks_default_for_type, vnBlockFieldValue, (vnID32 type)) \
  X(blocks_define, vnHandle32, (vnID32 type, const char* text, int length)) \
  X(blocks_has, bool, (vnID32 type)) \
  X(blocks_type_has, bool, (vnBlockTypeKey key)) \
  X(blocks_create, vnBlockStruct, (vnID32 type)) \
  X(blocks_type_create, vnBlockStruct, (vnBlockTypeKey key)) \
  X(blocks_duplicate, vnBlockStruct, (vnBlockStruct block)) \
  X(blocks_duplicate_instances, vnBlockStruct, (vnBlockStruct block, const vnRange* instances)) \
  X(blocks_valid, bool, (vnBlockStruct block)) \
  X(blocks_destroy, void, (vnBlockStruct block)) \
  X(blocks_clear, void, (vnBlockStruct block)) \
  X(blocks_create_from_vn, vnBlockStruct, (vnID32 name, const char* text, int length)) \
  X(blocks_append_from_vn, void, (vnBlockStruct block, vnID32 name, const char* text, int length)) \
  X(blocks_add, vnBlockInstance, (vnBlockStruct block, vnHandle32 handle, vnID32 origin)) \
  X(blocks_remove, bool, (vnBlockStruct block, vnBlockInstance instance, vnID32 origin)) \
  X(blocks_instance_count, int, (vnBlockStruct block)) \
  X(blocks_set_handle, bool, (vnBlockStruct block, vnBlockInstance instance, vnHandle32 handle)) \
  X(blocks_get_handle, vnHandle32, (vnBlockStruct block, vnBlockInstance instance)) \
  X(blocks_set_transient, bool, (vnBlockStruct block, vnBlockInstance instance, bool transient, bool commit)) \
  X(blocks_get_transient, bool, (vnBlockStruct block, vnBlockInstance instance)) \
  X(blocks_get_transient_snapshot, vnBlockStruct, (vnBlockStruct block, vnBlockInstance instance)) \
  X(blocks_get_instance, vnBlockInstance, (vnBlockStruct block, vnHandle32 handle)) \
  X(blocks_get_instance_at, vnBlockInstance, (vnBlockStruct block, int row)) \
  X(blocks_handle_row, int, (vnBlockStruct block, vnHandle32 handle)) \
  X(blocks_valid_instance, bool, (vnBlockStruct block, vnBlockInstance instance)) \
  X(blocks_filter_handles, void, (vnBlockStruct block, vnRange* handles, vnRange* instances, bool reverse)) \
  X(blocks_listen, vnHandle32, (vnBlockStruct block, vnBlockListenerFn fn, void* user)) \
  X(blocks_unlisten, bool, (vnBlockStruct block, vnHandle32 listener)) \
  X(blocks_history_emit, void, (vnID32 event, vnBlockStruct block, vnBlockInstance instance, const vnBlockFieldPath* path, int index, vnID32 origin)) \
  X(blocks_history_listen, vnHandle32, (vnBlockStruct block, vnBlockHistoryFn fn, void* user)) \
  X(blocks_history_unlisten, bool, (vnBlockStruct block, vnHandle32 listener)) \
  X(blocks_set_record_history, void, (vnBlockStruct block, bool record)) \
  X(blocks_set_history_count, void, (vnBlockStruct block, int count)) \
  X(blocks_get_record_history, bool, (vnBlockStruct block)) \
  X(blocks_set_max_history, void, (vnBlockStruct block, int max)) \
  X(blocks_get_root_path, const char*, (const vnBlockFieldPath* path, vnBlockStruct block, vnBlockInstance instance)) \
  X(blocks_get_field_path_skip_array, const char*, (const vnBlockFieldPath* path, vnBlockStruct block, vnBlockInstance instance)) \
  X(blocks_field_path_push, void, (vnBlockFieldPath* path, vnBlockStruct block, vnBlockInstance instance, int field, int index)) \
  X(blocks_field_path_push_element, void, (vnBlockFieldPath* path, const vnBlockFieldPathElement* element)) \
  X(blocks_field_path_from_cstr, vnBlockFieldPath, (vnBlockStruct block, vnBlockInstance instance, const char* text)) \
  X(blocks_compile_to_bytes, const uint8_t*, (vnBlockStruct block, uint64_t* size)) \
  X(blocks_compile_to_file, bool, (vnBlockStruct block, const char* path)) \
  X(blocks_parse, vnBlockStruct, (const uint8_t* bytes, uint64_t size)) \
  X(blocks_parse_fields_vn, void, (vnBlockStruct block, vnBlockInstance instance, const char* text, int length)) \
  X(blocks_compile_to_vn, char*, (vnBlockStruct block)) \
  X(blocks_compile_instance_to_vn, char*, (vnBlockStruct block, vnBlockInstance instance, bool all_fields)) \
  X(blocks_compile_to_vn_file, bool, (vnBlockStruct block, const char* path)) \
  X(blocks_merge_instances, void, (vnBlockStruct into, vnBlockStruct from, vnID32 origin)) \
  X(blocks_append, void, (vnBlockStruct into, vnBlockStruct from, vnID32 origin)) \
  X(blocks_push_field_snapshot, void, (vnBlockStruct block, vnBlockInstance instance, int field, uint32_t key)) \
  X(blocks_push_field_snapshot_with, void, (vnBlockStruct block, vnBlockInstance instance, int field, vnBlockStruct snapshot, uint32_t key)) \
  X(blocks_pop_field_snapshot, vnBlockStruct, (vnBlockStruct block, vnBlockInstance instance, int field, uint32_t key)) \
  X(blocks_make_field_snapshot, vnBlockStruct, (vnBlockStruct block, vnBlockInstance instance, int field)) \
  X(blocks_make_instance_snapshot, vnBlockStruct, (vnBlockStruct block, vnBlockInstance instance)) \
  X(blocks_apply_snapshot, void, (vnBlockStruct block, vnBlockInstance instance, vnBlockStruct snapshot, vnBlockInstance from_instance, vnID32 origin)) \
  X(blocks_get_type, vnBlockTypeKey, (vnBlockStruct block)) \
  X(blocks_field_count, int, (vnBlockStruct block)) \
  X(blocks_get_parent, vnBlockParent, (vnBlockStruct block)) \
  X(blocks_field_path_leaf, vnBlockStruct, (vnBlockStruct block, vnBlockInstance* instance, const vnBlockFieldPath* path)) \
  X(blocks_set_source, void, (vnBlockStruct block, vnBlockInstance instance, uint64_t key)) \
  X(blocks_get_root_block, vnBlockStruct, (vnBlockStruct block, vnBlockInstance* instance, int field, int index, vnBlockFieldPath* path)) \
  X(blocks_field_name, vnID32, (vnBlockStruct block, int field)) \
  X(blocks_field_type, vnID32, (vnBlockStruct block, int field)) \
  X(blocks_field_index, int, (vnBlockStruct block, vnID32 name)) \
  X(blocks_make_special_index, uint32_t, (uint32_t field, int element)) \
  X(blocks_split_special_index, uint32_t, (uint32_t special, int* element)) \
  X(blocks_field_get_group, vnID32, (vnBlockStruct block, int field)) \
  X(blocks_field_get_tag, vnID32, (vnBlockStruct block, int field)) \
  X(blocks_field_get_meta, vnID32, (vnBlockStruct block, int field, vnID32 key)) \
  X(blocks_field_get_tags, void, (vnBlockStruct block, int field, vnID32 key, vnRange* values)) \
  X(blocks_field_get_tag_names, void, (vnBlockStruct block, int field, vnRange* keys)) \
  X(blocks_field_get_option_tag, vnID32, (vnBlockStruct block, int field, int option, vnID32 key)) \
  X(blocks_field_get_display, vnID32, (vnBlockStruct block, int field)) \
  X(blocks_field_get_options, void, (vnBlockStruct block, int field, vnRange* options)) \
  X(blocks_field_is_array, bool, (vnBlockStruct block, int field)) \
  X(blocks_field_path_is_array, bool, (vnBlockStruct block, vnBlockInstance instance, const vnBlockFieldPath* path)) \
  X(blocks_field_get_hidden, bool, (vnBlockStruct block, vnBlockInstance instance, int field)) \
  X(blocks_field_hidden, bool, (vnBlockStruct block, int field)) \
  X(blocks_field_value, vnBlockFieldValue, (vnBlockStruct block, vnBlockInstance instance, int field)) \
  X(blocks_field_value_at, vnBlockFieldValue, (vnBlockStruct block, vnBlockInstance instance, int field, int index)) \
  X(blocks_field_path_value, vnBlockFieldValue, (vnBlockStruct block, vnBlockInstance instance, const vnBlockFieldPath* path)) \
  X(blocks_hash_64_value, uint64_t, (const vnBlockFieldValue* value)) \
  X(blocks_hash_64_instance, uint64_t, (vnBlockStruct block, vnBlockInstance instance)) \
  X(blocks_hash_64_block, uint64_t, (vnBlockStruct block)) \
  X(blocks_log_block, void, (int indent, vnBlockStruct block)) \
  X(blocks_log_instance, void, (int indent, vnBlockStruct block, vnBlockInstance instance)) \
  X(blocks_field_set_value, void, (vnBlockStruct block, vnBlockInstance instance, int field, int index, const vnBlockFieldValue* value)) \
  X(blocks_field_path_set, void, (vnBlockStruct block, vnBlockInstance instance, const vnBlockFieldPath* path, const vnBlockFieldValue* value)) \
  X(blocks_field_reset_to_default, void, (vnBlockStruct block, vnBlockInstance instance, const vnBlockFieldPath* path)) \
  X(blocks_clear_modified, void, (vnBlockStruct block, vnBlockInstance instance)) \
  X(blocks_field_get_modified, int, (vnBlockStruct block, vnBlockInstance instance, int field)) \
  X(blocks_field_get_modified_at, int, (vnBlockStruct block, vnBlockInstance instance, int field, int index)) \
  X(blocks_field_path_get_modified, int, (vnBlockStruct block, vnBlockInstance instance, const vnBlockFieldPath* path)) \
  X(blocks_field_set_modified, void, (vnBlockStruct block, vnBlockInstance instance, int field, int state)) \
  X(blocks_field_set_modified_at, void, (vnBlockStruct block, vnBlockInstance instance, int field, int index, int state)) \
  X(blocks_field_path_set_modified, void, (vnBlockStruct block, vnBlockInstance instance, const vnBlockFieldPath* path, int state)) \
  X(blocks_field_array_capacity, int, (vnBlockStruct block, vnBlockInstance instance, int field)) \
  X(blocks_field_array_count, int, (vnBlockStruct block, vnBlockInstance instance, int field)) \
  X(blocks_field_path_array_count, int, (vnBlockStruct block, vnBlockInstance instance, const vnBlockFieldPath* path)) \
  X(blocks_field_array_add, void, (vnBlockStruct block, vnBlockInstance instance, int field)) \
  X(blocks_field_array_remove, void, (vnBlockStruct block, vnBlockInstance instance, int field, int index)) \
  X(blocks_field_array_resize, void, (vnBlockStruct block, vnBlockInstance instance, int field, int count)) \
  X(blocks_field_array_swap, void, (vnBlockStruct block, vnBlockInstance instance, int field, int index_from, int index_to)) \
  X(blocks_field_array_clear, void, (vnBlockStruct block, vnBlockInstance instance, int field)) \
  X(blocks_field_path_array_clear, void, (vnBlockStruct block, vnBlockInstance instance, const vnBlockFieldPath* path)) \
  X(blocks_field_array_set_cleared, void, (vnBlockStruct block, vnBlockInstance instance, int field, bool cleared)) \
  X(blocks_field_array_get_cleared, bool, (vnBlockStruct block, vnBlockInstance instance, int field)) \
  X(blocks_field_array_index_of_element_id, int, (vnBlockStruct block, vnBlockInstance instance, int field, const char* id)) \
  X(blocks_field_array_get_element_id, vnBlockElementID, (vnBlockStruct block, vnBlockInstance instance, int field, int index)) \
  X(blocks_field_array_set_element_id, void, (vnBlockStruct block, vnBlockInstance instance, int field, int index, const char* id)) \
  X(blocks_field_array_get_element_order, int, (vnBlockStruct block, vnBlockInstance instance, int field, int index)) \
  X(blocks_field_array_set_element_order, void, (vnBlockStruct block, vnBlockInstance instance, int field, int index, int order)) \
  X(blocks_field_array_get_element_order_range, vnBlockOrderRange, (vnBlockStruct block, vnBlockInstance instance, int field))

typedef struct vnBlocksTable {
  VN_BLOCKS_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnBlocksTable;

/* Worlds, entities and animations are the engine's 32-bit handles bit for bit. An interval is
 * its world in the low 32 bits and its handle in that world in the high 32 bits. */
typedef uint32_t vnWorld;
typedef uint32_t vnEntity;
typedef uint32_t vnAnim;
typedef uint64_t vnAnimInterval;

/* Module "world_anim": animation clocks, intervals and the animations of entities. A clock's
 * flags: bit 0 starts it running. interval_create takes the duration and the rate. Lists are of
 * uint32_t (element_size 4): get_list the entity's auto-play assets, get_list_other the
 * animations those started, get_active_anims every playing one. get_state: 0 none, 1 playing,
 * 2 to 4 the end steps, 5 persistent. tracks_add answers the new track's block. The event
 * callback gets entity, anim, progress, value, track kind, track id, event; a null one removes
 * the animation's listener. */
#define VN_WORLD_ANIM_ID 0xd63c0929u
typedef void (*vnAnimEventFn)(vnEntity entity, vnAnim anim, double progress, double value, vnID32 kind, vnID32 track,
                              vnID32 event, void* user);
#define VN_WORLD_ANIM_SLOTS(X) \
  X(world_anim_clock_create, vnHandle32, (vnWorld world, float rate, int flags)) \
  X(world_anim_clock_time, double, (vnWorld world, vnHandle32 clock)) \
  X(world_anim_clock_delta, double, (vnWorld world, vnHandle32 clock)) \
  X(world_anim_interval_create, vnHandle32, (vnWorld world, double duration, double rate)) \
  X(world_anim_interval_destroy, void, (vnAnimInterval interval)) \
  X(world_anim_interval_time, double, (vnAnimInterval interval)) \
  X(world_anim_interval_set_time, void, (vnAnimInterval interval, float time)) \
  X(world_anim_interval_set_now, void, (vnAnimInterval interval, float now)) \
  X(world_anim_interval_set_play_count, void, (vnAnimInterval interval, int count)) \
  X(world_anim_interval_set_clock, void, (vnAnimInterval interval, vnHandle32 clock)) \
  X(world_anim_interval_set_rate, void, (vnAnimInterval interval, float rate)) \
  X(world_anim_interval_set_duration, void, (vnAnimInterval interval, float duration)) \
  X(world_anim_interval_set_start, void, (vnAnimInterval interval, float start)) \
  X(world_anim_interval_set_end, void, (vnAnimInterval interval, float end)) \
  X(world_anim_interval_get_now, float, (vnAnimInterval interval)) \
  X(world_anim_interval_get_play_count, int, (vnAnimInterval interval)) \
  X(world_anim_interval_get_clock, vnHandle32, (vnAnimInterval interval)) \
  X(world_anim_interval_get_rate, float, (vnAnimInterval interval)) \
  X(world_anim_interval_get_duration, float, (vnAnimInterval interval)) \
  X(world_anim_interval_get_start, float, (vnAnimInterval interval)) \
  X(world_anim_interval_get_end, float, (vnAnimInterval interval)) \
  X(world_anim_create, void, (vnEntity entity)) \
  X(world_anim_destroy, void, (vnEntity entity)) \
  X(world_anim_has, bool, (vnEntity entity)) \
  X(world_anim_valid, bool, (vnEntity entity, vnAnim anim)) \
  X(world_anim_play_on, vnAnim, (vnEntity entity, float rate, double start_time)) \
  X(world_anim_play, vnAnim, (vnEntity entity, vnID32 anim_asset, float rate, double start_time)) \
  X(world_anim_play_block, vnAnim, (vnEntity entity, vnID32 anim_asset, vnBlockStruct block, vnBlockInstance instance, \
                                    float rate, double start_time, bool only)) \
  X(world_anim_play_only, vnAnim, (vnEntity entity, vnID32 anim_asset, float rate)) \
  X(world_anim_stop, void, (vnEntity entity, vnAnim anim, bool immediate)) \
  X(world_anim_stop_all, void, (vnEntity entity, bool immediate)) \
  X(world_anim_has_track, bool, (vnEntity entity, vnAnim anim, vnID32 track)) \
  X(world_anim_track_set_range, void, (vnEntity entity, vnAnim anim, vnID32 track, double start, double end)) \
  X(world_anim_track_get_range, vnDouble2, (vnEntity entity, vnAnim anim, vnID32 track)) \
  X(world_anim_track_set, void, (vnEntity entity, vnAnim anim, vnID32 track, vnID32 key, const void* value)) \
  X(world_anim_set_list, void, (vnEntity entity, const vnRange* ids)) \
  X(world_anim_get_list, void, (vnEntity entity, vnRange* out)) \
  X(world_anim_get_list_other, void, (vnEntity entity, vnRange* out)) \
  X(world_anim_clear_active, void, (vnEntity entity)) \
  X(world_anim_get_active_anims, void, (vnEntity entity, vnRange* out)) \
  X(world_anim_get_source_id, vnID32, (vnEntity entity, vnAnim anim)) \
  X(world_anim_get_state, int, (vnEntity entity, vnAnim anim)) \
  X(world_anim_set_play_count, void, (vnEntity entity, vnAnim anim, int count)) \
  X(world_anim_set_rate, void, (vnEntity entity, vnAnim anim, float rate)) \
  X(world_anim_set_duration, void, (vnEntity entity, vnAnim anim, float duration)) \
  X(world_anim_set_start, void, (vnEntity entity, vnAnim anim, float start)) \
  X(world_anim_set_end, void, (vnEntity entity, vnAnim anim, float end)) \
  X(world_anim_get_play_count, int, (vnEntity entity, vnAnim anim)) \
  X(world_anim_set_interval_time, void, (vnEntity entity, vnAnim anim, float time)) \
  X(world_anim_set_persist, void, (vnEntity entity, vnAnim anim, bool persist)) \
  X(world_anim_get_interval_time, float, (vnEntity entity, vnAnim anim)) \
  X(world_anim_get_rate, float, (vnEntity entity, vnAnim anim)) \
  X(world_anim_get_duration, float, (vnEntity entity, vnAnim anim)) \
  X(world_anim_get_start, float, (vnEntity entity, vnAnim anim)) \
  X(world_anim_get_end, float, (vnEntity entity, vnAnim anim)) \
  X(world_anim_on_event, void, (vnEntity entity, vnAnim anim, vnAnimEventFn callback, void* user)) \
  X(world_anim_tracks_add, vnID32, (vnEntity entity, vnID32 track_asset)) \
  X(world_anim_tracks_clear, void, (vnEntity entity))

typedef struct vnWorldAnimTable {
  VN_WORLD_ANIM_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWorldAnimTable;

/* A world event (12 bytes): kind 2 torn down, 3 tick, 4 a modifier type's tick (modifier set). */
typedef struct vnWorldEventInfo {
  vnWorld world;
  uint32_t kind;
  vnID32 modifier;
} vnWorldEventInfo;

/* A phase of a world (32 bytes): its name and its "on", "before" and "after" lists of modifier
 * types, opaque, living in the world's memory. */
typedef struct vnWorldPhase {
  vnID32 name;
  uint32_t reserved;
  void* on;
  void* before;
  void* after;
} vnWorldPhase;

/* Module "world": worlds (ids, tags, phases, ticks, time, listeners, scheduled callbacks and
 * the world render set). Lists append uint32_t (element_size 4). The event callback's record is
 * valid only during the call. A schedule runs tick(tick_user) each time and on_remove(user,
 * remove_user) once when it ends. A null function is accepted (one warning) and never called. */
#define VN_WORLD_ID 0x37a3e893u
typedef void (*vnWorldEventFn)(vnWorld world, const vnWorldEventInfo* info, double time, void* user);
typedef void (*vnWorldSystemFn)(vnWorld world, vnID32 event, vnID32 modifier, void* user);
typedef void (*vnWorldTickFn)(void* user);
typedef void (*vnWorldRemoveFn)(void* user, void* remove_user);
#define VN_WORLD_SLOTS(X) \
  X(world_create, vnWorld, (vnID32 id)) \
  X(world_destroy, void, (vnWorld world)) \
  X(world_valid, bool, (vnWorld world)) \
  X(world_exists, bool, (vnID32 id)) \
  X(world_set_id, void, (vnWorld world, vnID32 id)) \
  X(world_get_id, vnID32, (vnWorld world)) \
  X(world_from_id, vnWorld, (vnID32 id)) \
  X(world_clear, void, (vnWorld world)) \
  X(world_duplicate, vnWorld, (vnWorld world)) \
  X(world_set_default, void, (vnWorld world)) \
  X(world_get_default, vnWorld, (void)) \
  X(world_tag_add, void, (vnWorld world, vnID32 tag)) \
  X(world_tag_remove, void, (vnWorld world, vnID32 tag)) \
  X(world_tag_has, bool, (vnWorld world, vnID32 tag)) \
  X(world_create_phase, vnWorldPhase, (vnWorld world, vnID32 name)) \
  X(world_get_phases, void, (vnWorld world, vnRange* out)) \
  X(world_get_phase_modifiers, void, (vnWorld world, vnID32 phase, vnID32 list, vnRange* out)) \
  X(world_get_sorted_modifiers, void, (vnWorld world, vnRange* out)) \
  X(world_request_tick, void, (vnWorld world, vnID32 placement, vnID32 section, int order)) \
  X(world_tick_systems, double, (vnWorld world)) \
  X(world_get_scene_roots, void, (vnWorld world, vnRange* out)) \
  X(world_set_visible, void, (vnWorld world, bool visible)) \
  X(world_get_rate, double, (vnWorld world)) \
  X(world_set_rate, void, (vnWorld world, double rate)) \
  X(world_get_time, double, (vnWorld world)) \
  X(world_set_time, void, (vnWorld world, double time)) \
  X(world_get_delta, double, (vnWorld world)) \
  X(world_on_event, vnHandle32, (vnWorld world, vnWorldEventFn callback, void* user)) \
  X(world_off_event, void, (vnWorld world, vnHandle32 listener)) \
  X(world_on_register_system, vnHandle32, (vnWorld world, vnWorldSystemFn callback, void* user)) \
  X(world_off_register_system, void, (vnWorld world, vnHandle32 listener)) \
  X(world_schedule, vnHandle32, (vnWorld world, double interval, int count, vnWorldTickFn tick, void* tick_user, \
                                 vnWorldRemoveFn on_remove, void* remove_user, void* user)) \
  X(world_unschedule, bool, (vnWorld world, vnHandle32 schedule)) \
  X(world_get_render_set, vnHandle32, (vnWorld world)) \
  X(world_render_set_visible, void, (vnWorld world, vnEntity entity, bool visible, vnID32 reason)) \
  X(world_render_get_visible, bool, (vnWorld world, vnEntity entity, vnID32 reason)) \
  X(world_render_get_visible_all, bool, (vnWorld world, vnEntity entity)) \
  X(world_render_set_add, void, (vnWorld world, vnHandle32 item, vnEntity entity)) \
  X(world_render_set_remove, void, (vnWorld world, vnHandle32 item, vnEntity entity)) \
  X(world_render_get_entity, vnEntity, (vnWorld world, vnHandle32 item)) \
  X(world_render_get_entity_set, vnHandle32, (vnWorld world, vnEntity entity))

typedef struct vnWorldTable {
  VN_WORLD_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWorldTable;

/* Module "world_camera": the camera modifier of an entity. A setter's source 3 means the change
 * comes from the camera's block, whose fields then stay as they are; any other source writes
 * the new values back (scripts pass 1). get_projection: 0 orthographic, 1 perspective. The
 * frustum lists append eight vnFloat3 corners (element_size 12): the near face top-left,
 * top-right, bottom-right, bottom-left, then the far face. get_cull_stats reads and writes both
 * counters (tested, then visible). screen_point_to_world answers the ray's origin on the near
 * plane and writes its unit direction to *direction (when not null). */
#define VN_WORLD_CAMERA_ID 0x3eda7c23u
#define VN_WORLD_CAMERA_SLOTS(X) \
  X(camera_create, vnHandle32, (vnEntity entity)) \
  X(camera_destroy, void, (vnEntity entity)) \
  X(camera_has, bool, (vnEntity entity)) \
  X(camera_get, vnHandle32, (vnEntity entity)) \
  X(camera_set_view_matrix, void, (vnEntity camera, vnFloat4x4 view)) \
  X(camera_set_fov_vertical, void, (vnEntity camera, float fov_vertical, int source)) \
  X(camera_set_ortho, void, (vnEntity camera, float left, float top, float right, float bottom, float near, float far)) \
  X(camera_set_zoom2D, void, (vnEntity camera, float zoom, int source)) \
  X(camera_get_zoom2D, float, (vnEntity camera)) \
  X(camera_set2D, void, (vnEntity camera, float x, float y, float width, float height, float near, float far, int source)) \
  X(camera_set3D, void, (vnEntity camera, float fov_vertical, float aspect, float near, float far, int source)) \
  X(camera_set_cube_facing, void, (vnEntity camera, uint8_t face)) \
  X(camera_get_render_view, vnHandle32, (vnEntity camera)) \
  X(camera_get_cull_stats, void, (vnEntity camera, int* first, int* second)) \
  X(camera_get_frustum, void, (vnEntity camera, vnRange* out)) \
  X(camera_get_frustum_range, void, (vnEntity camera, float near_depth, float far_depth, vnRange* out)) \
  X(camera_get_projection, int, (vnEntity camera)) \
  X(camera_look_at, void, (vnEntity camera, vnFloat3 eye, vnFloat3 target, vnFloat3 up)) \
  X(camera_set_default, void, (vnWorld world, vnEntity camera)) \
  X(camera_get_default, vnEntity, (vnWorld world)) \
  X(camera_set_default_for, void, (vnWorld world, vnID32 slot, vnEntity camera)) \
  X(camera_get_default_for, vnEntity, (vnWorld world, vnID32 slot)) \
  X(camera_tick, void, (vnWorld world, double delta)) \
  X(camera_enable_debug, void, (vnWorld world, bool enabled)) \
  X(camera_debug_activate, void, (vnWorld world, bool active)) \
  X(camera_debug_active, bool, (vnWorld world)) \
  X(camera_get_debug_camera, vnEntity, (vnWorld world)) \
  X(camera_debug_set_options, void, (vnWorld world, float speed, float factor, int option_a, int option_b)) \
  X(camera_screen_point_to_world, vnFloat3, (vnEntity camera, vnFloat2 point, vnFloat2 screen_size, vnFloat3* direction)) \
  X(camera_world_point_to_screen, vnFloat3, (vnEntity camera, vnFloat3 point, vnFloat2 screen_size)) \
  X(camera_world_point_to_view, vnFloat3, (vnEntity camera, vnFloat3 point)) \
  X(camera_view_point_to_world, vnFloat3, (vnEntity camera, vnFloat3 point)) \
  X(camera_world_point_to_clip, vnFloat3, (vnEntity camera, vnFloat3 point)) \
  X(camera_clip_point_to_world, vnFloat3, (vnEntity camera, vnFloat3 point)) \
  X(camera_clip_point_to_world_with, vnFloat3, (vnEntity camera, vnFloat3 point, vnFloat4x4 view))

typedef struct vnWorldCameraTable {
  VN_WORLD_CAMERA_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWorldCameraTable;

/* An entity link (16 bytes): a block-store address of UUIDs locating the entity relative to
 * another, then the linked entity as a tagged value (its handle in the low 32 bits). */
typedef struct vnEntityLink {
  uint32_t address;
  uint32_t reserved;
  uint64_t entity;
} vnEntityLink;

/* Module "world_entity": entities (creation, names, UUIDs, folders, notes, contexts and
 * addresses). Lists append uint32_t (element_size 4), addresses vnUUID (16), the visual box
 * vnFloat3 (12); address inputs are ranges of vnUUID. duplicate's flags must be 0. Texts the
 * entries answer are the engine's (valid until the entity changes). get_uuid_hash is the FNV-1a
 * 64 hash of get_uuid's 16 bytes. resolve_link answers the linked entity while it is valid, else
 * the entity its address finds from relative_to (0 when none). */
#define VN_WORLD_ENTITY_ID 0xa909f19fu
#define VN_WORLD_ENTITY_SLOTS(X) \
  X(world_entity_create, vnEntity, (vnWorld world)) \
  X(world_entity_create_named, vnEntity, (vnWorld world, vnID32 name)) \
  X(world_entity_create_with_uuid, vnEntity, (vnWorld world, vnID32 name, vnUUID uuid)) \
  X(world_entity_duplicate, vnEntity, (vnEntity entity, vnWorld world, uint32_t flags)) \
  X(world_entity_destroy, void, (vnEntity entity)) \
  X(world_entity_valid, bool, (vnEntity entity)) \
  X(world_entity_valid_handle, bool, (vnEntity entity)) \
  X(world_entity_get_world, vnWorld, (vnEntity entity)) \
  X(world_entity_get, vnEntity, (vnUUID uuid)) \
  X(world_entity_get_named, vnEntity, (vnWorld world, vnID32 name)) \
  X(world_entity_get_named_in, vnEntity, (vnEntity context, vnID32 name)) \
  X(world_entity_get_named_all, void, (vnWorld world, vnID32 name, vnRange* entities)) \
  X(world_entity_get_named_all_in, void, (vnEntity context, vnID32 name, vnRange* entities)) \
  X(world_entity_get_name, vnID32, (vnEntity entity)) \
  X(world_entity_name_string, const char*, (vnEntity entity)) \
  X(world_entity_set_name, void, (vnEntity entity, vnID32 name)) \
  X(world_entity_get_uuid, vnUUID, (vnEntity entity)) \
  X(world_entity_set_uuid, void, (vnEntity entity, const char* uuid)) \
  X(world_entity_get_uuid_hash, uint64_t, (vnEntity entity)) \
  X(world_entity_get_folder, vnID32, (vnEntity entity)) \
  X(world_entity_set_folder, void, (vnEntity entity, vnID32 folder)) \
  X(world_entity_get_asset_id, const char*, (vnEntity entity)) \
  X(world_entity_set_asset_id, void, (vnEntity entity, const char* asset_id)) \
  X(world_entity_note_add, void, (vnEntity entity, vnID32 note)) \
  X(world_entity_note_remove, void, (vnEntity entity, vnID32 note)) \
  X(world_entity_note_has, bool, (vnEntity entity, vnID32 note)) \
  X(world_entity_notes, void, (vnEntity entity, vnRange* notes)) \
  X(world_entity_get_context_type, uint32_t, (vnEntity entity)) \
  X(world_entity_get_context_instance_uuid, vnUUID, (vnEntity entity)) \
  X(world_entity_get_context_data_uuid, vnUUID, (vnEntity entity)) \
  X(world_entity_init_into_context, void, (vnEntity entity, vnEntity context)) \
  X(world_entity_init_into_context_uuid, void, (vnEntity entity, vnEntity context, vnUUID uuid)) \
  X(world_entity_get_context, vnHandle32, (vnEntity entity)) \
  X(world_entity_get_context_origin, vnEntity, (vnEntity entity)) \
  X(world_entity_get_context_id, vnID32, (vnEntity entity)) \
  X(world_entity_list_context_all, void, (vnEntity entity, vnRange* entities)) \
  X(world_entity_list_context_direct, void, (vnEntity entity, vnRange* entities)) \
  X(world_entity_list_context_modifiers_created, vnHandle32, (vnEntity entity)) \
  X(world_entity_get_context_address, void, (vnEntity entity, vnEntity relative_to, vnRange* address)) \
  X(world_entity_get_origin_address, void, (vnEntity entity, vnRange* address)) \
  X(world_entity_get_relative_address, void, (vnEntity entity, vnEntity relative_to, vnRange* address)) \
  X(world_entity_get_addressed, vnEntity, (vnEntity relative_to, const vnRange* address)) \
  X(world_entity_resolve_link, vnEntity, (vnEntityLink link, vnEntity relative_to)) \
  X(world_entity_get_addressed_in, vnEntity, (vnEntity root, const vnRange* address)) \
  X(world_entity_get_addressed_context, vnEntity, (vnEntity entity, const vnRange* address)) \
  X(world_entity_get_context_is_direct, bool, (vnEntity entity, vnEntity other)) \
  X(world_entity_get_context_asset_id, const char*, (vnEntity entity)) \
  X(world_entity_set_context_asset_id, void, (vnEntity entity, const char* asset_id)) \
  X(world_entity_get_visual_obb, void, (vnEntity entity, vnRange* points))

typedef struct vnWorldEntityTable {
  VN_WORLD_ENTITY_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWorldEntityTable;

/* A modifier type's record in a world (24 bytes): the type, the world, its shared block (0
 * when none) and data block, then two words of engine bookkeeping. */
typedef struct vnModifierBlocks {
  vnID32 modifier;
  vnWorld world;
  vnBlockStruct shared_block;
  vnBlockStruct block;
  uint32_t engine[2];
} vnModifierBlocks;

/* A hook's batch (40 bytes): the owner set (tag set) and its nine column sets, one item per
 * row: entity, change id, change tag, type (1 attach, 2 detach, 3 and 4 change), instance,
 * path (the id of the changed field path), block event, transient, shared. Valid only during
 * the hook's call. */
typedef struct vnEventSets {
  uint32_t sets;
  uint32_t entity;
  uint32_t change_id;
  uint32_t change_tag;
  uint32_t type;
  uint32_t instance;
  uint32_t path;
  uint32_t block_event;
  uint32_t transient;
  uint32_t shared;
} vnEventSets;

/* Module "world_modifier": modifier types on entities and the hooks through which a plugin
 * runs a system of its own. get_attached and take_created answer sets the caller owns. A hook
 * cannot be removed; a plugin's hooks are silenced when it is unloaded. A null function is
 * accepted (one warning) and never called. Errors are keyed by the modifier type. */
#define VN_WORLD_MODIFIER_ID 0x3c8e79d5u
typedef void (*vnModifierHookFn)(vnWorld world, vnHandle32 block, const vnEventSets* events, void* user);
typedef void (*vnModifierTickFn)(vnWorld world, vnHandle32 block, const vnEventSets* events, double dt, void* user);
#define VN_WORLD_MODIFIER_SLOTS(X) \
  X(world_modifier_get_blocks, vnModifierBlocks, (vnWorld world, vnID32 modifier)) \
  X(world_modifier_get_attached, vnHandle32, (vnEntity entity)) \
  X(world_modifier_get_modifier_id, vnID32, (vnWorld world, vnBlockStruct block)) \
  X(world_modifier_create, void, (vnID32 modifier, vnEntity entity)) \
  X(world_modifier_take_created, vnHandle32, (void)) \
  X(world_modifier_has, bool, (vnID32 modifier, vnEntity entity)) \
  X(world_modifier_destroy, void, (vnID32 modifier, vnEntity entity)) \
  X(world_modifier_on_attach, void, (vnID32 modifier, vnModifierHookFn fn, void* user)) \
  X(world_modifier_on_detach, void, (vnID32 modifier, vnModifierHookFn fn, void* user)) \
  X(world_modifier_on_pre, void, (vnID32 modifier, vnModifierHookFn fn, void* user)) \
  X(world_modifier_on_changed, void, (vnID32 modifier, vnModifierHookFn fn, void* user)) \
  X(world_modifier_on_tick, void, (vnID32 modifier, vnModifierTickFn fn, void* user)) \
  X(world_modifier_has_errors, bool, (vnWorld world, vnID32 modifier)) \
  X(world_modifier_has_error, bool, (vnWorld world, vnID32 modifier, vnID32 error)) \
  X(world_modifier_set_error, void, (vnWorld world, vnID32 modifier, vnID32 error, bool on))

typedef struct vnWorldModifierTable {
  VN_WORLD_MODIFIER_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWorldModifierTable;

/* Modules "world_prototype" and "world_scene": instancing prototype assets and loading scene
 * assets (handles of the runtime assets); each answers the new root entity. */
#define VN_WORLD_PROTOTYPE_ID 0x52b2649au
#define VN_WORLD_PROTOTYPE_SLOTS(X) \
  X(world_prototype_create, vnEntity, (vnWorld world, vnHandle32 prototype)) \
  X(world_prototype_create_into, vnEntity, (vnWorld world, vnHandle32 prototype, vnEntity into, vnID32 name, vnUUID uuid, \
                                            vnID32 context_name)) \
  X(world_prototype_create_detached, vnEntity, (vnWorld world, vnHandle32 prototype, vnEntity into, vnID32 name, \
                                                vnID32 context_name))

typedef struct vnWorldPrototypeTable {
  VN_WORLD_PROTOTYPE_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWorldPrototypeTable;

#define VN_WORLD_SCENE_ID 0x10c5d93cu
#define VN_WORLD_SCENE_SLOTS(X) \
  X(world_scene_create, vnEntity, (vnWorld world, vnHandle32 scene)) \
  X(world_scene_loaded, bool, (vnWorld world, vnHandle32 scene))

typedef struct vnWorldSceneTable {
  VN_WORLD_SCENE_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWorldSceneTable;

/* --- The render tables ------------------------------------------------------------------------
 * Records copied byte for byte are the engine's own layouts (the engine's build asserts sizes and
 * offsets). Handles of the renderer's objects are vnHandle32; a dead handle answers the neutral
 * value (0, false, null, a zeroed record). Output ranges carry the element_size named at the
 * entry: 4 for handles, ids and indices. */

typedef struct vnBounds {
  vnFloat3 center;
  vnFloat3 radius; /* half extents */
} vnBounds;

/* A box by its corners (box queries). */
typedef struct vnBox {
  vnFloat3 min;
  vnFloat3 max;
} vnBox;

typedef struct vnImageDesc {
  vnID32 id;
  uint32_t type; /* 1 1D, 2 1D array, 3 2D, 4 2D array, 5 2D multisample, 6 cube, 7 cube array, 8 3D */
  uint32_t format; /* a pixel format, 1 to 56 */
  uint32_t width, height, depth;
  uint32_t levels, layers, samples;
  uint32_t usage;
  uint32_t file_flags; /* set only for images read from a file */
} vnImageDesc;

typedef struct vnVertexAttribute {
  vnID32 name;
  uint32_t format; /* 0 marks an empty entry */
  uint32_t offset;
  uint32_t buffer;
  uint32_t rate;
} vnVertexAttribute;
typedef struct vnVertexFormat {
  vnVertexAttribute attributes[16];
  int16_t strides[16];
} vnVertexFormat;

typedef struct vnSamplerStateDesc {
  vnID32 name;
  uint32_t wrap_u, wrap_v, wrap_w;
  uint32_t filter_min, filter_mag, filter_mip;
  uint32_t compare;
  uint32_t compare_function;
} vnSamplerStateDesc;

typedef struct vnPassTarget {
  uint32_t format;
  uint32_t samples;
} vnPassTarget;
typedef struct vnPassDesc {
  vnID32 name;
  uint32_t valid, primary, on_demand;
  uint32_t color_count;
  vnPassTarget colors[4];
  vnPassTarget depth;
  vnPassTarget stencil;
} vnPassDesc;
/* A registered pass as render_get_pass answers it: the description up to the stencil format. */
typedef struct vnPassFormats {
  vnID32 name;
  uint32_t valid, primary, on_demand;
  uint32_t color_count;
  vnPassTarget colors[4];
  vnPassTarget depth;
  uint32_t stencil_format;
} vnPassFormats;

/* A material basis's pipeline description (6400 bytes). */
typedef struct vnStageFunction {
  vnID32 library; /* 0: the stage is absent */
  vnID32 function;
} vnStageFunction;
typedef struct vnStencilFace {
  uint32_t failure_stencil, failure_depth, pass_depth_stencil, stencil_compare, mask_read, mask_write, reference;
} vnStencilFace;
typedef struct vnDepthStencilDesc {
  uint32_t bias_enabled;
  float bias_value, bias_slope_scale;
  uint32_t depth_test, depth_write, depth_compare, stencil_test;
  vnStencilFace stencil_backface, stencil_frontface;
} vnDepthStencilDesc;
typedef struct vnColorTarget {
  uint32_t write_mask, blending, op_alpha, op_rgb, src_alpha, src_rgb, dest_alpha, dest_rgb;
} vnColorTarget;
/* One material input of a description; values points at element_size x max(count, 1) bytes. */
typedef struct vnMaterialInputDesc {
  vnID32 name;
  uint32_t buffer;
  vnID32 field;
  uint32_t entry;
  uint32_t type; /* 1 bool1 ... 13 mat4, 14 image */
  uint32_t element_size;
  int32_t count;
  uint32_t reserved;
  void* values;
} vnMaterialInputDesc;
typedef struct vnReplacePair {
  vnID32 tag;
  vnID32 basis;
} vnReplacePair;
typedef struct vnRenderStateDesc {
  vnID32 id;
  vnID32 vertex_format;
  vnStageFunction vertex, fragment, geometry;
  vnDepthStencilDesc depth_stencil;
  vnColorTarget targets[4];
  float blend_color[4];
  uint32_t cull, winding, instanced;
  uint32_t layer_count, input_count, block_count, replace_count, alt_count;
  vnID32 origin;
  uint32_t pass_usage_count;
  uint32_t primitive_count;
  uint32_t primitives[3];
  vnID32 layers[32];
  vnMaterialInputDesc inputs[128];
  uint32_t blocks[128];
  vnReplacePair replace[32]; /* replaces, then alts */
  vnID32 pass_usage[16];
} vnRenderStateDesc;

/* Render layers: where a layer draws. Copied field by field. */
typedef struct vnAttachmentColor {
  uint32_t target_name, target, resolve_name, resolve;
  float clear[4];
  uint32_t load_action, store_action;
  int32_t mip, slice, extra;
} vnAttachmentColor;
typedef struct vnAttachmentDepth {
  uint32_t target_name, target, resolve_name, resolve, extra0;
  double clear;
  uint32_t load_action, store_action;
  int32_t mip, slice, extra;
} vnAttachmentDepth;
typedef struct vnAttachmentStencil {
  uint32_t target_name, target, resolve_name, resolve, extra0;
  uint32_t clear;
  uint32_t load_action, store_action;
  int32_t mip, slice, extra;
} vnAttachmentStencil;
typedef struct vnPassDest {
  float region[4];
  vnAttachmentColor color[4];
  vnAttachmentDepth depth;
  vnAttachmentStencil stencil;
} vnPassDest;
typedef struct vnRenderLayerDesc {
  vnID32 label;
  uint32_t sort;
  vnHandle32 material_override;
  vnID32 tag;
  vnPassDest dest;
} vnRenderLayerDesc;
typedef struct vnPassLayerDesc {
  vnID32 label;
  vnHandle32 material;
  vnPassDest dest;
} vnPassLayerDesc;
typedef struct vnComputeLayerBinding {
  uint32_t key0, key1, key2;
  vnHandle32 handle;
} vnComputeLayerBinding;
typedef struct vnComputeLayerDesc {
  uint32_t encoder_id;
  vnID32 label;
  vnID32 compute;
  uint32_t groups[3];
  int32_t binding_count;
  vnComputeLayerBinding bindings[128];
} vnComputeLayerDesc;

/* A render view (356 bytes): matrices with the pair of the last submission, near and far, the
 * target (a named resource; "screen" is the swap chain) and its region, four free rows. */
typedef struct vnRenderViewData {
  vnFloat4x4 projection;
  vnFloat4x4 view;
  vnFloat4x4 prev_projection;
  vnFloat4x4 prev_view;
  float near_plane, far_plane;
  int32_t flags;
  vnID32 target;
  float region[4];
  float data[4][4];
  vnHandle32 handle; /* derived: zero on input */
} vnRenderViewData;
/* A view as render_get_render_view answers it: the record up to its target. */
typedef struct vnRenderViewSummary {
  vnFloat4x4 projection;
  vnFloat4x4 view;
  vnFloat4x4 prev_projection;
  vnFloat4x4 prev_view;
  float near_plane, far_plane;
  int32_t flags;
  vnID32 target;
} vnRenderViewSummary;

/* How large a metrics record looked to one view (zeros when it never did). */
typedef struct vnViewMetric {
  uint32_t frame;
  float screen_size;
  float pixel_size;
} vnViewMetric;

/* Six planes (left, right, top, bottom, near, far) of a, b, c, d. */
typedef struct vnFrustumPlanes {
  float planes[6][4];
} vnFrustumPlanes;

/* Two ids passed as one 64-bit value: the library in the low half. */
typedef struct vnShaderRef {
  vnID32 library;
  vnID32 function;
} vnShaderRef;

/* Render set tree records. A ray hit (100 bytes): triangle -1 for a box hit. */
typedef struct vnSetRayHit {
  uint8_t valid;
  uint8_t reserved[3];
  vnHandle32 geometry;
  float distance;
  vnFloat2 barycentric;
  int32_t triangle;
  float area;
  vnFloat3 normal;
  vnFloat3 corners[3];
  vnFloat3 centroid;
  vnFloat3 position;
} vnSetRayHit;
/* A mesh vertex near a point on screen (32 bytes). */
typedef struct vnNearestVertex {
  vnFloat3 position;
  float screen_x, screen_y;
  float distance;
  vnHandle32 geometry;
  uint32_t vertex;
} vnNearestVertex;
/* A tree node (32 bytes): count 0 is an inner node. */
typedef struct vnBvhNode {
  float min[3];
  uint32_t left_first;
  float max[3];
  uint32_t count;
} vnBvhNode;
/* A triangle-tree instance (132 bytes): row-major matrices. */
typedef struct vnBvhInstance {
  float transform[16];
  float inverse[16];
  uint32_t blas;
} vnBvhInstance;
typedef struct vnBvhTriangle {
  vnFloat3 corners[3];
} vnBvhTriangle;

/* Module "render": pixel formats, projections, vertex bundles, render sets and their trees,
 * frusta, device buffers, input buffers, named resources, samplers, vertex formats, computes,
 * views and metrics, submission, paths and layers, mesh compiles and passes. Buffer and image
 * ranges are checked against the resource before the device sees them. */
#define VN_RENDER_ID 0xeef97a0du
#define VN_RENDER_SLOTS(X) \
  X(render_view_projection, vnFloat4x4, (const vnRenderViewData* view)) \
  X(render_pixel_format_channels, int, (uint32_t format)) \
  X(render_pixel_format_bytes, int, (uint32_t format)) \
  X(render_pixel_format_is_depth, bool, (uint32_t format)) \
  X(render_pixel_format_data_size, uint64_t, (uint32_t format, int width, int height)) \
  X(render_pixel_format_from_name, uint32_t, (const char* name)) \
  X(render_text_align_from_id, int, (vnID32 name)) \
  X(render_make_ortho, vnFloat4x4, (float left, float right, float bottom, float top, float near_plane, float far_plane)) \
  X(render_make_perspective, vnFloat4x4, (float fov, float aspect, float near_plane, float far_plane)) \
  X(render_bounds_overlap, bool, (const vnBounds* a, const vnBounds* b)) \
  X(render_state_pass_usages, uint32_t, (const vnRenderStateDesc* desc, vnRange* out)) \
  X(render_vertices_create, vnHandle32, (vnID32 vertex_format)) \
  X(render_vertices_destroy, void, (vnHandle32 vertices)) \
  X(render_vertices_valid, bool, (vnHandle32 vertices)) \
  X(render_vertices_get_format, vnID32, (vnHandle32 vertices)) \
  X(render_vertices_set_buffer, void, (vnHandle32 vertices, int slot, vnHandle32 buffer, bool owned)) \
  X(render_vertices_get_buffer, vnHandle32, (vnHandle32 vertices, int slot)) \
  X(render_vertices_set_index_buffer, void, (vnHandle32 vertices, vnHandle32 index_buffer, uint32_t index_type, bool owned)) \
  X(render_vertices_get_index_buffer, vnHandle32, (vnHandle32 vertices)) \
  X(render_vertices_get_index_type, uint32_t, (vnHandle32 vertices)) \
  X(render_vertices_compatibility_error, const char*, (vnHandle32 vertices, vnHandle32 material)) \
  X(render_state_build, bool, (vnHandle32 render_state)) \
  X(render_create_set, vnHandle32, (void)) \
  X(render_create_set_from, vnHandle32, (const vnRange* geometries)) \
  X(render_destroy_set, void, (vnHandle32 set)) \
  X(render_valid_set, bool, (vnHandle32 set)) \
  X(render_set_add, void, (vnHandle32 set, vnHandle32 geometry)) \
  X(render_set_add_child, void, (vnHandle32 set, vnHandle32 child)) \
  X(render_set_remove, void, (vnHandle32 set, vnHandle32 geometry)) \
  X(render_set_remove_child, void, (vnHandle32 set, vnHandle32 child)) \
  X(render_set_get_geometry, void, (vnHandle32 set, vnRange* out)) \
  X(render_set_get_count, uint64_t, (vnHandle32 set)) \
  X(render_set_get_enabled, bool, (vnHandle32 set)) \
  X(render_set_geo_visible, void, (vnHandle32 set, vnHandle32 geometry, bool visible)) \
  X(render_set_set_enabled, bool, (vnHandle32 set, bool enabled)) \
  X(render_set_all_visible, void, (vnHandle32 set, bool visible)) \
  X(render_set_get_hidden_geometry, void, (vnHandle32 set, vnRange* out)) \
  X(render_set_get_all_geometry, void, (vnHandle32 set, vnRange* out)) \
  X(render_set_get_visible_count, uint32_t, (vnHandle32 set)) \
  X(render_set_get_total_count, uint64_t, (vnHandle32 set)) \
  X(render_set_bvh_set_type, void, (vnHandle32 set, uint32_t type)) \
  X(render_set_bvh_force_sync, void, (vnHandle32 set)) \
  X(render_set_bvh_ray_closest, bool, (vnHandle32 set, vnFloat3 origin, vnFloat3 direction, float max_distance, vnSetRayHit* hit, bool include_hidden)) \
  X(render_set_bvh_ray_all, uint32_t, (vnHandle32 set, vnFloat3 origin, vnFloat3 direction, float max_distance, vnRange* out, bool include_hidden)) \
  X(render_set_bvh_query_aabb, uint32_t, (vnHandle32 set, const vnBox* box, vnRange* out)) \
  X(render_set_bvh_query_frustum, uint32_t, (vnHandle32 set, vnHandle32 frustum, vnRange* out)) \
  X(render_set_get_nearest_vertices_screen, uint32_t, (vnHandle32 set, vnFloat4x4 view_projection, vnFloat2 point, vnFloat2 screen_size, float distance, int count, vnRange* out)) \
  X(render_set_bvh_geo_triangle_count, uint32_t, (vnHandle32 set, vnHandle32 geometry)) \
  X(render_set_bvh_get_nodes, uint32_t, (vnHandle32 set, vnRange* out)) \
  X(render_set_bvh_get_indices, uint32_t, (vnHandle32 set, vnRange* out)) \
  X(render_set_bvh_get_transforms, uint32_t, (vnHandle32 set, vnRange* out)) \
  X(render_set_bvh_get_geometries, uint32_t, (vnHandle32 set, vnRange* out)) \
  X(render_set_bvh_get_counter, uint32_t, (vnHandle32 set)) \
  X(render_set_bvh_geo_get_nodes, uint32_t, (vnHandle32 set, int blas, vnRange* out)) \
  X(render_set_bvh_geo_get_indices, uint32_t, (vnHandle32 set, int blas, vnRange* out)) \
  X(render_set_bvh_geo_get_triangles, uint32_t, (vnHandle32 set, int blas, vnRange* out)) \
  X(render_frustum_create, vnHandle32, (void)) \
  X(render_frustum_destroy, void, (vnHandle32 frustum)) \
  X(render_frustum_valid, bool, (vnHandle32 frustum)) \
  X(render_frustum_set_matrix, void, (vnHandle32 frustum, vnFloat4x4 view_projection)) \
  X(render_frustum_get, vnFrustumPlanes, (vnHandle32 frustum)) \
  X(render_frustum_from_matrix, vnFrustumPlanes, (vnFloat4x4 view_projection)) \
  X(render_frustum_cull_set, uint32_t, (vnHandle32 frustum, vnHandle32 set, vnRange* out)) \
  X(render_create_vertex_buffer_empty, vnHandle32, (void)) \
  X(render_create_vertex_buffer, vnHandle32, (const void* data, uint32_t size)) \
  X(render_destroy_vertex_buffer, void, (vnHandle32 buffer)) \
  X(render_valid_vertex_buffer, bool, (vnHandle32 buffer)) \
  X(render_vertex_buffer_get_size, uint32_t, (vnHandle32 buffer)) \
  X(render_vertex_buffer_get_data, void, (vnHandle32 buffer, void* out, uint32_t size, int offset)) \
  X(render_vertex_buffer_replace, void, (vnHandle32 buffer, const void* data, uint32_t size)) \
  X(render_vertex_buffer_update, void, (vnHandle32 buffer, const void* data, uint32_t size, int src_offset, int dst_offset)) \
  X(render_create_index_buffer, vnHandle32, (const void* data, uint32_t size)) \
  X(render_destroy_index_buffer, void, (vnHandle32 buffer)) \
  X(render_valid_index_buffer, bool, (vnHandle32 buffer)) \
  X(render_index_buffer_get_size, uint32_t, (vnHandle32 buffer)) \
  X(render_index_buffer_get_data, void, (vnHandle32 buffer, void* out, uint32_t size, int offset)) \
  X(render_index_buffer_replace, void, (vnHandle32 buffer, const void* data, uint32_t size)) \
  X(render_index_buffer_update, void, (vnHandle32 buffer, const void* data, uint32_t size, int src_offset, int dst_offset)) \
  X(render_create_input_buffer_for, vnHandle32, (vnID32 library, vnID32 input_block, vnID32 input, int count)) \
  X(render_destroy_input_buffer, void, (vnHandle32 input_buffer)) \
  X(render_input_buffer_set_data, void, (vnHandle32 input_buffer, const void* data, int size, uint32_t row)) \
  X(render_input_buffer_set, void, (vnHandle32 input_buffer, vnID32 field, const void* data, uint32_t entry)) \
  X(render_define_resource, void, (vnID32 name, uint32_t value)) \
  X(render_undefine_resource, void, (vnID32 name)) \
  X(render_resource_get_image, vnHandle32, (vnID32 name)) \
  X(render_define_sampler_state, void, (vnID32 name, const vnSamplerStateDesc* desc)) \
  X(render_undefine_sampler_state, void, (vnID32 name)) \
  X(render_get_sampler_state, vnHandle32, (vnID32 name)) \
  X(render_define_vertex_format, void, (vnID32 name, const vnVertexFormat* format)) \
  X(render_undefine_vertex_format, void, (vnID32 name)) \
  X(render_get_vertex_format, vnVertexFormat, (vnID32 name)) \
  X(render_define_compute, bool, (vnID32 name, vnShaderRef shader, const vnRange* inputs)) \
  X(render_undefine_compute, bool, (vnID32 name)) \
  X(render_create_render_view, vnHandle32, (const vnRenderViewData* view)) \
  X(render_destroy_render_view, void, (vnHandle32 view)) \
  X(render_valid_render_view, bool, (vnHandle32 view)) \
  X(render_render_view_set, void, (vnHandle32 view, const vnRenderViewData* data)) \
  X(render_get_render_view, vnRenderViewSummary, (vnHandle32 view)) \
  X(render_render_view_set_target, void, (vnHandle32 view, vnID32 target, vnFloat4 region, int flags)) \
  X(render_view_set_data, void, (vnHandle32 view, uint32_t row, vnFloat4 value)) \
  X(render_view_set_data_float, void, (vnHandle32 view, uint32_t row, uint32_t component, float value)) \
  X(render_view_get_data, vnFloat4, (vnHandle32 view, uint32_t row)) \
  X(render_view_metrics_create, vnHandle32, (vnFloat4 key)) \
  X(render_view_metrics_destroy, void, (vnHandle32 metrics)) \
  X(render_view_metrics_valid, bool, (vnHandle32 metrics)) \
  X(render_view_metrics_set, void, (vnHandle32 metrics, vnFloat4 sphere)) \
  X(render_view_metrics_get, vnFloat4, (vnHandle32 metrics)) \
  X(render_view_metrics_get_for, vnViewMetric, (vnHandle32 metrics, vnHandle32 view)) \
  X(render_view_metrics_set_from_geometry, void, (vnHandle32 metrics, vnHandle32 geometry)) \
  X(render_view_metrics_set_from_geometries, void, (vnHandle32 metrics, const vnRange* geometries)) \
  X(render_record_view_metrics, void, (vnHandle32 set, vnHandle32 view)) \
  X(render_submit_view, void, (vnHandle32 set, vnHandle32 path, vnHandle32 view)) \
  X(render_submit_with, void, (vnHandle32 set, vnHandle32 path, const vnRenderViewData* view)) \
  X(render_submit_now_view, void, (vnHandle32 set, vnHandle32 path, vnHandle32 view, int wait)) \
  X(render_submit_now_with, void, (vnHandle32 set, vnHandle32 path, const vnRenderViewData* view, int wait)) \
  X(render_dispatch, bool, (vnID32 library, vnID32 function, int x, int y, int z)) \
  X(render_create_path, vnHandle32, (void)) \
  X(render_destroy_path, void, (vnHandle32 path)) \
  X(render_valid_path, bool, (vnHandle32 path)) \
  X(render_path_add_render_layer, void, (vnHandle32 path, vnID32 layer, const vnRenderLayerDesc* desc, const vnRange* include_tags, const vnRange* exclude_tags)) \
  X(render_path_add_pass_layer, void, (vnHandle32 path, vnID32 layer, const vnPassLayerDesc* desc)) \
  X(render_path_add_compute_layer, void, (vnHandle32 path, vnID32 layer, const vnComputeLayerDesc* desc)) \
  X(render_path_remove, int, (vnHandle32 path, vnID32 layer)) \
  X(render_path_update, bool, (vnHandle32 path, vnID32 layer, const vnRenderLayerDesc* desc)) \
  X(render_metrics_key_is_set, bool, (vnFloat4 key)) \
  X(render_mesh_valid, bool, (vnHandle32 mesh)) \
  X(render_compile_mesh, bool, (vnID32 source, vnBlockStruct block, vnBlockInstance instance, const char* path)) \
  X(render_compile_mesh_clip, bool, (vnID32 source, vnBlockStruct block, vnBlockInstance instance, vnID32 skeleton_source, vnID32 skeleton_root, const char* path)) \
  X(render_compile_mesh_skeleton, bool, (vnID32 source, vnBlockStruct block, vnBlockInstance instance, const char* path)) \
  X(render_get_mesh_skeleton_roots, bool, (const char* path, vnRange* out)) \
  X(render_get_mesh_clip_list, bool, (const char* path, vnRange* out)) \
  X(render_get_mesh_node_anim_list, bool, (const char* path, vnRange* out)) \
  X(render_compile_mesh_node_anim, bool, (const char* source, const char* node, const char* path)) \
  X(render_get_mesh_materials, bool, (const char* path, vnRange* out)) \
  X(render_define_pass, void, (vnID32 name, const vnPassDesc* desc)) \
  X(render_get_pass, vnPassFormats, (vnID32 name)) \
  X(render_undefine_pass, void, (vnID32 name))

typedef struct vnRenderTable {
  VN_RENDER_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnRenderTable;

/* Modules "render_atlas", "render_clip", "render_font": texture atlases and their rects (frame
 * and rect as x, y, width, height), animation clips, fonts and their page images. */
#define VN_RENDER_ATLAS_ID 0x6047c895u
#define VN_RENDER_ATLAS_SLOTS(X) \
  X(render_atlas_create, vnHandle32, (vnFloat2 size, vnHandle32 material)) \
  X(render_atlas_create_from_data, vnHandle32, (const void* asset_data, uint64_t size)) \
  X(render_atlas_destroy, void, (vnHandle32 atlas)) \
  X(render_atlas_valid, bool, (vnHandle32 atlas)) \
  X(render_atlas_get_size, vnFloat2, (vnHandle32 atlas)) \
  X(render_atlas_get_material, vnHandle32, (vnHandle32 atlas)) \
  X(render_atlas_get_image, vnHandle32, (vnHandle32 atlas)) \
  X(render_atlas_rect_exists, bool, (vnHandle32 atlas, vnID32 rect)) \
  X(render_atlas_rect_add, void, (vnHandle32 atlas, vnID32 rect, vnFloat4 frame, vnFloat4 rect_area, bool rotated)) \
  X(render_atlas_rect_remove, bool, (vnHandle32 atlas, vnID32 rect)) \
  X(render_atlas_rect_get_frame, vnFloat4, (vnHandle32 atlas, vnID32 rect)) \
  X(render_atlas_rect_get_rect, vnFloat4, (vnHandle32 atlas, vnID32 rect)) \
  X(render_atlas_rect_get_rotated, bool, (vnHandle32 atlas, vnID32 rect)) \
  X(render_atlas_rect_get_pivot, vnFloat4, (vnHandle32 atlas, vnID32 rect)) \
  X(render_atlas_rect_count, uint32_t, (vnHandle32 atlas)) \
  X(render_atlas_rect_id_at, vnID32, (vnHandle32 atlas, uint32_t index))

typedef struct vnRenderAtlasTable {
  VN_RENDER_ATLAS_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnRenderAtlasTable;

#define VN_RENDER_CLIP_ID 0x93e037c0u
#define VN_RENDER_CLIP_SLOTS(X) \
  X(render_clip_valid, bool, (vnHandle32 clip)) \
  X(render_clip_destroy, void, (vnHandle32 clip)) \
  X(render_clip_get_duration, double, (vnHandle32 clip))

typedef struct vnRenderClipTable {
  VN_RENDER_CLIP_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnRenderClipTable;

#define VN_RENDER_FONT_ID 0x4ae50977u
#define VN_RENDER_FONT_SLOTS(X) \
  X(render_font_valid, bool, (vnHandle32 font)) \
  X(render_font_get_page_count, uint32_t, (vnHandle32 font)) \
  X(render_font_get_page_image, vnHandle32, (vnHandle32 font, int page))

typedef struct vnRenderFontTable {
  VN_RENDER_FONT_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnRenderFontTable;

/* Module "render_geometry": geometries (primitive 0 points, 1 lines, 2 line strip, 3
 * triangles, 4 triangle strip). get_world_obb appends 8 corners (vnFloat3, 12 bytes), the
 * vertex buffer lists 4-byte handles and slots; compatibility errors are engine texts valid
 * until the next check. */
#define VN_RENDER_GEOMETRY_ID 0x056885bau
#define VN_RENDER_GEOMETRY_SLOTS(X) \
  X(render_geometry_create, vnHandle32, (uint32_t primitive, vnHandle32 material, uint64_t vert_count)) \
  X(render_geometry_create_indexed, vnHandle32, (uint32_t primitive, vnHandle32 material, uint64_t vert_count, vnHandle32 index_buffer, uint32_t index_type)) \
  X(render_geometry_destroy, void, (vnHandle32 geometry)) \
  X(render_geometry_valid, bool, (vnHandle32 geometry)) \
  X(render_geometry_set_world, void, (vnHandle32 geometry, vnFloat4x4 world)) \
  X(render_geometry_get_world, vnFloat4x4, (vnHandle32 geometry)) \
  X(render_geometry_set_vertex_buffer, void, (vnHandle32 geometry, int slot, vnHandle32 buffer)) \
  X(render_geometry_get_vertex_buffer, vnHandle32, (vnHandle32 geometry, int slot)) \
  X(render_geometry_get_index_buffer, vnHandle32, (vnHandle32 geometry)) \
  X(render_geometry_get_vertex_buffers, void, (vnHandle32 geometry, vnRange* out)) \
  X(render_geometry_get_vertex_slots, void, (vnHandle32 geometry, vnRange* out)) \
  X(render_geometry_set_index_buffer, void, (vnHandle32 geometry, vnHandle32 index_buffer)) \
  X(render_geometry_get_vertices, vnHandle32, (vnHandle32 geometry)) \
  X(render_geometry_set_vertices, void, (vnHandle32 geometry, vnHandle32 vertices, bool owned)) \
  X(render_geometry_compatibility_error, const char*, (vnHandle32 geometry, vnHandle32 material)) \
  X(render_geometry_set_instance_count, void, (vnHandle32 geometry, uint64_t count)) \
  X(render_geometry_get_instance_count, uint64_t, (vnHandle32 geometry)) \
  X(render_geometry_set_vert_count, void, (vnHandle32 geometry, uint64_t count)) \
  X(render_geometry_get_vert_count, uint64_t, (vnHandle32 geometry)) \
  X(render_geometry_set_material, void, (vnHandle32 geometry, vnHandle32 material, bool clone)) \
  X(render_geometry_get_material, vnHandle32, (vnHandle32 geometry)) \
  X(render_geometry_set_stencil_references, void, (vnHandle32 geometry, uint32_t front, uint32_t back)) \
  X(render_geometry_set_aabb, void, (vnHandle32 geometry, vnFloat3 center, vnFloat3 radius)) \
  X(render_geometry_get_aabb, vnBounds, (vnHandle32 geometry)) \
  X(render_geometry_get_world_obb, void, (vnHandle32 geometry, vnRange* out)) \
  X(render_geometry_obb_intersect_ray, float, (vnHandle32 geometry, vnFloat3 origin, vnFloat3 direction, bool* hit)) \
  X(render_geometry_layer_include_add, void, (vnHandle32 geometry, vnID32 layer)) \
  X(render_geometry_layer_include_remove, void, (vnHandle32 geometry, vnID32 layer)) \
  X(render_geometry_layer_exclude_add, void, (vnHandle32 geometry, vnID32 layer)) \
  X(render_geometry_layer_exclude_remove, void, (vnHandle32 geometry, vnID32 layer)) \
  X(render_geometry_clone, vnHandle32, (vnHandle32 geometry)) \
  X(render_geometry_set_values, void, (vnHandle32 geometry, vnID32 first, vnID32 second)) \
  X(render_geometry_get_metrics, vnHandle32, (vnHandle32 geometry)) \
  X(render_geometry_get_metric_for, vnViewMetric, (vnHandle32 geometry, vnHandle32 view)) \
  X(render_geometry_metrics_add, bool, (vnHandle32 geometry, vnHandle32 metrics)) \
  X(render_geometry_metrics_remove, void, (vnHandle32 geometry, vnHandle32 metrics))

typedef struct vnRenderGeometryTable {
  VN_RENDER_GEOMETRY_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnRenderGeometryTable;

/* Module "render_image": images on the active device. get_bytes answers a copy of level 0's
 * face or layer `layer` made with malloc (free it with free), null when none. */
#define VN_RENDER_IMAGE_ID 0x2b68911bu
#define VN_RENDER_IMAGE_SLOTS(X) \
  X(render_image_create, vnHandle32, (const vnImageDesc* desc)) \
  X(render_image_load, vnHandle32, (const void* image_data, int size, vnID32 id)) \
  X(render_image_create_from_data, vnHandle32, (const void* pixels, int bytes, int width, int height, uint32_t format, vnID32 id)) \
  X(render_image_load_into, bool, (vnHandle32 image, const void* image_data, int size, vnID32 id)) \
  X(render_image_destroy, void, (vnHandle32 image)) \
  X(render_image_valid, bool, (vnHandle32 image)) \
  X(render_image_redefine, void, (vnHandle32 image, const vnImageDesc* desc)) \
  X(render_image_generate_mipmaps, void, (vnHandle32 image)) \
  X(render_image_replace, bool, (vnHandle32 image, int level, int slice, int x, int y, int width, int height, const void* data, int bytes)) \
  X(render_image_get_desc, vnImageDesc, (vnHandle32 image)) \
  X(render_image_get_width, uint32_t, (vnHandle32 image)) \
  X(render_image_get_height, uint32_t, (vnHandle32 image)) \
  X(render_image_get_size, void, (vnHandle32 image, float* width, float* height)) \
  X(render_image_get_type, uint32_t, (vnHandle32 image)) \
  X(render_image_get_pixel_format, uint32_t, (vnHandle32 image)) \
  X(render_image_get_mipmap_levels, uint32_t, (vnHandle32 image)) \
  X(render_image_get_array_length, uint32_t, (vnHandle32 image)) \
  X(render_image_get_sample_count, uint32_t, (vnHandle32 image)) \
  X(render_image_get_bytes, void*, (vnHandle32 image, int* size, int layer))

typedef struct vnRenderImageTable {
  VN_RENDER_IMAGE_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnRenderImageTable;

/* Modules "render_material" and "render_material_input_block": materials of a basis and shared
 * input blocks. A vnMaterialInput is the engine's input slot, valid while its owner lives and
 * its inputs are not redefined; element sizes are the input's (0 when absent). */
typedef struct vnMaterialInput vnMaterialInput;
#define VN_RENDER_MATERIAL_ID 0xfc947b8bu
#define VN_RENDER_MATERIAL_SLOTS(X) \
  X(render_material_create, vnHandle32, (vnID32 basis)) \
  X(render_material_clone, vnHandle32, (vnHandle32 source)) \
  X(render_material_destroy, void, (vnHandle32 material)) \
  X(render_material_valid, bool, (vnHandle32 material)) \
  X(render_material_undefine_basis, bool, (vnID32 basis)) \
  X(render_material_define_basis, vnHandle32, (vnID32 name, const vnRenderStateDesc* desc)) \
  X(render_material_get_source_id, vnID32, (vnHandle32 material)) \
  X(render_material_set_source_id, void, (vnHandle32 material, vnID32 id)) \
  X(render_material_set_stencil_references, void, (vnHandle32 material, uint32_t front, uint32_t back)) \
  X(render_material_get_input_list, void, (vnHandle32 material, vnRange* out)) \
  X(render_material_get_input_image, vnHandle32, (vnHandle32 material, vnID32 input)) \
  X(render_material_set_input_image, void, (vnHandle32 material, vnID32 input, vnHandle32 image)) \
  X(render_material_has_input, bool, (vnHandle32 material, vnID32 input)) \
  X(render_material_find_input, vnMaterialInput*, (vnHandle32 material, vnID32 input)) \
  X(render_material_log_inputs, void, (const char* name, const vnMaterialInput* input)) \
  X(render_material_input_write, void, (vnMaterialInput* input, const void* elements)) \
  X(render_material_get_input_element_size, uint32_t, (vnHandle32 material, vnID32 input)) \
  X(render_material_set_input, void, (vnHandle32 material, vnID32 input, const void* data, int element_size, bool allow_missing)) \
  X(render_material_has_basis, bool, (vnID32 basis)) \
  X(render_material_get_basis, vnHandle32, (vnHandle32 material)) \
  X(render_material_set_input_images, void, (vnHandle32 material, vnID32 input, const vnRange* images)) \
  X(render_material_report_missing_input, void, (vnHandle32 material, vnID32 input))

typedef struct vnRenderMaterialTable {
  VN_RENDER_MATERIAL_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnRenderMaterialTable;

#define VN_RENDER_MATERIAL_INPUT_BLOCK_ID 0x2f308e1au
#define VN_RENDER_MATERIAL_INPUT_BLOCK_SLOTS(X) \
  X(render_material_input_block_defined, bool, (vnID32 name)) \
  X(render_material_input_block_get, vnHandle32, (vnID32 name)) \
  X(render_material_input_block_find_input, vnMaterialInput*, (vnHandle32 block, vnID32 input))

typedef struct vnRenderMaterialInputBlockTable {
  VN_RENDER_MATERIAL_INPUT_BLOCK_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnRenderMaterialInputBlockTable;

/* Modules "render_pose", "render_pose_graph", "render_pose_node", "render_skeleton" and
 * "render_skin": skeletal poses (bones by the id of their name), graphs of pose nodes, node
 * kinds a plugin defines, skeletons and skins. A node kind's update receives the record (valid
 * during the call) and the user pointer given with it; a null update is never called. At unload
 * the kinds a plugin defined stay defined without an update. */
typedef struct vnPoseNodeUpdate {
  uint32_t node;
  uint32_t graph;
  uint32_t skeleton; /* the graph's skeleton */
  uint32_t pose;     /* the node's own pose */
  double time;       /* the graph's time after this tick's advance */
  double dt;
  uint32_t block; /* the node's parameter block */
} vnPoseNodeUpdate;
typedef void (*vnPoseNodeUpdateFn)(const vnPoseNodeUpdate* update, void* user);

#define VN_RENDER_POSE_ID 0xd384433bu
#define VN_RENDER_POSE_SLOTS(X) \
  X(render_pose_create, vnHandle32, (void)) \
  X(render_pose_destroy, void, (vnHandle32 pose)) \
  X(render_pose_valid, bool, (vnHandle32 pose)) \
  X(render_pose_reset, void, (vnHandle32 pose)) \
  X(render_pose_set_skeleton, void, (vnHandle32 pose, vnHandle32 skeleton)) \
  X(render_pose_copy, void, (vnHandle32 dest, vnHandle32 source)) \
  X(render_pose_get_bone_pos, vnFloat3, (vnHandle32 pose, vnID32 bone)) \
  X(render_pose_get_bone_up, vnFloat3, (vnHandle32 pose, vnID32 bone)) \
  X(render_pose_get_bone_forward, vnFloat3, (vnHandle32 pose, vnID32 bone)) \
  X(render_pose_get_bone_right, vnFloat3, (vnHandle32 pose, vnID32 bone)) \
  X(render_pose_get_bone_pos_joint, vnFloat3, (vnHandle32 pose, vnID32 bone)) \
  X(render_pose_get_bone_rotation, vnFloat4, (vnHandle32 pose, vnID32 bone)) \
  X(render_pose_get_bone_euler, vnFloat3, (vnHandle32 pose, vnID32 bone))

typedef struct vnRenderPoseTable {
  VN_RENDER_POSE_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnRenderPoseTable;

#define VN_RENDER_POSE_GRAPH_ID 0x4a5f8b60u
#define VN_RENDER_POSE_GRAPH_SLOTS(X) \
  X(render_pose_graph_create, vnHandle32, (vnHandle32 skeleton)) \
  X(render_pose_graph_destroy, void, (vnHandle32 graph)) \
  X(render_pose_graph_valid, bool, (vnHandle32 graph)) \
  X(render_pose_graph_pose, vnHandle32, (vnHandle32 graph)) \
  X(render_pose_graph_tick, void, (vnHandle32 graph, double delta)) \
  X(render_pose_graph_set_time, void, (vnHandle32 graph, double time)) \
  X(render_pose_graph_get_time, double, (vnHandle32 graph)) \
  X(render_pose_graph_node_add, uint32_t, (vnHandle32 graph, vnHandle32 node)) \
  X(render_pose_graph_node_remove, void, (vnHandle32 graph, int index)) \
  X(render_pose_graph_node_at, vnHandle32, (vnHandle32 graph, int index)) \
  X(render_pose_graph_node_count, uint32_t, (vnHandle32 graph)) \
  X(render_pose_graph_node_index, int, (vnHandle32 graph, vnHandle32 node))

typedef struct vnRenderPoseGraphTable {
  VN_RENDER_POSE_GRAPH_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnRenderPoseGraphTable;

#define VN_RENDER_POSE_NODE_ID 0x340108e8u
#define VN_RENDER_POSE_NODE_SLOTS(X) \
  X(render_pose_node_create, vnHandle32, (vnID32 kind)) \
  X(render_pose_node_destroy, void, (vnHandle32 node)) \
  X(render_pose_node_valid, bool, (vnHandle32 node)) \
  X(render_pose_node_pose, vnHandle32, (vnHandle32 node)) \
  X(render_pose_node_block, vnBlockStruct, (vnHandle32 node)) \
  X(render_pose_node_define, void, (vnID32 kind, vnPoseNodeUpdateFn update, void* user))

typedef struct vnRenderPoseNodeTable {
  VN_RENDER_POSE_NODE_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnRenderPoseNodeTable;

#define VN_RENDER_SKELETON_ID 0x10821cb5u
#define VN_RENDER_SKELETON_SLOTS(X) \
  X(render_skeleton_valid, bool, (vnHandle32 skeleton)) \
  X(render_skeleton_destroy, void, (vnHandle32 skeleton))

typedef struct vnRenderSkeletonTable {
  VN_RENDER_SKELETON_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnRenderSkeletonTable;

#define VN_RENDER_SKIN_ID 0xeaaeb133u
#define VN_RENDER_SKIN_SLOTS(X) \
  X(render_skin_create, vnHandle32, (vnHandle32 skeleton)) \
  X(render_skin_valid, bool, (vnHandle32 skin)) \
  X(render_skin_destroy, void, (vnHandle32 skin)) \
  X(render_skin_set_source_skeleton, void, (vnHandle32 skin, vnHandle32 skeleton)) \
  X(render_skin_source_skeleton, vnHandle32, (vnHandle32 skin)) \
  X(render_skin_element_count, uint32_t, (vnHandle32 skin)) \
  X(render_skin_add_element, void, (vnHandle32 skin, uint32_t influences)) \
  X(render_skin_set_element, void, (vnHandle32 skin, uint32_t index, vnID32 bone, int joint, vnFloat4x4 inverse_bind))

typedef struct vnRenderSkinTable {
  VN_RENDER_SKIN_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnRenderSkinTable;

/* The render tables' part of the slot-list text. */
#define VN_PLUGIN_RENDER_SLOT_TEXT \
  "render{" VN_RENDER_SLOTS(VN_PLUGIN_SLOT_TEXT) "}render_atlas{" VN_RENDER_ATLAS_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}render_clip{" VN_RENDER_CLIP_SLOTS(VN_PLUGIN_SLOT_TEXT) "}render_font{" VN_RENDER_FONT_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}render_geometry{" VN_RENDER_GEOMETRY_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}render_image{" VN_RENDER_IMAGE_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}render_material{" VN_RENDER_MATERIAL_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}render_material_input_block{" VN_RENDER_MATERIAL_INPUT_BLOCK_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}render_pose{" VN_RENDER_POSE_SLOTS(VN_PLUGIN_SLOT_TEXT) "}render_pose_graph{" VN_RENDER_POSE_GRAPH_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}render_pose_node{" VN_RENDER_POSE_NODE_SLOTS(VN_PLUGIN_SLOT_TEXT) "}render_skeleton{" VN_RENDER_SKELETON_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}render_skin{" VN_RENDER_SKIN_SLOTS(VN_PLUGIN_SLOT_TEXT) "}"

/* Module "assets_mesh_content": mesh content records of FBX, OBJ, glTF and GLB files (block data,
 * embedded textures, previews). texture_bytes answers the record's own bytes, valid until the
 * record is destroyed; texture_save keeps a relative path under the project root. */
#define VN_ASSETS_MESH_CONTENT_ID 0xb1a2f85eu
#define VN_ASSETS_MESH_CONTENT_SLOTS(X) \
  X(assets_mesh_content_create, vnHandle32, (const char* path)) \
  X(assets_mesh_content_valid, bool, (vnHandle32 content)) \
  X(assets_mesh_content_destroy, void, (vnHandle32 content)) \
  X(assets_mesh_content_block, vnBlockStruct, (vnHandle32 content)) \
  X(assets_mesh_content_instance, vnBlockInstance, (vnHandle32 content)) \
  X(assets_mesh_content_texture_bytes, const void*, (vnHandle32 content, int index, uint64_t* size)) \
  X(assets_mesh_content_texture_save, bool, (vnHandle32 content, int index, const char* path)) \
  X(assets_mesh_content_build_preview_geometries, vnHandle32, (vnHandle32 content, vnBlockStruct settings, int level, vnHandle32 material)) \
  X(assets_mesh_content_build_skeleton_preview, vnHandle32, (vnHandle32 content, int root)) \
  X(assets_mesh_content_build_clip_preview, vnHandle32, (vnHandle32 content, int clip, vnHandle32 skeleton)) \
  X(assets_mesh_content_build_skin_preview, vnHandle32, (vnHandle32 content, vnHandle32 skeleton))

typedef struct vnAssetsMeshContentTable {
  VN_ASSETS_MESH_CONTENT_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnAssetsMeshContentTable;

/* Module "edit": text-edit buffers over a render text object (byte offsets unless a name says
 * code points; up to 64 cursors; input-method composition). Every entry accepts a dead handle
 * and answers 0, false, null or an empty text. copy_selection and copy_all_selections answer
 * copies the plugin frees with free; copy_all_selections writes the copy's byte length. */
#define VN_EDIT_ID 0x5be7d591u
#define VN_EDIT_SLOTS(X) \
  X(edit_create, vnHandle32, (vnHandle32 text)) \
  X(edit_destroy, void, (vnHandle32 edit)) \
  X(edit_valid, bool, (vnHandle32 edit)) \
  X(edit_get_text_object, vnHandle32, (vnHandle32 edit)) \
  X(edit_set_multiline, void, (vnHandle32 edit, bool multiline)) \
  X(edit_is_multiline, bool, (vnHandle32 edit)) \
  X(edit_set_page_rows, void, (vnHandle32 edit, int rows)) \
  X(edit_byte_to_cp, int, (vnHandle32 edit, int byte)) \
  X(edit_cp_to_byte, int, (vnHandle32 edit, int cp)) \
  X(edit_set_text, void, (vnHandle32 edit, const char* text, int length)) \
  X(edit_get_text, const char*, (vnHandle32 edit, int* length)) \
  X(edit_cursor, int, (vnHandle32 edit)) \
  X(edit_get_selection, bool, (vnHandle32 edit, int* start, int* end)) \
  X(edit_has_selection, bool, (vnHandle32 edit)) \
  X(edit_clear_selection, void, (vnHandle32 edit)) \
  X(edit_set_selection, void, (vnHandle32 edit, int start, int end)) \
  X(edit_select_all, void, (vnHandle32 edit)) \
  X(edit_select_word, void, (vnHandle32 edit, int position)) \
  X(edit_select_line, void, (vnHandle32 edit, int position)) \
  X(edit_set_multi_cursor, void, (vnHandle32 edit, bool on)) \
  X(edit_is_multi_cursor, bool, (vnHandle32 edit)) \
  X(edit_cursor_count, int, (vnHandle32 edit)) \
  X(edit_primary_cursor, int, (vnHandle32 edit)) \
  X(edit_primary_index, int, (vnHandle32 edit)) \
  X(edit_add_cursor, bool, (vnHandle32 edit, int position)) \
  X(edit_clear_cursors, void, (vnHandle32 edit)) \
  X(edit_merge_cursors, void, (vnHandle32 edit)) \
  X(edit_add_cursor_at_point, bool, (vnHandle32 edit, float x, float y)) \
  X(edit_column_select, bool, (vnHandle32 edit, float x0, float y0, float x1, float y1)) \
  X(edit_add_cursor_vertical, bool, (vnHandle32 edit, bool below)) \
  X(edit_add_cursor_at_next_occurrence, bool, (vnHandle32 edit)) \
  X(edit_get_cursor, bool, (vnHandle32 edit, int index, int* cursor, int* start, int* end)) \
  X(edit_select_lines, void, (vnHandle32 edit, bool with_newline)) \
  X(edit_duplicate, void, (vnHandle32 edit)) \
  X(edit_delete_word_left, void, (vnHandle32 edit)) \
  X(edit_delete_word_right, void, (vnHandle32 edit)) \
  X(edit_copy_selection, char*, (vnHandle32 edit)) \
  X(edit_set_cursor, bool, (vnHandle32 edit, int index, int start, int end)) \
  X(edit_has_any_selection, bool, (vnHandle32 edit)) \
  X(edit_copy_all_selections, char*, (vnHandle32 edit, int* length)) \
  X(edit_paste_per_cursor, bool, (vnHandle32 edit, const char* text, int length)) \
  X(edit_select_all_occurrences, bool, (vnHandle32 edit)) \
  X(edit_composition_set, void, (vnHandle32 edit, const char* text, int length)) \
  X(edit_composition_commit, void, (vnHandle32 edit, const char* text, int length)) \
  X(edit_composition_cancel, void, (vnHandle32 edit)) \
  X(edit_composition_active, bool, (vnHandle32 edit)) \
  X(edit_composition_range, bool, (vnHandle32 edit, int* start, int* end)) \
  X(edit_key, void, (vnHandle32 edit, int key)) \
  X(edit_click, void, (vnHandle32 edit, float x, float y)) \
  X(edit_click_count, void, (vnHandle32 edit, float x, float y, int clicks)) \
  X(edit_drag, void, (vnHandle32 edit, float x, float y)) \
  X(edit_paste, void, (vnHandle32 edit, const char* text, int length)) \
  X(edit_input_char, void, (vnHandle32 edit, uint32_t codepoint))

typedef struct vnEditTable {
  VN_EDIT_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnEditTable;

/* The engine's input event kinds (the kind byte of vnInputEvent). */
typedef enum vnInputType {
  VN_INPUT_NONE = 0,
  VN_INPUT_KEY_DOWN = 1,
  VN_INPUT_KEY_UP = 2,
  VN_INPUT_TEXT = 3,
  VN_INPUT_MOUSE_DOWN = 4,
  VN_INPUT_MOUSE_UP = 5,
  VN_INPUT_MOUSE_MOTION = 6,
  VN_INPUT_MOUSE_WHEEL = 7,
  VN_INPUT_TOUCH_DOWN = 8,
  VN_INPUT_TOUCH_UP = 9,
  VN_INPUT_TOUCH_MOTION = 10,
  VN_INPUT_GAMEPAD_AXIS = 11,
  VN_INPUT_GAMEPAD_DOWN = 12,
  VN_INPUT_GAMEPAD_UP = 13,
  VN_INPUT_GAMEPAD_DEVICE = 14,
  VN_INPUT_TYPE_COUNT = 15,
  // Keeps the type as wide as an int: any value a plugin passes is one the engine may read,
  // and refuse.
  VN_INPUT_TYPE_INT_MAX = 0x7fffffff
} vnInputType;

/* One input event, the engine's 192 bytes. text_kind is 1 for a composition and 2 for typed
 * input; a text longer than 31 bytes arrives as several events (repeat 1 on the later ones).
 * device_name is the interned name of a device change's device. */
typedef struct vnInputEvent {
  uint8_t type;
  uint8_t reserved0[7];
  double timestamp;
  int64_t window;
  uint8_t repeat;
  uint8_t reserved1[3];
  int32_t key;
  uint16_t scancode;
  uint8_t reserved2[2];
  int32_t modifiers;
  char text[32];
  int64_t text_start;
  int64_t text_length;
  uint8_t text_kind;
  uint8_t mouse_button;
  int16_t mouse_x, mouse_y, mouse_dx, mouse_dy;
  uint8_t reserved3[6];
  double wheel_x, wheel_y;
  int64_t touch_finger;
  double touch_x, touch_y, touch_dx, touch_dy;
  uint8_t gamepad;
  uint8_t gamepad_button;
  uint8_t gamepad_axis;
  uint8_t reserved4[5];
  double gamepad_value;
  uint8_t device_change; /* 1 added, 2 removed, 3 remapped */
  uint8_t reserved5[7];
  const char* device_name;
} vnInputEvent;

/* A node of the input graph (12 bytes): user is 0 for a defined node. */
typedef struct vnInputNode {
  vnID32 id;
  uint8_t user;
  uint8_t reserved;
  uint16_t channels, plus, minus;
} vnInputNode;

/* Module "input": key, scan-code, mouse and gamepad state, the frame's events, the input graph
 * (16-bit channel masks: channels_set/add/remove keep the low 16 bits), named events, injected
 * events and name tables. events and graph_nodes answer one static view each, rebuilt per call
 * (valid until the engine's array changes). process_events copies the plugin's records: a kind
 * of 15 or more is refused, the device name pointer and the last text byte are zeroed.
 * send_gamepad_device names the device by its number in decimal. A listener is the plugin's
 * registration until removed or unloaded; a null function is accepted (one warning) and never
 * called. The engine refuses to undefine "all" or edit "any" (one log line). */
#define VN_INPUT_ID 0xf9d86f7bu
typedef void (*vnInputEventFn)(vnInputType type, void* user);
typedef void (*vnInputListenerFn)(const vnInputEvent* event, void* user);
#define VN_INPUT_SLOTS(X) \
  X(input_key_state_down, bool, (int keycode)) \
  X(input_key_state_pressed, bool, (int keycode)) \
  X(input_key_state_released, bool, (int keycode)) \
  X(input_scan_state_down, bool, (int scancode)) \
  X(input_scan_state_pressed, bool, (int scancode)) \
  X(input_scan_state_released, bool, (int scancode)) \
  X(input_mouse_state_down, bool, (int button)) \
  X(input_mouse_state_released, bool, (int button)) \
  X(input_mouse_state_pressed, bool, (int button)) \
  X(input_mouse_state_wheel, uint64_t, (void)) \
  X(input_gamepad_state_down, bool, (int gamepad, int button)) \
  X(input_gamepad_state_released, bool, (int gamepad, int button)) \
  X(input_gamepad_state_pressed, bool, (int gamepad, int button)) \
  X(input_gamepad_state_axis, float, (int gamepad, int axis)) \
  X(input_mouse_x, int, (void)) \
  X(input_mouse_y, int, (void)) \
  X(input_mouse_x_rel, int, (void)) \
  X(input_mouse_y_rel, int, (void)) \
  X(input_set_mouse_x_rel, void, (int value)) \
  X(input_set_mouse_y_rel, void, (int value)) \
  X(input_events, const vnRange*, (void)) \
  X(input_graph_nodes, const vnRange*, (void)) \
  X(input_graph_changed, int, (void)) \
  X(input_define_node_front, void, (const vnInputNode* node)) \
  X(input_define_node_back, void, (const vnInputNode* node)) \
  X(input_define_node_after, void, (vnID32 at_node, const vnInputNode* node)) \
  X(input_define_node_before, void, (vnID32 at_node, const vnInputNode* node)) \
  X(input_undefine_node, void, (vnID32 node)) \
  X(input_node_defined, bool, (vnID32 node)) \
  X(input_clear_graph, void, (void)) \
  X(input_channels_active_mask, bool, (uint16_t channels, vnID32 node)) \
  X(input_channels_active, bool, (vnID32 node)) \
  X(input_channels_state, uint32_t, (vnID32 node)) \
  X(input_channels_at, uint16_t, (vnID32 node)) \
  X(input_channels_plus_at, uint16_t, (vnID32 node)) \
  X(input_channels_minus_at, uint16_t, (vnID32 node)) \
  X(input_channels_set, void, (vnID32 node, int channels, int plus, int minus)) \
  X(input_channels_add, void, (vnID32 node, int plus, int minus)) \
  X(input_channels_remove, void, (vnID32 node, int plus, int minus)) \
  X(input_send_key_down, void, (int keycode, uint16_t scancode, bool repeat, int modifiers, double timestamp, int window)) \
  X(input_send_key_up, void, (int keycode, uint16_t scancode, int modifiers, double timestamp, int window)) \
  X(input_send_text, void, (const char* text, int start, int length, bool edit, double timestamp, int window)) \
  X(input_send_mouse_down, void, (int x, int y, int button, double timestamp, int window)) \
  X(input_send_mouse_up, void, (int x, int y, int button, double timestamp, int window)) \
  X(input_send_mouse_motion, void, (int x, int y, int dx, int dy, double timestamp, int window)) \
  X(input_send_mouse_wheel, void, (double x, double y, double timestamp, int window)) \
  X(input_send_touch_down, void, (double x, double y, double dx, double dy, uint64_t finger, double timestamp)) \
  X(input_send_touch_up, void, (double x, double y, double dx, double dy, uint64_t finger, double timestamp)) \
  X(input_send_touch_motion, void, (double x, double y, double dx, double dy, uint64_t finger, double timestamp)) \
  X(input_send_gamepad_axis, void, (uint8_t gamepad, uint8_t axis, double value, double timestamp)) \
  X(input_send_gamepad_down, void, (uint8_t gamepad, uint8_t button, double value, double timestamp)) \
  X(input_send_gamepad_up, void, (uint8_t gamepad, uint8_t button, double value, double timestamp)) \
  X(input_send_gamepad_device, void, (uint8_t gamepad, uint64_t device, uint8_t change, double timestamp)) \
  X(input_define_event, void, (vnID32 event, vnID32 name, const vnRange* inputs)) \
  X(input_define_event_plain, void, (vnID32 event, vnID32 name)) \
  X(input_undefine_event, void, (vnID32 event, vnID32 name)) \
  X(input_undefine_event_all, void, (vnID32 event)) \
  X(input_listen_for_event, vnHandle32, (vnID32 event, vnID32 node, vnInputEventFn fn, void* user)) \
  X(input_unlisten_for_event, bool, (vnHandle32 listener)) \
  X(input_unlisten_for_event_node, bool, (vnID32 event, vnID32 node)) \
  X(input_process_events, void, (const vnRange* events)) \
  X(input_event_active, bool, (vnID32 event, vnID32 node)) \
  X(input_event_began, bool, (vnID32 event, vnID32 node)) \
  X(input_event_ended, bool, (vnID32 event, vnID32 node)) \
  X(input_keycode_from_name, int, (const char* name)) \
  X(input_keycode_name, const char*, (int keycode)) \
  X(input_scancode_from_name, int, (const char* name)) \
  X(input_scancode_name, const char*, (int scancode)) \
  X(input_button_from_name, int, (const char* name)) \
  X(input_channel_from_name, uint16_t, (const char* name)) \
  X(input_listen_for_at, vnHandle32, (vnInputType type, vnID32 node, vnInputListenerFn fn, void* user)) \
  X(input_listen_for, vnHandle32, (vnInputType type, vnInputListenerFn fn, void* user)) \
  X(input_unlisten, void, (vnHandle32 listener)) \
  X(input_unlisten_type, void, (vnInputType type, vnID32 node))

typedef struct vnInputTable {
  VN_INPUT_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnInputTable;

/* One directory entry (4610 bytes): path (the listed directory, "/", the name), name, the part
 * of the name after its last ".", and whether it is a file or a directory. */
typedef struct vnDirEntry {
  char path[4096];
  char name[256];
  char extension[256];
  uint8_t file;
  uint8_t directory;
} vnDirEntry;

/* Module "io": files, directories, the environment and well-known folders. Results marked
 * owned (read_file, env_get, home_directory, process_path, prefs_directory, cwd) come from
 * malloc: free them with free or io_free. list_directory appends vnDirEntry records
 * (element_size 4610). io_os answers "linux". write_image writes a PNG, or with hdr a Radiance
 * file from float pixels. */
#define VN_IO_ID 0x42387c31u
#define VN_IO_SLOTS(X) \
  X(io_exists, bool, (const char* path)) \
  X(io_is_directory, bool, (const char* path)) \
  X(io_modified_time, double, (const char* path)) \
  X(io_delete_path, bool, (const char* path)) \
  X(io_copy_path, bool, (const char* path, const char* dest, bool overwrite)) \
  X(io_rename_path, bool, (const char* path, const char* dest)) \
  X(io_make_directory, uint8_t, (const char* path, int mode)) \
  X(io_list_directory, bool, (const char* path, bool recurse, vnRange* entries, bool skip_dot_files)) \
  X(io_read_file, char*, (const char* path, uint64_t* size)) \
  X(io_free, void, (void* memory)) \
  X(io_file_size, uint64_t, (const char* path)) \
  X(io_write_file, bool, (const char* path, const void* data, uint64_t size)) \
  X(io_write_image, bool, (const char* path, const void* pixels, int width, int height, int components, bool hdr)) \
  X(io_env_get, char*, (const char* name)) \
  X(io_env_set, bool, (const char* name, const char* value)) \
  X(io_env_unset, bool, (const char* name)) \
  X(io_env_path_add, void, (const char* directory)) \
  X(io_home_directory, char*, (void)) \
  X(io_app_directory, const char*, (void)) \
  X(io_process_path, char*, (void)) \
  X(io_prefs_directory, char*, (const char* org, const char* app)) \
  X(io_cwd, char*, (void)) \
  X(io_set_cwd, int, (const char* path)) \
  X(io_os, const char*, (void))

typedef struct vnIoTable {
  VN_IO_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnIoTable;

/* Module "loc": localised texts named by (language, space, key). A name found nowhere answers
 * "MISSING.STRING" (length 14). The in-out lengths are read and written only through pointers
 * that are not null. add_plural reads const char* texts (element_size 8). */
#define VN_LOC_ID 0x4351579du
#define VN_LOC_SLOTS(X) \
  X(loc_set_primary, void, (vnID32 language)) \
  X(loc_get_primary, vnID32, (void)) \
  X(loc_set_language, void, (vnID32 language)) \
  X(loc_get_language, vnID32, (void)) \
  X(loc_add_language, void, (vnID32 language, const char* plural_forms)) \
  X(loc_add, void, (vnID32 language, vnID32 space, vnID32 key, const char* text)) \
  X(loc_add_plural, void, (vnID32 language, vnID32 space, vnID32 key, const vnRange* texts)) \
  X(loc_get_plural, const char*, (vnID32 language, vnID32 space, vnID32 key, uint32_t count, int* length)) \
  X(loc_has, bool, (vnID32 language, vnID32 space, vnID32 key)) \
  X(loc_get, const char*, (vnID32 space, vnID32 key)) \
  X(loc_get_current, const char*, (vnID32 space, vnID32 key, int* length)) \
  X(loc_get_in, const char*, (vnID32 language, vnID32 space, vnID32 key, int* length)) \
  X(loc_get_in_plain, const char*, (vnID32 language, vnID32 space, vnID32 key))

typedef struct vnLocTable {
  VN_LOC_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnLocTable;

/* A time mark (16 bytes): the engine clock in seconds, the mark's id and its value. */
typedef struct vnMark {
  double time;
  vnID32 id;
  int32_t value;
} vnMark;

/* Module "marks": named time marks kept per frame. get appends vnMark records (element_size 16). */
#define VN_MARKS_ID 0xd9763829u
#define VN_MARKS_SLOTS(X) \
  X(marks_mark, void, (vnID32 id, int value)) \
  X(marks_get, void, (uint64_t frame, vnRange* marks))

typedef struct vnMarksTable {
  VN_MARKS_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnMarksTable;

/* Module "net": name resolution, TCP servers and connections (streams of module "stream") and
 * UDP sockets. Servers and UDP sockets bind 127.0.0.1; a port outside 0 to 65535 is refused
 * (0 or -1). The callbacks run from net_tick; each one set is the plugin's registration, cleared
 * at its unload on the sockets still open. A null function clears the socket's callback (one
 * warning). An address status is -1 failed, 0 resolving, 1 ready, 255 for a dead handle. */
#define VN_NET_ID 0x25999158u
typedef void (*vnNetConnectFn)(vnHandle32 server, vnHandle32 stream, void* user);
typedef void (*vnNetDataFn)(vnHandle32 socket, const char* data, int size, const char* from, uint16_t port, void* user);
#define VN_NET_SLOTS(X) \
  X(net_init, void, (void)) \
  X(net_shutdown, void, (void)) \
  X(net_tick, void, (void)) \
  X(net_address_resolve, vnHandle32, (const char* host)) \
  X(net_address_status, int, (vnHandle32 address)) \
  X(net_address_wait, int, (vnHandle32 address, int timeout_ms)) \
  X(net_address_string, const char*, (vnHandle32 address)) \
  X(net_address_close, void, (vnHandle32 address)) \
  X(net_tcp_connect, vnHandle32, (const char* host, int port)) \
  X(net_tcp_connect_to, vnHandle32, (vnHandle32 address, int port)) \
  X(net_tcp_listen, vnHandle32, (int port)) \
  X(net_tcp_accept, vnHandle32, (vnHandle32 server)) \
  X(net_tcp_on_connect, void, (vnHandle32 server, vnNetConnectFn callback, void* user)) \
  X(net_tcp_close, void, (vnHandle32 server)) \
  X(net_udp_open, vnHandle32, (int port)) \
  X(net_udp_send, int64_t, (vnHandle32 socket, const char* host, int port, const void* data, int64_t size)) \
  X(net_udp_send_to, int64_t, (vnHandle32 socket, vnHandle32 address, int port, const void* data, int64_t size)) \
  X(net_udp_recv, int64_t, (vnHandle32 socket, void* buffer, int64_t size, char* from, int64_t from_size, uint16_t* port)) \
  X(net_udp_on_data, void, (vnHandle32 socket, vnNetDataFn callback, void* user)) \
  X(net_udp_close, void, (vnHandle32 socket))

typedef struct vnNetTable {
  VN_NET_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnNetTable;

/* Module "plot": plot series by id. A plugin's series has the unit "count"; option 1 makes a
 * counter (a frame's records summed into one sample; plot_clear_all clears counters). history
 * and list append 8-byte sample values and 4-byte ids. */
#define VN_PLOT_ID 0xc1c5c6a2u
#define VN_PLOT_SLOTS(X) \
  X(plot_define, bool, (vnID32 id, int history, int option)) \
  X(plot_record, void, (vnID32 id, double value)) \
  X(plot_clear, void, (vnID32 id)) \
  X(plot_clear_all, void, (void)) \
  X(plot_has, bool, (vnID32 id)) \
  X(plot_history, void, (vnID32 id, vnRange* samples)) \
  X(plot_latest, double, (vnID32 id)) \
  X(plot_average, double, (vnID32 id)) \
  X(plot_list, void, (vnRange* ids))

typedef struct vnPlotTable {
  VN_PLOT_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnPlotTable;

/* Options of a child process (16 bytes): the working directory (null: the engine's), the
 * standard input, output and error modes (0 inherited, 1 none, 2 a pipe to the engine, 3
 * redirected, which fails), merge (standard error into standard output) and background. */
typedef struct vnProcessOptions {
  const char* cwd;
  uint8_t stdin_mode;
  uint8_t stdout_mode;
  uint8_t stderr_mode;
  uint8_t merge;
  uint8_t background;
  uint8_t reserved[3];
} vnProcessOptions;

/* Module "process": child processes from argument vectors (never a shell). create and run_args
 * read exactly count const char* (element_size 8, the first the program) and end the list
 * themselves; the options are copied. create_from and run take a "vorn: io/process.block"
 * description. Outputs are freed with process_free_output. input, output and errors are streams
 * of module "stream". */
#define VN_PROCESS_ID 0x9ce94d7au
#define VN_PROCESS_SLOTS(X) \
  X(process_create, vnHandle32, (const vnProcessOptions* options, const vnRange* args)) \
  X(process_create_from, vnHandle32, (vnHandle32 description)) \
  X(process_run_args, char*, (const vnProcessOptions* options, const vnRange* args, int64_t* size, int* exit_code)) \
  X(process_run, char*, (vnHandle32 description, int64_t* size, int* exit_code)) \
  X(process_free_output, void, (char* output)) \
  X(process_valid, bool, (vnHandle32 process)) \
  X(process_running, bool, (vnHandle32 process)) \
  X(process_pid, int64_t, (vnHandle32 process)) \
  X(process_input, vnHandle32, (vnHandle32 process)) \
  X(process_output, vnHandle32, (vnHandle32 process)) \
  X(process_errors, vnHandle32, (vnHandle32 process)) \
  X(process_kill, bool, (vnHandle32 process, bool force)) \
  X(process_wait, bool, (vnHandle32 process, bool block, int* exit_code)) \
  X(process_destroy, void, (vnHandle32 process))

typedef struct vnProcessTable {
  VN_PROCESS_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnProcessTable;

/* A random generator's state (68 bytes): sixteen words and the index of the current one. */
typedef struct vnRandom {
  uint32_t words[16];
  uint32_t index;
} vnRandom;

/* Module "random": the engine's WELL512 generator, its global state (slots 0 to 12) or a state
 * the plugin owns. A seed gives the same sequence on every machine. set_state reads 16 words. */
#define VN_RANDOM_ID 0x144f0c62u
#define VN_RANDOM_SLOTS(X) \
  X(random_init, void, (void)) \
  X(random_shutdown, void, (void)) \
  X(random_seed_time, void, (void)) \
  X(random_seed, void, (int seed)) \
  X(random_set_state, void, (const uint32_t* words)) \
  X(random_get_index, uint32_t, (void)) \
  X(random_float, double, (void)) \
  X(random_float_to, double, (double max)) \
  X(random_range_float, double, (double min, double max)) \
  X(random_u64, uint64_t, (void)) \
  X(random_u32, uint32_t, (void)) \
  X(random_int, int64_t, (uint32_t count)) \
  X(random_range_int, int, (int min, int max)) \
  X(random_state_seed_time, void, (vnRandom * state)) \
  X(random_state_seed, void, (vnRandom * state, int seed)) \
  X(random_state_set, void, (vnRandom * state, const uint32_t* words)) \
  X(random_state_get_index, uint32_t, (const vnRandom* state)) \
  X(random_state_float, double, (vnRandom * state)) \
  X(random_state_float_to, double, (vnRandom * state, double max)) \
  X(random_state_range_float, double, (vnRandom * state, double min, double max)) \
  X(random_state_u64, uint64_t, (vnRandom * state)) \
  X(random_state_u32, uint32_t, (vnRandom * state)) \
  X(random_state_int, int64_t, (vnRandom * state, uint32_t count)) \
  X(random_state_range_int, int, (vnRandom * state, int min, int max))

typedef struct vnRandomTable {
  VN_RANDOM_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnRandomTable;

/* Module "set": handle sets of 32-bit items in insertion order (tagged items: the tag in the
 * high 32 bits). A dead set or an index outside it answers 0 or false and changes nothing. */
#define VN_SET_ID 0xc6270703u
#define VN_SET_SLOTS(X) \
  X(set_create, vnHandle32, (void)) \
  X(set_destroy, void, (vnHandle32 set)) \
  X(set_valid, bool, (vnHandle32 set)) \
  X(set_clear, void, (vnHandle32 set)) \
  X(set_reserve, void, (vnHandle32 set, int count)) \
  X(set_contains, bool, (vnHandle32 set, uint32_t item)) \
  X(set_add, void, (vnHandle32 set, uint32_t item)) \
  X(set_add_list, void, (vnHandle32 set, const vnRange* items)) \
  X(set_remove, void, (vnHandle32 set, uint32_t item)) \
  X(set_at, uint32_t, (vnHandle32 set, int index)) \
  X(set_add_tagged, void, (vnHandle32 set, uint64_t tagged)) \
  X(set_remove_tagged, void, (vnHandle32 set, uint64_t tagged)) \
  X(set_contains_tagged, bool, (vnHandle32 set, uint64_t tagged)) \
  X(set_get_tagged, uint64_t, (vnHandle32 set, int index)) \
  X(set_count, uint32_t, (vnHandle32 set))

typedef struct vnSetTable {
  VN_SET_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnSetTable;

/* Module "settings": typed values by key id. Types: 0 none, 1 bool, 2 number, 3 string, 4 to 6
 * float2 to float4. A flags of 0 pins the key (settings files never overwrite it); other flags
 * set it as a settings file would. A negative string length is refused. */
#define VN_SETTINGS_ID 0x68067b08u
#define VN_SETTINGS_SLOTS(X) \
  X(settings_load, void, (const char* name, const char* text, uint64_t length)) \
  X(settings_apply, void, (vnHandle32 settings_asset)) \
  X(settings_get_uint8, int, (vnID32 key, uint8_t fallback)) \
  X(settings_get_number, double, (vnID32 key, double fallback)) \
  X(settings_get_string, const char*, (vnID32 key, const char* fallback, uint64_t* length)) \
  X(settings_get_float2, vnDouble2, (vnID32 key, vnDouble2 fallback)) \
  X(settings_get_float3, vnDouble3, (vnID32 key, vnDouble3 fallback)) \
  X(settings_get_float4, vnDouble4, (vnID32 key, vnDouble4 fallback)) \
  X(settings_forget, bool, (vnID32 key)) \
  X(settings_set_number, void, (vnID32 key, double value, int flags)) \
  X(settings_set_int32, void, (vnID32 key, int value, int flags)) \
  X(settings_set_bool, void, (vnID32 key, bool value, int flags)) \
  X(settings_set_float2, void, (vnID32 key, vnDouble2 value, int flags)) \
  X(settings_set_float3, void, (vnID32 key, vnDouble3 value, int flags)) \
  X(settings_set_float4, void, (vnID32 key, vnDouble4 value, int flags)) \
  X(settings_set_string, void, (vnID32 key, const char* value, int length, int flags)) \
  X(settings_get_int32, int, (vnID32 key, int fallback)) \
  X(settings_get_bool, bool, (vnID32 key, bool fallback)) \
  X(settings_get_type, uint32_t, (vnID32 key))

typedef struct vnSettingsTable {
  VN_SETTINGS_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnSettingsTable;

/* Module "stream": byte streams (network connections, child pipes). The callbacks run from the
 * engine's stream ticks with the stream's handle first and user last; each one set is the
 * plugin's registration, cleared at its unload on the streams still open. A null function
 * clears the stream's callback (one warning). */
#define VN_STREAM_ID 0x5f6f6d65u
typedef void (*vnStreamDataFn)(vnHandle32 stream, const void* data, int64_t length, void* user);
typedef void (*vnStreamCloseFn)(vnHandle32 stream, void* user);
#define VN_STREAM_SLOTS(X) \
  X(stream_write, void, (vnHandle32 stream, const void* data, int64_t length)) \
  X(stream_pending, uint64_t, (vnHandle32 stream)) \
  X(stream_on_data, void, (vnHandle32 stream, vnStreamDataFn callback, void* user)) \
  X(stream_on_close, void, (vnHandle32 stream, vnStreamCloseFn callback, void* user)) \
  X(stream_close, void, (vnHandle32 stream)) \
  X(stream_valid, bool, (vnHandle32 stream))

typedef struct vnStreamTable {
  VN_STREAM_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnStreamTable;

/* A piece of a text (16 bytes): where it starts and its length in bytes. */
typedef struct vnStringSlice {
  const char* text;
  int32_t length;
  uint32_t reserved;
} vnStringSlice;

/* The string table's side record of an id (24 bytes), what tag_get writes. */
typedef struct vnStringTag {
  vnID32 id;
  uint32_t reserved;
  uint64_t value;
  uint32_t a, b;
} vnStringTag;

/* Markup spans (268 bytes): a run of code points of the plain text with up to 32 tags, each
 * a key id and a value id. */
typedef struct vnMarkupTag {
  vnID32 key;
  vnID32 value;
} vnMarkupTag;
typedef struct vnMarkupAttr {
  int32_t start;
  int32_t count;
  int32_t tag_count;
  vnMarkupTag tags[32];
} vnMarkupAttr;

/* Module "strings": the string table and text helpers. dup, path_normalize, path_dir and
 * path_join answer copies freed with free (path_join refuses null texts); get and find answer
 * the table's texts. A negative length is refused. split_each calls back once per piece (true
 * goes on); split appends vnStringSlice records (element_size 16) pointing into the text.
 * parse_int is false for a null text or output, an empty text and a value out of range.
 * markup_parse appends vnMarkupAttr spans over the plain text's code points (element_size 268),
 * writes 1 to *ok when the markup was well formed and answers the plain text's byte length;
 * strip_markup appends the plain text and a NUL to out (element_size 1) and answers its start.
 * utf8_match is the engine's fuzzy match of the pattern b in a; find_all appends the matched
 * character positions (uint32_t), writes the score to *first and answers 1 on a match. */
#define VN_STRINGS_ID 0xb0727511u
typedef bool (*vnSplitFn)(const char* piece, uint32_t length, void* user);
#define VN_STRINGS_SLOTS(X) \
  X(strings_tag_set, void, (vnID32 id, uint64_t value, uint32_t a, uint32_t b)) \
  X(strings_tag_get, bool, (vnID32 id, void* out)) \
  X(strings_get, const char*, (vnID32 id)) \
  X(strings_find, const char*, (vnID32 id)) \
  X(strings_find_length, const char*, (vnID32 id, uint32_t* length)) \
  X(strings_add_key, void, (vnID32 id, const char* text, uint32_t length)) \
  X(strings_add, vnID32, (const char* text)) \
  X(strings_add_length, vnID32, (const char* text, int length)) \
  X(strings_dup, char*, (const char* text)) \
  X(strings_path_normalize, char*, (const char* path)) \
  X(strings_path_ext, const char*, (const char* path)) \
  X(strings_path_dir, char*, (const char* path)) \
  X(strings_path_join, char*, (const char* a, const char* b)) \
  X(strings_trim, char*, (char* text)) \
  X(strings_wildcard_match, bool, (const char* text, const char* pattern)) \
  X(strings_split_each, bool, (const char* text, const char* separators, vnSplitFn callback, void* user)) \
  X(strings_split, void, (const char* text, const char* separators, vnRange* out)) \
  X(strings_parse_int, bool, (const char* text, uint64_t* out, int base)) \
  X(strings_markup_parse, uint32_t, (const char* text, int length, uint64_t* ok, vnRange* out)) \
  X(strings_strip_markup, const char*, (const char* text, int length, vnRange* out)) \
  X(strings_utf8_match, int, (const char* a, const char* b)) \
  X(strings_find_all, int, (const char* text, const char* pattern, int* first, vnRange* out)) \
  X(strings_compare, int, (const char* a, int a_length, const char* b, int b_length)) \
  X(strings_compare_natural, int, (const char* a, int a_length, const char* b, int b_length))

typedef struct vnStringsTable {
  VN_STRINGS_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnStringsTable;

/* Module "tasks": jobs on the engine's worker threads. Jobs must not call any table entry.
 * run_wait calls job(user, start, end) over the items 0 to count and answers the seconds the
 * call took; run calls job(null, 0, 1, user) once in the background, and the plugin's unload
 * waits for it. A null job is accepted (one warning) and never called. */
#define VN_TASKS_ID 0xad2e48cdu
typedef void (*vnTaskWaitFn)(void* user, uint64_t start, uint64_t end);
typedef int64_t (*vnTaskFn)(const void* reserved, uint64_t start, uint64_t end, void* user);
#define VN_TASKS_SLOTS(X) \
  X(tasks_run_wait, double, (vnTaskWaitFn job, uint64_t count, void* user)) \
  X(tasks_run, void, (vnTaskFn job, void* user)) \
  X(tasks_thread_count, int, (void))

typedef struct vnTasksTable {
  VN_TASKS_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnTasksTable;

/* Module "toggle": switches by 64-bit key, off while anyone holds them off. list and filter
 * append 64-bit keys; filter reads 64-bit keys. */
#define VN_TOGGLE_ID 0x40296205u
#define VN_TOGGLE_SLOTS(X) \
  X(toggle_create, vnHandle32, (void)) \
  X(toggle_valid, bool, (vnHandle32 toggle)) \
  X(toggle_destroy, void, (vnHandle32 toggle)) \
  X(toggle_set, void, (vnHandle32 toggle, uint64_t element, bool on)) \
  X(toggle_get, bool, (vnHandle32 toggle, uint64_t element)) \
  X(toggle_get_all, bool, (vnHandle32 toggle)) \
  X(toggle_list, void, (vnHandle32 toggle, vnRange* out)) \
  X(toggle_filter, void, (vnHandle32 toggle, const vnRange* elements, vnRange* out)) \
  X(toggle_link, void, (vnHandle32 toggle, uint64_t element, uint64_t other))

typedef struct vnToggleTable {
  VN_TOGGLE_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnToggleTable;

/* Module "wire": the event bus of channels named by UUIDs. A handler is the plugin's
 * registration until disconnected or unloaded; a null one is refused (connection 0, one
 * warning). */
#define VN_WIRE_ID 0xf359e198u
typedef uint32_t vnWireConnection;
typedef void (*vnWireFn)(uint64_t payload, vnHandle32 a, vnBlockInstance b, void* user);
#define VN_WIRE_SLOTS(X) \
  X(wire_connect, vnWireConnection, (vnUUID wire, vnWireFn callback, void* user)) \
  X(wire_disconnect, void, (vnWireConnection connection)) \
  X(wire_send, void, (vnUUID wire, uint64_t payload, uint32_t a, uint32_t b, vnID32 tag))

typedef struct vnWireTable {
  VN_WIRE_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWireTable;

/* Modules "world_nav", "world_shape", "world_skeleton", "world_skin", "world_tags", "world_vfx"
 * and "world_volume": the modifiers of those systems on entities. Dead entities and entities
 * without the modifier get false, 0 or nothing. world_nav_build takes a mesh (its level 0 is
 * the source) and world_nav_get_geometry answers it; world_nav_raycast writes the engine's
 * point back through hit even when it answers false; world_nav_get_path appends vnFloat3 points
 * (element_size 12). world_tags lists append uint32_t entities or ids. A volume weight is 0 to
 * 1; a tagged weight moves towards its target by at most dt over the volume's blend time. */
#define VN_WORLD_NAV_ID 0xf48fbd61u
#define VN_WORLD_NAV_SLOTS(X) \
  X(world_nav_init, void, (vnWorld world)) \
  X(world_nav_create, void, (vnEntity entity)) \
  X(world_nav_destroy, void, (vnEntity entity)) \
  X(world_nav_has, bool, (vnEntity entity)) \
  X(world_nav_build, void, (vnEntity entity, vnHandle32 geometry)) \
  X(world_nav_get_geometry, vnHandle32, (vnEntity entity)) \
  X(world_nav_raycast, bool, (vnEntity entity, vnFloat3 from, vnFloat3 to, vnFloat3 extents, vnFloat3* hit)) \
  X(world_nav_nearest_point, bool, (vnEntity entity, vnFloat3 point, vnFloat3 extents, vnFloat3* nearest)) \
  X(world_nav_get_path, bool, (vnEntity entity, vnFloat3 start, vnFloat3 end, vnFloat3 extents, vnRange* points))

typedef struct vnWorldNavTable {
  VN_WORLD_NAV_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWorldNavTable;

#define VN_WORLD_SHAPE_ID 0x7efaa139u
#define VN_WORLD_SHAPE_SLOTS(X) \
  X(world_shape_refresh, void, (vnEntity entity)) \
  X(world_shape_apply_transform, void, (vnEntity entity, vnFloat4x4 world))

typedef struct vnWorldShapeTable {
  VN_WORLD_SHAPE_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWorldShapeTable;

#define VN_WORLD_SKELETON_ID 0xcb3ce11bu
#define VN_WORLD_SKELETON_SLOTS(X) \
  X(world_skeleton_init, void, (void)) \
  X(world_skeleton_create, void, (vnEntity entity)) \
  X(world_skeleton_destroy, void, (vnEntity entity)) \
  X(world_skeleton_has, bool, (vnEntity entity)) \
  X(world_skeleton_draw, void, (vnEntity entity)) \
  X(world_skeleton_reset_pose, void, (vnEntity entity)) \
  X(world_skeleton_set_skeleton, void, (vnEntity entity, vnHandle32 skeleton)) \
  X(world_skeleton_set_constraints, void, (vnEntity entity, vnHandle32 constraints)) \
  X(world_skeleton_set_debug_draw, void, (vnEntity entity, bool on)) \
  X(world_skeleton_set_pose, void, (vnEntity entity, vnHandle32 pose)) \
  X(world_skeleton_get_skeleton, vnHandle32, (vnEntity entity)) \
  X(world_skeleton_get_skeleton_or_none, vnHandle32, (vnEntity entity)) \
  X(world_skeleton_get_pose, vnHandle32, (vnEntity entity))

typedef struct vnWorldSkeletonTable {
  VN_WORLD_SKELETON_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWorldSkeletonTable;

#define VN_WORLD_SKIN_ID 0xe926acc5u
#define VN_WORLD_SKIN_SLOTS(X) \
  X(world_skin_init, void, (vnWorld world)) \
  X(world_skin_create, void, (vnEntity entity)) \
  X(world_skin_destroy, void, (vnEntity entity)) \
  X(world_skin_has, bool, (vnEntity entity)) \
  X(world_skin_set_value, void, (vnEntity entity, uint32_t value)) \
  X(world_skin_set_skin, void, (vnEntity entity, vnHandle32 skin)) \
  X(world_skin_tick, void, (vnEntity entity)) \
  X(world_skin_get_value, uint32_t, (vnEntity entity)) \
  X(world_skin_get_skin, vnHandle32, (vnEntity entity))

typedef struct vnWorldSkinTable {
  VN_WORLD_SKIN_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWorldSkinTable;

#define VN_WORLD_TAGS_ID 0x8530b30du
#define VN_WORLD_TAGS_SLOTS(X) \
  X(world_tags_create, void, (vnEntity entity)) \
  X(world_tags_destroy, void, (vnEntity entity)) \
  X(world_tags_add, void, (vnEntity entity, vnID32 tag)) \
  X(world_tags_remove, void, (vnEntity entity, vnID32 tag)) \
  X(world_tags_clear, void, (vnEntity entity)) \
  X(world_tags_list_tagged, void, (vnWorld world, vnID32 tag, vnRange* entities)) \
  X(world_tags_list, void, (vnEntity entity, vnRange* tags)) \
  X(world_tags_has, bool, (vnEntity entity)) \
  X(world_tags_has_tag, bool, (vnEntity entity, vnID32 tag))

typedef struct vnWorldTagsTable {
  VN_WORLD_TAGS_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWorldTagsTable;

#define VN_WORLD_VFX_ID 0x4d8faaf8u
#define VN_WORLD_VFX_SLOTS(X) \
  X(world_vfx_init, void, (void)) \
  X(world_vfx_destroy, void, (vnEntity entity)) \
  X(world_vfx_has, bool, (vnEntity entity)) \
  X(world_vfx_set_value, void, (vnEntity entity, uint32_t value))

typedef struct vnWorldVfxTable {
  VN_WORLD_VFX_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWorldVfxTable;

#define VN_WORLD_VOLUME_ID 0x46afa0b6u
#define VN_WORLD_VOLUME_SLOTS(X) \
  X(world_volume_has, bool, (vnEntity entity)) \
  X(world_volume_get_modifier_id, vnID32, (void)) \
  X(world_volume_distance_to, float, (vnEntity volume, vnFloat3 point)) \
  X(world_volume_weight_at, float, (vnEntity volume, vnFloat3 point)) \
  X(world_volume_weight_tagged, float, (vnEntity volume, vnID32 tag, vnFloat3 point, float dt)) \
  X(world_volume_forget_tags, void, (vnEntity volume))

typedef struct vnWorldVolumeTable {
  VN_WORLD_VOLUME_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWorldVolumeTable;

/* Module "world_sprite": the sprite modifier. A setter's flags is the change's source: 1 a
 * plugin or script change (written back into the sprite's block), 2 the sprite's attach, 3 a
 * value read from the block (applied, never written back); any other value reads as 1. The
 * create entries attach the modifier, then set the image or material and, sized, the size.
 * A billboard kind is 0 none, 1 billboard, 2 fixed_scale, 3 fixed_screen_scale (others read
 * as 0); an HSV mode is the id of "relative" or "absolute" (anything else is absolute);
 * set_slice's slice and set_material_input's input are ids. Entities without a sprite get
 * false, 0 or nothing. */
#define VN_WORLD_SPRITE_ID 0x5db0225du
#define VN_WORLD_SPRITE_SLOTS(X) \
  X(world_sprite_create, void, (vnEntity entity, vnHandle32 image)) \
  X(world_sprite_create_sized, void, (vnEntity entity, vnHandle32 image, float width, float height)) \
  X(world_sprite_create_with, void, (vnEntity entity, vnHandle32 material)) \
  X(world_sprite_create_with_sized, void, (vnEntity entity, vnHandle32 material, float width, float height)) \
  X(world_sprite_destroy, void, (vnEntity entity)) \
  X(world_sprite_has, bool, (vnEntity entity)) \
  X(world_sprite_set_atlas, void, (vnEntity entity, vnHandle32 atlas, vnID32 image_id, uint32_t flags)) \
  X(world_sprite_set_flip_h, void, (vnEntity entity, bool flip, uint32_t flags)) \
  X(world_sprite_get_flip_h, bool, (vnEntity entity)) \
  X(world_sprite_set_flip_v, void, (vnEntity entity, bool flip, uint32_t flags)) \
  X(world_sprite_get_flip_v, bool, (vnEntity entity)) \
  X(world_sprite_set_image, void, (vnEntity entity, vnHandle32 image, uint32_t flags, bool flag)) \
  X(world_sprite_get_image, vnHandle32, (vnEntity entity)) \
  X(world_sprite_set_material, void, (vnEntity entity, vnHandle32 material, uint32_t flags)) \
  X(world_sprite_get_material, vnHandle32, (vnEntity entity)) \
  X(world_sprite_set_shape, void, (vnEntity entity, vnID32 shape, uint32_t flags)) \
  X(world_sprite_set_slice, void, (vnEntity entity, uint32_t slice, uint32_t flags)) \
  X(world_sprite_get_geometry, vnHandle32, (vnEntity entity)) \
  X(world_sprite_set_geometry, void, (vnEntity entity, vnHandle32 geometry)) \
  X(world_sprite_set_outline, void, (vnEntity entity, bool enabled, vnFloat4 color, float thickness, uint32_t flags)) \
  X(world_sprite_set_shadow, void, (vnEntity entity, bool enabled, vnFloat2 offset, vnFloat4 color, float softness, uint32_t flags)) \
  X(world_sprite_set_dissolve, void, (vnEntity entity, bool enabled, vnHandle32 image, vnFloat4 uv, float value, uint32_t flags)) \
  X(world_sprite_set_shine, void, (vnEntity entity, bool enabled, vnFloat4 color, vnFloat2 direction, float width, float speed, float spacing, uint32_t flags)) \
  X(world_sprite_set_hsv, void, (vnEntity entity, bool enabled, float hue_change, float saturation, float value, vnID32 mode, uint32_t flags)) \
  X(world_sprite_set_material_input, void, (vnEntity entity, uint32_t input, uint32_t flags)) \
  X(world_sprite_set_auto_size, void, (vnEntity entity, bool auto_size, uint32_t flags)) \
  X(world_sprite_get_auto_size, bool, (vnEntity entity)) \
  X(world_sprite_set_billboard, void, (vnEntity entity, uint32_t kind, vnFloat3 lock, uint32_t flags)) \
  X(world_sprite_get_billboard, uint32_t, (vnEntity entity)) \
  X(world_sprite_set_pixelated, void, (vnEntity entity, bool pixelated, uint32_t flags)) \
  X(world_sprite_set_alpha, void, (vnEntity entity, float alpha, uint32_t flags)) \
  X(world_sprite_get_alpha, float, (vnEntity entity)) \
  X(world_sprite_set_color, void, (vnEntity entity, vnFloat4 color, uint32_t flags)) \
  X(world_sprite_get_color, vnFloat4, (vnEntity entity)) \
  X(world_sprite_set_uv, void, (vnEntity entity, vnFloat4 uv, uint32_t flags)) \
  X(world_sprite_get_uv, vnFloat4, (vnEntity entity)) \
  X(world_sprite_set_origin, void, (vnEntity entity, vnFloat2 origin, uint32_t flags)) \
  X(world_sprite_get_origin, vnFloat2, (vnEntity entity)) \
  X(world_sprite_set_skew, void, (vnEntity entity, vnFloat2 skew, uint32_t flags)) \
  X(world_sprite_get_skew, vnFloat2, (vnEntity entity)) \
  X(world_sprite_set_width, void, (vnEntity entity, float width, uint32_t flags)) \
  X(world_sprite_set_height, void, (vnEntity entity, float height, uint32_t flags)) \
  X(world_sprite_set_size, void, (vnEntity entity, vnFloat2 size, uint32_t flags)) \
  X(world_sprite_get_size, vnFloat2, (vnEntity entity)) \
  X(world_sprite_set_world_matrix, void, (vnEntity entity, vnFloat4x4 world)) \
  X(world_sprite_contains, bool, (vnEntity entity, vnFloat2 point))

typedef struct vnWorldSpriteTable {
  VN_WORLD_SPRITE_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWorldSpriteTable;

/* Module "world_text": world texts. create_with attaches the modifier, then sets the material,
 * size, font and colour. get_text answers the engine's own bytes (never free them) and writes
 * their length to *length; set_text_buffer reads exactly `length` bytes (none for a negative
 * length or a null text). set_loc(key, table) is the script's set_loc(space, key): the text of
 * `table` in the localisation space `key`. set_loc_with_args reads at most 16 ids (element_size
 * 4). Alignments are 0 left, 1 center, 2 right, 3 top, 4 bottom (others give left, and bottom
 * vertically). Runs and extents span the characters start to end, both included (a negative
 * end runs to the text's end). set_attr_handle stores a 32-bit handle (the low word),
 * set_attr_int the 64-bit value; set_attr_id an id. An outline or shadow of size 0 is off.
 * Entities without a text get 0, false or nothing. */
#define VN_WORLD_TEXT_ID 0x25196b73u
#define VN_WORLD_TEXT_SLOTS(X) \
  X(world_text_tick, void, (vnWorld world, double dt)) \
  X(world_text_create_with, void, (vnEntity entity, vnHandle32 material, float size, vnHandle32 font, vnFloat4 color)) \
  X(world_text_destroy, void, (vnEntity entity)) \
  X(world_text_has, bool, (vnEntity entity)) \
  X(world_text_set_world_matrix, void, (vnEntity entity, vnFloat4x4 world)) \
  X(world_text_get_text, const char*, (vnEntity entity, int32_t* length)) \
  X(world_text_set_material, void, (vnEntity entity, vnHandle32 material)) \
  X(world_text_get_material, vnHandle32, (vnEntity entity)) \
  X(world_text_set_own_material, void, (vnEntity entity, bool own)) \
  X(world_text_set_size, void, (vnEntity entity, float size)) \
  X(world_text_get_size, float, (vnEntity entity)) \
  X(world_text_set_style, void, (vnEntity entity, vnHandle32 style)) \
  X(world_text_get_style, vnHandle32, (vnEntity entity)) \
  X(world_text_set_max_visible, void, (vnEntity entity, int32_t count)) \
  X(world_text_get_max_visible, int32_t, (vnEntity entity)) \
  X(world_text_set_max_visible_rate, void, (vnEntity entity, float rate)) \
  X(world_text_get_max_visible_rate, float, (vnEntity entity)) \
  X(world_text_set_font, void, (vnEntity entity, vnHandle32 font)) \
  X(world_text_get_font, vnHandle32, (vnEntity entity)) \
  X(world_text_set_color, void, (vnEntity entity, vnFloat4 color)) \
  X(world_text_get_color, vnFloat4, (vnEntity entity)) \
  X(world_text_set_text_buffer, void, (vnEntity entity, const char* text, int32_t length)) \
  X(world_text_set_loc, void, (vnEntity entity, vnID32 key, vnID32 table)) \
  X(world_text_set_loc_with_args, void, (vnEntity entity, vnID32 key, vnID32 table, const vnRange* args)) \
  X(world_text_set_align_both, void, (vnEntity entity, uint32_t align, uint32_t align_vertical)) \
  X(world_text_set_align, void, (vnEntity entity, uint32_t align)) \
  X(world_text_get_align, uint32_t, (vnEntity entity)) \
  X(world_text_set_align_vertical, void, (vnEntity entity, uint32_t align)) \
  X(world_text_get_align_vertical, uint32_t, (vnEntity entity)) \
  X(world_text_set_bounds, void, (vnEntity entity, vnFloat4 bounds)) \
  X(world_text_get_bounds, vnFloat4, (vnEntity entity)) \
  X(world_text_get_render_text, vnHandle32, (vnEntity entity)) \
  X(world_text_get_geometry, vnHandle32, (vnEntity entity)) \
  X(world_text_get_extents, vnFloat4, (vnEntity entity, int32_t start, int32_t end)) \
  X(world_text_contains, bool, (vnEntity entity, vnFloat2 point)) \
  X(world_text_set_attr_handle, void, (vnEntity entity, int32_t start, int32_t end, vnID32 name, uint64_t value)) \
  X(world_text_set_attr_int, void, (vnEntity entity, int32_t start, int32_t end, vnID32 name, int64_t value)) \
  X(world_text_set_attr_number, void, (vnEntity entity, int32_t start, int32_t end, vnID32 name, double value)) \
  X(world_text_set_attr_float4, void, (vnEntity entity, int32_t start, int32_t end, vnID32 name, vnFloat4 value)) \
  X(world_text_set_attr_float2, void, (vnEntity entity, int32_t start, int32_t end, vnID32 name, vnFloat2 value)) \
  X(world_text_set_attr_id, void, (vnEntity entity, int32_t start, int32_t end, vnID32 name, vnID32 value)) \
  X(world_text_attr_clear, void, (vnEntity entity)) \
  X(world_text_set_outline, void, (vnEntity entity, float size, float softness, vnFloat4 color, vnFloat2 offset)) \
  X(world_text_set_shadow, void, (vnEntity entity, float size, float softness, vnFloat4 color, vnFloat2 offset)) \
  X(world_text_commit, void, (vnEntity entity))

typedef struct vnWorldTextTable {
  VN_WORLD_TEXT_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWorldTextTable;

/* Module "world_tiles": tile maps (the tiles modifier of an entity) and their tiles (handles).
 * init answers the world's listener on the tiles asset block (0 for a dead world). The bool
 * answers of create_with_asset, set_asset, undefine_source and undefine_visual are false when a
 * precondition failed: each failure logs one line and changes nothing (no tile map, an unknown
 * source or visual, source or material 0); the getters then answer 0, false or the fallback.
 * set_coord packs x in the low 16 bits and y in the high 16 bits, both signed. Tile values keep
 * their kind: a getter answers the fallback for another kind (get_bool also reads a number,
 * true when its integer part is not 0). set_string copies exactly `length` bytes (none for a
 * negative length or a null text) and a terminating zero; get_string answers the stored bytes
 * with their length in *length, or the fallback with *length unchanged. Lists append tile
 * handles or ids (element_size 4). */
#define VN_WORLD_TILES_ID 0xc2ed2f19u
#define VN_WORLD_TILES_SLOTS(X) \
  X(world_tiles_init, vnHandle32, (vnWorld world)) \
  X(world_tiles_create_with_grid, void, (vnEntity entity, vnFloat2 grid_size)) \
  X(world_tiles_create_with_asset, bool, (vnEntity entity, vnHandle32 asset)) \
  X(world_tiles_destroy, void, (vnEntity entity)) \
  X(world_tiles_has, bool, (vnEntity entity)) \
  X(world_tiles_get_map, vnHandle32, (vnEntity entity)) \
  X(world_tiles_set_asset, bool, (vnEntity entity, vnHandle32 asset)) \
  X(world_tiles_set_grid_size, void, (vnEntity entity, vnFloat2 grid_size)) \
  X(world_tiles_get_grid_size, vnFloat2, (vnEntity entity)) \
  X(world_tiles_commit, void, (vnEntity entity)) \
  X(world_tiles_clear, void, (vnEntity entity)) \
  X(world_tiles_undefine_visual, bool, (vnEntity entity, uint64_t ignored, vnID32 visual)) \
  X(world_tiles_define_source, void, (vnEntity entity, vnID32 source_id, vnHandle32 material)) \
  X(world_tiles_undefine_source, bool, (vnEntity entity, vnID32 source_id)) \
  X(world_tiles_has_source, bool, (vnEntity entity, vnID32 source_id)) \
  X(world_tiles_has_visual, bool, (vnEntity entity, vnID32 visual)) \
  X(world_tiles_set_world_matrix, void, (vnEntity entity, vnFloat4x4 world)) \
  X(world_tiles_get_asset_id, vnID32, (vnEntity entity)) \
  X(world_tiles_set_asset_id, void, (vnEntity entity, vnID32 asset_id)) \
  X(world_tiles_create, vnHandle32, (vnEntity entity, int32_t x, int32_t y, float depth, vnID32 visual)) \
  X(world_tiles_destroy_tile, void, (vnEntity entity, vnHandle32 tile)) \
  X(world_tiles_destroy_at, void, (vnEntity entity, int32_t x, int32_t y, float depth)) \
  X(world_tiles_add_tag, void, (vnEntity entity, vnHandle32 tile, vnID32 tag)) \
  X(world_tiles_remove_tag, void, (vnEntity entity, vnHandle32 tile, vnID32 tag)) \
  X(world_tiles_has_tag, bool, (vnEntity entity, vnHandle32 tile, vnID32 tag)) \
  X(world_tiles_get_tags, void, (vnEntity entity, vnHandle32 tile, vnRange* tags)) \
  X(world_tiles_clear_tags, void, (vnEntity entity, vnHandle32 tile)) \
  X(world_tiles_exists_at, bool, (vnEntity entity, int32_t x, int32_t y, float depth)) \
  X(world_tiles_get_at, vnHandle32, (vnEntity entity, int32_t x, int32_t y, float depth)) \
  X(world_tiles_get_all, void, (vnEntity entity, vnRange* tiles)) \
  X(world_tiles_get_all_at, void, (vnEntity entity, int32_t x, int32_t y, vnRange* tiles)) \
  X(world_tiles_get_all_at_depth, void, (vnEntity entity, float depth, vnRange* tiles)) \
  X(world_tiles_get_all_with_tag, void, (vnEntity entity, vnID32 tag, vnRange* tiles)) \
  X(world_tiles_get_all_with_visual, void, (vnEntity entity, vnID32 visual, vnRange* tiles)) \
  X(world_tiles_set_bool, void, (vnEntity entity, vnHandle32 tile, vnID32 key, bool value)) \
  X(world_tiles_set_number, void, (vnEntity entity, vnHandle32 tile, vnID32 key, double value)) \
  X(world_tiles_set_string, void, (vnEntity entity, vnHandle32 tile, vnID32 key, const char* text, int32_t length)) \
  X(world_tiles_set_u64, void, (vnEntity entity, vnHandle32 tile, vnID32 key, uint64_t value)) \
  X(world_tiles_set_float3, void, (vnEntity entity, vnHandle32 tile, vnID32 key, vnFloat3 value)) \
  X(world_tiles_set_float4, void, (vnEntity entity, vnHandle32 tile, vnID32 key, vnFloat4 value)) \
  X(world_tiles_get_bool, bool, (vnEntity entity, vnHandle32 tile, vnID32 key, bool fallback)) \
  X(world_tiles_get_number, double, (vnEntity entity, vnHandle32 tile, vnID32 key, double fallback)) \
  X(world_tiles_get_string, const char*, (vnEntity entity, vnHandle32 tile, vnID32 key, const char* fallback, int32_t* length)) \
  X(world_tiles_get_u64, uint64_t, (vnEntity entity, vnHandle32 tile, vnID32 key, uint64_t fallback)) \
  X(world_tiles_get_float3, vnFloat3, (vnEntity entity, vnHandle32 tile, vnID32 key, vnFloat3 fallback)) \
  X(world_tiles_get_float4, vnFloat4, (vnEntity entity, vnHandle32 tile, vnID32 key, vnFloat4 fallback)) \
  X(world_tiles_set_coord, void, (vnEntity entity, vnHandle32 tile, uint32_t coord)) \
  X(world_tiles_set_coord_x, void, (vnEntity entity, vnHandle32 tile, int32_t x)) \
  X(world_tiles_set_coord_y, void, (vnEntity entity, vnHandle32 tile, int32_t y)) \
  X(world_tiles_set_depth, void, (vnEntity entity, vnHandle32 tile, float depth)) \
  X(world_tiles_set_offset, void, (vnEntity entity, vnHandle32 tile, vnFloat2 offset)) \
  X(world_tiles_set_offset_x, void, (vnEntity entity, vnHandle32 tile, float x)) \
  X(world_tiles_set_offset_y, void, (vnEntity entity, vnHandle32 tile, float y)) \
  X(world_tiles_reset_size, void, (vnEntity entity, vnHandle32 tile)) \
  X(world_tiles_set_size, void, (vnEntity entity, vnHandle32 tile, vnFloat2 size)) \
  X(world_tiles_set_size_x, void, (vnEntity entity, vnHandle32 tile, float x)) \
  X(world_tiles_set_size_y, void, (vnEntity entity, vnHandle32 tile, float y)) \
  X(world_tiles_set_flip, void, (vnEntity entity, vnHandle32 tile, bool flip_x, bool flip_y)) \
  X(world_tiles_set_flip_x, void, (vnEntity entity, vnHandle32 tile, bool flip)) \
  X(world_tiles_set_flip_y, void, (vnEntity entity, vnHandle32 tile, bool flip)) \
  X(world_tiles_set_visual, void, (vnEntity entity, vnHandle32 tile, vnID32 visual)) \
  X(world_tiles_set_angle, void, (vnEntity entity, vnHandle32 tile, float angle)) \
  X(world_tiles_set_color, void, (vnEntity entity, vnHandle32 tile, vnFloat4 color)) \
  X(world_tiles_get_coord_x, int32_t, (vnEntity entity, vnHandle32 tile)) \
  X(world_tiles_get_coord_y, int32_t, (vnEntity entity, vnHandle32 tile)) \
  X(world_tiles_get_depth, float, (vnEntity entity, vnHandle32 tile)) \
  X(world_tiles_get_offset_x, float, (vnEntity entity, vnHandle32 tile)) \
  X(world_tiles_get_offset_y, float, (vnEntity entity, vnHandle32 tile)) \
  X(world_tiles_get_size_x, float, (vnEntity entity, vnHandle32 tile)) \
  X(world_tiles_get_size_y, float, (vnEntity entity, vnHandle32 tile)) \
  X(world_tiles_get_flip_x, bool, (vnEntity entity, vnHandle32 tile)) \
  X(world_tiles_get_flip_y, bool, (vnEntity entity, vnHandle32 tile)) \
  X(world_tiles_get_visual, vnID32, (vnEntity entity, vnHandle32 tile)) \
  X(world_tiles_get_angle, float, (vnEntity entity, vnHandle32 tile)) \
  X(world_tiles_get_color, vnFloat4, (vnEntity entity, vnHandle32 tile))

typedef struct vnWorldTilesTable {
  VN_WORLD_TILES_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWorldTilesTable;

/* Module "render_text": text objects (content, style, layout, rows, hover). Texts handed in
 * belong to the plugin and are read during the call only; a length is read up to the text's
 * terminator or the length, whichever comes first. Attribute runs take [start, end) character
 * indices, a negative end running to the end of the text. */
#define VN_RENDER_TEXT_ID 0x68bdad45u
#define VN_RENDER_TEXT_SLOTS(X) \
  X(render_text_create, vnHandle32, (vnHandle32 material, double size, vnHandle32 font, vnFloat4 color, vnHandle32 set)) \
  X(render_text_destroy, void, (vnHandle32 text)) \
  X(render_text_valid, bool, (vnHandle32 text)) \
  X(render_text_set_size, void, (vnHandle32 text, double size)) \
  X(render_text_get_size, double, (vnHandle32 text)) \
  X(render_text_set_material, void, (vnHandle32 text, vnHandle32 material)) \
  X(render_text_get_material, vnHandle32, (vnHandle32 text)) \
  X(render_text_set_own_material, void, (vnHandle32 text, bool own)) \
  X(render_text_get_own_material, bool, (vnHandle32 text)) \
  X(render_text_set_font, void, (vnHandle32 text, vnHandle32 font)) \
  X(render_text_get_font, vnHandle32, (vnHandle32 text)) \
  X(render_text_set_wrap, void, (vnHandle32 text, vnID32 mode)) \
  X(render_text_get_wrap, vnID32, (vnHandle32 text)) \
  X(render_text_set_color, void, (vnHandle32 text, vnFloat4 color)) \
  X(render_text_get_color, vnFloat4, (vnHandle32 text)) \
  X(render_text_set_enable_markup, void, (vnHandle32 text, bool enable)) \
  X(render_text_get_enable_markup, bool, (vnHandle32 text)) \
  X(render_text_set_max_visible, void, (vnHandle32 text, int count)) \
  X(render_text_set_visible_lines, void, (vnHandle32 text, int first, int count)) \
  X(render_text_get_max_visible, int, (vnHandle32 text)) \
  X(render_text_set_max_visible_rate, void, (vnHandle32 text, float rate)) \
  X(render_text_get_max_visible_rate, float, (vnHandle32 text)) \
  X(render_text_set_option, void, (vnHandle32 text, uint32_t value)) \
  X(render_text_get_option, uint32_t, (vnHandle32 text)) \
  X(render_text_set_style, void, (vnHandle32 text, uint32_t style)) \
  X(render_text_get_style, uint32_t, (vnHandle32 text)) \
  X(render_text_set_text_buffer, void, (vnHandle32 text, const char* text_bytes, int length)) \
  X(render_text_set_render_set, void, (vnHandle32 text, vnHandle32 set)) \
  X(render_text_mark_dirty, void, (vnHandle32 text)) \
  X(render_text_is_dirty, bool, (vnHandle32 text)) \
  X(render_text_attr_clear, void, (vnHandle32 text)) \
  X(render_text_set_outline, void, (vnHandle32 text, bool enabled, double radius, double softness, vnFloat4 color, vnFloat2 offset)) \
  X(render_text_set_shadow, void, (vnHandle32 text, bool enabled, double radius, double softness, vnFloat4 color, vnFloat2 offset)) \
  X(render_text_set_attr_id, void, (vnHandle32 text, int start, int end, vnID32 name, vnID32 value)) \
  X(render_text_set_attr_double, void, (vnHandle32 text, int start, int end, vnID32 name, uint64_t value)) \
  X(render_text_set_attr_float, void, (vnHandle32 text, int start, int end, vnID32 name, float value)) \
  X(render_text_set_attr_float4, void, (vnHandle32 text, int start, int end, vnID32 name, vnFloat4 value)) \
  X(render_text_set_attr_float2, void, (vnHandle32 text, int start, int end, vnID32 name, vnFloat2 value)) \
  X(render_text_set_attr_int, void, (vnHandle32 text, int start, int end, vnID32 name, int value)) \
  X(render_text_set_world, void, (vnHandle32 text, vnFloat4x4 world)) \
  X(render_text_set_pos, void, (vnHandle32 text, vnFloat3 pos)) \
  X(render_text_set_align, void, (vnHandle32 text, int horizontal, int vertical)) \
  X(render_text_set_align_horizontal, void, (vnHandle32 text, int horizontal)) \
  X(render_text_get_align, int, (vnHandle32 text)) \
  X(render_text_set_align_vertical, void, (vnHandle32 text, int vertical)) \
  X(render_text_get_align_vertical, int, (vnHandle32 text)) \
  X(render_text_set_bounds, void, (vnHandle32 text, vnFloat4 bounds)) \
  X(render_text_get_bounds, vnFloat4, (vnHandle32 text)) \
  X(render_text_commit, void, (vnHandle32 text)) \
  X(render_text_get_geometry, vnHandle32, (vnHandle32 text)) \
  X(render_text_get_extents, vnFloat4, (vnHandle32 text, int first, int last)) \
  X(render_text_get_character_bounds, vnFloat4, (vnHandle32 text, int index)) \
  X(render_text_get_attr_string, vnID32, (vnHandle32 text, int index, vnID32 name)) \
  X(render_text_character_at, int, (vnHandle32 text, vnFloat2 point)) \
  X(render_text_cluster_at, int, (vnHandle32 text, vnFloat2 point)) \
  X(render_text_world_to_local, vnFloat2, (vnHandle32 text, vnFloat2 point)) \
  X(render_text_set_hover_point, int, (vnHandle32 text, vnFloat2 point)) \
  X(render_text_set_hover_cluster, void, (vnHandle32 text, int cluster)) \
  X(render_text_get_hover_cluster, int, (vnHandle32 text)) \
  X(render_text_get_hover_active, bool, (vnHandle32 text)) \
  X(render_text_get_cluster_count, int, (vnHandle32 text)) \
  X(render_text_get_character_count, int, (vnHandle32 text)) \
  X(render_text_get_row_count, int, (vnHandle32 text)) \
  X(render_text_get_line_pitch, float, (vnHandle32 text)) \
  X(render_text_get_visible_lines_first, int, (vnHandle32 text)) \
  X(render_text_get_visible_lines_count, int, (vnHandle32 text)) \
  X(render_text_get_row, bool, (vnHandle32 text, int row, int* first, int* count, vnFloat4* bounds)) \
  X(render_text_get_row_of, int, (vnHandle32 text, uint32_t character)) \
  X(render_text_get_rows_in, bool, (vnHandle32 text, double top, double bottom, int flags, int* first, int* count)) \
  X(render_text_get_row_y, double, (vnHandle32 text, int row)) \
  X(render_text_get_text, const char*, (vnHandle32 text, int* length)) \
  X(render_text_contains, bool, (vnHandle32 text, vnFloat2 point))

typedef struct vnRenderTextTable {
  VN_RENDER_TEXT_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnRenderTextTable;

#define VN_RENDER_TEXT_STYLE_ID 0xda264ee3u
#define VN_RENDER_TEXT_STYLE_SLOTS(X) X(render_text_style_valid, bool, (vnHandle32 style))

typedef struct vnRenderTextStyleTable {
  VN_RENDER_TEXT_STYLE_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnRenderTextStyleTable;

/* Module "draw": immediate-mode draw contexts (3D lines and paths, lit 3D shapes, 2D outlines
 * and solids, text and images) on a render set. Records pass by pointer and are copied before
 * the engine call; lists are vnRange inputs of the element sizes named below. Angles are in
 * degrees; rectangles rotate about their centre. */

/* A line style: the engine's stroke record byte for byte (116 bytes). */
typedef struct vnDrawStyle {
  vnFloat4 color;
  float thickness;
  float feather;
  float miter_limit;
  float dash_size;
  float dash_spacing;
  float dash_offset;
  float dash_modifier;
  uint8_t dash_reset; /* 3 bytes of padding follow */
  uint8_t pad0[3];
  int32_t dash_space; /* 0 units of thickness, 1 lengths, 2 a count and a gap fraction */
  int32_t dash_snap;
  int32_t dash_type;
  int32_t cap;
  int32_t join;
  int32_t thickness_space;
  vnFloat3 normal; /* handed to every line vertex with twist; zero unless set */
  float twist;     /* degrees */
  vnHandle32 texture;
  float tile_world_size;
  float tile_count;
  float tile_v;
  float texture_offset;
  float texture_phase;
  uint8_t texture_rotated;
  uint8_t texture_debug_solid; /* line vertex flags */
  uint8_t style_flag10;
  uint8_t pad1;
} vnDrawStyle;

/* One point of a detailed 3D path (144 bytes). */
typedef struct vnDrawPathPoint {
  vnFloat3 point;
  vnDrawStyle style;
  vnFloat3 normal;
  float twist; /* degrees */
} vnDrawPathPoint;

/* The style of the lit 3D shapes (48 bytes). */
typedef struct vnDrawPrimitiveStyle {
  vnFloat4 color;
  float ambient;
  float hemi_weight;
  float key_weight;
  vnFloat3 key_dir;
  uint8_t wireframe; /* 3 bytes of padding follow */
  uint8_t pad0[3];
  float wire_thickness;
} vnDrawPrimitiveStyle;

/* The settings of the text object the text entries draw (152 bytes). */
typedef struct vnDrawTextStyle {
  vnHandle32 font;
  float size;
  float scale; /* 0 or less counts as 1 */
  vnFloat4 color;
  uint32_t style;
  int32_t max_visible;
  vnID32 palette;
  vnBlockStruct style_block0;
  vnBlockInstance style_instance0;
  vnBlockStruct style_block1;
  vnBlockInstance style_instance1;
  int32_t align;
  int32_t align_vertical;
  vnID32 wrap; /* "none" or "word" */
  uint32_t option;
  uint8_t markup; /* 3 bytes of padding follow */
  uint8_t pad0[3];
  vnID32 fit; /* "none" for no fitting */
  uint8_t outline; /* 3 bytes of padding follow */
  uint8_t pad1[3];
  float outline_radius;
  float outline_softness;
  vnFloat4 outline_color;
  vnFloat2 outline_offset;
  uint8_t shadow; /* 3 bytes of padding follow */
  uint8_t pad2[3];
  float shadow_radius;
  float shadow_softness;
  vnFloat4 shadow_color;
  vnFloat2 shadow_offset;
} vnDrawTextStyle;

/* The points of draw_path3D: `length` is the array's size in bytes, 12 a point. */
typedef struct vnDrawPoints {
  const vnFloat3* points;
  uint64_t length;
} vnDrawPoints;

/* A per-vertex value: called once for every vertex the 2D entries generate, during the call
 * only; null gives (0, 0, 0, 1) on outlines and (0, 0, 0, 0) on solids and images. */
typedef vnFloat4 (*vnDrawVertexFn)(void* user, float x, float y, float z);

#define VN_DRAW_ID 0xa88bf413u
#define VN_DRAW_SLOTS(X) \
  X(draw_create, vnHandle32, (vnHandle32 render_set)) \
  X(draw_create_custom, vnHandle32, (vnHandle32 render_set, vnID32 solid_basis, vnID32 font_basis, vnID32 line_basis)) \
  X(draw_default_line_basis, vnID32, (void)) \
  X(draw_destroy, void, (vnHandle32 ctx)) \
  X(draw_valid, bool, (vnHandle32 ctx)) \
  X(draw_get_geometry, vnHandle32, (vnHandle32 ctx)) \
  X(draw_get_material, vnHandle32, (vnHandle32 ctx)) \
  X(draw_get_text_material, vnHandle32, (vnHandle32 ctx)) \
  X(draw_get_geometries, void, (vnHandle32 ctx, vnRange* geometries)) \
  X(draw_set_world, void, (vnHandle32 ctx, vnFloat4x4 world)) \
  X(draw_get_world, vnFloat4x4, (vnHandle32 ctx)) \
  X(draw_clear, void, (vnHandle32 ctx)) \
  X(draw_commit, void, (vnHandle32 ctx)) \
  X(draw_reserve, void, (vnHandle32 ctx, int count)) \
  X(draw_path3D, void, (vnHandle32 ctx, const vnDrawPoints* points, const vnDrawStyle* style, bool closed)) \
  X(draw_path3D_detailed, void, (vnHandle32 ctx, const vnRange* points, bool closed)) \
  X(draw_path3D_rounded, void, (vnHandle32 ctx, const vnRange* points, const vnRange* radii, bool closed, int segments)) \
  X(draw_path3D_smooth, void, (vnHandle32 ctx, const vnRange* points, const vnRange* radii, bool closed, int segments)) \
  X(draw_line3D, void, (vnHandle32 ctx, vnFloat3 from, vnFloat3 to, const vnDrawStyle* style)) \
  X(draw_triangle3D, void, (vnHandle32 ctx, vnFloat3 a, vnFloat3 b, vnFloat3 c, const vnDrawStyle* style)) \
  X(draw_triangle3D_solid, void, (vnHandle32 ctx, vnFloat3 a, vnFloat3 b, vnFloat3 c, vnFloat4 color)) \
  X(draw_facing, vnFloat4x4, (vnFloat4 facing)) \
  X(draw_primitive_cache_count, int, (void)) \
  X(draw_box, void, (vnHandle32 ctx, vnFloat4x4 transform, vnFloat3 size, const vnDrawPrimitiveStyle* style)) \
  X(draw_sphere, void, (vnHandle32 ctx, vnFloat4x4 transform, float radius, int slices, int stacks, const vnDrawPrimitiveStyle* style)) \
  X(draw_plane, void, (vnHandle32 ctx, vnFloat4x4 transform, vnFloat2 size, int slices_x, int slices_y, const vnDrawPrimitiveStyle* style)) \
  X(draw_cylinder, void, (vnHandle32 ctx, vnFloat4x4 transform, float radius, float height, int segments, const vnDrawPrimitiveStyle* style)) \
  X(draw_cone, void, (vnHandle32 ctx, vnFloat4x4 transform, float radius, float height, int segments, const vnDrawPrimitiveStyle* style)) \
  X(draw_disk, void, (vnHandle32 ctx, vnFloat4x4 transform, float radius, int segments, const vnDrawPrimitiveStyle* style)) \
  X(draw_torus, void, (vnHandle32 ctx, vnFloat4x4 transform, float radius, float thickness, int segments, int sides, const vnDrawPrimitiveStyle* style)) \
  X(draw_tube, void, (vnHandle32 ctx, vnFloat4x4 transform, float radius, float height, float thickness, int segments, const vnDrawPrimitiveStyle* style)) \
  X(draw_icosphere, void, (vnHandle32 ctx, vnFloat4x4 transform, float radius, int subdivisions, const vnDrawPrimitiveStyle* style)) \
  X(draw_capsule, void, (vnHandle32 ctx, vnFloat4x4 transform, float radius, float height, int segments, int rings, const vnDrawPrimitiveStyle* style)) \
  X(draw_arrow, void, (vnHandle32 ctx, vnFloat4x4 transform, float length, float shaft_radius, float head_length, float head_radius, int segments, const vnDrawPrimitiveStyle* style)) \
  X(draw_hemisphere, void, (vnHandle32 ctx, vnFloat4x4 transform, float radius, int slices, int stacks, const vnDrawPrimitiveStyle* style)) \
  X(draw_prism, void, (vnHandle32 ctx, vnFloat4x4 transform, float radius, float height, int sides, const vnDrawPrimitiveStyle* style)) \
  X(draw_shape2d, void, (vnHandle32 ctx, vnID32 shape, vnFloat2 scale, float z, vnFloat4 color)) \
  X(draw_shape2d_outline, void, (vnHandle32 ctx, vnID32 shape, vnFloat2 scale, float z, const vnDrawStyle* style)) \
  X(draw_shape2d_wireframe, void, (vnHandle32 ctx, vnID32 shape, vnFloat2 scale, float z, const vnDrawStyle* style)) \
  X(draw_shape2d_colors, void, (vnHandle32 ctx, vnID32 shape, vnFloat2 scale, float z, const vnRange* colors)) \
  X(draw_ring3D, void, (vnHandle32 ctx, vnFloat3 center, vnFloat2 radius, float start_angle, float end_angle, int segments, const vnDrawStyle* style)) \
  X(draw_frustum, void, (vnHandle32 ctx, const vnRange* corners, const vnDrawStyle* style, bool first_face)) \
  X(draw_rect, void, (vnHandle32 ctx, float x, float y, float z, float w, float h, float angle, const vnDrawStyle* style, void* user, vnDrawVertexFn callback)) \
  X(draw_rect_detailed, void, (vnHandle32 ctx, float x, float y, float z, float w, float h, float angle, vnFloat4 radii, vnFloat4 segments, const vnDrawStyle* style, void* user, vnDrawVertexFn callback)) \
  X(draw_quad, void, (vnHandle32 ctx, float x, float y, float z, float w, float h, float angle, vnFloat4 color, void* user, vnDrawVertexFn callback)) \
  X(draw_quad_detailed, void, (vnHandle32 ctx, float x, float y, float z, float w, float h, float angle, vnFloat4 radii, vnFloat4 segments, vnFloat4 color, void* user, vnDrawVertexFn callback)) \
  X(draw_ngon, void, (vnHandle32 ctx, vnFloat3 center, vnFloat2 radius, int sides, float angle, const vnDrawStyle* style, void* user, vnDrawVertexFn callback)) \
  X(draw_ngon_solid, void, (vnHandle32 ctx, vnFloat3 center, vnFloat2 radius, int sides, float angle, vnFloat4 color, void* user, vnDrawVertexFn callback)) \
  X(draw_cross3D, void, (vnHandle32 ctx, vnFloat3 center, float half_size, const vnDrawStyle* style, void* reserved_a, void* reserved_b)) \
  X(draw_ring, void, (vnHandle32 ctx, vnFloat3 center, vnFloat2 radius, float start_angle, float end_angle, int segments, const vnDrawStyle* style, void* user, vnDrawVertexFn callback)) \
  X(draw_circle, void, (vnHandle32 ctx, vnFloat3 center, vnFloat2 radius, float start_angle, float end_angle, int segments, vnFloat4 color, void* user, vnDrawVertexFn callback)) \
  X(draw_line, void, (vnHandle32 ctx, vnFloat3 from, vnFloat3 to, const vnDrawStyle* style, void* user, vnDrawVertexFn callback)) \
  X(draw_path, void, (vnHandle32 ctx, const vnRange* points, const vnDrawStyle* style, bool closed, void* user, vnDrawVertexFn callback)) \
  X(draw_path_rounded, void, (vnHandle32 ctx, const vnRange* points, const vnRange* radii, float radius, bool closed, int segments, const vnDrawStyle* style)) \
  X(draw_path_smooth, void, (vnHandle32 ctx, const vnRange* points, const vnRange* radii, float radius, bool closed, int segments, const vnDrawStyle* style)) \
  X(draw_poly_rounded_solid, void, (vnHandle32 ctx, const vnRange* points, const vnRange* radii, float radius, int segments, vnFloat4 color)) \
  X(draw_poly_smooth_solid, void, (vnHandle32 ctx, const vnRange* points, const vnRange* radii, float radius, int segments, vnFloat4 color)) \
  X(draw_text_styled, vnHandle32, (vnHandle32 ctx, vnFloat4 rect, float z, const char* text, const vnDrawTextStyle* style, vnHandle32 existing_text, void* reserved_a, void* reserved_b)) \
  X(draw_text, vnHandle32, (vnHandle32 ctx, vnFloat4 rect, float z, const char* text, float size, vnHandle32 font, vnFloat4 color, int align, int align_vertical, vnID32 wrap, int max_visible, uint32_t option, uint32_t style, vnHandle32 existing_text, void* reserved_a, void* reserved_b, bool markup)) \
  X(draw_image, void, (vnHandle32 ctx, float x, float y, float z, float w, float h, float angle, vnFloat4 color, vnFloat4 uv, vnHandle32 image, void* user, vnDrawVertexFn callback)) \
  X(draw_image_asset, void, (vnHandle32 ctx, float x, float y, float z, float w, float h, vnFloat4 color, vnFloat4 uv, vnHandle32 image, vnID32 slices, vnFloat2 image_size, void* user, vnDrawVertexFn callback)) \
  X(draw_renderset_bvh, void, (vnHandle32 ctx, vnHandle32 render_set, int max_depth, int leaves_only))

typedef struct vnDrawTable {
  VN_DRAW_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnDrawTable;

/* The text and draw tables' part of the slot-list text. */
#define VN_PLUGIN_TEXT_DRAW_SLOT_TEXT \
  "render_text{" VN_RENDER_TEXT_SLOTS(VN_PLUGIN_SLOT_TEXT) "}render_text_style{" \
  VN_RENDER_TEXT_STYLE_SLOTS(VN_PLUGIN_SLOT_TEXT) "}draw{" VN_DRAW_SLOTS(VN_PLUGIN_SLOT_TEXT) "}"
/* The first 112 bytes of the mesh system's statistics of a world (28 words): the mesh count,
 * the active (shown), drawn, with-thresholds, forced and in-transition counts, the drawn meshes
 * per level 0 to 7, the auto-grouped and custom counts, the grid units, the last deciding LOD
 * call's counts (source geometry, meshes classified, decided, fades ticked, fades started,
 * meshes blending) and the LOD budget, stats window and first three decide intervals. */
typedef struct vnMeshStats {
  int32_t total;
  int32_t active;
  int32_t drawn;
  int32_t with_thresholds;
  int32_t forced;
  int32_t in_transition;
  int32_t drawn_levels[8];
  int32_t auto_grouped;
  int32_t custom;
  int32_t grid_units;
  int32_t lod_sources;
  int32_t lod_meshes;
  int32_t lod_slice;
  int32_t lod_ticked;
  int32_t lod_new;
  int32_t lod_blend;
  int32_t decide_budget;
  int32_t stale_frames;
  int32_t decide_intervals[3];
} vnMeshStats;

/* One level-of-detail entry of world_mesh_set_lod (element_size 20): the screen-size threshold,
 * the mode id ("snap", "fade" or "blend"), the blend band, the fade time and the hysteresis. */
typedef struct vnMeshLodEntry {
  float threshold;
  vnID32 mode;
  float band;
  float fade_time;
  float hysteresis;
} vnMeshLodEntry;

/* A mesh generator: fills `output` (world_mesh_gen_*) for the settings row (block, instance) of
 * the mesh asset that names it. */
typedef void (*vnMeshGeneratorFn)(uint32_t block, uint32_t instance, vnHandle32 output);

/* Module "world_mesh": mesh modifiers, levels of detail, instancing and generators. Generator
 * items are made by gen_emit (0xFFFFFFFF for an unknown output) and filled by the gen_set_
 * entries, which read vnFloat4 positions, uvs and colours (element_size 16), vnFloat3 normals
 * (12) and uint32_t indices (4) and change nothing for an unknown output or an index at or past
 * the item count; emitted buffers pass the mesh system's checks before upload. A registered
 * generator is the plugin's until unregistered or unloaded (up to 64 at once; a null one is
 * accepted with one warning and never run); register_builtin_generators registers the
 * thirteen built-ins once, whatever was registered before. set_lod reads vnMeshLodEntry
 * (element_size 20); set_visible_list reads entities (4). A write_back of false applies a value
 * without writing the mesh's block. level_set_active's flag disables the previous level. The
 * LOD bias is kept per view entity (`key`), as an integer (the float is truncated); the screen
 * size is measured in the view of the camera entity `view`. A transition reads (from, to, t).
 * Entities without a mesh get 0, false or nothing. */
#define VN_WORLD_MESH_ID 0x4c275269u
#define VN_WORLD_MESH_SLOTS(X) \
  X(world_mesh_gen_emit, uint32_t, (vnHandle32 output)) \
  X(world_mesh_gen_count, uint32_t, (vnHandle32 output)) \
  X(world_mesh_gen_set_positions, void, (vnHandle32 output, uint32_t index, const vnRange* positions)) \
  X(world_mesh_gen_set_uvs, void, (vnHandle32 output, uint32_t index, const vnRange* uvs)) \
  X(world_mesh_gen_set_colors, void, (vnHandle32 output, uint32_t index, const vnRange* colors)) \
  X(world_mesh_gen_set_normals, void, (vnHandle32 output, uint32_t index, const vnRange* normals)) \
  X(world_mesh_gen_set_indices, void, (vnHandle32 output, uint32_t index, const vnRange* indices)) \
  X(world_mesh_gen_set_values, void, (vnHandle32 output, uint32_t index, uint32_t primitive, int32_t level, vnHandle32 material)) \
  X(world_mesh_gen_set_bounds, void, (vnHandle32 output, uint32_t index, vnFloat3 min, vnFloat3 max)) \
  X(world_mesh_gen_output_create, vnHandle32, (void)) \
  X(world_mesh_gen_output_destroy, void, (vnHandle32 output)) \
  X(world_mesh_register_generator, bool, (vnID32 name, vnMeshGeneratorFn generator)) \
  X(world_mesh_unregister_generator, void, (vnID32 name)) \
  X(world_mesh_get_generator, void*, (vnID32 name)) \
  X(world_mesh_register_builtin_generators, void, (void)) \
  X(world_mesh_create, void, (vnEntity entity)) \
  X(world_mesh_create_with, void, (vnEntity entity, vnHandle32 material, vnHandle32 asset, bool own_materials)) \
  X(world_mesh_destroy, void, (vnEntity entity)) \
  X(world_mesh_has, bool, (vnEntity entity)) \
  X(world_mesh_set_asset, void, (vnEntity entity, vnHandle32 asset, bool write_back)) \
  X(world_mesh_set_asset_direct, void, (vnEntity entity, vnHandle32 asset)) \
  X(world_mesh_set_own_materials, void, (vnEntity entity, bool own, bool write_back)) \
  X(world_mesh_get_asset, vnHandle32, (vnEntity entity)) \
  X(world_mesh_set_default_material, void, (vnEntity entity, vnHandle32 material, bool write_back)) \
  X(world_mesh_get_default_material, vnHandle32, (vnEntity entity)) \
  X(world_mesh_get_source_id, vnID32, (vnEntity entity)) \
  X(world_mesh_set_instanced_mode, void, (vnEntity entity, uint32_t mode)) \
  X(world_mesh_get_instanced_mode, uint32_t, (vnEntity entity)) \
  X(world_mesh_set_instanced_group, void, (vnEntity entity, vnID32 group)) \
  X(world_mesh_get_instanced_group, vnID32, (vnEntity entity)) \
  X(world_mesh_set_instanced_auto_units, void, (vnWorld world, uint32_t units)) \
  X(world_mesh_get_instanced_auto_units, uint32_t, (vnWorld world)) \
  X(world_mesh_clear, void, (vnEntity entity)) \
  X(world_mesh_level_get_element_count, uint32_t, (vnEntity entity, uint32_t level)) \
  X(world_mesh_level_get_count, uint32_t, (vnEntity entity)) \
  X(world_mesh_level_set_enabled, void, (vnEntity entity, uint32_t level, bool enabled)) \
  X(world_mesh_level_get_enabled, bool, (vnEntity entity, uint32_t level)) \
  X(world_mesh_element_set_enabled, void, (vnEntity entity, uint32_t level, uint32_t element, bool enabled)) \
  X(world_mesh_level_set_active, void, (vnEntity entity, uint32_t level, bool active)) \
  X(world_mesh_level_get_active, uint32_t, (vnEntity entity)) \
  X(world_mesh_level_get_active_in, uint32_t, (vnWorld world, vnEntity entity)) \
  X(world_mesh_get_screen_size, float, (vnEntity entity, vnHandle32 view)) \
  X(world_mesh_set_lod, void, (vnEntity entity, const vnRange* levels)) \
  X(world_mesh_set_lod_option, void, (vnEntity entity, vnID32 option)) \
  X(world_mesh_get_transition, vnFloat3, (vnEntity entity)) \
  X(world_mesh_get_lod_transition, vnFloat3, (vnEntity viewer, vnEntity entity)) \
  X(world_mesh_set_lod_bias, void, (vnWorld world, vnID32 key, float bias)) \
  X(world_mesh_get_lod_bias, float, (vnWorld world, vnID32 key)) \
  X(world_mesh_lod_for, vnHandle32, (vnWorld world, vnEntity entity, vnHandle32 render_set)) \
  X(world_mesh_get_geometry, vnHandle32, (vnEntity entity, uint32_t level, uint32_t element)) \
  X(world_mesh_set_geometry, void, (vnEntity entity, uint32_t level, uint32_t element, vnHandle32 geometry)) \
  X(world_mesh_set_visible_list, void, (vnWorld world, bool visible, const vnRange* entities)) \
  X(world_mesh_set_world_matrix, bool, (vnEntity entity, vnFloat4x4 world)) \
  X(world_mesh_obb_intersect_ray, bool, (vnEntity entity, vnFloat3 origin, vnFloat3 dir, float* distance)) \
  X(world_mesh_get_stats, vnMeshStats, (vnWorld world)) \
  X(world_mesh_tick, void, (vnWorld world))

typedef struct vnWorldMeshTable {
  VN_WORLD_MESH_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWorldMeshTable;

/* Module "world_ui": UI contexts on entities, control types and their callbacks, controls, the
 * built-in control kinds, drawing inside a control, focus and input state, and UI events.
 * Drawing entries copy the vnDrawStyle record before the engine call. Callbacks run on the
 * main thread during the UI frame; a plugin's are silenced at its unload. */
typedef uint32_t vnControl;

/* A UI event (56 bytes), the engine's record byte for byte: id (the context's value in the high
 * 16 bits, the queue position in the low), a word, the event type, the control, 32 bytes of
 * data laid out by type and a 64-bit value. Events made by world_ui_emit have zero data. */
typedef struct vnUIEvent {
  uint32_t id;
  uint32_t word;
  vnID32 type;
  vnControl control;
  uint8_t data[32];
  uint64_t value;
} vnUIEvent;

typedef void (*vnUIControlFn)(vnEntity ui, vnControl control, void* user);
typedef bool (*vnUIChildChangeFn)(vnEntity ui, vnControl control, vnControl child, bool flag1, bool flag2, void* user);
/* `events` is a view (capacity 0) of vnUIEvent records, element_size 56. */
typedef void (*vnUIProcessFn)(vnEntity ui, vnControl control, const vnRange* events, void* user);
typedef void (*vnUIBoundsFn)(vnEntity ui, vnControl control, vnFloat4 bounds, void* user);
/* `event` is the engine's record, valid during the call. */
typedef void (*vnUIEventFn)(vnEntity ui, const vnUIEvent* event, void* user);

#define VN_WORLD_UI_ID 0x8d83fe5eu
#define VN_WORLD_UI_SLOTS(X) \
  X(world_ui_set_theme, void, (vnEntity ui, vnID32 theme)) \
  X(world_ui_get_theme, vnID32, (vnEntity ui)) \
  X(world_ui_define_type_init, void, (vnID32 type, vnUIControlFn fn, void* user)) \
  X(world_ui_define_type_child_change, void, (vnID32 type, vnUIChildChangeFn fn, void* user)) \
  X(world_ui_define_type_render, void, (vnID32 type, vnUIControlFn fn, void* user)) \
  X(world_ui_define_type_prerender, void, (vnID32 type, vnUIControlFn fn, void* user)) \
  X(world_ui_define_type_process, void, (vnID32 type, vnUIProcessFn fn, void* user)) \
  X(world_ui_get_style_id, vnID32, (vnControl control)) \
  X(world_ui_set_style_id, void, (vnControl control, vnID32 style)) \
  X(world_ui_check_create, vnControl, (vnEntity ui)) \
  X(world_ui_image_create, vnControl, (vnEntity ui)) \
  X(world_ui_label_create, vnControl, (vnEntity ui)) \
  X(world_ui_progress_create, vnControl, (vnEntity ui)) \
  X(world_ui_slider_create, vnControl, (vnEntity ui)) \
  X(world_ui_button_create, vnControl, (vnEntity ui)) \
  X(world_ui_label_get_text_extents, vnFloat2, (vnControl label, int32_t start, int32_t end)) \
  X(world_ui_label_auto_size, void, (vnControl label)) \
  X(world_ui_create, vnHandle32, (vnEntity ui, vnFloat3 pos, vnFloat2 size, vnEntity camera)) \
  X(world_ui_has, bool, (vnEntity ui)) \
  X(world_ui_set_world_matrix, void, (vnEntity ui, vnFloat4x4 world)) \
  X(world_ui_destroy, void, (vnEntity ui)) \
  X(world_ui_commit, void, (vnEntity ui)) \
  X(world_ui_commit_now, void, (vnEntity ui)) \
  X(world_ui_event_cancel, void, (vnEntity ui, uint32_t event)) \
  X(world_ui_event_cancelled, bool, (vnEntity ui, uint32_t event)) \
  X(world_ui_event_make_id, uint32_t, (vnEntity ui)) \
  X(world_ui_set_render_mode, void, (vnEntity ui, uint32_t mode)) \
  X(world_ui_set_layout_mode, void, (vnEntity ui, uint32_t mode)) \
  X(world_ui_set_debug_mode, void, (vnEntity ui, uint32_t mode)) \
  X(world_ui_set_material_basis, void, (vnEntity ui, vnHandle32 basis, vnHandle32 second)) \
  X(world_ui_get_render_mode, uint32_t, (vnEntity ui)) \
  X(world_ui_set_camera, void, (vnEntity ui, vnEntity camera)) \
  X(world_ui_set_bounds, void, (vnEntity ui, vnFloat3 pos, vnFloat2 size)) \
  X(world_ui_draw_depth_of, float, (vnControl control, int32_t layer)) \
  X(world_ui_draw_text, vnHandle32, (vnControl control, vnFloat4 rect, float depth, const char* text, float size, vnHandle32 font, vnFloat4 color, uint32_t align, uint32_t align_vertical, uint32_t a, int32_t b, uint32_t c, uint32_t d, vnHandle32 style)) \
  X(world_ui_draw_image, void, (vnControl control, float x, float y, float z, float w, float h, float angle, vnFloat4 color, vnFloat4 uv, vnHandle32 image, uint32_t flags)) \
  X(world_ui_draw_image_basic, void, (vnControl control, float x, float y, float z, float w, float h, float angle, vnFloat4 color, vnFloat4 uv, vnHandle32 image)) \
  X(world_ui_draw_quad, void, (vnControl control, float x, float y, float z, float w, float h, float angle, vnFloat4 color)) \
  X(world_ui_draw_circle, void, (vnControl control, vnFloat3 center, vnFloat2 radius, float start, float end, uint32_t segments, vnFloat4 color)) \
  X(world_ui_draw_line, void, (vnControl control, vnFloat3 from, vnFloat3 to, const vnDrawStyle* style)) \
  X(world_ui_draw_rect, void, (vnControl control, float x, float y, float z, float w, float h, float angle, const vnDrawStyle* style)) \
  X(world_ui_draw_rect_detailed, void, (vnControl control, float x, float y, float z, float w, float h, float angle, vnFloat4 radius, vnFloat4 edges, const vnDrawStyle* style)) \
  X(world_ui_draw_quad_detailed, void, (vnControl control, float x, float y, float z, float w, float h, float angle, vnFloat4 a, vnFloat4 b, vnFloat4 c)) \
  X(world_ui_draw_ring, void, (vnControl control, vnFloat3 center, vnFloat2 radius, float start, float end, uint32_t segments, const vnDrawStyle* style)) \
  X(world_ui_draw_path, void, (vnControl control, const vnRange* points, const vnDrawStyle* style, bool closed)) \
  X(world_ui_any_marked, bool, (void)) \
  X(world_ui_any_focused, bool, (void)) \
  X(world_ui_set_opacity, void, (vnEntity ui, float opacity)) \
  X(world_ui_get_opacity, float, (vnEntity ui)) \
  X(world_ui_set_scale, void, (vnEntity ui, float scale)) \
  X(world_ui_get_scale, float, (vnEntity ui)) \
  X(world_ui_get_input_node, vnHandle32, (vnEntity ui)) \
  X(world_ui_set_input_node, void, (vnEntity ui, vnHandle32 node)) \
  X(world_ui_get_focused, vnControl, (vnEntity ui)) \
  X(world_ui_get_captured, vnControl, (vnEntity ui)) \
  X(world_ui_get_marked, vnControl, (vnEntity ui)) \
  X(world_ui_get_dragging, vnControl, (vnEntity ui)) \
  X(world_ui_get_control_count, uint32_t, (vnEntity ui)) \
  X(world_ui_get_control, vnControl, (vnEntity ui, uint32_t index)) \
  X(world_ui_focus_invalidate, void, (vnEntity ui)) \
  X(world_ui_focus, void, (vnControl control)) \
  X(world_ui_unfocus, void, (vnControl control)) \
  X(world_ui_capture, void, (vnControl control)) \
  X(world_ui_uncapture, void, (vnControl control)) \
  X(world_ui_mark, void, (vnControl control)) \
  X(world_ui_unmark, void, (vnControl control)) \
  X(world_ui_press, void, (vnControl control, uint32_t value)) \
  X(world_ui_enter, void, (vnControl control, uint32_t value)) \
  X(world_ui_listen, vnHandle32, (vnUIEventFn fn, void* user)) \
  X(world_ui_emit, uint32_t, (vnControl control, vnID32 type)) \
  X(world_ui_tick_events, void, (void)) \
  X(world_ui_create_typed, vnControl, (vnEntity ui, vnID32 type, vnControl parent)) \
  X(world_ui_get_data, vnHandle32, (vnControl control)) \
  X(world_ui_control_create, vnControl, (vnEntity ui)) \
  X(world_ui_control_destroy, void, (vnControl control)) \
  X(world_ui_destroy_children, void, (vnControl control)) \
  X(world_ui_control_valid, bool, (vnControl control)) \
  X(world_ui_get, vnControl, (vnID32 id)) \
  X(world_ui_exists, bool, (vnControl control)) \
  X(world_ui_clear, void, (vnControl control, bool flag)) \
  X(world_ui_get_id, vnID32, (vnControl control)) \
  X(world_ui_set_id, void, (vnControl control, vnID32 id)) \
  X(world_ui_get_name, vnID32, (vnControl control)) \
  X(world_ui_name, const char*, (vnControl control)) \
  X(world_ui_set_name, void, (vnControl control, vnID32 name)) \
  X(world_ui_get_named, vnControl, (vnEntity ui, vnID32 name)) \
  X(world_ui_get_named_all, void, (vnEntity ui, vnID32 name, vnRange* controls)) \
  X(world_ui_get_named_in, vnControl, (vnControl parent, vnID32 name)) \
  X(world_ui_get_named_all_in, void, (vnControl parent, vnID32 name, vnRange* controls)) \
  X(world_ui_control_set_render, void, (vnControl control, vnUIControlFn fn, void* user)) \
  X(world_ui_control_set_pre_render, void, (vnControl control, vnUIControlFn fn, void* user)) \
  X(world_ui_control_set_events, void, (vnControl control, vnUIControlFn fn, void* user)) \
  X(world_ui_control_set_process, void, (vnControl control, vnUIProcessFn fn, void* user)) \
  X(world_ui_control_set_boundsfn, void, (vnControl control, vnUIBoundsFn fn, void* user)) \
  X(world_ui_set_type, void, (vnControl control, vnID32 type)) \
  X(world_ui_get_type, vnID32, (vnControl control)) \
  X(world_ui_set_bounds_abs, void, (vnControl control, vnFloat4 bounds)) \
  X(world_ui_control_set_bounds, void, (vnControl control, vnFloat4 bounds)) \
  X(world_ui_control_get_bounds_abs, vnFloat4, (vnControl control)) \
  X(world_ui_control_get_bounds, vnFloat4, (vnControl control)) \
  X(world_ui_set_pos_abs, void, (vnControl control, vnFloat2 pos)) \
  X(world_ui_set_pos, void, (vnControl control, vnFloat2 pos)) \
  X(world_ui_set_size, void, (vnControl control, vnFloat2 size)) \
  X(world_ui_contains, bool, (vnControl control, float x, float y)) \
  X(world_ui_get_entity, vnEntity, (vnControl control)) \
  X(world_ui_get_parent, vnControl, (vnControl control)) \
  X(world_ui_set_allow_drag, void, (vnControl control, bool allow, uint32_t value)) \
  X(world_ui_get_allow_bounds_event, bool, (vnControl control)) \
  X(world_ui_set_allow_bounds_event, void, (vnControl control, bool allow)) \
  X(world_ui_get_allow_input, bool, (vnControl control)) \
  X(world_ui_set_allow_input, void, (vnControl control, bool allow)) \
  X(world_ui_get_allow_keys, bool, (vnControl control)) \
  X(world_ui_set_allow_keys, void, (vnControl control, bool allow)) \
  X(world_ui_get_allow_tab, bool, (vnControl control)) \
  X(world_ui_set_allow_tab, void, (vnControl control, bool allow)) \
  X(world_ui_get_visible, bool, (vnControl control)) \
  X(world_ui_set_visible, void, (vnControl control, bool visible)) \
  X(world_ui_get_disabled, bool, (vnControl control)) \
  X(world_ui_set_disabled, void, (vnControl control, bool disabled)) \
  X(world_ui_get_clip, bool, (vnControl control)) \
  X(world_ui_set_clip, void, (vnControl control, bool clip)) \
  X(world_ui_control_get_opacity, float, (vnControl control)) \
  X(world_ui_control_set_opacity, void, (vnControl control, float opacity)) \
  X(world_ui_control_get_scale, float, (vnControl control)) \
  X(world_ui_get_scale_resolved, float, (vnControl control)) \
  X(world_ui_control_set_scale, void, (vnControl control, float scale)) \
  X(world_ui_get_render_offset, vnFloat2, (vnControl control)) \
  X(world_ui_set_render_offset, void, (vnControl control, vnFloat2 offset)) \
  X(world_ui_get_render_scale, float, (vnControl control)) \
  X(world_ui_set_render_scale, void, (vnControl control, float scale)) \
  X(world_ui_get_render_origin, vnFloat2, (vnControl control)) \
  X(world_ui_set_render_origin, void, (vnControl control, vnFloat2 origin)) \
  X(world_ui_control_get_render_bounds, vnFloat4, (vnControl control)) \
  X(world_ui_get_draw_scale, float, (vnControl control)) \
  X(world_ui_set_droppable_tags, void, (vnControl control, const vnRange* tags)) \
  X(world_ui_get_droppable_tags, void, (vnControl control, vnRange* tags)) \
  X(world_ui_set_droppable_payload, void, (vnControl control, uint64_t payload)) \
  X(world_ui_get_droppable_payload, uint64_t, (vnControl control)) \
  X(world_ui_get_nodes, uint32_t, (vnControl control)) \
  X(world_ui_get_depth, float, (vnControl control)) \
  X(world_ui_get_depth_offset, float, (vnControl control)) \
  X(world_ui_set_depth_offset, void, (vnControl control, float offset)) \
  X(world_ui_get_input_inside, bool, (vnControl control)) \
  X(world_ui_get_input_pressed, bool, (vnControl control)) \
  X(world_ui_child_count, uint32_t, (vnControl control)) \
  X(world_ui_child_get, vnControl, (vnControl control, uint32_t index)) \
  X(world_ui_child_index, int32_t, (vnControl control, vnControl child)) \
  X(world_ui_child_add, vnControl, (vnControl parent, vnControl child, bool flag)) \
  X(world_ui_child_remove, vnControl, (vnControl parent, vnControl child)) \
  X(world_ui_bring_to_front, void, (vnControl control)) \
  X(world_ui_mouse_to_canvas, vnFloat3, (vnEntity ui, float x, float y)) \
  X(world_ui_canvas_to_world, vnFloat3, (vnEntity ui, float x, float y)) \
  X(world_ui_control_at_point, vnControl, (vnEntity ui, float x, float y)) \
  X(world_ui_controls_at_point, void, (vnEntity ui, float x, float y, vnRange* controls)) \
  X(world_ui_child_at_point, vnControl, (vnControl control, float x, float y)) \
  X(world_ui_child_index_at_point, int32_t, (vnControl control, float x, float y)) \
  X(world_ui_set_droppable_flags, void, (vnControl control, uint32_t flags)) \
  X(world_ui_get_droppable_flags, uint32_t, (vnControl control)) \
  X(world_ui_child_move, void, (vnControl control, vnControl child, uint32_t index)) \
  X(world_ui_reserved_at_point, void, (uint32_t a, float x, float y, vnRange* out)) \
  X(world_ui_children_bounds, vnFloat4, (vnControl control)) \
  X(world_ui_get_attached, vnControl, (vnEntity entity)) \
  X(world_ui_can_see, bool, (vnControl control)) \
  X(world_ui_can_see_area, bool, (vnControl control, vnFloat4 area)) \
  X(world_ui_can_see_point, bool, (vnControl control, vnFloat2 point)) \
  X(world_ui_point_inside, bool, (vnControl control, vnFloat2 point)) \
  X(world_ui_get_margin, vnFloat4, (vnControl control)) \
  X(world_ui_get_padding, vnFloat4, (vnControl control)) \
  X(world_ui_get_percents, vnFloat2, (vnControl control)) \
  X(world_ui_set_margin, void, (vnControl control, vnFloat4 margin)) \
  X(world_ui_set_padding, void, (vnControl control, vnFloat4 padding)) \
  X(world_ui_set_percents, void, (vnControl control, vnFloat2 percents)) \
  X(world_ui_set_limits, void, (vnControl control, vnFloat2 min, vnFloat2 max)) \
  X(world_ui_set_contain, void, (vnControl control, uint32_t contain)) \
  X(world_ui_set_behave, void, (vnControl control, uint32_t behave)) \
  X(world_ui_get_behave, uint32_t, (vnControl control)) \
  X(world_ui_get_contain, uint32_t, (vnControl control)) \
  X(world_ui_panel_create, vnControl, (vnEntity ui)) \
  X(world_ui_scroll_create, vnControl, (vnEntity ui)) \
  X(world_ui_scroll_add, void, (vnControl scroll, vnControl child)) \
  X(world_ui_scroll_remove, void, (vnControl scroll, vnControl child)) \
  X(world_ui_scroll_clear, void, (vnControl scroll, bool flag)) \
  X(world_ui_scroll_refresh, void, (vnControl scroll)) \
  X(world_ui_scroll_set_percent, void, (vnControl scroll, float h, float v)) \
  X(world_ui_scroll_set_percent_v, void, (vnControl scroll, float v)) \
  X(world_ui_scroll_set_percent_h, void, (vnControl scroll, float h)) \
  X(world_ui_scroll_get_percent_v, float, (vnControl scroll)) \
  X(world_ui_scroll_get_percent_h, float, (vnControl scroll)) \
  X(world_ui_scroll_set_scroll, void, (vnControl scroll, float h, float v)) \
  X(world_ui_scroll_set_scroll_v, void, (vnControl scroll, float v)) \
  X(world_ui_scroll_set_scroll_h, void, (vnControl scroll, float h)) \
  X(world_ui_scroll_get_scroll_v, float, (vnControl scroll)) \
  X(world_ui_scroll_get_scroll_h, float, (vnControl scroll)) \
  X(world_ui_scroll_can_scroll_v, bool, (vnControl scroll)) \
  X(world_ui_scroll_can_scroll_h, bool, (vnControl scroll)) \
  X(world_ui_scroll_count, uint32_t, (vnControl scroll)) \
  X(world_ui_scroll_get, vnControl, (vnControl scroll, uint32_t index)) \
  X(world_ui_scroll_index, int32_t, (vnControl scroll, vnControl child)) \
  X(world_ui_list_create, vnControl, (vnEntity ui)) \
  X(world_ui_list_add, void, (vnControl list, vnControl child)) \
  X(world_ui_list_remove, void, (vnControl list, vnControl child)) \
  X(world_ui_list_clear, void, (vnControl list, bool flag)) \
  X(world_ui_list_refresh, void, (vnControl list)) \
  X(world_ui_list_set_flex_width, void, (vnControl list, bool flex)) \
  X(world_ui_list_set_percent, void, (vnControl list, float h, float v)) \
  X(world_ui_list_set_percent_v, void, (vnControl list, float v)) \
  X(world_ui_list_set_percent_h, void, (vnControl list, float h)) \
  X(world_ui_list_get_percent_v, float, (vnControl list)) \
  X(world_ui_list_get_percent_h, float, (vnControl list)) \
  X(world_ui_list_set_scroll, void, (vnControl list, float h, float v)) \
  X(world_ui_list_set_scroll_v, void, (vnControl list, float v)) \
  X(world_ui_list_set_scroll_h, void, (vnControl list, float h)) \
  X(world_ui_list_get_scroll_v, float, (vnControl list)) \
  X(world_ui_list_get_scroll_h, float, (vnControl list)) \
  X(world_ui_list_can_scroll_h, bool, (vnControl list)) \
  X(world_ui_list_can_scroll_v, bool, (vnControl list)) \
  X(world_ui_list_count, uint32_t, (vnControl list)) \
  X(world_ui_list_get, vnControl, (vnControl list, uint32_t index)) \
  X(world_ui_list_index, int32_t, (vnControl list, vnControl child)) \
  X(world_ui_window_create, vnControl, (vnEntity ui)) \
  X(world_ui_window_set_collapsed, void, (vnControl window, bool collapsed)) \
  X(world_ui_window_close, void, (vnControl window)) \
  X(world_ui_text_create, vnControl, (vnEntity ui)) \
  X(world_ui_text_has_selected, bool, (vnControl text)) \
  X(world_ui_text_select_all, void, (vnControl text)) \
  X(world_ui_text_invalidate, void, (vnControl text, void* value)) \
  X(world_ui_text_set_text, void, (vnControl control, const char* text)) \
  X(world_ui_text_get_text, const char*, (vnControl text))

typedef struct vnWorldUiTable {
  VN_WORLD_UI_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWorldUiTable;

/* Every slot list as one text: its hash is part of the ABI record, so a plugin built against
 * another list is refused. */
#define VN_PLUGIN_SLOT_TEXT(name, ret, args) #name ":" #ret #args ";"
#define VN_PLUGIN_SLOT_LIST_TEXT \
  "wren{" VN_WREN_SLOTS(VN_PLUGIN_SLOT_TEXT) "}world_transform{" VN_WORLD_TRANSFORM_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}assets{" VN_ASSETS_SLOTS(VN_PLUGIN_SLOT_TEXT) "}assets_db{" VN_ASSETS_DB_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}assets_get{" VN_ASSETS_GET_SLOTS(VN_PLUGIN_SLOT_TEXT) "}audio{" VN_AUDIO_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}blocks_anim{" VN_BLOCKS_ANIM_SLOTS(VN_PLUGIN_SLOT_TEXT) "}colors{" VN_COLORS_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}config{" VN_CONFIG_SLOTS(VN_PLUGIN_SLOT_TEXT) "}core{" VN_CORE_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}curve{" VN_CURVE_SLOTS(VN_PLUGIN_SLOT_TEXT) "}easing{" VN_EASING_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}frame{" VN_FRAME_SLOTS(VN_PLUGIN_SLOT_TEXT) "}geometry{" VN_GEOMETRY_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}bytes{" VN_BYTES_SLOTS(VN_PLUGIN_SLOT_TEXT) "}blocks{" VN_BLOCKS_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}world_anim{" VN_WORLD_ANIM_SLOTS(VN_PLUGIN_SLOT_TEXT) "}world{" VN_WORLD_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}world_camera{" VN_WORLD_CAMERA_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}world_entity{" VN_WORLD_ENTITY_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}world_modifier{" VN_WORLD_MODIFIER_SLOTS(VN_PLUGIN_SLOT_TEXT) "}world_prototype{" VN_WORLD_PROTOTYPE_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}world_scene{" VN_WORLD_SCENE_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}assets_mesh_content{" VN_ASSETS_MESH_CONTENT_SLOTS(VN_PLUGIN_SLOT_TEXT) "}edit{" VN_EDIT_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}input{" VN_INPUT_SLOTS(VN_PLUGIN_SLOT_TEXT) "}io{" VN_IO_SLOTS(VN_PLUGIN_SLOT_TEXT) "}loc{" VN_LOC_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}marks{" VN_MARKS_SLOTS(VN_PLUGIN_SLOT_TEXT) "}net{" VN_NET_SLOTS(VN_PLUGIN_SLOT_TEXT) "}plot{" VN_PLOT_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}process{" VN_PROCESS_SLOTS(VN_PLUGIN_SLOT_TEXT) "}random{" VN_RANDOM_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}set{" VN_SET_SLOTS(VN_PLUGIN_SLOT_TEXT) "}settings{" VN_SETTINGS_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}stream{" VN_STREAM_SLOTS(VN_PLUGIN_SLOT_TEXT) "}strings{" VN_STRINGS_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}tasks{" VN_TASKS_SLOTS(VN_PLUGIN_SLOT_TEXT) "}toggle{" VN_TOGGLE_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}wire{" VN_WIRE_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}world_nav{" VN_WORLD_NAV_SLOTS(VN_PLUGIN_SLOT_TEXT) "}world_shape{" VN_WORLD_SHAPE_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}world_skeleton{" VN_WORLD_SKELETON_SLOTS(VN_PLUGIN_SLOT_TEXT) "}world_skin{" VN_WORLD_SKIN_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}world_tags{" VN_WORLD_TAGS_SLOTS(VN_PLUGIN_SLOT_TEXT) "}world_vfx{" VN_WORLD_VFX_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}world_volume{" VN_WORLD_VOLUME_SLOTS(VN_PLUGIN_SLOT_TEXT) "}world_sprite{" VN_WORLD_SPRITE_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}world_text{" VN_WORLD_TEXT_SLOTS(VN_PLUGIN_SLOT_TEXT) "}world_tiles{" VN_WORLD_TILES_SLOTS(VN_PLUGIN_SLOT_TEXT) \
  "}world_mesh{" VN_WORLD_MESH_SLOTS(VN_PLUGIN_SLOT_TEXT) "}world_ui{" VN_WORLD_UI_SLOTS(VN_PLUGIN_SLOT_TEXT) "}" VN_PLUGIN_RENDER_SLOT_TEXT \
  VN_PLUGIN_TEXT_DRAW_SLOT_TEXT
/* FNV-1a 32 of VN_PLUGIN_SLOT_LIST_TEXT (the engine's build checks it). */
#define VN_PLUGIN_SLOT_HASH 0x4738fe2eu

#define VN_PLUGIN_ABI_MAGIC 0x4e56504cu /* "LPVN" */
#define VN_PLUGIN_INTERFACE_VERSION 0u

typedef struct vnPluginAbi {
  uint32_t magic;
  uint32_t interface_version;
  uint32_t slot_hash;
  uint32_t ops_size;
  uint32_t pointer_size;
} vnPluginAbi;

#ifdef __cplusplus
}
#define VN_PLUGIN_EXTERN_C extern "C"
#else
#define VN_PLUGIN_EXTERN_C
#endif
#define VN_PLUGIN_EXPORT VN_PLUGIN_EXTERN_C __attribute__((visibility("default")))
/* clang's AddressSanitizer pads an instrumented global and its symbol's size with it; the host
 * reads the ABI record's symbol before loading and wants the record's own size. */
#if defined(__clang__)
#define VN_PLUGIN_ABI_RECORD __attribute__((no_sanitize("address")))
#else
#define VN_PLUGIN_ABI_RECORD
#endif

/* The plugin's entry: exports the ABI record and vorn_plugin_init(int version). */
#define VORN_PLUGIN_ENTRY                                                                                 \
  VN_PLUGIN_EXPORT VN_PLUGIN_ABI_RECORD const vnPluginAbi vorn_plugin_abi = {                             \
      VN_PLUGIN_ABI_MAGIC, VN_PLUGIN_INTERFACE_VERSION, VN_PLUGIN_SLOT_HASH, (uint32_t)sizeof(vnPluginOps), \
      (uint32_t)sizeof(void*)};                                                                           \
  VN_PLUGIN_EXPORT const vnPluginOps* vorn_plugin_init(int version)

#endif

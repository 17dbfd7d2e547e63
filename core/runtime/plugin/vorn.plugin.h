#pragma once

// The native plugin host: loads plugin libraries from the plugin folders, keeps one record per
// plugin id, drives each plugin's init, ready, tick and shutdown, answers the plugins' table
// requests and finds the foreign methods they register. Main thread only.

#include <string>

#include "core/api/core/vorn_plugin.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/lib/wren/wren.h"

namespace vn {
class Allocator;
}

struct vnPluginRecord {};  // the C interface's opaque view of a PluginRecord

namespace vorn::plugin {

constexpr u32 kMaxMethods = 256;
constexpr u32 kRuntimeId = 0x44c0392bu;  // "runtime": always null
constexpr u32 kWrenId = VN_WREN_ID;

struct PluginMethod {
  u32 module;              // ID32 of the script module (0 in an empty entry)
  char* class_name;        // malloc'd copies
  char* signature;
  vnWrenForeignFn fn;
};

struct PluginRecord : vnPluginRecord {
  u32 plugin_id;
  u32 module;
  void* handle;  // dlopen handle
  const vnPluginOps* ops;
  i32 method_count;
  PluginMethod methods[kMaxMethods];
  // Host bookkeeping: the resolved library path, whether the VM bound one of its methods (the
  // library then stays mapped after unload), and whether the 257th registration was logged.
  char path[4096];
  bool bound;
  bool overflow_logged;
  const void* base;  // where the library is mapped: callbacks inside it are this plugin's
};

void init();
void ready();
void tick();
void shutdown();
bool initialized();

// Loads the library at `path` (absolute, inside a plugin folder) under `plugin_id`; an earlier
// plugin under the same id is unloaded first. Returns a copy of the record (all zero on failure).
PluginRecord load(const char* path, u32 plugin_id, u32 module);
bool unload(u32 plugin_id);
// The registered record of an id, or null.
const PluginRecord* find(u32 plugin_id);

void* api_request(u32 module, u32 version);
void* api_table(u32 module, u32 version);
vn::Allocator* alloc();

void call_ready(PluginRecord* record);
void call_tick(PluginRecord* record);
void call_shutdown(PluginRecord* record);

// The script binder's lookup: the first registered method of (module or its prefix before ": ",
// class, signature); the static flag is not compared.
WrenForeignMethodFn find_method(const char* module, const char* class_name, bool is_static, const char* signature);

// The "wren" table.
const vnWrenTable* wren_table(u32 version);
// The asset tables (vorn.plugin.assets.cpp); null for a version other than 0.
const vnAssetsTable* assets_table(u32 version);
const vnAssetsDbTable* assets_db_table(u32 version);
const vnAssetsGetTable* assets_get_table(u32 version);
// The audio and tween tables (vorn.plugin.audio.cpp).
const vnAudioTable* audio_table(u32 version);
const vnBlocksAnimTable* blocks_anim_table(u32 version);
// The byte-buffer, colour, configuration and core tables (vorn.plugin.core.cpp).
const vnBytesTable* bytes_table(u32 version);
const vnColorsTable* colors_table(u32 version);
const vnConfigTable* config_table(u32 version);
const vnCoreTable* core_table(u32 version);
// The curve and easing tables (vorn.plugin.curve.cpp).
const vnCurveTable* curve_table(u32 version);
const vnEasingTable* easing_table(u32 version);
// The frame and geometry tables (vorn.plugin.frame.cpp).
const vnFrameTable* frame_table(u32 version);
const vnGeometryTable* geometry_table(u32 version);
// The block store's table (vorn.plugin.blocks.cpp).
const vnBlocksTable* blocks_table(u32 version);
// The world tables: animation, world, camera, entity, modifier, prototype and scene
// (vorn.plugin.world.cpp).
const vnWorldAnimTable* world_anim_table(u32 version);
const vnWorldTable* world_table(u32 version);
const vnWorldCameraTable* world_camera_table(u32 version);
const vnWorldEntityTable* world_entity_table(u32 version);
const vnWorldModifierTable* world_modifier_table(u32 version);
const vnWorldPrototypeTable* world_prototype_table(u32 version);
const vnWorldSceneTable* world_scene_table(u32 version);
// The render table (vorn.plugin.render.cpp) and the render object tables
// (vorn.plugin.render.objects.cpp).
const vnRenderTable* render_table(u32 version);
const vnRenderAtlasTable* render_atlas_table(u32 version);
const vnRenderClipTable* render_clip_table(u32 version);
const vnRenderFontTable* render_font_table(u32 version);
const vnRenderGeometryTable* render_geometry_table(u32 version);
const vnRenderImageTable* render_image_table(u32 version);
const vnRenderMaterialTable* render_material_table(u32 version);
const vnRenderMaterialInputBlockTable* render_material_input_block_table(u32 version);
const vnRenderPoseTable* render_pose_table(u32 version);
const vnRenderPoseGraphTable* render_pose_graph_table(u32 version);
const vnRenderPoseNodeTable* render_pose_node_table(u32 version);
const vnRenderSkeletonTable* render_skeleton_table(u32 version);
const vnRenderSkinTable* render_skin_table(u32 version);
// The mesh content table (vorn.plugin.assets.cpp), the text-edit table (vorn.plugin.edit.cpp)
// and the input table (vorn.plugin.input.cpp).
const vnAssetsMeshContentTable* assets_mesh_content_table(u32 version);
const vnEditTable* edit_table(u32 version);
const vnInputTable* input_table(u32 version);
// Files, networking, processes, streams and random numbers (vorn.plugin.io.cpp).
const vnIoTable* io_table(u32 version);
const vnNetTable* net_table(u32 version);
const vnProcessTable* process_table(u32 version);
const vnStreamTable* stream_table(u32 version);
const vnRandomTable* random_table(u32 version);
// The core services: localisation, marks, plots, sets, settings, strings, tasks, toggles and
// the wire (vorn.plugin.services.cpp).
const vnLocTable* loc_table(u32 version);
const vnMarksTable* marks_table(u32 version);
const vnPlotTable* plot_table(u32 version);
const vnSetTable* set_table(u32 version);
const vnSettingsTable* settings_table(u32 version);
const vnStringsTable* strings_table(u32 version);
const vnTasksTable* tasks_table(u32 version);
const vnToggleTable* toggle_table(u32 version);
const vnWireTable* wire_table(u32 version);
// The smaller world systems: nav meshes, shapes, skeletons, skins, tags, VFX and volumes
// (vorn.plugin.world.systems.cpp).
const vnWorldNavTable* world_nav_table(u32 version);
const vnWorldShapeTable* world_shape_table(u32 version);
const vnWorldSkeletonTable* world_skeleton_table(u32 version);
const vnWorldSkinTable* world_skin_table(u32 version);
const vnWorldTagsTable* world_tags_table(u32 version);
const vnWorldVfxTable* world_vfx_table(u32 version);
const vnWorldVolumeTable* world_volume_table(u32 version);
// The sprite, world text and tile-map tables (vorn.plugin.world.systems.cpp).
const vnWorldSpriteTable* world_sprite_table(u32 version);
const vnWorldTextTable* world_text_table(u32 version);
const vnWorldTilesTable* world_tiles_table(u32 version);
// The mesh table (vorn.plugin.world.mesh.cpp).
const vnWorldMeshTable* world_mesh_table(u32 version);
// The world UI table (vorn.plugin.ui.cpp).
const vnWorldUiTable* world_ui_table(u32 version);

// The text tables (vorn.plugin.text.cpp) and the draw table (vorn.plugin.draw.cpp).
const vnRenderTextTable* render_text_table(u32 version);
const vnRenderTextStyleTable* render_text_style_table(u32 version);
const vnDrawTable* draw_table(u32 version);
// The folders a plugin library may load from: "<executable folder>/bin/x64" and
// "<project root>/bin/x64", each only while its real path lies inside the executable's folder
// or the project (a `bin` or `x64` link that leads out disables that folder, and a library
// under it is refused with one line naming the link). Checks a path; empty result with `why`
// set when refused.
std::string checked_library_path(const char* path, std::string* why);
// The most the host reads of a library's file for its checks (kLibraryReadLimit until set).
u64 library_read_limit();
void set_library_read_limit(u64 bytes);

// Registrations plugins make with engine modules (listeners, ticks, hooks, loaders): `track`
// records one under the plugin whose library holds `callback` (engine callbacks are not
// recorded); `untrack` forgets it when the plugin removes it itself; `unload` calls
// remove(owner, handle) for each one left before the library is closed.
using RemoveFn = void (*)(u32 owner, u32 handle);
void track(const void* callback, RemoveFn remove, u32 owner, u32 handle);
void untrack(RemoveFn remove, u32 owner, u32 handle);
// How many registrations are recorded for a plugin id.
u32 tracked_count(u32 plugin_id);

// Appends n elements of `size` bytes to an output range (the conventions of every entry that
// returns a list): false, with the range untouched, on a wrong element size or a failed growth.
bool range_append(vnRange* out, const void* elements, u64 n, u64 size, const char* entry);

}  // namespace vorn::plugin

#pragma once

// Froxel binning behind Camera.froxelize and Camera.froxelize_block: a grid of X columns, Y
// rows and Z depth slices over a perspective camera, slice k starting at
// far x (split / far)^((Z - k) / (Z - 1)). The sphere maths and froxel_bin are pure and may run
// on any thread; the block writers run on the main thread.

#include <glm/glm.hpp>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/lib/wren/wren.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/world/vorn.world.froxel.h"

namespace vorn::world::camera_bind {

// The Camera rows froxelize(_,_,_,_,_) and froxelize_block(_,_,_).
void cam_froxelize(WrenVM* vm);
void cam_froxelize_block(WrenVM* vm);

// The largest grid froxelize takes.
constexpr i32 kFroxelMaxX = 64, kFroxelMaxY = 64, kFroxelMaxZ = 128;

struct FroxelGrid {
  i32 x = 0, y = 0, z = 0;  // z at least 2
  f32 split = 0.0f;         // depth where slice 1 starts
  f32 far = 0.0f;           // depth where slice Z - 1 ends
  f32 fov_vertical = 0.0f;  // degrees
  f32 aspect = 1.0f;
};

struct SphereCells {
  i32 x0, y0, z0, x1, y1, z1;  // inclusive
};

// Depth of slice boundary k (also for k <= 0).
f32 sphere_slice_depth(i32 k, i32 Z, f32 split, f32 far);
// The cells a sphere touches, from its centre in camera view space (right-handed, -z
// forward); false when it touches none.
bool sphere_cells(const glm::vec3& view_centre, f32 radius, const FroxelGrid& grid, SphereCells* out);

}  // namespace vorn::world::camera_bind

// --- block binning (Camera.froxelize_block) ---------------------------------------------------

namespace vorn::world::camera_bind {

// The setting that keeps froxelize_block's binning on the calling thread.
constexpr ID32 kFroxelSerialSetting = core::id32("engine.world.camera.froxel_serial");
// froxelize_block's caps on the block's grid and per-cell capacity.
constexpr i32 kFroxelMaxCapacity = 64;

// One shape to bin: its planes in cell space and the cells it may touch.
struct FroxelItem {
  froxel::Planes planes;
  i32 x0 = 0, x1 = -1, y0 = 0, y1 = -1, z0 = 0, z1 = -1;  // inclusive
  i32 channel = 1;                                        // 1 to 3
  i32 id = 0;
  bool bin = false;
};

enum : i32 { kStatDropped, kStatHits, kStatMisses, kStatDuplicates, kStatCount };

struct FroxelBinning {
  i32* lists = nullptr;        // cells x 3 x capacity ids
  i32* counts = nullptr;       // cells x 3, zero at start
  i32 capacity = 8;            // even
  const FroxelItem* items = nullptr;
  i32 item_count = 0;
  i32* slice_stats = nullptr;  // Z x kStatCount, zero at start
  i32 x = 0, y = 0, z = 0;
  f32 split = 20.0f, far = 100.0f, near = 0.001f;
};

// The cells and slots blocks with their four field indexes each (offset, channel 1, 2, 3;
// even id, even packed, odd id, odd packed).
struct FroxelTargets {
  blocks::BlockStruct cells = 0, slots = 0;
  i32 cell_fields[4] = {-1, -1, -1, -1};
  i32 slot_fields[4] = {-1, -1, -1, -1};
};

// Direct access to four float32 columns of a block, for the writers' bulk path. Usable only
// when each field is a plain float32 field whose column covers every row and the block takes
// bulk writes (blocks::bulk_writable); otherwise the writers go through the block API.
struct FroxelColumns {
  f32* values[4] = {nullptr, nullptr, nullptr, nullptr};  // indexed by storage row
  u8* set[4] = {nullptr, nullptr, nullptr, nullptr};      // per-row "set" marks
  blocks::BlockStructData* data = nullptr;
  i32 rows = 0;  // row 0 (defaults) and one per instance
  bool usable = false;
};
FroxelColumns froxel_columns(blocks::BlockStruct block, const i32 fields[4]);

// Bins every item into the cells of slices [first, end); slices share nothing.
void froxel_bin(i32 first, i32 end, FroxelBinning& ctx);
// Cell rows: offset and the three counts (0 for all without counts).
void froxel_write_cells(const FroxelTargets& t, i32 cell_count, const i32* counts, const i32* offsets);
// Slot rows: entry e = offset + j of a cell lives in row e >> 1, half e & 1; the id field gets
// the j-th channel-1 id, the packed field (channel-2 id & 0xfff) | (channel-3 id & 0xfff) << 12,
// each 0 past its count.
void froxel_scatter(const FroxelTargets& t, const i32* lists, i32 capacity, i32 cell_count, const i32* counts, const i32* offsets);
void froxel_clear_cells(const FroxelTargets& t, i32 cell_count);

}  // namespace vorn::world::camera_bind

// The outlines of shape2D assets and the grids of slice assets, read from the assets' data rows.

#include "core/runtime/assets/vorn.assets.build.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/geometry/vorn.geometry.h"
#include "core/runtime/geometry/vorn.geometry.slice.h"

namespace vorn::geometry {

namespace {

constexpr ID32 kStretch = core::id32("stretch");

f64 number_or(blocks::BlockStruct block, blocks::BlockInstance row, ID32 name, f64 fallback) {
  const i32 f = blocks::get_field_index(block, name);
  f64 v = fallback;
  if (f < 0 || !blocks::scalar_number(blocks::field_value(block, row, f), &v)) v = fallback;
  return v;
}

// The {size, fill} objects of one array field.
void read_segments(blocks::BlockStruct block, blocks::BlockInstance row, ID32 name, vn::Array<SliceSegment>& out) {
  const i32 f = blocks::get_field_index(block, name);
  if (f < 0 || blocks::field_type(block, f) != blocks::BlockFieldType::object) return;
  const i32 n = blocks::field_array_count(block, row, f);
  for (i32 i = 0; i < n; ++i) {
    SliceSegment s{0.0f, kStretch};
    const blocks::BlockStruct e = blocks::field_get<blocks::BlockStruct>(block, row, f, i);
    const blocks::BlockInstance inst = blocks::valid_block(e) ? blocks::get_instance_at(e, 0) : 0;
    if (blocks::valid_block(e) && blocks::valid_instance(e, inst)) {
      s.size = (f32)number_or(e, inst, core::id32("size"), 0.0);
      const i32 fill = blocks::get_field_index(e, core::id32("fill"));
      if (fill >= 0 && blocks::field_type(e, fill) == blocks::BlockFieldType::id32) {
        const ID32 mode = blocks::field_value(e, inst, fill).as.id_32;
        if (mode) s.mode = mode;
      }
    }
    vn::array::push(out, s);
  }
}

}  // namespace

bool slice_asset(ID32 asset, vn::Array<SliceSegment>& columns, vn::Array<SliceSegment>& rows, f32* scale) {
  vn::array::clear(columns);
  vn::array::clear(rows);
  if (scale) *scale = 1.0f;
  if (asset == 0 || !assets::initialized() || !blocks::initialized()) return false;
  const blocks::BlockStruct block = assets::get_block(assets::asset_type(kSliceAssetType));
  if (!blocks::valid_block(block)) return false;
  const blocks::BlockInstance row = blocks::get_instance(block, asset);
  if (!blocks::valid_instance(block, row)) return false;
  read_segments(block, row, core::id32("columns"), columns);
  read_segments(block, row, core::id32("rows"), rows);
  if (scale) *scale = (f32)number_or(block, row, core::id32("scale"), 1.0);
  return true;
}

void register_slice_compiler() {
  assets::register_row_compiler("slice_row", kSliceAssetType, "vorn: type/slice.asset", "vorn: asset/slice.block");
}

void register_shape2D_compiler() {
  assets::register_row_compiler("shape2D_row", "shape2D", "vorn: type/shape2D.asset", "vorn: asset/shape2D.block",
                                [](const assets::DBItem& item) {
                                  return std::string(item.id, (size_t)item.id_len) + ".shape2D.vn";
                                });
}

i32 shape2D_paths(ID32 asset, vn::Array<glm::vec2>& out_points, vn::Array<u32>& out_starts) {
  vn::array::clear(out_points);
  vn::array::clear(out_starts);
  vn::array::push(out_starts, 0u);
  if (asset == 0 || !assets::initialized() || !blocks::initialized()) return 0;
  blocks::BlockStruct block = assets::get_block(assets::asset_type("shape2D"));
  if (!blocks::valid_block(block)) return 0;
  blocks::BlockInstance row = blocks::get_instance(block, asset);
  if (!blocks::valid_instance(block, row)) return 0;
  i32 paths = blocks::get_field_index(block, core::id32("paths"));
  if (paths < 0 || blocks::field_type(block, paths) != blocks::BlockFieldType::object) return 0;
  i32 n = blocks::field_array_count(block, row, paths);
  if (n <= 0) return 0;
  for (i32 i = 0; i < n; ++i) {
    blocks::BlockStruct path = blocks::field_get<blocks::BlockStruct>(block, row, paths, i);
    blocks::BlockInstance inst = blocks::valid_block(path) ? blocks::get_instance_at(path, 0) : 0;
    if (blocks::valid_block(path) && blocks::valid_instance(path, inst)) {
      i32 f = blocks::get_field_index(path, core::id32("points"));
      if (f >= 0 && blocks::field_type(path, f) == blocks::BlockFieldType::float2) {
        i32 m = blocks::field_array_count(path, inst, f);
        for (i32 j = 0; j < m; ++j) vn::array::push(out_points, blocks::field_get<glm::vec2>(path, inst, f, j));
      }
    }
    vn::array::push(out_starts, (u32)out_points.count);
  }
  return n;
}

}  // namespace vorn::geometry

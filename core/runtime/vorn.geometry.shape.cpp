// The outlines of shape2D assets, read from the asset's data row.

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/vorn.blocks.h"
#include "core/runtime/vorn.geometry.h"

namespace vorn::geometry {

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

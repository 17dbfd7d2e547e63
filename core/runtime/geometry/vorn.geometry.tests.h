#pragma once

// Cases of the "geometry" suite that live in their own sources; vorn.geometry.tests.cpp
// registers them in the suite's order. AssetRows: asset rows of one type in a registry of their
// own (shape2D outlines and slice grids for the suites that read them).

#include <string>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/geometry/vorn.geometry.slice.h"

namespace vorn::test {

// Asset rows of one type in a registry of their own, for the fixture's life: the block type
// `block_type` (defined from `definition` unless it exists) registered for the asset type
// `type`; rows are added from VN text.
struct AssetRows {
  struct Modules {
    bool own_strings = !strings::initialized(), own_blocks = !blocks::initialized();
    Modules() {
      if (own_strings) strings::init();
      if (own_blocks) blocks::init();
    }
    ~Modules() {
      if (own_blocks) blocks::shutdown();
      if (own_strings) strings::shutdown();
    }
  } modules;
  assets::testing::ScopedRegistry registry;
  blocks::BlockStruct block = 0;

  AssetRows(const char* type, const char* block_type, const std::string& definition) {
    const ID32 id = strings::add(block_type);
    if (!blocks::has_block(id)) blocks::define(id, definition.data(), definition.size());
    block = blocks::create(id);
    assets::register_asset_block(assets::asset_type(type), block, false);
  }
  ~AssetRows() {
    blocks::destroy(block);
    blocks::reset_defined_block();
  }
  // The asset id of a new row `name` holding the fields of `text` (none when text is empty).
  ID32 add(const char* name, const std::string& text) {
    const ID32 id = strings::add(name);
    blocks::BlockInstance row = blocks::add(block, id);
    if (!text.empty()) blocks::parse_fields_vn_text(block, row, text.data(), text.size());
    return id;
  }
  AssetRows(const AssetRows&) = delete;
  AssetRows& operator=(const AssetRows&) = delete;
};

// The engine's shape2D block (modules/vorn/assets/asset/shape2D.block.vn) registered as the
// asset type "shape2D"; rows such as "paths = [ { points = [ [0 0] [1 0] ] } ]".
struct Shape2DAssets : AssetRows {
  Shape2DAssets()
      : AssetRows("shape2D", "vorn: asset/shape2D.block",
                  blocks_fixture::read_source("modules/vorn/assets/asset/shape2D.block.vn")) {}
};

// The engine's slice asset block (modules/vorn/assets/asset/slice.block.vn) registered as the
// slice asset type; rows such as "columns = [ { size = 1 fill = fixed } ] scale = 2".
struct SliceAssets : AssetRows {
  SliceAssets()
      : AssetRows(geometry::kSliceAssetType, "vorn: asset/slice.block",
                  blocks_fixture::read_source("modules/vorn/assets/asset/slice.block.vn")) {}
};

}  // namespace vorn::test

namespace vorn::test::geometry_suite {

void grid_slice_case();      // vorn.geometry.mesh.tests.cpp
void primitives_case();      // vorn.geometry.mesh.tests.cpp
void slice_limits_case();    // vorn.geometry.mesh.tests.cpp
void primitive_shapes_case();  // vorn.geometry.mesh.tests.cpp
void primitive_limits_case();  // vorn.geometry.mesh.tests.cpp

}  // namespace vorn::test::geometry_suite

#pragma once

// Cases of the "geometry" suite that live in their own sources; vorn.geometry.tests.cpp
// registers them in the suite's order. Shape2DAssets: shape2D assets in a registry of their own,
// for the suites that read shape outlines.

#include <string>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.blocks.h"

namespace vorn::test {

// A shape2D block (paths of float2 points) registered as the asset type "shape2D" for the
// fixture's life; rows are added from VN text such as "paths = [ { points = [ [0 0] [1 0] ] } ]".
struct Shape2DAssets {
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

  Shape2DAssets() {
    const char def[] =
        "block = { types = [ { name = \"Path\" fields = [ { name = \"points\" type = \"[float2]\" } ] } ]\n"
        "  fields = [ { name = \"paths\" type = \"[.Path]\" } ] }";
    const ID32 block_type = strings::add("vorn: asset/test/shape2D.block");
    if (!blocks::has_block(block_type)) blocks::define(block_type, def, sizeof def - 1);
    block = blocks::create(block_type);
    assets::register_asset_block(assets::asset_type("shape2D"), block, false);
  }
  ~Shape2DAssets() {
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
  Shape2DAssets(const Shape2DAssets&) = delete;
  Shape2DAssets& operator=(const Shape2DAssets&) = delete;
};

}  // namespace vorn::test

namespace vorn::test::geometry_suite {

void grid_slice_case();      // vorn.geometry.mesh.tests.cpp
void primitives_case();      // vorn.geometry.mesh.tests.cpp
void slice_limits_case();    // vorn.geometry.mesh.tests.cpp
void primitive_shapes_case();  // vorn.geometry.mesh.tests.cpp
void primitive_limits_case();  // vorn.geometry.mesh.tests.cpp

}  // namespace vorn::test::geometry_suite

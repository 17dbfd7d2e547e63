#pragma once

// Test helpers of the skeletal suites: names as ids, transforms, layer-written skeleton
// archives, and a private asset registry that loads skeleton and clip bytes and asset rows
// (the renderer is the suite's own).

#include <cstring>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.render.skeleton.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::render::test {

inline ID32 sk_id(const char* text) {
  return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text));
}

inline skeletal::Transform xf(glm::vec3 t, glm::quat r = glm::quat(1, 0, 0, 0), glm::vec3 s = glm::vec3(1)) {
  skeletal::Transform out;
  out.translation = t;
  out.rotation = r;
  out.scale = s;
  return out;
}

inline std::vector<u8> skeleton_bytes(const skeletal::RawSkeleton& raw,
                                      skeletal::ByteOrder order = skeletal::ByteOrder::little) {
  skeletal::Skeleton s(vn::default_allocator());
  skeletal::build_skeleton(raw, s);
  vn::Array<u8> out(vn::default_allocator());
  skeletal::write_skeleton(s, out, order);
  return std::vector<u8>(out.items, out.items + out.count);
}

// A private asset registry; compiled bytes and row blocks stay alive here.
struct SkeletalAssets {
  assets::testing::ScopedRegistry registry;
  std::vector<std::vector<u8>> kept;
  std::vector<blocks::BlockStruct> row_blocks;

  ~SkeletalAssets() {
    for (blocks::BlockStruct b : row_blocks) blocks::destroy(b);
  }
  // Runs the type's loaders on one asset's bytes; the asset's handle afterwards.
  u32 load(ID32 type, const char* asset, std::vector<u8> bytes) {
    kept.push_back(std::move(bytes));
    return assets::testing::load_bytes(type, sk_id(asset), kept.back().data(), kept.back().size());
  }
  // The rows of an asset type, of the engine module's row block type `file`.
  blocks::BlockStruct rows_of(ID32 type, const char* block_name, const char* file) {
    if (blocks::BlockStruct existing = assets::get_block(type); blocks::valid_block(existing)) return existing;
    assets::testing::define_once(block_name, assets::testing::read_text(assets::testing::source_path(file)));
    blocks::BlockStruct b = blocks::has_block(sk_id(block_name)) ? blocks::create(sk_id(block_name)) : blocks::BlockStruct(0);
    if (!b) return 0;
    row_blocks.push_back(b);
    assets::register_asset_block(type, b, false);
    return b;
  }
  // Writes an asset's row from VN text (replacing the row it had) and runs the type's loaders.
  u32 load_row(ID32 type, blocks::BlockStruct block, const char* asset, const char* vn) {
    ID32 id = sk_id(asset);
    if (blocks::BlockInstance old = blocks::get_instance(block, id)) blocks::remove(block, old);
    blocks::BlockInstance row = blocks::add(block, id);
    blocks::parse_fields_vn_text(block, row, vn, strlen(vn));
    vn::Array<ID32> rows(vn::default_allocator()), data(vn::default_allocator());
    vn::array::push(rows, id);
    assets::run_loaders(type, rows, data, 0);
    return assets::get_handle(type, id);
  }
};

}  // namespace vorn::render::test

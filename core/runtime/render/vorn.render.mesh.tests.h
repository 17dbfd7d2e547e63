#pragma once

// The mesh compile bridge for tests: a whole file's bytes, and a scene of row blocks of the
// engine's row types read from VN text, a database over a temporary folder made the default for
// the case, and the fbx importer given back at the end.

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/vorn.render.mesh.compile.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::render::test {

inline ID32 mesh_id(const char* text) {
  return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text));
}

// A whole file's bytes; empty when it cannot be read.
inline std::vector<u8> file_bytes(const std::string& path) {
  u64 size = 0;
  u8* p = io::read_file(path.c_str(), &size);
  std::vector<u8> out(p, p + (p ? size : 0));
  free(p);
  return out;
}

// Row blocks of the engine's row types, and a database made the default for the case.
struct MeshBridgeScene {
  assets::testing::ScopedRegistry registry;
  render::test::RecordingRenderer fx{false};
  vorn::test::TempDir temp;
  u32 db = assets::db::init();
  u32 saved_db = assets::db::get_default();
  std::vector<blocks::BlockStruct> blocks_made;
  MeshImporter saved_fbx = mesh_importer(kMeshSourceFbx);

  MeshBridgeScene() {
    assets::db::set_default(db);
    assets::db::define_root(db, temp.path.c_str(), "", "");
  }
  ~MeshBridgeScene() {
    mesh_set_importer(kMeshSourceFbx, saved_fbx);
    for (blocks::BlockStruct b : blocks_made) blocks::destroy(b);
    assets::db::set_default(saved_db);
    assets::db::destroy(db);
  }
  // A source file in the database; its asset text.
  std::string source(const char* file) {
    assets::testing::make_tree(temp.path, {file});
    std::string path = temp.at(file);
    assets::db::add_item(db, temp.path.c_str(), path.c_str(), false);
    assets::DBItem item = assets::db::make_item(db, temp.path.c_str(), path.c_str(), false);
    std::string asset = item.asset ? item.asset : "";
    assets::db_free_item(item);
    return asset;
  }
  // One row of an engine row type, read from VN text.
  std::pair<blocks::BlockStruct, blocks::BlockInstance> row(const char* block_name, const char* file, const char* vn) {
    assets::testing::define_once(block_name, assets::testing::read_text(assets::testing::source_path(file)));
    blocks::BlockStruct b = blocks::has_block(mesh_id(block_name)) ? blocks::create(mesh_id(block_name)) : blocks::BlockStruct(0);
    if (!b) return {0, 0};
    blocks_made.push_back(b);
    blocks::BlockInstance r = blocks::add(b, mesh_id("test: row"));
    blocks::parse_fields_vn_text(b, r, vn, strlen(vn));
    return {b, r};
  }
  std::pair<blocks::BlockStruct, blocks::BlockInstance> mesh_row(const char* vn) {
    return row("vorn: asset/mesh.block", "modules/vorn/assets/asset/mesh.block.vn", vn);
  }
};

}  // namespace vorn::render::test

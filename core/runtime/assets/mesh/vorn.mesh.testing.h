#pragma once

// Test support for the mesh import suites: small scene files written as text under a
// temporary folder, and a builder filled from a read scene mesh (one vertex per corner).

#include <string>

#include "core/runtime/assets/mesh/vorn.mesh.attributes.h"
#include "core/runtime/assets/mesh/vorn.mesh.scene_file.h"
#include "core/runtime/io/vorn.io.h"

namespace vorn::mesh::testing {

inline bool write_text(const std::string& path, const std::string& text) {
  return io::write_file(path.c_str(), text.data(), text.size());
}

// An OBJ cube of side 2 (eight corners, one UV and one normal per face) in object `name`,
// using material "wood" of `mtllib` when that is not empty.
inline std::string obj_cube(const char* name, const char* mtllib = "", float offset = 0.0f) {
  std::string s;
  if (mtllib[0]) s += std::string("mtllib ") + mtllib + "\n";
  s += std::string("o ") + name + "\n";
  for (int i = 0; i < 8; ++i)
    s += "v " + std::to_string((i & 1 ? 1.0f : -1.0f) + offset) + " " + std::to_string(i & 2 ? 1.0f : -1.0f) + " " +
         std::to_string(i & 4 ? 1.0f : -1.0f) + "\n";
  s += "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";
  s += "vn -1 0 0\nvn 1 0 0\nvn 0 -1 0\nvn 0 1 0\nvn 0 0 -1\nvn 0 0 1\n";
  if (mtllib[0]) s += "usemtl wood\n";
  // Quads by face, corners counter-clockwise seen from outside (1-based corner numbers).
  const int faces[6][4] = {{1, 5, 7, 3}, {2, 4, 8, 6}, {1, 2, 6, 5}, {3, 7, 8, 4}, {1, 3, 4, 2}, {5, 6, 8, 7}};
  for (int f = 0; f < 6; ++f) {
    s += "f";
    for (int k = 0; k < 4; ++k) s += " " + std::to_string(faces[f][k]) + "/" + std::to_string(k + 1) + "/" + std::to_string(f + 1);
    s += "\n";
  }
  return s;
}

inline std::string obj_material(const char* name) { return std::string("newmtl ") + name + "\nKd 0.8 0.6 0.4\n"; }

// Fills a builder with one vertex per index of the mesh (UV set 0, white, no skin).
inline void flatten(const SceneMesh& m, render::MeshElement* element, MeshElementBuilder& b) {
  mesh_builder_init(b, element, m.indices.size());
  const float white[4] = {1, 1, 1, 1}, zero[4] = {0, 0, 0, 0};
  for (u32 i : m.indices) {
    const float uv[2] = {m.uvs[0].empty() ? 0.0f : m.uvs[0][i].x, m.uvs[0].empty() ? 0.0f : m.uvs[0][i].y};
    vn::array::push(element->indices, (u32)vn::array::size(element->indices));
    b.add_vertex(m.positions[i], white, uv, m.normals[i], zero, zero);
  }
}

}  // namespace vorn::mesh::testing

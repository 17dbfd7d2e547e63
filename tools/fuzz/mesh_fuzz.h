// What the mesh importer fuzz targets share: a private folder for the input file and the check
// of an imported level's elements.
#pragma once

#include <unistd.h>

#include <cstring>
#include <string>

#include "core/runtime/render/vorn.render.mesh.h"
#include "tools/fuzz/fuzz_support.h"

namespace vorn::fuzz {

// A private folder made once per process (`temp_folder`).
inline std::string mesh_folder(const char* name) {
  static std::string dir = temp_folder(name);
  return dir;
}

// Traps unless every element has six streams of one length and indices inside them, and its
// "bones" hold joints 0 to 255 and its "weights" 0 to 1 (with `bound_only`, only elements that
// bind bones are checked for those).
inline void check_mesh_level(const render::MeshLevel& level, bool bound_only) {
  for (const render::MeshElement* e : level.elements) {
    if (e->attributes.count != 6) __builtin_trap();
    const u64 n = e->attributes[0].size / 16;
    for (const render::MeshAttribute& a : e->attributes)
      if (a.size / (a.value_type == render::kMeshFloat3 ? 12 : 16) != n) __builtin_trap();
    for (u32 i : e->indices)
      if (i >= n) __builtin_trap();
    if (bound_only && !vn::hash::size(e->bones)) continue;
    for (u64 v = 0; v < n; ++v) {
      float bones[4], weights[4];
      memcpy(bones, e->attributes[4].data + v * 16, 16);
      memcpy(weights, e->attributes[5].data + v * 16, 16);
      for (int k = 0; k < 4; ++k)
        if (bones[k] < 0.0f || bones[k] > 255.0f || (!bound_only && !(weights[k] >= 0.0f && weights[k] <= 1.0f)))
          __builtin_trap();
    }
  }
}

}  // namespace vorn::fuzz

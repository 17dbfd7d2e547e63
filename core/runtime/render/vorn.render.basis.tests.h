#pragma once

// Helpers of the basis and material suites (render.bases, render.basis_builds,
// render.computes, render.materials, render.material_access, render.basis_files): ids, log
// lines, input values, the task system for a scope, and a recording renderer with the fixture
// basis over a shared input block.

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.basis.testing.h"
#include "core/runtime/render/vorn.render.input.buffer.h"
#include "core/runtime/render/vorn.render.material.h"

namespace vorn::render::test {

// The id of a text, interned when the string table runs so that logs show the text.
inline ID32 fixture_id(const char* text) {
  return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text));
}

// The lines of `text` that hold `marker`.
inline std::vector<std::string> fixture_lines(const std::string& text, const std::string& marker) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.find(marker) != std::string::npos) out.push_back(line);
  return out;
}

inline size_t fixture_line_count(const std::string& text, const std::string& marker) {
  return fixture_lines(text, marker).size();
}

// Every float of an input's values, all elements.
inline std::vector<f32> fixture_floats(const MaterialInput* in) {
  std::vector<f32> out;
  if (!in || !in->values) return out;
  for (u32 i = 0; i < in->element_size / 4 * material_input_elements(*in); ++i) {
    f32 v;
    memcpy(&v, in->values + i * 4, 4);
    out.push_back(v);
  }
  return out;
}

// Starts the task system for a scope when nothing else has.
struct FixtureTasks {
  bool own = !tasks::initialized();
  FixtureTasks() {
    if (own) tasks::init();
  }
  ~FixtureTasks() {
    if (own) tasks::shutdown();
  }
  FixtureTasks(const FixtureTasks&) = delete;
  FixtureTasks& operator=(const FixtureTasks&) = delete;
};

// The four floats at a field ("input.field") of an input buffer's row 0 as the device holds them.
inline std::vector<f32> fixture_buffer_float4(backend::DeviceRecording& device, InputBuffer buffer, const char* full) {
  std::vector<f32> out;
  auto* store = device.input_store(buffer);
  if (!store) return out;
  for (const InputField& fl : store->vars) {
    if (fl.full_name == core::hash_32(full, strlen(full))) {
      out.resize(4);
      memcpy(out.data(), store->ring.source.items + fl.offset, 16);
    }
  }
  return out;
}

// A recording renderer with the fixture library, the shared input block and the basis
// "test: basis/mat" that binds it.
struct MaterialFixture {
  RecordingRenderer f{false};
  MaterialBasis basis = 0;
  MaterialInputBlock block = 0;
  MaterialFixture() {
    load_basis_fixture();
    std::vector<u8> bytes = shared_block_bytes();
    define_material_input_block(fixture_id("test: material_input/shared"), bytes.data(), bytes.size());
    block = get_material_input_block(fixture_id("test: material_input/shared"));
    backend::RenderStateDesc d = basis_desc();
    d.blocks[0] = block;
    d.block_count = 1;
    basis = define_basis_from(fixture_id("test: basis/mat"), d);
  }
};

}  // namespace vorn::render::test

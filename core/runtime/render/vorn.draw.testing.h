#pragma once

// Test helpers of the draw context suites: a basis in the draw layout, and the draw module on a
// recording renderer with a context on a render set.

#include <cstring>
#include <vector>

#include <glm/vec4.hpp>

#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.draw.internal.h"
#include "core/runtime/render/vorn.render.basis.testing.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.set.h"

namespace vorn::draw::test {

using namespace vorn::render;
using namespace vorn::render::test;

inline const ID32 kDrawFormat = core::id32("test: vertex/draw");
inline const ID32 kDrawBasis = core::id32("test: basis/draw");

// Position, colour, uv and custom value: four float4 streams in slots 0 to 3.
inline VertexFormat draw_format() {
  VertexFormat f{};
  const char* names[4] = {"position", "color", "uv", "custom"};
  for (u32 i = 0; i < 4; ++i) {
    f.attributes[i] = {core::hash_32(names[i], strlen(names[i])), vertex_attribute_format_from_id(core::id32("float4")),
                       0, i, 0};
    f.strides[i] = 16;
  }
  return f;
}

// The test library with a basis in the draw layout, in the current renderer, under `name`;
// `layer` (0: none) is the basis's render layer.
inline void define_draw_basis(ID32 name = kDrawBasis, ID32 layer = 0) {
  load_basis_fixture();
  define_vertex_format(kDrawFormat, draw_format());
  backend::RenderStateDesc d = basis_desc();
  d.vertex_format = kDrawFormat;
  if (layer) {
    d.layers[0] = layer;
    d.layer_count = 1;
  }
  define_basis_from(name, d);
}

// The solid and line bases in the draw layout and the draw module (the case's own unless the
// engine runs one), for a world's debug drawing on the current renderer.
struct DebugDrawModule {
  bool own_module = !draw::initialized();
  DebugDrawModule() {
    define_draw_basis(draw::kSolidBasis);
    define_draw_basis(draw::kLineBasis);
    if (own_module) draw::init();
  }
  ~DebugDrawModule() {
    if (own_module) draw::shutdown();
  }
  DebugDrawModule(const DebugDrawModule&) = delete;
  DebugDrawModule& operator=(const DebugDrawModule&) = delete;
};

// The draw module on a recording renderer with a basis in the draw layout, and a render set; in
// a started engine only the fixture's context comes and goes.
struct DrawFixture {
  RecordingRenderer f{false};
  RenderSet set = 0;
  draw::Context ctx = 0;

  bool own_module = !draw::initialized();  // a started engine keeps its module

  DrawFixture() {
    define_draw_basis();
    draw::init();
    create_set(set);
    ctx = draw::create_custom(set, kDrawBasis, kDrawBasis, 0);
  }
  ~DrawFixture() {
    if (own_module)
      draw::shutdown();
    else
      draw::destroy(ctx);
    destroy_set(set);
  }
  // The vertices (float4 each) of one stream of a geometry's range.
  std::vector<glm::vec4> read(Geometry g, i32 slot) {
    const u64 start = render::geometry::get_vert_start(g), count = render::geometry::get_vert_count(g);
    std::vector<glm::vec4> out(count);
    if (count) f.device.vertex_buffer_get_data(render::geometry::get_vertex_buffer(g, slot), out.data(), (i32)(count * 16),
                                               (i32)(start * 16));
    return out;
  }
  // The drawing in progress, before commit.
  internal::ContextData& data() const { return *internal::context_of(ctx); }
  u64 line_verts() const { return data().line_streams[0].count / 4; }
  u64 line_indices() const { return data().line_indices.count; }
  glm::vec4 line(u32 stream, u64 vertex) const {
    const f32* p = data().line_streams[stream].items + vertex * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  // Line vertices whose corner code x is `code` (0, -1 and 1 in point groups; 2 and 3 joins; 4 caps).
  u64 line_verts_coded(f32 code) const {
    u64 n = 0;
    for (u64 v = 0; v < line_verts(); ++v) n += line(4, v).x == code ? 1 : 0;
    return n;
  }
  u64 solid_verts() const { return data().solid_pos.count / 4; }
  glm::vec4 solid(const vn::Array<f32>& stream, u64 vertex) const {
    const f32* p = stream.items + vertex * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  void clear() const { draw::clear(ctx); }
};

}  // namespace vorn::draw::test

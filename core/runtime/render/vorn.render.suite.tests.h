#pragma once

// What the "render" suite's cases share: the project's tests shader library, the image
// description every image-making case starts from, and the pieces of the cases that the suite
// "render.builtin" checks on small in-memory libraries; the read-back helpers of the device
// suites.

#include <cstdlib>
#include <functional>
#include <vector>

#include <glm/vec4.hpp>

#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.text.h"

namespace vorn::render::instancing {
struct InstancedBasis;
struct InstancedMaterial;
}  // namespace vorn::render::instancing

namespace vorn::render::suite {

// The tests shader library of the render test project (samples/render_tests), registered by
// the shader library loader under the id of its asset text.
constexpr ID32 kTestsLibrary = core::id32("tests");

// The reason of every check the null device cannot carry out: the case reports it as a skip
// (tools/render_suite.sh accepts this reason, and no other, in its null mode).
constexpr const char* kDeviceIsNone = "device is none";

// A 2D image of one level, layer and sample with the given format, size and usage bits
// (1 shader read, 2 shader write, 4 render target, 16 streamed); cases change single fields
// after it (a cube type, a sample count).
void make_image_desc(ImageDesc& out, PixelFormat format, u32 width, u32 height, u32 usage);
// A 2D image from make_image_desc on the device; 0 when the device makes none.
Image make_image(backend::Device* device, PixelFormat format, u32 width, u32 height, u32 usage);

// The "vertex buffers", "index buffers" and "images" cases on any device (the Vulkan suites
// run them on a device of their own; the renderer's fallback images are checked only on the
// renderer's device). `retire`, when given, runs before a destroyed handle is checked: a
// device that keeps handles until its frames in flight are done releases them there.
void vertex_buffers_case(backend::Device* device, const std::function<void()>& retire = nullptr);
void index_buffers_case(backend::Device* device, const std::function<void()>& retire = nullptr);
void images_case(backend::Device* device, const std::function<void()>& retire = nullptr);
// The "samplers", "depth stencil" and "backend identity" cases on any device.
void samplers_case(backend::Device* device);
void depth_stencil_case(backend::Device* device);
void backend_identity_case(backend::Device* device);

// The case "layered targets" on any device: each of three layers of an rgba8 and a depth32Float
// 2D array target cleared by a pass of its own (a colour and a depth per layer; colour-only and
// depth-only passes, then passes on both with the depth layers reversed), every layer read
// back and compared after each round. `run` records and submits one pass (render_pass when not
// given); `retire` runs after the images are destroyed. The null device gives a SKIP
// (kDeviceIsNone).
void layered_targets_case(backend::Device* device, const char* suite_name,
                          const std::function<void(const backend::RenderPassInfo&)>& run = nullptr,
                          const std::function<void()>& retire = nullptr);

// A render state built inline over the tests library (vertex and fragment stage); 0 when none
// could be made or the library is not loaded.
backend::RenderState make_state(Renderer* r, const backend::RenderStateDesc& desc, const VertexFormat& format);

// A pass over colour target 0 (layer `layer`) cleared to (r, g, b, a) and stored, the whole
// target as viewport, named "unknown pass".
backend::RenderPassInfo clear_pass(Image target, i32 layer, f32 r, f32 g, f32 b, f32 a);
// Records one pass on a queue of its own (load, the commands, store), commits and submits it.
void render_pass(backend::Device* device, const backend::RenderPassInfo& pass,
                 const std::function<void(backend::CommandBuffer*)>& commands);

// Where the uniform fields of the built-in library's last input block named `block` end under
// std140, or -1 (no library, no such block, no uniform field list, no fields, or a field whose
// type has no layout: that one with an error line).
i32 builtin_block_packed_end(Renderer* r, ID32 block);
// True when a packed end is above 0 and, rounded up to a multiple of 4, equals `expected`.
bool constants_size_matches(i32 packed_end, i32 expected);
// The case "builtin constants layout": View against ViewConstants, Draw against the draw
// constants the renderer writes (64 bytes, or 192 with pass_full_draw_constants).
void builtin_constants_case(Renderer* r);

// The case "compute" (vorn.render.suite.compute.tests.cpp).
void compute_case(Renderer* r);
// The "instancing" case "gpu" (vorn.render.suite.compute.tests.cpp); returns at once on the
// null device or without the tests library.
void instancing_gpu_case(Renderer* r);
// The cases "material inputs" and "material alts" (vorn.render.suite.materials.tests.cpp).
void material_inputs_case(Renderer* r);
void material_alts_case(Renderer* r);
// The cases "instance writer", "material arrays", "material batch", "material rebase" and
// "material switch" on the engine's sprite basis (vorn.render.suite.instancing.tests.cpp).
void instance_writer_case(Renderer* r);
void material_arrays_case(Renderer* r);
void material_batch_case(Renderer* r);
void material_rebase_case(Renderer* r);
void material_switch_case(Renderer* r);
// The instancing record of a material, null when it has none; the instancing state of a
// material's basis, null when the material is not instanced (vorn.render.suite.instancing.tests.cpp).
instancing::InstancedMaterial* instanced_record(const MaterialData* record);
instancing::InstancedBasis* instanced_basis_of(Material m);
// The cases "basis reload", "color targets", "basis async" and "basis async wait" on the life of
// a material basis (vorn.render.suite.basis.tests.cpp); the queued halves need a device with
// "async_render_state" and skip without one.
void basis_reload_case(Renderer* r);
void color_targets_case(Renderer* r);
void basis_async_case(Renderer* r);
void basis_async_wait_case(Renderer* r);
// The case "text layout" (vorn.render.suite.text.tests.cpp) and its fixtures: a renderer with
// its debug draw context; a text white, size 14, markup off, unwrapped, left and top aligned in
// a 4000 by 2000 box at the origin with its own clone of the context's text material (0 without
// the context); its destruction with that material; its bytes set and committed.
void text_layout_case();
bool text_fixture_ready();
// The text every "text layout" scenario starts from: white, size 14, markup off, unwrapped,
// left and top aligned in a 4000 by 2000 box at the origin, with its own clone of the draw
// context's text material; 0 without the renderer's draw context.
void make_text(Text& out);
// Destroys a fixture text and its material.
void destroy_text(Text t);
void set_and_commit(Text t, const char* s);
// Its sub-suites: effects and markup (vorn.render.suite.text_effects.tests.cpp) and the edit
// keys (vorn.render.suite.edit.tests.cpp).
void run_text_effect_tests();
void run_text_edit_tests();
// The cases "frustum cull", "frustum cull bvh", "bvh local transform" and "geometry bounds"
// (vorn.render.suite.cull.tests.cpp).
void frustum_cull_case(Renderer* r);
void frustum_cull_bvh_case(Renderer* r);
void bvh_local_transform_case(Renderer* r);
void geometry_bounds_case(Renderer* r);
// The case "render set" (vorn.render.suite.sets.tests.cpp).
void render_set_case(Renderer* r);
// The suite "draw" cases "commit order" and "image detailed" (vorn.render.suite.draw.tests.cpp):
// a draw context's commits ordered by a z-sorted layer and read back; both skip on the null
// device.
void draw_commit_order_case(Renderer* r);
void draw_image_detailed_case(Renderer* r);
// The render-frame cases (vorn.render.suite.frame.tests.cpp): "geometry buffers", "font face",
// "scissor" and "layer gather" of suite "render", and "draw order" of suite "sort", which needs
// no renderer.
void geometry_buffers_case(Renderer* r);
void font_face_case();
void scissor_case(Renderer* r);
void layer_gather_case(Renderer* r);
void draw_order_case();
// Draws the vertices of `streams` (stream s in vertex slot s, one float4 a vertex each) as
// triangles on `material` through a render layer into a `size` x `size` rgba8 target cleared to
// `clear`; the target's bytes as the device reads them back (rows as it stores them), or false
// (vorn.render.suite.instancing.tests.cpp).
bool draw_streams(Renderer* r, Material material, const std::vector<std::vector<glm::vec4>>& streams,
                  const f32 clear[4], i32 size, std::vector<u8>& out);
// The case "font pages" (vorn.render.suite.text.tests.cpp): each page of the font basis's image
// array drawn from its own element.
void font_pages_case(Renderer* r);
// The loaded basis of that name, null when the name has no live basis.
const BasisData* find_basis(Renderer* r, ID32 name);

// The bytes of one read-back of a device's image (empty when it answers none), freed here.
inline std::vector<u8> read_back(backend::Device* d, Image img, i32 face = 0) {
  i32 n = -1;
  char* p = d->image_get_bytes(img, &n, face);
  std::vector<u8> out;
  if (p) out.assign((u8*)p, (u8*)p + n);
  free(p);
  return out;
}

// Whether the `count` bytes from `from` all hold `value` (false when they run past the end).
inline bool all_equal(const std::vector<u8>& v, size_t from, size_t count, u8 value) {
  if (from + count > v.size()) return false;
  for (size_t i = from; i < from + count; ++i)
    if (v[i] != value) return false;
  return true;
}

}  // namespace vorn::render::suite

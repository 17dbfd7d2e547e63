// Constant rings (rows of input buffers handed out per draw and view), the input-slot binding
// array, projections, and the draw-order keys and small view helpers.

#include <cmath>
#include <cstring>

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.view.h"

namespace vorn::render {

struct RenderConstants {
  vn::Array<InputBinding>* bindings = nullptr;
  ConstantRing* draw[2] = {nullptr, nullptr};
  ConstantRing* view[2] = {nullptr, nullptr};
  ConstantRing* frame = nullptr;
  u32 frame_index = 0;
};

namespace {

// The current renderer's rings (none without a renderer or before its ready).
RenderConstants* constants() {
  Renderer* r = current();
  return r ? r->_constants : nullptr;
}

InputBuffer new_ring_buffer(const ConstantRing* ring) {
  InputBuffer b = 0;
  create_input_buffer_for(&b, ring->library, ring->block, ring->input, ring->rows_per_buffer, BufferUsage::uniform);
  return b;
}

bool reversed_depth() { return settings::initialized() && settings::get_bool(kSettingReverseDepth, false); }

}  // namespace

ConstantRing* make_constants(vn::Allocator* a, u32 slot, ID32 library, ID32 block, ID32 input, i32 rows_per_buffer) {
  // A ring never writes the last row of a buffer, so it needs two rows to hand out any.
  if (rows_per_buffer < 2) rows_per_buffer = 2;
  auto* ring = VN_NEW_TAG(a, "make_constants", ConstantRing,
                          ConstantRing{vn::Array<InputBuffer>(a, 4), rows_per_buffer, 0, 0, slot, library, block, input});
  vn::array::push(ring->buffers, new_ring_buffer(ring));
  return ring;
}

void free_constants(vn::Allocator* a, ConstantRing* ring) {
  if (!ring) return;
  for (InputBuffer b : ring->buffers)
    if (b) destroy_input_buffer(b);
  VN_DELETE(a, ring);
}

InputBinding constants_reserve(ConstantRing* ring) {
  VORN_ASSERT_MSG(ring->buffers.count > 0, "a constant ring holds a buffer");
  if (ring->cursor + 1 == ring->rows_per_buffer) {
    ring->cursor = 0;
    ring->current += 1;
    if ((u64)ring->current >= ring->buffers.count) vn::array::push(ring->buffers, new_ring_buffer(ring));
  }
  InputBinding out{ring->buffers.items[ring->current], ring->slot, (u32)ring->cursor, 0};
  ring->cursor += 1;
  return out;
}

InputBinding constants_write(ConstantRing* ring, const void* data, i32 size) {
  InputBinding out = constants_reserve(ring);
  input_buffer_set_data(out.buffer, data, size, out.index);
  return out;
}

void constants_frame_flip() {
  RenderConstants* rc = constants();
  if (!rc || !rc->bindings) return;
  RenderConstants& c = *rc;
  for (ConstantRing* ring : {c.draw[c.frame_index], c.view[c.frame_index]}) {
    ring->cursor = 0;
    ring->current = 0;
  }
  c.frame_index ^= 1u;
  c.bindings->items[2].index = c.frame_index;
}

u32 constants_frame_index() {
  const RenderConstants* c = constants();
  return c ? c->frame_index : 0;
}
ConstantRing* draw_constants() {
  const RenderConstants* c = constants();
  return c ? c->draw[c->frame_index] : nullptr;
}
ConstantRing* view_constants() {
  const RenderConstants* c = constants();
  return c ? c->view[c->frame_index] : nullptr;
}
ConstantRing* frame_constants() {
  const RenderConstants* c = constants();
  return c ? c->frame : nullptr;
}
vn::Array<InputBinding>* input_bindings() {
  const RenderConstants* c = constants();
  return c ? c->bindings : nullptr;
}

namespace internal {

void constants_create(Renderer* r) {
  constants_destroy(r);
  vn::Allocator* a = r->_allocator;
  r->_constants = VN_NEW_TAG(a, "make_constants", RenderConstants);
  RenderConstants& c = *r->_constants;
  c.bindings = VN_NEW_TAG(a, "make_constants", vn::Array<InputBinding>, a, 4);
  for (u32 i = 0; i < 3; ++i) vn::array::push(*c.bindings, InputBinding{0, kUnbound, 0, 0});
  i32 rows = settings::initialized() ? settings::get_int32(kSettingDrawConstantsRows, 256) : 256;
  for (u32 i = 0; i < 2; ++i) {
    c.draw[i] = make_constants(a, 0, kBuiltinLibrary, core::id32("Draw"), core::id32("draw"), rows);
    c.view[i] = make_constants(a, 1, kBuiltinLibrary, core::id32("View"), core::id32("view"), 8);
  }
  c.frame = make_constants(a, 2, kBuiltinLibrary, core::id32("Frame"), core::id32("frame"), 2);
  c.frame_index = 0;
  c.bindings->items[2] = InputBinding{c.frame->buffers.items[0], 2, 0, 0};
}

void constants_destroy(Renderer* r) {
  if (!r->_constants) return;
  RenderConstants& c = *r->_constants;
  vn::Allocator* a = r->_allocator;
  for (u32 i = 0; i < 2; ++i) {
    free_constants(a, c.draw[i]);
    free_constants(a, c.view[i]);
    c.draw[i] = c.view[i] = nullptr;
  }
  free_constants(a, c.frame);
  c.frame = nullptr;
  VN_DELETE(a, c.bindings);
  VN_DELETE(a, r->_constants);
  r->_constants = nullptr;
}

}  // namespace internal

// ---------------------------------------------------------------------------
// Projections

void make_ortho(float4x4& out, float l, float r, float b, float t, float n, float f) {
  memset(&out, 0, sizeof(out));
  out.m[0][0] = 2.0f / (r - l);
  out.m[1][1] = 2.0f / (t - b);
  out.m[3][0] = -(r + l) / (r - l);
  out.m[3][1] = -(t + b) / (t - b);
  out.m[3][3] = 1.0f;
  if (reversed_depth()) {
    out.m[2][2] = 1.0f / (f - n);
    out.m[3][2] = f / (f - n);
  } else {
    out.m[2][2] = -1.0f / (f - n);
    out.m[3][2] = -n / (f - n);
  }
}

void make_perspective(float4x4& out, float fov_degrees, float a, float n, float f) {
  memset(&out, 0, sizeof(out));
  n = n > 0.0001f ? n : 0.0001f;
  float half = fov_degrees * 0.017453292f * 0.5f;
  float s = std::tan(half);
  bool reversed = reversed_depth();
  out.m[0][0] = 1.0f / (s * a);
  out.m[1][1] = 1.0f / s;
  out.m[2][3] = -1.0f;
  if (f > 0.0f) {
    out.m[2][2] = f / (n - f);
    out.m[3][2] = -(f * n) / (f - n);
    if (reversed) {
      // Clip z becomes w - z: column c gets (m[c][3] - m[c][2]) in row 2.
      for (int c = 0; c < 4; ++c) out.m[c][2] = out.m[c][3] - out.m[c][2];
    }
  } else if (reversed) {
    out.m[2][2] = 0.0f;
    out.m[3][2] = n;
  } else {
    out.m[2][2] = -1.0f;
    out.m[3][2] = -n;
  }
}

bool box_overlap(const Bounds& a, const Bounds& b) {
  for (int i = 0; i < 3; ++i)
    if (std::fabs(a.center[i] - b.center[i]) > a.radius[i] + b.radius[i]) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Draw order

u32 float_order_key(float value) {
  u32 bits;
  memcpy(&bits, &value, 4);
  return (bits & 0x80000000u) ? ~bits : (bits ^ 0x80000000u);
}

u32 float_order_bucket(float value) { return float_order_key(value) >> 22; }

float view_depth(const float4x4& view, const float4x4& world, const float point[3]) {
  float p[4] = {point[0], point[1], point[2], 1.0f};
  float w[4];
  for (int r = 0; r < 4; ++r) w[r] = world.m[0][r] * p[0] + world.m[1][r] * p[1] + world.m[2][r] * p[2] + world.m[3][r] * p[3];
  float z = view.m[0][2] * w[0] + view.m[1][2] * w[1] + view.m[2][2] * w[2] + view.m[3][2] * w[3];
  return -z;
}

void projection_near_far(const float4x4& p, bool reversed, float out[2]) {
  float m10 = p.m[2][2], m14 = p.m[3][2], m15 = p.m[3][3];
  float near_plane, far_plane;
  if (m15 == 1.0f) {
    if (!reversed) {
      near_plane = m14 / m10;
      far_plane = (m14 - 1.0f) / m10;
    } else {
      far_plane = m14 / m10;
      near_plane = (m14 - 1.0f) / m10;
    }
  } else if (!reversed) {
    near_plane = m14 / m10;
    far_plane = m14 / (m10 + 1.0f);
  } else {
    near_plane = m14 / (m10 + 1.0f);
    far_plane = m14 / m10;
  }
  if (!std::isfinite(far_plane)) far_plane = -1.0f;
  out[0] = near_plane;
  out[1] = far_plane;
}

namespace {
// The target's size in pixels: the back buffer's for "screen", else the named image's.
bool view_target_size(ID32 target, i32& width, i32& height) {
  width = height = 0;
  Renderer* r = current();
  if (!r) return false;
  u32 value = 1;
  if (target != core::id32("screen")) value = vn::hash::get(r->_resources, target, 0u);
  if (value == 0) return false;
  if (value == 1) {
    const i32* size = r->device->backbuffer_size();
    width = size ? size[0] : 0;
    height = size ? size[1] : 0;
  } else {
    r->device->image_get_size(value, &width, &height);
  }
  return true;
}
}  // namespace

float view_target_width(ID32 target, float scale) {
  i32 width = 0, height = 0;
  return view_target_size(target, width, height) ? (float)width * scale : 0.0f;
}

float view_target_height(ID32 target, float scale) {
  i32 width = 0, height = 0;
  return view_target_size(target, width, height) ? (float)height * scale : 0.0f;
}

f32 view_pixel_height(const RenderViewData& view) { return view_target_height(view.target, view.region[3]); }

void place_binding(vn::Array<BufferBinding>& list, i32 start, const BufferBinding& binding) {
  for (u64 i = start > 0 ? (u64)start : 0; i < list.count; ++i)
    if (list.items[i].index == binding.index) {
      list.items[i] = binding;
      return;
    }
  vn::array::push(list, binding);
}

}  // namespace vorn::render

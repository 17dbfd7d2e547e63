// The OpenGL device's binding and draw commands: vertex streams, input buffers (images, the
// upload of pending ranges, the optional upload check, the buffer ranges), direct, indexed and
// indirect draws; and the checks every draw passes first: each bound stream must hold the
// vertices or instances the draw reads, an indirect draw needs a live argument buffer with GPU
// storage, and after every draw, drawn or skipped, the bound streams are forgotten.

#include <spdlog/spdlog.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/runtime/bind/vorn.gl.loader.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::render::backend {

// Named namespace: the batched builds compile several sources as one.
namespace gl_draw_detail {

const gl::Functions& draw_gl() { return gl::fn(); }

constexpr i64 kDrawIntMax = 0x7fffffff;
constexpr u32 kDrawTriangles = 0x0004;

// What GL can take as a GLint or GLsizei.
bool draw_fits(i64 v) { return v >= 0 && v <= kDrawIntMax; }

// After a draw, drawn or not: no stream stays bound.
void draw_finish(DeviceGL& d) {
  d.clear_bound_streams();
  draw_gl().BindBuffer(gl::kArrayBuffer, 0);
  draw_gl().BindBuffer(gl::kElementArrayBuffer, 0);
}

u32 draw_input_target(const InputBufferGL& b) { return b.storage ? gl::kShaderStorageBuffer : gl::kUniformBuffer; }

u32 draw_input_gl_buffer(const InputBufferGL& b) {
  return b.store.ring.slots.count > 0 ? b.store.ring.slots.items[0].buffer : 0;
}

// The three words of one image element of an input buffer.
struct DrawImageElement {
  u32 image;
  u32 sampler;
  u32 set;
};
static_assert(sizeof(DrawImageElement) == 12);

// The texture-unit key of element n of an image input: its name for element 0.
u64 draw_unit_key(ID32 name, i32 n) {
  if (n == 0) return name;
  u32 pair[2] = {name, (u32)n};
  return core::hash_64(pair, sizeof(pair));
}

// Binds the image inputs of an input buffer to texture units of the current program and
// points the program's sampler uniforms at them.
void draw_bind_images(DeviceGL& d, InputBufferGL& b) {
  ProgramGL* program = d.current_program;
  const gl::Functions& f = draw_gl();
  for (const InputImage& img : b.store.images) {
    i32 location = vn::hash::get(program->locations, (u64)img.name, -1);
    if (location < 0) continue;
    const char* name = strings::filled_text_or(img.name, "unknown");
    spdlog::trace("set images / current program / {} {} / name {} location {} \n",
                  strings::filled_text_or(d.current_state.fragment.function, "unknown"),
                  strings::filled_text_or(d.current_state.vertex.function, "unknown"), name, location);
    i32 elements = img.count > 1 ? img.count : 1;
    if (!img.data || img.size < elements * (i32)sizeof(DrawImageElement)) continue;
    for (i32 n = 0; n < elements; ++n) {
      DrawImageElement e;
      memcpy(&e, img.data + (i64)n * sizeof(DrawImageElement), sizeof(e));
      if (!e.set || !d.valid_image(e.image)) {
        spdlog::trace("invalid image being set to input `{}`\n", name);
        break;
      }
      const ImageGL& image = d.images[e.image];
      InputField flags = get_var(b.store.vars, img.name_flags);
      if (flags.type != MaterialInputType::invalid && flags.offset >= 0 &&
          (i64)b.store.ring.source.count >= (i64)flags.offset + 4) {
        u32 value = image.desc.file_flags | image.desc.usage | 32u;
        store_write(b.store, &value, 4, flags.offset);
      }
      u32 target = image_target_gl(image.desc.type);
      u64 key = draw_unit_key(img.name, n);
      TextureUnitGL unit = vn::hash::get(program->texture_units, key, TextureUnitGL{});
      if (unit.unit < 0) {
        unit.unit = (i32)vn::hash::size(program->texture_units);
        unit.target = target;
        vn::hash::set(program->texture_units, key, unit);
      } else if (unit.target != target) {
        unit.target = target;
        vn::hash::set(program->texture_units, key, unit);
      }
      f.ActiveTexture(gl::kTexture0 + (u32)unit.unit);
      f.BindTexture(target, image.texture);
      f.Uniform1i(location + n, unit.unit);
      // A sampler state set for this input and element wins over the element's own.
      u32 sampler = vn::hash::get(program->sampler_slots, sampler_slot_key(img.name, (u32)n), e.sampler);
      d.bind_sampler((u32)unit.unit, sampler);
      bool storage = (image.desc.usage & 3u) == 3u && image.desc.format != (u32)PixelFormat::depth32Float;
      if (storage && f.BindImageTexture) {
        u32 type = image.desc.type;
        bool layered = type == (u32)ImageType::image1DArray || type == (u32)ImageType::image2DArray ||
                       type == (u32)ImageType::imageCube || type == (u32)ImageType::imageCubeArray ||
                       type == (u32)ImageType::image3D;
        f.BindImageTexture((u32)unit.unit, image.texture, 0, layered ? gl::kTrue : 0, 0, gl::kReadWrite,
                           pixel_format_gl(image.desc.format).internal);
      }
    }
  }
}

// With the upload check on: the GL buffer read back and compared with the CPU copy.
void draw_check_upload(InputBufferGL& b) {
  const gl::Functions& f = draw_gl();
  u32 target = draw_input_target(b);
  store_check(b.store, 0, false, [&](InputSlotGL& slot, u8* out, u64 bytes) {
    if (!slot.buffer) return false;
    f.BindBuffer(target, slot.buffer);
    f.GetBufferSubData(target, 0, (gl::GLsizeiptr)bytes, out);
    f.BindBuffer(target, 0);
    return true;
  });
}

void draw_bind_range(const InputBufferGL& b, const InputBinding& binding) {
  u32 buffer = draw_input_gl_buffer(b);
  if (!buffer || binding.binding == kUnbound) return;
  i64 count = b.store.N, stride = b.store.stride;
  i64 last = count - 1 > 0 ? count - 1 : 0;
  i64 first = (i32)binding.index;
  first = first < 0 ? 0 : (first > last ? last : first);
  if (b.storage) {
    i64 n = count - first;
    i64 wanted = (i32)binding.count;
    if (wanted > 0 && wanted < n) n = wanted;
    draw_gl().BindBufferRange(gl::kShaderStorageBuffer, binding.binding, buffer, first * stride, n * stride);
  } else {
    draw_gl().BindBufferRange(gl::kUniformBuffer, binding.binding, buffer, first * stride, stride);
  }
}

// The indirect part of a draw: 0 none, 1 one draw, 2 several, 3 counted by a buffer.
i32 draw_indirect_mode(const IndirectArgs& a) {
  if (a.buffer == 0 || a.draw_count == 0) return 0;
  if (a.count_buffer != 0) return 3;
  return a.draw_count == 1 ? 1 : 2;
}

constexpr const char* kDrawCountedLine =
    "vorn / render / gl / draw / a draw count from a buffer needs gl 4.6, `indirect_count` says no here\n";

// Checks of an indirect block before any GL call; false (with a line) when it cannot be drawn.
bool draw_indirect_usable(const IndirectArgs& a, i32 mode, bool multi_available, bool single_available) {
  if (mode == 3) {
    spdlog::error("{}", kDrawCountedLine);
    return false;
  }
  if (a.offset > (u64)kDrawIntMax || (mode == 2 && (a.draw_count > (u64)kDrawIntMax || a.stride > 0xffffu))) {
    spdlog::error("vorn / render / gl / draw / indirect offset {}, count {} or stride {} out of range\n", a.offset,
                  a.draw_count, a.stride);
    return false;
  }
  if ((mode == 2 && !multi_available) || (mode == 1 && !single_available)) {
    spdlog::error("vorn / render / gl / draw / this context has no {} indirect draw\n", mode == 2 ? "multiple" : "single");
    return false;
  }
  return true;
}

// Points attribute `a` (at `location`) into the bound array buffer at `offset`.
void draw_point_attribute(const VertexAttribute& a, u32 location, i32 stride, u64 offset) {
  const gl::Functions& f = draw_gl();
  VertexAttributeGL va;
  // An empty attribute slot reads nothing: the stream is bound, no pointer is set.
  if (!gl_vertex_attribute(a.format, &va)) return;
  u32 divisor = a.rate == 1 ? 1 : 0;
  auto at = [](u64 o) { return (const void*)(uintptr_t)o; };
  if (a.format == kGLMatrixAttributeFormat) {
    for (u32 c = 0; c < 4; ++c) {
      f.VertexAttribPointer(location + c, 4, gl::kFloat, 0, stride, at(offset + 16 * c));
      f.VertexAttribDivisor(location + c, divisor);
    }
  } else if (va.integer) {
    f.VertexAttribIPointer(location, va.components, va.type, stride, at(offset));
    f.VertexAttribDivisor(location, divisor);
  } else {
    f.VertexAttribPointer(location, va.components, va.type, va.normalised ? gl::kTrue : 0, stride, at(offset));
    f.VertexAttribDivisor(location, divisor);
  }
}

// The capacity a quad list grows to for `quads`: at least 64 and twice the old one.
i64 draw_quad_capacity(i64 old, i64 quads) {
  i64 n = old * 2 > 64 ? old * 2 : 64;
  return n > quads ? n : quads;
}

}  // namespace gl_draw_detail
using namespace gl_draw_detail;

bool gl_quad_list_count(i64 instances) { return instances >= 2 && instances <= kDrawIntMax / 6; }

// ---------------------------------------------------------------------------
// Attribute formats

bool gl_vertex_attribute(u32 format, VertexAttributeGL* out) {
  if (format == 0 || format > kGLMatrixAttributeFormat) return false;
  if (format == kGLMatrixAttributeFormat) {
    *out = VertexAttributeGL{4, gl::kFloat, false, false};
    return true;
  }
  static constexpr u32 kTypes[5] = {gl::kUnsignedByte, gl::kInt, gl::kUnsignedInt, gl::kFloat, gl::kDouble};
  u32 group = (format - 1) / 4;
  *out = VertexAttributeGL{(i32)((format - 1) % 4) + 1, kTypes[group], group == 0, group == 1 || group == 2};
  return true;
}

// ---------------------------------------------------------------------------
// Draw checks

bool DeviceGL::check_vertex_ranges(i64 first, i64 count, i64 instances) {
  const VertexFormat& format = current_state.format;
  for (i32 s = 0; s < 16; ++s) {
    i64 stride = format.strides[s];
    if (stream_sizes[s] < 0 || stride <= 0) continue;
    const VertexAttribute* reader = nullptr;
    bool per_instance = false;
    for (const VertexAttribute& a : format.attributes) {
      if (a.format == 0 || a.buffer != (u32)s) continue;
      if (!reader) reader = &a;
      per_instance = per_instance || a.rate == 1;
    }
    if (!reader) continue;
    i64 start = per_instance ? 0 : first;
    i64 n = per_instance ? (instances > 1 ? instances : 1) : count;
    // Both below 2^31 (the draw handlers refuse larger), so the product stays far inside i64.
    i64 needed = (start + n) * stride + stream_offsets[s];
    if (needed > stream_sizes[s]) {
      report_vertex_overrun(VertexOverrun{"gl", s, reader->name, needed, stream_sizes[s], start, n, stride,
                                          current_state.basis, current_state.vertex_format,
                                          current_state.vertex.function, current_state.fragment.function});
      return false;
    }
  }
  return true;
}

void DeviceGL::clear_bound_streams() {
  for (i64& s : stream_sizes) s = -1;
}

void DeviceGL::set_quad_rows(i32 on) {
  if (!current_program || current_program->quad_rows < 0 || current_program->quad_rows_value == on) return;
  draw_gl().Uniform1i(current_program->quad_rows, on);
  current_program->quad_rows_value = on;
}

bool DeviceGL::draw_quad_list(u32 index_buffer, u32 index_type, i64 offset, i64 instances) {
  static constexpr i64 kIndexBytes[3] = {1, 2, 4};
  if (!quad_lists || !current_program || current_program->quad_rows < 0 || !gl_quad_list_count(instances))
    return false;
  const gl::Functions& f = draw_gl();
  const BufferGL& ib = buffers[index_buffer];
  // The six indices, from the buffer's copy, once for each (buffer, fill, offset, type).
  QuadIndicesGL* indices = nullptr;
  for (QuadIndicesGL& q : quad_indices)
    if (q.source == index_buffer && q.written == ib.written && q.offset == offset && q.type == index_type) indices = &q;
  if (!indices) {
    indices = &quad_indices[quad_indices_next++ % 4];
    *indices = QuadIndicesGL{index_buffer, ib.written, offset, index_type, false, {}};
    const i64 size = kIndexBytes[index_type];
    u32 seen = ib.copied && offset + 6 * size <= ib.size ? 0u : 16u;
    for (i32 i = 0; i < 6 && seen < 16u; ++i) {
      u32 v = 0;
      memcpy(&v, ib.copy + offset + i * size, (size_t)size);
      indices->indices[i] = v;
      seen |= v < 4 ? 1u << v : 16u;
    }
    indices->quad = seen == 15u;
  }
  if (!indices->quad) return false;

  // Every stream an attribute reads: a plain buffer, per vertex, holding four vertices.
  const VertexFormat& format = current_state.format;
  bool read[16] = {};
  for (const VertexAttribute& a : format.attributes) {
    if (a.format == 0) continue;
    if (a.rate == 1 || a.buffer >= 16) return false;
    read[a.buffer] = true;
  }
  for (i32 s = 0; s < 16; ++s) {
    if (!read[s]) continue;
    i64 stride = format.strides[s];
    if (stride <= 0 || stream_sizes[s] < 0 || !stream_buffers[s]) return false;
    if (!parray<BufferGL>::valid(buffers, stream_buffers[s]) || !buffers[stream_buffers[s]].copied ||
        stream_offsets[s] + 4 * stride > stream_sizes[s])
      return false;
  }

  // Each stream's four vertices repeated once a quad.
  for (i32 s = 0; s < 16; ++s) {
    if (!read[s]) continue;
    const BufferGL& source = buffers[stream_buffers[s]];
    i32 stride = format.strides[s];
    QuadStreamGL* q = nullptr;
    for (QuadStreamGL& e : quad_streams)
      if (e.buffer && e.source == stream_buffers[s] && e.offset == stream_offsets[s] && e.stride == stride) q = &e;
    if (q && q->quads < instances) {
      q->quads = draw_quad_capacity(q->quads, instances);
      q->written = 0;
    }
    if (!q) {
      q = &quad_streams[quad_stream_next++ % 8];
      if (!q->buffer) f.GenBuffers(1, &q->buffer);
      *q = QuadStreamGL{stream_buffers[s], 0, stream_offsets[s], stride, q->buffer, draw_quad_capacity(0, instances)};
    }
    if (q->written != source.written) {
      std::vector<u8> bytes((size_t)(q->quads * 4 * stride));
      for (i64 n = 0; n < q->quads; ++n)
        memcpy(bytes.data() + n * 4 * stride, source.copy + q->offset, (size_t)(4 * stride));
      f.BindBuffer(gl::kArrayBuffer, q->buffer);
      f.BufferData(gl::kArrayBuffer, (gl::GLsizeiptr)bytes.size(), bytes.data(), gl::kStaticDraw);
      q->written = source.written;
    }
    f.BindBuffer(gl::kArrayBuffer, q->buffer);
    for (u32 slot = 0; slot < (u32)kVertexAttributes; ++slot) {
      const VertexAttribute& a = format.attributes[slot];
      if (a.format != 0 && a.buffer == (u32)s)
        draw_point_attribute(a, vertex_attribute_location(format, slot), stride, (u64)a.offset);
    }
  }
  f.BindBuffer(gl::kArrayBuffer, 0);

  // Indices 4q + the quad's, as 32-bit words.
  bool same = memcmp(quad_index_pattern, indices->indices, sizeof(quad_index_pattern)) == 0;
  if (!quad_index_buffer || !same || quad_index_quads < instances) {
    i64 quads = draw_quad_capacity(same ? quad_index_quads : 0, instances);
    std::vector<u32> words((size_t)(quads * 6));
    for (i64 n = 0; n < quads; ++n)
      for (i32 i = 0; i < 6; ++i) words[(size_t)(n * 6 + i)] = (u32)(n * 4) + indices->indices[i];
    if (!quad_index_buffer) f.GenBuffers(1, &quad_index_buffer);
    f.BindBuffer(gl::kElementArrayBuffer, quad_index_buffer);
    f.BufferData(gl::kElementArrayBuffer, (gl::GLsizeiptr)(words.size() * 4), words.data(), gl::kStaticDraw);
    memcpy(quad_index_pattern, indices->indices, sizeof(quad_index_pattern));
    quad_index_quads = quads;
  }
  f.BindBuffer(gl::kElementArrayBuffer, quad_index_buffer);
  set_quad_rows(1);
  f.DrawElementsInstanced(kDrawTriangles, (gl::GLsizei)(6 * instances), gl::kUnsignedInt, nullptr, 1);
  return true;
}

bool DeviceGL::bind_indirect_args(InputBuffer buffer) {
  InputBufferGL* b = input_buffer(buffer);
  if (!b) {
    spdlog::error("vorn / render / gl / draw / the indirect argument buffer is not a live input buffer\n");
    return false;
  }
  u32 name = draw_input_gl_buffer(*b);
  if (!name) {
    spdlog::error("vorn / render / gl / draw / the indirect argument buffer has no gpu storage\n");
    return false;
  }
  draw_gl().BindBuffer(gl::kDrawIndirectBuffer, name);
  return true;
}

void DeviceGL::unbind_indirect_args() { draw_gl().BindBuffer(gl::kDrawIndirectBuffer, 0); }

// ---------------------------------------------------------------------------
// Bindings

void gl_cmd_set_vertex_buffer(Device* device, CommandBuffer*, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceGL*)device;
  const auto* p = (const CmdSetVertexBuffer*)payload;
  u32 buffer = 0;
  i64 size = 0;
  if (p->kind == BufferKind::input) {
    InputBufferGL* b = d->input_buffer(p->buffer);
    if (!b) return;
    if (!b->vertex) {
      spdlog::error(
          "vorn / render / gl / set_vertex_buffer / input buffer is bound as a vertex stream but was not created with "
          "`BufferUsage::vertex`\n");
      return;
    }
    buffer = draw_input_gl_buffer(*b);
    if (!buffer) return;
    size = (i64)b->store.N * b->store.stride;
  } else {
    if (!parray<BufferGL>::valid(d->buffers, p->buffer)) return;
    buffer = d->buffers[p->buffer].name;
    size = d->buffers[p->buffer].size;
  }
  if (p->slot < 16) {
    d->stream_sizes[p->slot] = size;
    d->stream_offsets[p->slot] = p->offset;
    d->stream_buffers[p->slot] = p->kind == BufferKind::input ? 0 : p->buffer;
  }
  if (p->binding >= (u32)kVertexAttributes) {
    spdlog::error("vorn / render / gl / set_vertex_buffer / attribute slot {} is not below {}\n", p->binding,
                  kVertexAttributes);
    return;
  }
  const VertexFormat& format = d->current_state.format;
  const VertexAttribute& a = format.attributes[p->binding];
  u32 location = vertex_attribute_location(format, p->binding);
  i32 stride = a.buffer < (u32)kVertexStrides ? format.strides[a.buffer] : 0;
  draw_gl().BindBuffer(gl::kArrayBuffer, buffer);
  draw_point_attribute(a, location, stride, (u64)a.offset + p->offset);
}

void gl_cmd_set_input_buffers(Device* device, CommandBuffer*, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceGL*)device;
  const auto* p = (const CmdSetInputBuffers*)payload;
  if (!d->current_program) {
    d->skip_draws = 1;
    return;
  }
  for (u64 i = 0; i < p->count; ++i) {
    const InputBinding& binding = p->bindings[i];
    if (binding.buffer == 0) continue;
    InputBufferGL* b = d->input_buffer(binding.buffer);
    if (!b) {
      spdlog::warn("vorn / render / gl / set_input_buffers / stale input_buffer handle {} at slot {} - bailing draw\n",
                   binding.buffer, i);
      d->skip_draws = 1;
      return;
    }
    draw_bind_images(*d, *b);
    d->input_buffer_sync(binding.buffer);
    if (slot_check().enabled) draw_check_upload(*b);
    draw_bind_range(*b, binding);
  }
}

// ---------------------------------------------------------------------------
// Draws

void gl_cmd_draw(Device* device, CommandBuffer*, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceGL*)device;
  const auto* p = (const CmdDraw*)payload;
  const gl::Functions& f = draw_gl();
  if (d->skip_draws) {
    d->skip_draws = 0;
    d->clear_bound_streams();
    return;
  }
  bool known = false;
  u32 primitive = gl_primitive(p->primitive, &known);
  if (!known) {
    spdlog::error("vorn / render / gl / draw / primitive {} is not one of the five, skipping\n", p->primitive);
    draw_finish(*d);
    return;
  }
  gl_depth_clear_before_draw(*d);
  i32 indirect = draw_indirect_mode(p->indirect);
  if (indirect) {
    const IndirectArgs& a = p->indirect;
    if (draw_indirect_usable(a, indirect, f.MultiDrawArraysIndirect != nullptr, f.DrawArraysIndirect != nullptr) &&
        d->bind_indirect_args(a.buffer)) {
      const void* offset = (const void*)(uintptr_t)a.offset;
      if (indirect == 2) {
        f.MultiDrawArraysIndirect(primitive, offset, (gl::GLsizei)a.draw_count,
                                  a.stride > 0 ? (gl::GLsizei)a.stride : 16);
      } else {
        f.DrawArraysIndirect(primitive, offset);
        plot::record_defined(core::id32("render.draws.frame"), 1);
      }
      d->unbind_indirect_args();
    }
    draw_finish(*d);
    return;
  }
  i64 first = (i64)p->first, count = (i64)p->count, instances = (i64)p->instance_count;
  if (!draw_fits(first) || !draw_fits(count) || !draw_fits(instances) || !draw_fits(first + count)) {
    spdlog::error("vorn / render / gl / draw / {} vertices from {} x {} instances is out of range, skipping\n",
                  p->count, p->first, p->instance_count);
    draw_finish(*d);
    return;
  }
  if (!d->check_vertex_ranges(first, count, instances)) {
    draw_finish(*d);
    return;
  }
  if (count > 0) {
    d->set_quad_rows(0);
    f.DrawArraysInstanced(primitive, (gl::GLint)first, (gl::GLsizei)count, (gl::GLsizei)instances);
    plot_draw(count, instances);
  }
  draw_finish(*d);
}

void gl_cmd_draw_indexed(Device* device, CommandBuffer*, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceGL*)device;
  const auto* p = (const CmdDrawIndexed*)payload;
  const gl::Functions& f = draw_gl();
  auto finish = [d, &f]() {
    d->clear_bound_streams();
    f.BindBuffer(gl::kElementArrayBuffer, 0);
  };
  if (d->skip_draws) {
    d->skip_draws = 0;
    d->clear_bound_streams();
    return;
  }
  if (!parray<BufferGL>::valid(d->buffers, p->index_buffer)) {
    d->clear_bound_streams();
    return;
  }
  static constexpr i64 kIndexBytes[3] = {1, 2, 4};
  static constexpr u32 kIndexTypes[3] = {gl::kUnsignedByte, gl::kUnsignedShort, gl::kUnsignedInt};
  bool known = false;
  u32 primitive = gl_primitive(p->primitive, &known);
  if (!known || p->index_type > 2) {
    spdlog::error("vorn / render / gl / draw_indexed / primitive {} or index type {} is unknown, skipping\n",
                  p->primitive, p->index_type);
    finish();
    return;
  }
  i64 count = (i64)p->count, instances = (i64)p->instance_count, offset = (i64)p->offset;
  if (!draw_fits(count) || !draw_fits(instances) || !draw_fits(offset)) {
    spdlog::error("vorn / render / gl / draw_indexed / {} indices at {} x {} instances is out of range, skipping\n",
                  p->count, p->offset, p->instance_count);
    finish();
    return;
  }
  i64 size = d->buffers[p->index_buffer].size;
  i64 needed = count * kIndexBytes[p->index_type] + offset;
  if (needed > size) {
    spdlog::debug("vorn / render / gl / index buffer needs {} bytes for {} indices, has {} - bailing draw\n", needed,
                  count, size);
    finish();
    return;
  }
  u32 type = kIndexTypes[p->index_type];
  f.BindBuffer(gl::kElementArrayBuffer, d->buffers[p->index_buffer].name);
  gl_depth_clear_before_draw(*d);
  i32 indirect = draw_indirect_mode(p->indirect);
  if (indirect) {
    const IndirectArgs& a = p->indirect;
    if (draw_indirect_usable(a, indirect, f.MultiDrawElementsIndirect != nullptr, f.DrawElementsIndirect != nullptr) &&
        d->bind_indirect_args(a.buffer)) {
      const void* at = (const void*)(uintptr_t)a.offset;
      if (indirect == 2) {
        f.MultiDrawElementsIndirect(primitive, type, at, (gl::GLsizei)a.draw_count,
                                    a.stride > 0 ? (gl::GLsizei)a.stride : 20);
      } else {
        f.DrawElementsIndirect(primitive, type, at);
        plot::record_defined(core::id32("render.draws.frame"), 1);
      }
      d->unbind_indirect_args();
    }
  } else if (primitive == kDrawTriangles && count == 6 &&
             d->draw_quad_list(p->index_buffer, p->index_type, offset, instances)) {
    plot_draw(count, instances);
  } else {
    d->set_quad_rows(0);
    f.DrawElementsInstanced(primitive, (gl::GLsizei)count, type, (const void*)(uintptr_t)offset,
                            (gl::GLsizei)instances);
    plot_draw(count, instances);
  }
  finish();
}

}  // namespace vorn::render::backend

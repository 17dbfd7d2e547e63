// The GPU side of instanced drawing: a group's block buffers (one per instanced block, rows at
// the block's stride, capacity doubling, dirty spans written incrementally), its map buffers
// (one per map slot, four u32 dense rows per 16-byte element) and the bindings one instanced
// draw takes. Capacities are worked out in 64 bits; a buffer past the cap is refused and the
// group draws nothing until it fits again.

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.internal.h"

namespace vorn::render::instancing {

namespace {

using internal::text_of;

// Doubles `capacity` (at least 1) until it holds `needed`.
i64 upload_grow(i64 capacity, i64 needed) {
  i64 c = capacity > 0 ? capacity : 1;
  while (c < needed) c *= 2;
  return c;
}

bool upload_fits(i64 capacity, i64 stride) { return stride > 0 && capacity * stride <= kMaxGroupBufferBytes; }

Group* upload_group_of(const GeometryData& g) { return g.instancing ? g.instancing->group : nullptr; }

// The device may lay a block's element out at another size than the schema's stride: rows
// would land at the wrong offsets, so it is said once per basis.
void upload_check_layout(InstancedBasis& basis, const InstancedBlock& block, InputBuffer buffer, i32 stride) {
  if (!buffer || basis.layout_reported) return;
  const i32 device_stride = input_buffer_stride(buffer);
  if (device_stride == 0 || device_stride == stride) return;
  basis.layout_reported = true;
  spdlog::error(
      "vorn / render / instancing / block `{}` lays out {} bytes per element on the device but its rows are {} "
      "bytes apart: the shader reads misplaced rows\n",
      text_of(block.input), device_stride, stride);
}

}  // namespace

bool group_upload_blocks(Group& group) {
  const i32 blocks = store_payloads(group.store);
  bool dirty = false;
  for (i32 b = 0; b < blocks; ++b) dirty = dirty || store_dirty(group.store, b);
  if (!dirty) return group.buffer_capacity >= store_count(group.store);
  InstancedBasis* basis = group.basis;
  const i64 rows = store_count(group.store);
  bool recreated = false;
  bool ok = true;
  if (rows > group.buffer_capacity && basis) {
    const i64 capacity = upload_grow(group.buffer_capacity, rows);
    for (i32 b = 0; b < blocks && ok; ++b) ok = upload_fits(capacity, store_stride(group.store, b));
    if (!ok) {
      if (!group.refused_reported)
        spdlog::error(
            "vorn / render / instancing / group {:#x} needs {} rows, past what its buffers may hold: it draws "
            "nothing until it has fewer\n",
            group.key, rows);
      group.refused_reported = true;
    } else {
      for (i32 b = 0; b < blocks && b < basis_block_count(*basis); ++b) {
        const InstancedBlock& k = *basis->blocks.items[b];
        if (group.buffers.items[b]) destroy_input_buffer(group.buffers.items[b]);
        group.buffers.items[b] = 0;
        create_input_buffer_for(&group.buffers.items[b], k.library, k.block_type, k.input, (i32)capacity, 32);
        upload_check_layout(*basis, k, group.buffers.items[b], store_stride(group.store, b));
      }
      group.buffer_capacity = (i32)capacity;
      group.refused_reported = false;
      recreated = true;
    }
  }
  const bool trace = ok && trace_on();
  for (i32 b = 0; b < blocks && ok && rows > 0; ++b) {
    const InputBuffer buffer = b < (i32)group.buffers.count ? group.buffers.items[b] : 0;
    if (!buffer || !(recreated || store_dirty(group.store, b))) continue;
    const i64 stride = store_stride(group.store, b);
    const u8* bytes = store_at(group.store, 0, b);
    i64 written = 0;
    i32 writes = 0;
    if (recreated) {
      input_buffer_set_data(buffer, bytes, (i32)(rows * stride), (u32)-1);
      written = rows * stride;
      writes = 1;
    } else if (Renderer* r = current(); r && r->device) {
      backend::Device* d = r->device;
      const ring::PendingSpans& spans = store_spans(group.store, b);
      const u64 end_cap = (u64)(rows * stride);
      for (i32 s = 0; s < spans.count; ++s) {
        const u64 begin = spans.spans[s].begin;
        const u64 end = spans.spans[s].end < end_cap ? spans.spans[s].end : end_cap;
        if (begin >= end) continue;
        d->input_buffer_write(buffer, bytes + begin, (i32)(end - begin), (i32)begin);
        written += (i64)(end - begin);
        writes += 1;
      }
    }
    if (trace) {
      const InstancedBlock* k = basis && b < basis_block_count(*basis) ? basis->blocks.items[b] : nullptr;
      spdlog::info(
          "vorn / instancing / upload block {} `{}` count {} cap {} stride {} bytes {} spans {} buffer {:#x} binding "
          "{}\n",
          b, k ? text_of(k->input) : "", rows, group.buffer_capacity, stride, written, writes, buffer,
          k ? k->binding : -1);
    }
  }
  for (i32 b = 0; b < blocks; ++b) store_clear_dirty(group.store, b);
  return ok;
}

InputBuffer group_map_buffer(const Group& group) {
  if (group.map_slot < 0 || group.map_slot >= (i32)group.map_buffers.count) return 0;
  return group.map_buffers.items[group.map_slot];
}

void group_map_upload(Group& group) {
  const InstancedBasis* basis = group.basis;
  if (!basis || basis->map_binding < 0 || group.map_count <= 0) return;
  if (group.map_slot < 0 || group.map_slot >= (i32)group.map_buffers.count) return;
  const i64 elements = ((i64)group.map_count + 3) / 4;
  i32& capacity = group.map_capacity.items[group.map_slot];
  InputBuffer& buffer = group.map_buffers.items[group.map_slot];
  if (capacity < elements) {
    const i64 grown = upload_grow(capacity, elements);
    if (!upload_fits(grown, 16)) {
      spdlog::error("vorn / render / instancing / group {:#x} maps {} rows, past what a map buffer may hold\n",
                    group.key, group.map_count);
      group.map_count = 0;
      return;
    }
    if (buffer) destroy_input_buffer(buffer);
    buffer = 0;
    create_input_buffer_for(&buffer, basis->map_library, basis->map_block_type, basis->map_input, (i32)grown, 32);
    capacity = (i32)grown;
  }
  while (group.map_rows.count % 4 != 0) vn::array::push(group.map_rows, 0u);
  input_buffer_set_data(buffer, group.map_rows.items, (i32)(elements * 16), (u32)-1);
  if (trace_on())
    spdlog::info("vorn / instancing / map upload slot {} count {} elements {} cap {} bytes {} buffer {:#x} binding {}\n",
                 group.map_slot, group.map_count, elements, capacity, elements * 16, buffer, basis->map_binding);
}

void group_upload(Group& group) {
  // A group whose rows cannot be uploaded maps nothing: it is not drawn this frame.
  if (!group_upload_blocks(group)) {
    group.map_count = 0;
    return;
  }
  group_map_upload(group);
}

void groups_upload(const vn::Array<Group*>& collected) {
  for (Group* g : collected) group_upload(*g);
}

InputBinding group_map_binding(const Group& group) {
  const i32 binding = group.basis ? group.basis->map_binding : -1;
  return InputBinding{group_map_buffer(group), (u32)binding, 0, 0};
}

bool geo_map_binding(const GeometryData& geometry, InputBinding* out) {
  const Group* group = upload_group_of(geometry);
  if (!group || !group->basis || group->basis->map_binding < 0 || !group_map_buffer(*group)) return false;
  *out = group_map_binding(*group);
  return true;
}

InputBinding group_block_binding(const Group& group, i32 block) {
  const InstancedBasis* basis = group.basis;
  const InputBuffer buffer = block >= 0 && block < (i32)group.buffers.count ? group.buffers.items[block] : 0;
  const i32 binding = basis && block >= 0 && block < basis_block_count(*basis) ? basis->blocks.items[block]->binding : -1;
  return InputBinding{buffer, (u32)binding, 0, 0};
}

bool geo_draw_block_binding(const GeometryData& geometry, InputBinding* out) {
  const Group* group = upload_group_of(geometry);
  if (!group || !group->basis) return false;
  const i32 block = group->basis->draw_block;
  if (block < 0 || block >= (i32)group->buffers.count || !group->buffers.items[block]) return false;
  *out = InputBinding{group->buffers.items[block], 0, 0, 0};
  return true;
}

bool group_bind(const Group* group, vn::Array<InputBinding>& bindings, i32* instances) {
  if (instances) *instances = 0;
  if (!group || group->map_count <= 0) return false;
  vn::array::clear(bindings);
  const i32 blocks = group_blocks(*group);
  for (i32 b = 0; b < blocks; ++b) {
    const InputBinding binding = group_block_binding(*group, b);
    if ((i32)binding.binding >= 0) vn::array::push(bindings, binding);
  }
  plot::record_defined(core::id32("render.instancing.groups"), 1);
  plot::record_defined(core::id32("render.instancing.instances"), group->map_count);
  plot::record_defined(core::id32("render.instancing.buffers"), blocks);
  if (trace_on())
    for (u64 i = 0; i < bindings.count; ++i)
      spdlog::info("vorn / instancing / bind [{}] binding {} buffer {:#x} instances {} of {} blocks, draw_block {}\n", i,
                   (i32)bindings.items[i].binding, bindings.items[i].buffer, group->map_count, blocks,
                   group->basis ? group->basis->draw_block : -1);
  if (instances) *instances = group->map_count;
  return true;
}

bool geo_group_bind(const GeometryData& geometry, u64 mark, vn::Array<InputBinding>& bindings, i32* instances,
                    bool* covered) {
  return group_bind(geo_group_first_draw(geometry, mark, covered), bindings, instances);
}

bool geo_bind(const GeometryData& geometry, vn::Array<InputBinding>& bindings, i32* instances) {
  return group_bind(upload_group_of(geometry), bindings, instances);
}

}  // namespace vorn::render::instancing

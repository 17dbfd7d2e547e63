#include "core/runtime/render/vorn.render.input.buffer.h"

#include <cstring>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::render {

namespace {

i32 round_up(i32 v, i32 m) { return (v + m - 1) / m * m; }

// The types a layout rule places: bool1 to mat4.
bool is_value_type(MaterialInputType type) {
  return (u32)type >= (u32)MaterialInputType::bool1 && (u32)type <= (u32)MaterialInputType::mat4;
}

// Alignment family of a value type under std140: 4, 8 or 16.
i32 std140_align(i32 size) { return size >= 16 ? 16 : size; }

ID32 intern(const std::string& s) {
  return strings::initialized() ? strings::add(s.c_str(), (u32)s.size()) : core::hash_32(s.c_str(), s.size());
}

}  // namespace

i32 input_field_bytes(const InputField& field) {
  i32 size = material_input_type_size(field.type);
  VORN_ASSERT_MSG(size > 0, "!\"invalid material type for a material type size\"");
  if (field.count <= 1) return size;
  VORN_ASSERT_MSG(field.type != MaterialInputType::image, "image arrays are laid out elsewhere");
  if (field.type == MaterialInputType::mat4) return field.count * 64;
  return (field.count - 1) * 16 + size;
}

void input_field_write_default(u8* row, i32 base, const InputField& field) {
  VORN_ASSERT_MSG(field.type != MaterialInputType::image, "image fields have no default");
  i32 size = material_input_type_size(field.type);
  i32 step = field.type == MaterialInputType::mat4 ? 64 : 16;
  i32 n = field.count > 1 ? field.count : 1;
  for (i32 i = 0; i < n; ++i) {
    u8* at = row + base + field.offset + i * step;
    memset(at, 0, (u64)size);
    if (field.type == MaterialInputType::mat4) {
      float one = 1.0f;
      for (i32 d = 0; d < 4; ++d) memcpy(at + (d * 4 + d) * 4, &one, 4);
    }
  }
}

i32 input_layout_advance(InputLayoutRule rule, i32& offset, MaterialInputType type, i32 count) {
  i32 s = is_value_type(type) ? material_input_type_size(type) : 0;
  if (s <= 0) {
    spdlog::error("vorn / render / input / no layout for material input type {}\n", (u32)type);
    return 0;
  }
  i32 padded = s == 64 ? 64 : 16;
  if (rule == InputLayoutRule::hlsl) {
    if (count > 0) {
      offset = round_up(offset, 16);
      return (count - 1) * padded + s;
    }
    if (type == MaterialInputType::mat4) {
      offset = round_up(offset, 16);
      return 64;
    }
    i32 a = round_up(offset, 4);
    i32 r = ((offset + 3) & ~15) + 16;
    offset = a + s > r ? r : a;
    return s;
  }
  offset = round_up(offset, std140_align(s));
  if (count > 0) {
    offset = round_up(offset, 16);
    return count * padded;
  }
  return s;
}

i32 input_layout_packed_stride(const InputLayout& layout) {
  if (!layout.vars) return 0;
  i32 total = 0;
  for (const InputField& f : *layout.vars) {
    if (!is_value_type(f.type) && f.type != MaterialInputType::image) {
      spdlog::error("vorn / render / input / no packed size for material input type {}\n", (u32)f.type);
      return 0;
    }
    total += material_input_type_size(f.type) * (f.count > 1 ? f.count : 1);
  }
  return total;
}

InputField get_var(const vn::Array<InputField>& vars, ID32 full_name) {
  for (const InputField& f : vars)
    if (f.full_name == full_name) return f;
  return InputField{0, 0, MaterialInputType::invalid, 0, 0, 0};
}

SlotCheck& slot_check() {
  static SlotCheck check;  // thread-safe first use
  return check;
}

void count_written(InputBufferCounts& c, u64 frame, u64 bytes);
void count_synced(InputBufferCounts& c, u64 frame, u64 bytes);

namespace {
void roll(InputBufferCounts& c, u64 frame) {
  if (frame == c.frame) return;
  if (frame == c.frame + 1) {
    c.prev_written = c.written;
    c.prev_synced = c.synced;
  } else {
    c.prev_written = 0;
    c.prev_synced = 0;
  }
  c.frame = frame;
  c.written = 0;
  c.synced = 0;
}
}  // namespace

void count_written(InputBufferCounts& c, u64 frame, u64 bytes) {
  roll(c, frame);
  c.written += bytes;
}

void count_synced(InputBufferCounts& c, u64 frame, u64 bytes) {
  roll(c, frame);
  c.synced += bytes;
}

CountsReport counts_report(const InputBufferCounts& c, u64 frame) {
  if (frame == c.frame) return CountsReport{c.prev_written, c.prev_synced};
  if (frame == c.frame + 1) return CountsReport{c.written, c.synced};
  return CountsReport{0, 0};
}

namespace input_store_detail {

u64 current_frame() { return frame::index(); }

void record_written(InputBufferCounts& counts, u64 bytes) {
  constexpr ID32 kPlot = core::id32("render.input.written.frame");
  plot::record_defined(kPlot, (f64)bytes);
  count_written(counts, current_frame(), bytes);
}

void record_synced(InputBufferCounts& counts, u64 bytes) {
  constexpr ID32 kPlot = core::id32("render.input.synced.frame");
  plot::record_defined(kPlot, (f64)bytes);
  count_synced(counts, current_frame(), bytes);
}

void report_unknown_field(ID32 field, u32 handle) {
  const char* text = input_name_text(field);
  spdlog::trace(
      "vorn / render / backend / input buffer failed to set field `{}`, can't find that field. in buffer = {}\n",
      text ? text : "<unknown>", handle);
}

void report_gpu_written(const char* device) {
  spdlog::error(
      "vorn / render / {} / input_buffer_set_data / buffer was created with `BufferUsage::gpu`, which the cpu does "
      "not write. drop the `gpu` usage, or write it from a compute stage\n",
      device);
}

void report_whole_write_refused(u32 handle, i64 bytes, u64 held) {
  spdlog::error("vorn / render / input / set_data of {} bytes into input buffer {:#x}, which holds {}: nothing written\n",
                bytes, handle, held);
}

i32 define_fields(vn::Array<InputField>& vars, const ZEDEInputBlock& block, const char* prefix, InputLayoutRule rule) {
  vn::Array<ZEDEBlockField*>* const* members = nullptr;
  static vn::Array<ZEDEBlockField*>* const kNone = nullptr;
  members = &vn::hash::get(block.fields, core::id32("Uniform"), kNone);
  if (!*members) return -1;
  i32 offset = 0;
  for (const ZEDEBlockField* m : **members) {
    if (!m || !m->type || !m->name) continue;
    MaterialInputType type = material_input_type_from_name(core::hash_32(m->type, strlen(m->type)));
    if (!is_value_type(type)) {
      spdlog::error("vorn / render / input / field `{}` of type `{}` has no layout, left out\n", m->name, m->type);
      continue;
    }
    std::string full = std::string(prefix ? prefix : "") + "." + m->name;
    i32 count = m->array > 0 ? m->array : 0;
    i32 size = input_layout_advance(rule, offset, type, count);
    InputField f{intern(m->name), intern(full), type, offset, size, count};
    vn::array::push(vars, f);
    offset += size;
  }
  return offset > 0 ? round_up(offset, 16) : 0;
}

void define_images(vn::Array<InputImage>& images, vn::Allocator* a, const ZEDEInputBlock& block, const char* prefix,
                   ID32 kind) {
  static vn::Array<ZEDEBlockField*>* const kNone = nullptr;
  vn::Array<ZEDEBlockField*>* members = vn::hash::get(block.fields, kind, kNone);
  if (!members) return;
  for (const ZEDEBlockField* m : *members) {
    if (!m || !m->name) continue;
    std::string full = std::string(prefix ? prefix : "") + "." + m->name;
    i32 count = m->array > 0 ? m->array : 0;
    i32 size = (count > 1 ? count : 1) * 12;
    auto* data = (u8*)VN_ALLOC(a, (u64)size, 8);
    if (data) memset(data, 0, (u64)size);
    vn::array::push(images, InputImage{intern(full), intern(full + "_flags"), count, size, data});
  }
}

void write_defaults(const vn::Array<InputField>& vars, u8* source, i32 count, i32 stride, bool zeroed) {
  i64 total = (i64)count * stride;
  for (i32 i = 0; i < count; ++i)
    for (const InputField& f : vars) {
      if (f.type == MaterialInputType::invalid || f.type == MaterialInputType::image || f.offset < 0) continue;
      // Over zeroed bytes only a mat4's identity differs from its zeros.
      if (zeroed && f.type != MaterialInputType::mat4) continue;
      if ((i64)i * stride + f.offset + input_field_bytes(f) > total) continue;
      input_field_write_default(source, i * stride, f);
    }
}

}  // namespace input_store_detail
bool input_wants_storage(const ZEDEInputBlock& block, u32 usage) {
  if (usage & BufferUsage::storage) return true;
  if (usage & BufferUsage::uniform) return false;
  for (const ZEDEMeta& m : block.metas) {
    if (!m.name) continue;
    if (!strcmp(m.name, "buffer")) return true;
    if (!strcmp(m.name, "instanced") && (!m.value || (strcmp(m.value, "false") && strcmp(m.value, "0")))) return true;
  }
  return false;
}

const char* input_name_text(ID32 id) {
  if (!id || !strings::initialized()) return nullptr;
  const char* t = strings::find(id);
  return t && *t ? t : nullptr;
}

}  // namespace vorn::render

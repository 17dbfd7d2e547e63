// Blocks derived from shader input blocks and their packing into input buffers.

#include "core/runtime/render/vorn.render.block_input.h"

#include <cstring>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/render/vorn.render.input.buffer.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::render {

namespace {

using internal::text_of;

constexpr const char* kBlockInputResultTexts[11] = {"no such library",
                                                     "no such input block in that library",
                                                     "the input block has no data fields",
                                                     "a field has no block type",
                                                     "the generated block definition was rejected",
                                                     "invalid block",
                                                     "invalid input buffer",
                                                     "the block was not generated from this buffer's input",
                                                     "more instances than the buffer holds",
                                                     "the block and the input disagree on the packed size",
                                                     "the instance range is outside the block"};

// Block field type and values per element of each material input type (index = type).
struct BlockInputTypeRow {
  const char* block_type;
  i32 per_value;
};
constexpr BlockInputTypeRow kBlockInputTypes[15] = {
    {nullptr, 0},     {"boolean", 1}, {"bvec2", 1},  {"bvec4", 1},  {"int32", 1},  {"i32vec2", 1}, {"i32vec4", 1},
    {"uint32", 1},    {"u32vec2", 1}, {"u32vec4", 1}, {"float32", 1}, {"float2", 1}, {"float4", 1},  {"float4", 4},
    {nullptr, 0}};

// Bytes one value of a block field type packs into (0: none).
i32 block_input_pack_size(blocks::BlockFieldType type) {
  switch ((u32)type) {
    case core::id32("boolean"):
    case core::id32("int32"):
    case core::id32("uint32"):
    case core::id32("float32"):
      return 4;
    case core::id32("bvec2"):
    case core::id32("i32vec2"):
    case core::id32("u32vec2"):
    case core::id32("float2"):
    case core::id32("f32vec2"):
      return 8;
    case core::id32("float3"):
    case core::id32("f32vec3"):
      return 12;
    case core::id32("bvec4"):
    case core::id32("i32vec4"):
    case core::id32("u32vec4"):
    case core::id32("float4"):
    case core::id32("f32vec4"):
    case core::id32("color"):
      return 16;
    default:
      return 0;
  }
}

// Field names go between double quotes: quotes, backslashes and control bytes are escaped.
std::string block_input_quoted(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    unsigned char c = (unsigned char)*p;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      out += ' ';
    } else {
      out += (char)c;
    }
  }
  return out + "\"";
}

const ZEDEInputBlock* block_input_find(Renderer* r, ID32 library, ID32 input) {
  const ZEDELibrary* lib = r && library ? vn::hash::get(r->_libs, library, (ZEDELibrary*)nullptr) : nullptr;
  if (!lib) return nullptr;
  for (const ZEDEInputBlock* b : lib->input_blocks)
    if (b && b->name_id == input) return b;
  return nullptr;
}

i32 block_input_resource_count(const ZEDEInputBlock* b, const char* kind) {
  auto* list = vn::hash::get(b->fields, core::hash_32(kind, strlen(kind)), (vn::Array<ZEDEBlockField*>*)nullptr);
  return list ? (i32)list->count : 0;
}

}  // namespace

const char* block_result_text(i32 code) { return code >= -11 && code <= -1 ? kBlockInputResultTexts[-code - 1] : "ok"; }

ID32 input_block_type_name(ID32 library, ID32 input) {
  const char* lib = strings::initialized() ? strings::find(library) : nullptr;
  const char* in = strings::initialized() ? strings::find(input) : nullptr;
  if (!lib || !in) return 0;
  std::string text = std::string(lib) + "/" + in;
  return strings::add(text.data(), (u32)text.size());
}

std::string block_text_from_input(ID32 library, ID32 input, i32* code) {
  *code = 0;
  const ZEDEInputBlock* b = block_input_find(current(), library, input);
  if (!b) {
    spdlog::error(
        "vorn / render / blocks / no input block `{}` in library `{}`, so there is nothing to derive a block from\n",
        text_of(input), text_of(library));
    *code = zede_library(library) ? kBlockNoInput : kBlockNoLibrary;
    return {};
  }
  auto* data = vn::hash::get(b->fields, core::id32("Uniform"), (vn::Array<ZEDEBlockField*>*)nullptr);
  if (!data || data->count == 0) {
    spdlog::error(
        "vorn / render / blocks / input block `{}` has no data fields, only images or samplers. a block describes the "
        "data an input buffer holds, and there is none here\n",
        text_of(input));
    *code = kBlockNoDataFields;
    return {};
  }
  i32 resources = block_input_resource_count(b, "Image") + block_input_resource_count(b, "ImageAndSampler") +
                  block_input_resource_count(b, "ImageStorage");
  if (resources > 0)
    spdlog::info(
        "vorn / render / blocks / input block `{}` also declares {} image or sampler field(s). those are not buffer "
        "data and are left out of the block, set them with `Material.set_input`\n",
        text_of(input), resources);
  std::string text = "block = {\n  block_class = " + block_input_quoted(b->name && *b->name ? b->name : "Block") +
                     "\n  fields = [\n";
  for (const ZEDEBlockField* f : *data) {
    const char* type_text = f->type ? f->type : "";
    MaterialInputType t = material_input_type_from_name(core::hash_32(type_text, strlen(type_text)));
    u32 ti = (u32)t;
    const BlockInputTypeRow* row = ti < 15 && kBlockInputTypes[ti].block_type ? &kBlockInputTypes[ti] : nullptr;
    if (!row) {
      spdlog::error(
          "vorn / render / blocks / field `{}` in `{}` is `{}`, which has no block type. the block cannot describe this "
          "input\n",
          f->name ? f->name : "", text_of(input), type_text);
      *code = kBlockFieldWithoutType;
      return {};
    }
    i32 count = row->per_value * (f->array >= 2 ? f->array : 1);
    text += "    {\n      name = " + block_input_quoted(f->name && *f->name ? f->name : "unnamed") + "\n";
    if (count > 1 || f->array > 0)
      text += std::string("      type = \"[") + row->block_type + "]\"\n      count = " + std::to_string(count) + "\n";
    else
      text += std::string("      type = \"") + row->block_type + "\"\n";
    text += "    }\n";
  }
  text += "  ]\n}\n";
  return text;
}

ID32 block_define_from_input(ID32 library, ID32 input) {
  profiler::push("vorn::render::block_define_from_input");
  i32 code = 0;
  std::string text = block_text_from_input(library, input, &code);
  ID32 name = text.empty() ? 0 : input_block_type_name(library, input);
  ID32 out = 0;
  if (name) {
    auto* b = block_input_find(current(), library, input);
    auto* data = vn::hash::get(b->fields, core::id32("Uniform"), (vn::Array<ZEDEBlockField*>*)nullptr);
    if (blocks::define(name, text.data(), text.size())) {
      spdlog::debug("vorn / render / blocks / defined `{}` from `{}` in `{}`, {} field(s)\n", text_of(name),
                    text_of(input), text_of(library), data ? data->count : 0);
      out = name;
    } else {
      spdlog::error("vorn / render / blocks / the block definition generated for `{}` was rejected:\n{}",
                    text_of(input), text);
    }
  }
  profiler::pop();
  return out;
}

i32 input_buffer_from_block(InputBuffer buffer, blocks::BlockStruct block, i32 first, i32 last) {
  namespace bk = blocks;
  if (!bk::valid_block(block)) return kBlockInvalid;
  Renderer* r = current();
  backend::InputBufferInfo info;
  if (!r || !r->device || !buffer || !r->device->input_buffer_get_info(buffer, &info) || !info.vars)
    return kBlockInvalidBuffer;
  InputOrigin origin = input_buffer_origin(buffer);
  ID32 expected = input_block_type_name(origin.library, origin.block);
  ID32 type = bk::get_type(block).source;
  if (!expected || expected != type) {
    spdlog::error(
        "vorn / render / blocks / this block is `{}` but the buffer holds `{}`. a block only writes to the input it was "
        "derived from, use `block_define_from_input`\n",
        text_of(type), text_of(expected));
    return kBlockOtherInput;
  }
  i32 n = bk::instance_count(block);
  if (n == 0) return 0;
  if (last < 0) last = n - 1;
  if (first < 0 || first >= n || last < first || last >= n) {
    spdlog::error("vorn / render / blocks / asked for instances {}..{} of `{}`, which holds {}\n", first, last,
                  text_of(type), n);
    return kBlockRangeOutside;
  }
  i32 elements = input_buffer_count(buffer);
  if (last >= elements) {
    spdlog::error(
        "vorn / render / blocks / instances {}..{} of `{}` land on buffer elements {}..{}, but the buffer holds {}. "
        "resize it first\n",
        first, last, text_of(type), first, last, elements);
    return kBlockTooManyInstances;
  }
  i64 p = 0;
  for (const InputField& f : *info.vars) {
    i32 size = material_input_type_size(f.type);
    if (size <= 0) return kBlockPackedSizeDiffers;
    p += (i64)size * (f.count > 1 ? f.count : 1);
  }
  if (p < 1) return kBlockPackedSizeDiffers;
  std::vector<u8> bytes((size_t)((i64)(last - first + 1) * p), 0);
  // The block's fields in the input's order, found by name: a block moved onto a newer layout
  // keeps its old field slots, so its own order need not be the input's.
  std::vector<i32> order;
  i32 live = 0;
  for (i32 f = 0; f < bk::field_count(block); ++f) live += bk::field_removed(block, f) ? 0 : 1;
  for (const InputField& v : *info.vars) {
    i32 f = bk::get_field_index(block, v.name);
    if (f >= 0 && !bk::field_removed(block, f)) order.push_back(f);
  }
  if ((i32)order.size() != live) {
    spdlog::error("vorn / render / blocks / `{}` has {} fields and its shader input {}, or they are named apart\n",
                  text_of(type), live, info.vars->count);
    return kBlockPackedSizeDiffers;
  }
  for (i32 i = first; i <= last; ++i) {
    bk::BlockInstance inst = bk::get_instance_at(block, i);
    u8* element = bytes.data() + (i64)(i - first) * p;
    i64 filled = 0;
    for (i32 f : order) {
      i32 size = block_input_pack_size(bk::field_type(block, f));
      bool array = bk::field_is_array(block, f);
      i32 count = array ? bk::field_array_count(block, inst, f) : 1;
      for (i32 e = 0; e < count; ++e) {
        if (size == 0 || filled + size > p) return kBlockPackedSizeDiffers;
        bk::BlockFieldValue v = array ? bk::field_value_at(block, inst, f, e) : bk::field_value(block, inst, f);
        if (v.type == bk::BlockFieldType::boolean) {
          u32 b = v.as.boolean ? 1u : 0u;
          memcpy(element + filled, &b, 4);
        } else {
          memcpy(element + filled, v.as.bytes, (size_t)size);
        }
        filled += size;
      }
    }
    if (filled != p) {
      spdlog::error(
          "vorn / render / blocks / `{}` filled {} of the {} packed bytes one element needs. the block and the shader "
          "input have drifted apart\n",
          text_of(type), filled, p);
      return kBlockPackedSizeDiffers;
    }
  }
  if (!input_buffer_set_elements(buffer, bytes.data(), (i32)bytes.size(), first, last - first + 1))
    return kBlockPackedSizeDiffers;
  return last - first + 1;
}

}  // namespace vorn::render

// The shader library writer: input blocks of the module, then one section per target.

#include "shader_compiler/driver/emslc.library.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "core/runtime/render/vorn.render.binding_rate.h"

namespace emslc {

namespace {

struct LibraryOut {
  std::vector<uint8_t> bytes;

  void i32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    bytes.insert(bytes.end(), b, b + 4);
  }
  void count(size_t n) {
    if (n > (size_t)std::numeric_limits<int32_t>::max())
      throw std::length_error("shader library: a count does not fit in an i32");
    i32(static_cast<int32_t>(n));
  }
  void block(const void* data, size_t n) {
    count(n);
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
    bytes.resize(bytes.size() + ((4 - n % 4) % 4), 0);
  }
  void text(std::string_view s) { block(s.data(), s.size()); }
  void meta(const Meta& m) {
    text(m.name);
    if (m.value && !m.value->empty())
      text(*m.value);
    else
      i32(0);
  }
};

// Metas of a tree node list: only the entries that are metas.
std::vector<const Meta*> meta_entries(const NodeList& list) {
  std::vector<const Meta*> out;
  for (const NodePtr& n : list)
    if (n && n->kind == NodeKind::meta) out.push_back(&n->as<Meta>());
  return out;
}

const char* meta_name(const Meta* m) { return m->name.c_str(); }
const char* meta_value(const Meta* m) { return m->value ? m->value->c_str() : nullptr; }

// One field as written; added fields have no metas.
struct WrittenField {
  std::string name;
  std::string_view type;
  int32_t array;
  std::vector<const Meta*> metas;
};

// Group of a field by its type name.
ResourceKind group_of(std::string_view type) {
  static constexpr std::string_view kImages[] = {"image1D",      "image2D",      "image3D",
                                                 "imageCube",    "image2DArray", "image2DShadow",
                                                 "image2DArrayShadow", "imageCubeShadow"};
  static constexpr std::string_view kStorage[] = {"imageStorage", "imageStorage3D", "imageStorageArray"};
  for (std::string_view t : kImages)
    if (t == type) return ResourceKind::ImageAndSampler;
  if (type == "imageSampler") return ResourceKind::ImageSampler;
  for (std::string_view t : kStorage)
    if (t == type) return ResourceKind::ImageStorage;
  return ResourceKind::Uniform;
}

void write_block(LibraryOut& out, const InputBlock& block) {
  out.text(block.name);
  std::vector<const Meta*> metas = meta_entries(block.metas);
  out.count(metas.size());
  for (const Meta* m : metas) out.meta(*m);

  // Written in this order; each group keeps the order of the walk.
  static constexpr ResourceKind kGroups[] = {ResourceKind::Uniform, ResourceKind::ImageSampler,
                                             ResourceKind::ImageAndSampler, ResourceKind::ImageStorage};
  std::vector<WrittenField> groups[4];
  auto slot = [](ResourceKind k) {
    for (int i = 0; i < 4; ++i)
      if (kGroups[i] == k) return i;
    return 0;
  };
  for (const NodePtr& f : block.fields) {
    const Variable& v = f->as<Variable>();
    ResourceKind kind = group_of(v.type);
    groups[slot(kind)].push_back({v.name, v.type, v.array_size, meta_entries(v.metas)});
    if (kind == ResourceKind::ImageAndSampler) groups[0].push_back({v.name + "_flags", "uint", v.array_size, {}});
  }
  if (vorn::render::block_instanced(metas, meta_name, meta_value) &&
      vorn::render::binding_rate_of(metas, meta_name) == vorn::render::BindingRate::material) {
    groups[0].push_back({"_mat_index", "uint", 0, {}});
    groups[0].push_back({"_override", "uint4", 0, {}});
  }

  int non_empty = 0;
  for (const auto& g : groups) non_empty += g.empty() ? 0 : 1;
  out.i32(non_empty);
  for (int i = 0; i < 4; ++i) {
    if (groups[i].empty()) continue;
    out.text(resource_kind_name(kGroups[i]));
    out.count(groups[i].size());
    for (const WrittenField& f : groups[i]) {
      out.text(f.name);
      out.text(f.type);
      out.i32(f.array);
      out.count(f.metas.size());
      for (const Meta* m : f.metas) out.meta(*m);
    }
  }
}

void write_input(LibraryOut& out, const FunctionInput& input) {
  out.text(input.type);
  out.text(input.name);
  out.i32(input.is_buffer);
  out.i32(input.binding);
  int kinds = 0;
  for (const auto& [kind, list] : input.resources) kinds += list.empty() ? 0 : 1;
  out.i32(kinds);
  for (const auto& [kind, list] : input.resources) {
    if (list.empty()) continue;
    out.text(resource_kind_name(kind));
    out.count(list.size());
    for (const Resource& r : list) {
      out.i32(r.array);
      out.i32(r.binding);
      out.text(r.type);
      out.text(r.name);
      out.text(r.container);
      out.text(r.input);
      out.text(r.target);
      out.i32(r.access);
      out.i32(r.reserved);
    }
  }
}

void write_function(LibraryOut& out, const FunctionOutput& fn) {
  out.text(fn.name);
  out.count(fn.metas.size());
  for (const Meta& m : fn.metas) out.meta(m);
  out.count(fn.inputs.size());
  for (const FunctionInput& input : fn.inputs) write_input(out, input);
  if (!fn.bytecode.empty()) {
    out.block(fn.bytecode.data(), fn.bytecode.size());
  } else if (!fn.spirv.empty()) {
    if (fn.spirv.size() > (size_t)std::numeric_limits<int32_t>::max() / 4)
      throw std::length_error("shader library: SPIR-V too long for an i32 byte count");
    out.i32(static_cast<int32_t>(fn.spirv.size() * 4));
    for (uint32_t w : fn.spirv) out.i32(static_cast<int32_t>(w));
  } else {
    out.text(fn.code);
  }
}

}  // namespace

std::vector<uint8_t> write_library(const Node& module, const std::vector<TargetResult>& targets) {
  LibraryOut out;
  out.bytes.insert(out.bytes.end(), {'E', 'M', 'S', 'L', 'M', 'E', 'T', 'A', 'V', 'R', 'S', 'N'});
  out.i32(kLibraryVersion);

  std::vector<const InputBlock*> blocks;
  for (const NodePtr& d : module.as<Module>().declarations)
    if (d && d->kind == NodeKind::input_block) blocks.push_back(&d->as<InputBlock>());
  out.count(blocks.size());
  for (const InputBlock* b : blocks) write_block(out, *b);

  out.count(targets.size());
  for (const TargetResult& t : targets) {
    out.text(t.target);
    std::vector<const FunctionOutput*> sorted;
    sorted.reserve(t.functions.size());
    for (const FunctionOutput& f : t.functions) sorted.push_back(&f);
    // std::string compares as unsigned bytes, a prefix first.
    std::sort(sorted.begin(), sorted.end(),
              [](const FunctionOutput* a, const FunctionOutput* b) { return a->name < b->name; });
    out.count(sorted.size());
    for (const FunctionOutput* f : sorted) write_function(out, *f);
  }
  return std::move(out.bytes);
}

}  // namespace emslc

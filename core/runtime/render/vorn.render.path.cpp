// Render paths: the path pool, the three layer kinds with their owned descriptions, removal and
// update, which geometry a render layer takes, and the small forwarders the plugin tables use.

#include <spdlog/spdlog.h>

#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.encode.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.internal.h"

namespace vorn::render {

namespace {

RenderPathRecord* path_record_of(RenderPath path) {
  Renderer* r = current();
  if (!r || path == 0 || !parray<RenderPathRecord*>::valid(r->_paths, path)) return nullptr;
  return parray<RenderPathRecord*>::get(r->_paths, path);
}

void path_layer_free(vn::Allocator* a, PathLayer* layer) {
  if (layer->desc) a->deallocate(layer->desc);
  layer->desc = nullptr;
  VN_DELETE(a, layer);
}

// A new layer of `kind` with an owned copy of `desc` at the end of the path; null for a dead path.
PathLayer* path_append_layer(RenderPath path, ID32 id, ID32 kind, const void* desc, u64 size, u32 align,
                             const char* tag) {
  RenderPathRecord* record = path_record_of(path);
  if (!record) return nullptr;
  vn::Allocator* a = current()->_allocator;
  auto* layer = VN_NEW_TAG(a, tag, PathLayer,
                           PathLayer{0, 0, 0, nullptr, nullptr, vn::Array<ID32>(a, 4), vn::Array<ID32>(a, 4),
                                     vn::Array<DrawItem>(a, 8)});
  layer->id = id;
  layer->kind = kind;
  layer->submit = kind == kLayerKindRender ? internal::submit_render_layer
                  : kind == kLayerKindPass ? internal::submit_pass_layer
                                           : internal::submit_compute_layer_fn;
  void* copy = a->allocate(size, align, __FILE__, tag, __LINE__);
  memcpy(copy, desc, size);
  layer->desc = copy;
  vn::array::push(record->layers, layer);
  return layer;
}

i32 path_first_layer(const RenderPathRecord* record, ID32 id) {
  for (u64 i = 0; i < record->layers.count; ++i)
    if (record->layers.items[i]->id == id) return (i32)i;
  return -1;
}

}  // namespace

namespace internal {

void path_free(Renderer* r, RenderPathRecord* path) {
  if (!path) return;
  vn::Allocator* a = r->_allocator;
  for (PathLayer* layer : path->layers)
    if (layer) path_layer_free(a, layer);
  vn::array::set_capacity(path->layers, 0);
  VN_DELETE(a, path);
}

}  // namespace internal

RenderPath create_path() {
  Renderer* r = current();
  if (!r) return 0;
  vn::Allocator* a = r->_allocator;
  auto* path = VN_NEW_TAG(a, "create_path", RenderPathRecord, RenderPathRecord{vn::Array<PathLayer*>(a, 8)});
  RenderPath out = parray<RenderPathRecord*>::add(r->_paths, path);
  if (!out) internal::path_free(r, path);
  return out;
}

void create_path(RenderPath& out) { out = create_path(); }

void destroy_path(RenderPath path) {
  RenderPathRecord* record = path_record_of(path);
  if (!record) return;
  Renderer* r = current();
  internal::path_free(r, record);
  parray<RenderPathRecord*>::remove(r->_paths, path, nullptr);
}

bool valid_path(RenderPath path) { return path_record_of(path) != nullptr; }

void path_add_render_layer(RenderPath path, ID32 id, const RenderLayerDesc& desc, const vn::Array<ID32>* include,
                           const vn::Array<ID32>* exclude) {
  PathLayer* layer = path_append_layer(path, id, kLayerKindRender, &desc, sizeof(desc), alignof(RenderLayerDesc),
                                       "path_add_render_layer");
  if (!layer) return;
  layer->label = desc.label;
  if (include) vn::array::append(layer->include, *include);
  if (exclude) vn::array::append(layer->exclude, *exclude);
}

void path_add_pass_layer(RenderPath path, ID32 id, const PassLayerDesc& desc) {
  PathLayer* layer =
      path_append_layer(path, id, kLayerKindPass, &desc, sizeof(desc), alignof(PassLayerDesc), "path_add_pass_layer");
  if (layer) layer->label = desc.label;
}

void path_add_compute_layer(RenderPath path, ID32 id, const ComputeLayerDesc& desc) {
  path_append_layer(path, id, kLayerKindCompute, &desc, sizeof(desc), alignof(ComputeLayerDesc),
                    "path_add_compute_layer");
}

i32 path_remove(RenderPath path, ID32 id) {
  RenderPathRecord* record = path_record_of(path);
  if (!record) return 0;
  i32 at = path_first_layer(record, id);
  if (at >= 0) {
    path_layer_free(current()->_allocator, record->layers.items[at]);
    for (u64 i = (u64)at + 1; i < record->layers.count; ++i) record->layers.items[i - 1] = record->layers.items[i];
    vn::array::resize(record->layers, record->layers.count - 1);
  }
  return (i32)record->layers.count;
}

bool path_update(RenderPath path, ID32 id, const RenderLayerDesc& desc) {
  RenderPathRecord* record = path_record_of(path);
  if (!record) return false;
  i32 at = path_first_layer(record, id);
  if (at < 0) return false;
  PathLayer* layer = record->layers.items[at];
  // Only a render layer's description has this size and shape.
  if (layer->kind != kLayerKindRender) {
    spdlog::error("vorn / render / path_update / layer `{}` is a {} layer, not a render layer; nothing changed\n",
                  internal::text_of(id), internal::text_of(layer->kind));
    return false;
  }
  memcpy(layer->desc, &desc, sizeof(desc));
  return true;
}

const vn::Array<PathLayer*>* path_layers(RenderPath path) {
  RenderPathRecord* record = path_record_of(path);
  return record ? &record->layers : nullptr;
}

bool layer_takes_basis(const PathLayer& layer, MaterialBasis basis) {
  const BasisData* b = basis ? basis_data(basis) : nullptr;
  if (!b) return false;
  for (ID32 l : b->layers) {
    bool named = l == layer.id || vn::array::index_of(layer.include, l) >= 0;
    if (named && vn::array::index_of(layer.exclude, l) < 0) return true;
  }
  return false;
}

bool layer_takes(const PathLayer& layer, Geometry geometry) {
  const GeometryData* g = geometry::data(geometry);
  if (!g) return false;
  if (vn::array::index_of(g->layer_exclude, layer.id) >= 0) return false;
  if (vn::array::index_of(g->layer_include, layer.id) >= 0) return true;
  return layer_takes_basis(layer, g->basis);
}

// ---------------------------------------------------------------------------
// Plain entry points

void set_geometry_debug_names(Geometry geometry, ID32 a, ID32 b) {
  GeometryData* g = geometry_record(geometry);
  if (!g) return;
  g->debug_names[0] = a;
  g->debug_names[1] = b;
}

void index_buffer_get_data(IndexBuffer buffer, void* dst, i32 bytes, i32 offset) {
  Renderer* r = current();
  if (r && r->device) r->device->index_buffer_get_data(buffer, dst, bytes, offset);
}

void index_buffer_update(IndexBuffer buffer, const char* data, i32 bytes, i32 src_offset, i32 dst_offset) {
  Renderer* r = current();
  if (r && r->device) r->device->index_buffer_update(buffer, data, bytes, src_offset, dst_offset);
}

namespace {
ImageDesc path_image_desc(Image image) {
  Renderer* r = current();
  if (!r || !r->device || image == 0) return ImageDesc{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return r->device->image_get_desc(image);
}
}  // namespace

u32 image_get_width(Image image) { return path_image_desc(image).width; }
u32 image_get_height(Image image) { return path_image_desc(image).height; }
u32 image_get_type(Image image) { return path_image_desc(image).type; }
u32 image_get_format(Image image) { return path_image_desc(image).format; }
u32 image_get_mips(Image image) { return path_image_desc(image).levels; }
u32 image_get_layers(Image image) { return path_image_desc(image).layers; }
u32 image_get_samples(Image image) { return path_image_desc(image).samples; }

Image resource_get_image(ID32 name) {
  u32 value = 0;
  get_resource(value, name);
  return value;
}

u32 render_state_pass_usages(const backend::RenderStateDesc& desc, vn::Array<PassDesc>& out) {
  u64 before = out.count;
  collect_pass_usages(desc.id, desc.pass_usage, desc.pass_usage_count < backend::kBasisPassUsages
                                                    ? desc.pass_usage_count
                                                    : backend::kBasisPassUsages,
                      out, desc.origin);
  return (u32)(out.count - before);
}

}  // namespace vorn::render

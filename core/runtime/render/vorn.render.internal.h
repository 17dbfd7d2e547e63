#pragma once

// Shared between the render core's sources only.

#include <cstdlib>
#include <string_view>

#include "core/runtime/assets/vorn.assets.h"

#include "core/runtime/render/vorn.render.h"

namespace vorn::render::internal {

// Makes a renderer current for the length of a scope (ready and shutdown act on the record
// they are given even when the caller has not stored it yet).
struct CurrentScope {
  explicit CurrentScope(Renderer* r) : saved(current()) { set_current(r); }
  ~CurrentScope() { set_current(saved); }
  // A record that is being freed is not made current again.
  void forget(Renderer* r) {
    if (saved == r) saved = nullptr;
  }
  Renderer* saved;
};

// Compiled bytes of an asset, freed at scope end when the registry handed over a copy.
// The render loaders read them through it.
struct LoaderBytes {
  const u8* bytes = nullptr;
  u64 size = 0;
  bool owned = false;
  LoaderBytes(ID32 type, ID32 asset) { bytes = assets::get_data(type, asset, &size, &owned); }
  ~LoaderBytes() {
    if (owned && bytes) free((void*)bytes);
  }
  // Hands the bytes over to the caller (who frees them when `owned`).
  const u8* release() {
    const u8* b = bytes;
    bytes = nullptr;
    return b;
  }
  LoaderBytes(const LoaderBytes&) = delete;
  LoaderBytes& operator=(const LoaderBytes&) = delete;
};

// Text of an id for log lines ("<unknown>" when it has none).
const char* text_of(ID32 id);
// Whether a registry holds `name`; when it does not, one line says the undefine of that kind
// ("resource", "sampler state", "pass") did nothing.
bool defined_for_undefine(bool held, const char* kind, ID32 name);
// The id of a text, kept in the string table when it is up.
ID32 intern_text(std::string_view text);

// Constant rings and the binding array: made by ready, freed by shutdown.
void constants_create(Renderer* r);
void constants_destroy(Renderer* r);

// Basis builds: the shared lists, lock and per-thread allocators (made by init, freed by
// shutdown after every build has finished).
void basis_build_init(vn::Allocator* a);
void basis_build_shutdown();
struct BasisBuild;
// A build of `state` for a basis: resolves every name it needs into text on this thread.
BasisBuild* basis_build_create(Renderer* r, ID32 basis, const backend::RenderStateInfo& info,
                               const ZEDELibrary* const libraries[3], backend::RenderState state);
void basis_build_queue(BasisBuild* build);
void basis_build_inline(BasisBuild* build);
// What a build hands the device (its pass list, staging target and names) and the pass list
// that record points at.
const backend::RenderStateBuild& basis_build_record(const BasisBuild* build);
const vn::Array<PassDesc>& basis_build_passes(const BasisBuild* build);
// Frees a build that is neither queued nor run.
void basis_build_discard(BasisBuild* build);
// Makes (or replaces behind its handle) the block `name` with the given inputs, whose values
// it takes over; writes them into its buffer. False when the pool is full.
bool material_input_block_store(Renderer* r, ID32 name, ID32 library, ID32 input_type, ID32 input,
                                vn::Array<MaterialInput>& inputs);
// Turns an image input's elements as a basis or input block file holds them, (image type, sampler
// name, image asset id), into (image handle, sampler handle, image type); other inputs are kept.
void resolve_file_images(MaterialInput& in);
// Frees every basis, compute and material input block (shutdown).
void bases_free(Renderer* r);
// Destroys every live material (before the bases and blocks they point at).
void materials_free(Renderer* r);

// Destroys every geometry, then every bundle and view-metrics record left (before materials).
void geometries_free(Renderer* r);
void vertices_free_all(Renderer* r);
// Checks the materials of the geometries waiting on the bundle after a buffer was attached to it.
void geometries_bundle_filled(Renderer* r, u32 vertices, VerticesData& v);
// Frees every render set (after the geometries).
void sets_free(Renderer* r);
// Frees every font, font face and atlas with what they own (shutdown, after the materials).
void fonts_free(Renderer* r);
void atlases_free(Renderer* r);

// Frees every skeletal-animation object: graphs and nodes, poses, skins, clips, skeletons,
// retarget maps and tables, constraint sets and pose node kinds (shutdown).
void skeletal_free(Renderer* r);
// Frees every mesh record with its levels, device buffers and skin (shutdown, before the above).
void meshes_free(Renderer* r);

// Frees one path record and its layers.
void path_free(Renderer* r, RenderPathRecord* path);

}  // namespace vorn::render::internal

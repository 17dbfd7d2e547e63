#pragma once

// The render core's asset loaders: images, shader libraries, font faces, fonts, computes and
// atlases (and, registered with them, the material input block, basis and material loaders and
// the skeletal ones of vorn.render.skeleton.h).
// Each loads or reloads every asset of its batch; a reload keeps the asset's handle.

#include "core/runtime/assets/vorn.assets.h"

namespace vorn::render {

constexpr ID32 kRenderSetupAssetType = core::id32("vorn: type/render_setup.asset");
constexpr ID32 kImageAssetType = core::id32("vorn: type/image.asset");
constexpr ID32 kShaderAssetType = core::id32("vorn: type/shader.asset");
constexpr ID32 kFontFaceAssetType = core::id32("vorn: type/font.face.asset");
constexpr ID32 kFontAssetType = core::id32("vorn: type/font.asset");
constexpr ID32 kComputeAssetType = core::id32("vorn: type/compute.asset");
constexpr ID32 kAtlasAssetType = core::id32("vorn: type/atlas.asset");
// Font row keys: the face asset and the three shaping switches.
constexpr ID32 kFontKeyFace = core::id32("face");
constexpr ID32 kFontKeyKerning = core::id32("kerning");
constexpr ID32 kFontKeyLigatures = core::id32("ligatures");
constexpr ID32 kFontKeyContextual = core::id32("contextual_ligatures");

// Render-setup row keys: the four lists, and the id of the on-demand mode that maps to 1
// ("sync" maps to 2).
constexpr ID32 kSetupVertexFormats = core::id32("vertex_formats");
constexpr ID32 kSetupSamplerStates = core::id32("sampler_states");
constexpr ID32 kSetupPassUsages = core::id32("pass_usages");
constexpr ID32 kSetupRenderPasses = core::id32("render_passes");
constexpr ID32 kSetupOnDemandManual = core::id32("manual");

// Loader form: (asset type, ids whose rows are read, ids whose compiled bytes are read).
// The render-setup loader: vertex formats, sampler states, pass usages and passes of each
// valid row, registered in that order.
void render_setup_loader(ID32 type, const vn::Array<ID32>& rows);
void image_loader(ID32 type, const vn::Array<ID32>& data);
void shaders_loader(ID32 type, const vn::Array<ID32>& data);
void font_face_loader(ID32 type, const vn::Array<ID32>& data);
void font_loader(ID32 type, const vn::Array<ID32>& rows, const vn::Array<ID32>& data);
void compute_loader(ID32 type, const vn::Array<ID32>& rows);
void atlas_loader(ID32 type, const vn::Array<ID32>& data);

// Registers every render loader with the asset registry (once: a type that already has a
// loader is left alone). Nothing without the asset module.
void register_loaders();

}  // namespace vorn::render

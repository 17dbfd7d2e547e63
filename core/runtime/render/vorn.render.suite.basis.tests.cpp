// The "render" cases on the life of a material basis. "basis reload": a redefinition of an
// instanced basis gives it a new instancing record; its material keeps its own values, follows
// the new defaults, re-points its inputs at the new material array, and its geometries and
// manual rows move to the new record with their values. "color targets": one blending block
// becomes four equal colour targets, a "colors" list fills its targets one by one. "basis
// async": reserved and prepared render states, inline and queued builds, 64 queued at once,
// which vertex formats feed which and the fallback basis. "basis async wait": a mode-2 submit
// waits for the builds of every basis its layers draw with and for no other; mode 1 never
// waits. Registered by vorn.render.suite.tests.cpp.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render");

// A check whose shown expression is the text given, not the code.
#define BASIS_CHECK(description, text, ok) \
  ::vorn::test::check(kSuite, (description), (text), static_cast<bool>(ok), __FILE__, __LINE__)

namespace render_suite_basis {

using namespace vorn;
using namespace vorn::render;
using instancing::InstancedBasis;
using instancing::InstancedMaterial;
using instancing::Ref;

ID32 id(const char* text) { return strings::add(text); }

const ID32 kSprite = core::id32("vorn: material_basis/sprite");
const ID32 kTestBasis = core::id32("vorn: material_basis/test");
// Blend factors and the write mask as colour targets hold them.
constexpr u32 kZero = 0, kOne = 1, kOneMinusSourceAlpha = 5;
constexpr u32 kWriteAll = 15;  // red 8, green 4, blue 2, alpha 1
const char* const kNoAsyncState = "device does not support async_render_state";

bool device_is_none(Renderer* r) { return !r->device || r->device->get_id() == core::id32("none"); }

// A render state description on the renderer's allocator (too large for the stack).
struct HeapDesc {
  vn::Allocator* a;
  backend::RenderStateDesc* d;
  explicit HeapDesc(vn::Allocator* alloc) : a(alloc) {
    void* at = a->allocate(sizeof(backend::RenderStateDesc), alignof(backend::RenderStateDesc), __FILE__,
                           "render suite basis", __LINE__);
    d = new (at) backend::RenderStateDesc();
  }
  ~HeapDesc() {
    d->~RenderStateDesc();
    a->deallocate(d);
  }
  HeapDesc(const HeapDesc&) = delete;
  HeapDesc& operator=(const HeapDesc&) = delete;
  backend::RenderStateDesc& operator*() { return *d; }
  backend::RenderStateDesc* operator->() { return d; }
};

// Short names of the suite's instancing lookups.
auto& im = vorn::render::suite::instanced_record;
auto& basis_of = vorn::render::suite::instanced_basis_of;

// The description entry of that input, appended (one float, no value) when the list lacks it.
MaterialInput* desc_input(backend::RenderStateDesc& d, ID32 name) {
  for (u32 i = 0; i < d.input_count; ++i)
    if (d.inputs[i].name == name) return &d.inputs[i];
  if (d.input_count >= kMaterialInputs) return nullptr;
  MaterialInput& in = d.inputs[d.input_count++];
  in = MaterialInput{};
  in.name = name;
  in.type = MaterialInputType::float1;
  in.element_size = 4;
  return &in;
}

// The four bytes of an input's first element equal `value`.
bool float_value_is(const MaterialInput* in, f32 value) {
  if (!in || !in->values) return false;
  f32 got = 0;
  memcpy(&got, in->values, 4);
  return got == value;
}

}  // namespace render_suite_basis

}}  // namespace VORN_UNIT

namespace vorn::render::suite {


// ---------------------------------------------------------------------------
// basis reload

void basis_reload_case(Renderer* r) {
  using namespace ::VORN_UNIT;
  using namespace render_suite_basis;
  if (!has_basis(kSprite)) {
    spdlog::info("vorn / render / tests / basis reload - basis 'vorn: material_basis/sprite' not loaded, skipping\n");
    return;
  }
  const BasisData* sprite = basis_data(material::alt_of(kSprite, 0));
  if (!sprite) return;
  const ID32 reload_id = id("vorn: test/basis_reload");
  const ID32 color_name = id("sprite.color");
  const ID32 kept_name = color_name;
  // A float of the sprite block the description leaves to the shader's default.
  const ID32 followed_name = id("sprite.distance_range");
  const f32 chosen[4] = {0.125f, 0.25f, 0.5f, 1.0f};
  const f32 kept[4] = {0.75f, 0.5f, 0.25f, 1.0f};
  const f32 moved_default = 7.5f;

  HeapDesc desc(r->_allocator);
  basis_state_desc(*sprite, *desc);
  define_basis_from(reload_id, *desc);
  if (!has_basis(reload_id)) {
    BASIS_CHECK("basis reload/the test basis defines", "false", false);
    return;
  }
  Material mat = 0;
  material::create(mat, reload_id, 0);
  MaterialData* inst = material::data(mat);
  InstancedBasis* before_basis = basis_of(mat);
  const bool instanced = before_basis != nullptr && inst != nullptr;
  BASIS_CHECK("basis reload/the test basis is instanced", "before_basis != nullptr && inst != nullptr", instanced);
  if (instanced) {
    material::set_input(mat, color_name, chosen, 16, false);
    Geometry geo = geometry::create(PrimitiveType::triangles, mat, 3);
    const GeometryData* geo_data = geometry::data(geo);
    Geometry manual = geometry::create(PrimitiveType::triangles, mat, 3);
    instances::reserve(manual, 2);
    const RenderInstance manual_row = instances::at(manual, 1);
    instances::input_set(manual, manual_row, color_name, kept, 16, false);
    BASIS_CHECK("basis reload/geometry attaches before the reload",
                "geo_data && geo_data->instance && geo_data->instance->group && geo_data->instance->group->basis == "
                "before_basis",
                geo_data && geo_data->instancing && geo_data->instancing->group &&
                    geo_data->instancing->group->basis == before_basis);
    const MaterialInput* before_color = material::find_input(mat, color_name);
    const InputBuffer before_buffer = before_color ? before_color->buffer : 0;

    // The reload: the float's new default lives on the stack and is overwritten once defined.
    HeapDesc changed(r->_allocator);
    *changed = *desc;
    f32 stack_default = moved_default;
    if (MaterialInput* in = desc_input(*changed, followed_name)) in->values = (u8*)&stack_default;
    define_basis_from(reload_id, *changed);
    stack_default = -1.0f;
    InstancedBasis* after_basis = basis_of(mat);
    const MaterialInput* after_kept = material::find_input(mat, color_name);
    const MaterialInput* after_followed = material::find_input(mat, followed_name);

    BASIS_CHECK("basis reload/the basis is a new one", "after_basis != nullptr && after_basis != before_basis",
                after_basis != nullptr && after_basis != before_basis);
    BASIS_CHECK("basis reload/the material takes an entry in the new array",
                "inst->instanced && inst->instanced->index >= 0", im(inst) && im(inst)->index >= 0);
    BASIS_CHECK("basis reload/a changed value survives",
                "after_kept && after_kept->elements && memcmp(after_kept->elements, &chosen, sizeof(chosen)) == 0",
                after_kept && after_kept->values && memcmp(after_kept->values, chosen, sizeof(chosen)) == 0);
    BASIS_CHECK("basis reload/an untouched value follows the new default",
                "after_followed && after_followed->elements && *(const float*)after_followed->elements == "
                "moved_default",
                float_value_is(after_followed, moved_default));
    // The material arrays are input buffers, which the null device does not make.
    if (device_is_none(r))
      VORN_SKIP(kSuite, "basis reload/inputs re-point at the new array", kDeviceIsNone);
    else
      BASIS_CHECK("basis reload/inputs re-point at the new array",
                  "after_kept && after_kept->buffer != 0 && before_buffer != 0 && after_kept->buffer != before_buffer "
                  "&& after_kept->buffer_name == vorn::id32(\"sprite_mat.color\") && after_kept->buffer_index == "
                  "inst->instanced->index",
                  after_kept && after_kept->buffer != 0 && before_buffer != 0 && after_kept->buffer != before_buffer &&
                      after_kept->field == core::id32("sprite_mat.color") && im(inst) &&
                      (i32)after_kept->entry == im(inst)->index);
    BASIS_CHECK("basis reload/geometry re-homes onto the new basis",
                "geo_data && geo_data->instance && geo_data->instance->group && geo_data->instance->group->basis == "
                "after_basis",
                geo_data && geo_data->instancing && geo_data->instancing->group &&
                    geo_data->instancing->group->basis == after_basis);
    BASIS_CHECK("basis reload/manual instances survive",
                "vorn::render::instances::count(manual) == 2 && vorn::render::instances::valid(manual, manual_row)",
                instances::count(manual) == 2 && instances::valid(manual, manual_row));
    Ref* manual_ref = instancing::geometry_ref(r, manual);
    bool value_kept = false;
    if (manual_ref && manual_ref->group && manual_ref->group->basis) {
      i32 block = -1;
      const instancing::SchemaField* f = instancing::basis_find(*manual_ref->group->basis, color_name, &block);
      const i32 dense = instancing::ref_dense(*manual_ref, manual_row);
      const u8* row = f && block >= 0 && dense >= 0 ? instancing::store_at(manual_ref->group->store, dense, block)
                                                    : nullptr;
      if (row) {
        f32 c[4];
        memcpy(c, row + f->offset, 16);
        value_kept = true;
        for (int k = 0; k < 4; ++k) value_kept = value_kept && std::fabs(c[k] - kept[k]) < 0.001f;
      }
    }
    BASIS_CHECK("basis reload/an instance value survives",
                "value_kept && vorn::render::instances::input_overridden(manual, manual_row, kept_name)",
                value_kept && instances::input_overridden(manual, manual_row, kept_name));
    BASIS_CHECK("basis reload/manual rows re-home onto the new basis",
                "manual_ref && manual_ref->group && manual_ref->group->basis == after_basis",
                manual_ref && manual_ref->group && manual_ref->group->basis == after_basis);
    geometry::destroy(manual);
    geometry::destroy(geo);
  }
  material::destroy(mat);
  undefine_basis(reload_id);
}

// ---------------------------------------------------------------------------
// color targets

void color_targets_case(Renderer* r) {
  using namespace ::VORN_UNIT;
  using namespace render_suite_basis;
  if (const BasisData* data = find_basis(r, kTestBasis)) {
    bool same = true;
    for (int t = 1; t < 4; ++t) same = same && memcmp(&data->targets[t], &data->targets[0], sizeof(data->targets[0])) == 0;
    BASIS_CHECK("color_target/single_blending_splats", "same", same);
    BASIS_CHECK("color_target/splat_keeps_blend_state", "data->color[0].blending == 0", data->targets[0].blending == 0);
    BASIS_CHECK("color_target/splat_keeps_write_mask", "data->color[0].write_mask == ColorWriteMask::all",
                data->targets[0].write_mask == kWriteAll);
  } else {
    spdlog::info("vorn / render / tests / color_target - basis `vorn: material_basis/test` not loaded, skipping\n");
  }
  if (const BasisData* data = find_basis(r, core::id32("vorn: material_basis/test.colors"))) {
    const backend::ColorTarget& zero = data->targets[0];
    const backend::ColorTarget& one = data->targets[1];
    const bool zero_ok = zero.blending == 1 && zero.src_rgb == kOne &&
                         zero.dest_rgb == kOne && zero.write_mask == kWriteAll;
    const bool one_ok = one.blending == 1 && one.src_rgb == kZero &&
                        one.dest_rgb == kOneMinusSourceAlpha;
    const bool differ = zero.src_rgb != one.src_rgb && zero.dest_rgb != one.dest_rgb && zero.write_mask != one.write_mask;
    const bool undescribed = data->targets[2].blending == 0 && data->targets[3].blending == 0;
    BASIS_CHECK("color_target/authored_target0", "zero_ok", zero_ok);
    BASIS_CHECK("color_target/authored_target1", "one_ok", one_ok);
    BASIS_CHECK("color_target/targets_are_independent", "differ", differ);
    BASIS_CHECK("color_target/undescribed_targets_default", "undescribed", undescribed);
  } else {
    spdlog::info(
        "vorn / render / tests / color_target - basis `vorn: material_basis/test.colors` not loaded, skipping\n");
  }
}

}  // namespace vorn::render::suite

// ---------------------------------------------------------------------------
// basis async

namespace { namespace VORN_UNIT {

namespace render_suite_basis {

const char* const kTestNotLoaded = "basis `vorn: material_basis/test` not loaded";
constexpr const char* kAsyncPrefix = "vorn: test/basis_async.";

bool device_async(Renderer* r) { return r->device && r->device->supports(core::id32("async_render_state")); }

// Sets the basis async mode and puts back the value it had.
struct AsyncMode {
  i32 saved;
  explicit AsyncMode(i32 mode) : saved(settings::get_int32(kSettingBasisAsync, 1)) {
    settings::set_int32(kSettingBasisAsync, mode, false);
  }
  void set(i32 mode) { settings::set_int32(kSettingBasisAsync, mode, false); }
  ~AsyncMode() { settings::set_int32(kSettingBasisAsync, saved, false); }
  AsyncMode(const AsyncMode&) = delete;
  AsyncMode& operator=(const AsyncMode&) = delete;
};

// What the device keeps for a state of this basis: its vertex format, stages and description.
struct BuildInfo {
  vn::Allocator* a;
  backend::RenderStateInfo* info;
  BuildInfo(Renderer* r, const BasisData& basis, const backend::RenderStateDesc& desc) : a(r->_allocator) {
    info = VN_NEW_TAG(a, "render suite basis", backend::RenderStateInfo);
    info->format = vn::hash::get(r->_vertex_formats, basis.vertex_format, VertexFormat{});
    info->vertex = basis.vertex;
    info->fragment = basis.fragment;
    info->geometry = basis.geometry;
    info->desc = desc;
    for (int i = 0; i < 4; ++i) info->blends[i] = backend::TargetBlend{0, desc.targets[i]};
  }
  ~BuildInfo() { VN_DELETE(a, info); }
  BuildInfo(const BuildInfo&) = delete;
  BuildInfo& operator=(const BuildInfo&) = delete;
};

// Defines `name` from a copy of `desc` under that name.
MaterialBasis define_copy(Renderer* r, const char* name, const backend::RenderStateDesc& desc, bool async) {
  HeapDesc copy(r->_allocator);
  *copy = desc;
  copy->id = id(name);
  return async ? define_basis(copy->id, *copy, true) : define_basis_from(copy->id, *copy);
}

MaterialBasis handle_of(Renderer* r, ID32 name) { return vn::hash::get(r->_basis_names, name, (MaterialBasis)0); }

// Every defined basis whose name starts with `prefix`.
std::vector<ID32> bases_named(Renderer* r, const char* prefix) {
  std::vector<ID32> out;
  const size_t n = strlen(prefix);
  for (const auto& e : r->_basis_names) {
    const char* text = strings::find((ID32)e.key);
    if (text && strncmp(text, prefix, n) == 0) out.push_back((ID32)e.key);
  }
  return out;
}

}  // namespace render_suite_basis

}}  // namespace VORN_UNIT

namespace vorn::render::suite {

void basis_async_case(Renderer* r) {
  using namespace ::VORN_UNIT;
  using namespace render_suite_basis;
  backend::Device* device = r->device;
  const BasisData* source = find_basis(r, kTestBasis);
  if (!source) {
    VORN_SKIP(kSuite, "basis_async/source", kTestNotLoaded);
    return;
  }
  const bool async_ok = device_async(r);
  basis_wait_all();
  BASIS_CHECK("basis_async/loaded_basis_is_ready", "source->state_ready != 0", source->state_ready);
  BASIS_CHECK("basis_async/loaded_basis_has_a_state", "source->state != 0", source->state != 0);
  BASIS_CHECK("basis_async/loaded_basis_backend_agrees", "backend::render_state_ready(render->device, source->state)",
              device->render_state_ready(source->state));
  BASIS_CHECK("basis_async/settled_queue_is_empty", "basis_pending_count() == 0", basis_pending_count() == 0);

  HeapDesc desc(r->_allocator);
  basis_state_desc(*source, *desc);
  {
    BuildInfo build_info(r, *source, *desc);
    backend::RenderState reserved = 0;
    device->render_state_reserve(&reserved, *build_info.info);
    BASIS_CHECK("basis_async/reserve_returns_a_handle", "reserved != 0", reserved != 0);
    BASIS_CHECK("basis_async/reserved_is_not_ready", "!backend::render_state_ready(render->device, reserved)",
                !device->render_state_ready(reserved));
    BASIS_CHECK("basis_async/reserved_has_no_pipelines",
                "backend::render_state_pipeline_count(render->device, reserved) == 0",
                device->render_state_pipeline_count(reserved) == 0);
    BASIS_CHECK("basis_async/reserved_carries_the_desc",
                "backend::render_state_get_desc(render->device, reserved).desc.id == desc.id",
                reserved != 0 && device->render_state_get_desc(reserved).desc.id == desc->id);

    // Two preparations of one state.
    backend::RenderState second = 0;
    device->render_state_reserve(&second, *build_info.info);
    const ZEDELibrary* libs[3] = {zede_library(source->vertex.library), zede_library(source->fragment.library),
                                  source->geometry.library ? zede_library(source->geometry.library) : nullptr};
    internal::BasisBuild* first_build = internal::basis_build_create(r, desc->id, *build_info.info, libs, second);
    internal::BasisBuild* again_build = internal::basis_build_create(r, desc->id, *build_info.info, libs, second);
    const backend::RenderStateBuild& build = internal::basis_build_record(first_build);
    const backend::RenderStateBuild& build_again = internal::basis_build_record(again_build);
    const vn::Array<PassDesc>& passes = internal::basis_build_passes(first_build);
    const vn::Array<PassDesc>& again = internal::basis_build_passes(again_build);
    bool pass_names_resolved = true;
    for (u64 i = 0; i < passes.count && i < backend::kBasisPassUsages; ++i)
      pass_names_resolved = pass_names_resolved && build.names.passes[i] != nullptr;
    BASIS_CHECK("basis_async/prepare_points_at_the_passes", "build.pass_usages == &passes", build.pass_usages == &passes);
    BASIS_CHECK("basis_async/prepare_found_passes", "vn::array::size(passes) > 0", passes.count > 0);
    BASIS_CHECK("basis_async/prepare_resolved_the_basis_name", "build.names.basis != nullptr",
                build.names.basis != nullptr);
    BASIS_CHECK("basis_async/prepare_resolved_the_backend_name", "build.names.backend != nullptr",
                build.names.backend != nullptr);
    BASIS_CHECK("basis_async/prepare_resolved_the_shader_names",
                "build.names.vertex_function != nullptr && build.names.fragment_function != nullptr",
                build.names.vertex_function != nullptr && build.names.fragment_function != nullptr);
    BASIS_CHECK("basis_async/prepare_resolved_every_pass_name", "pass_names_resolved", pass_names_resolved);
    BASIS_CHECK("basis_async/pass_list_is_stable", "vn::array::size(again) == vn::array::size(passes)",
                again.count == passes.count);
    if (async_ok) {
      BASIS_CHECK("basis_async/prepare_resolved_a_staging_target", "build.staging != nullptr", build.staging != nullptr);
      BASIS_CHECK("basis_async/staging_is_stable_across_prepares", "build.staging == build_again.staging",
                  build.staging == build_again.staging);
    } else {
      VORN_SKIP(kSuite, "basis_async/prepare_resolved_a_staging_target", kNoAsyncState);
      VORN_SKIP(kSuite, "basis_async/staging_is_stable_across_prepares", kNoAsyncState);
    }
    internal::basis_build_discard(first_build);
    internal::basis_build_discard(again_build);
  }

  const ID32 sync_name = id("vorn: test/basis_async.sync");
  const ID32 async_name = id("vorn: test/basis_async.async");
  {
    AsyncMode mode(1);
    define_copy(r, "vorn: test/basis_async.sync", *desc, false);
    const BasisData* sync_data = find_basis(r, sync_name);
    BASIS_CHECK("basis_async/define_is_inline_unless_the_basis_opts_in",
                "sync_data != nullptr && sync_data->state_ready != 0", sync_data != nullptr && sync_data->state_ready);
    BASIS_CHECK("basis_async/inline_define_left_nothing_queued", "basis_pending_count() == 0",
                basis_pending_count() == 0);
    if (async_ok) {
      define_copy(r, "vorn: test/basis_async.async", *desc, true);
      const BasisData* async_data = find_basis(r, async_name);
      BASIS_CHECK("basis_async/queued_define_has_a_state", "async_data != nullptr && async_data->state != 0",
                  async_data != nullptr && async_data->state != 0);
      BASIS_CHECK("basis_async/queued_define_is_not_ready", "async_data != nullptr && async_data->state_ready == 0",
                  async_data != nullptr && !async_data->state_ready);
      basis_wait_all();
      BASIS_CHECK("basis_async/wait_drains_the_queue", "basis_pending_count() == 0", basis_pending_count() == 0);
      BASIS_CHECK("basis_async/queued_define_becomes_ready", "async_data != nullptr && async_data->state_ready != 0",
                  async_data != nullptr && async_data->state_ready);
      BASIS_CHECK("basis_async/queued_define_backend_agrees",
                  "async_data != nullptr && backend::render_state_ready(render->device, async_data->state)",
                  async_data != nullptr && device->render_state_ready(async_data->state));
      BASIS_CHECK("basis_async/basis_ready_matches",
                  "async_data != nullptr && basis_ready(material::alt_of(async_name, 0))",
                  async_data != nullptr && basis_ready(material::alt_of(async_name, 0)));
      const i32 sync_pipelines = sync_data ? device->render_state_pipeline_count(sync_data->state) : 0;
      const i32 async_pipelines = async_data ? device->render_state_pipeline_count(async_data->state) : -1;
      BASIS_CHECK("basis_async/inline_built_pipelines", "sync_pipelines > 0", sync_pipelines > 0);
      BASIS_CHECK("basis_async/both_paths_build_the_same_count", "sync_pipelines == async_pipelines",
                  sync_pipelines == async_pipelines);
      if (sync_data && async_data) {
        const backend::RenderStateInfo& sync_state = device->render_state_get_desc(sync_data->state);
        const backend::RenderStateInfo& async_state = device->render_state_get_desc(async_data->state);
        BASIS_CHECK("basis_async/both_paths_keep_the_vertex_format",
                    "sync_state.vertex_format.attributes[0].format == async_state.vertex_format.attributes[0].format",
                    sync_state.format.attributes[0].format == async_state.format.attributes[0].format);
        BASIS_CHECK("basis_async/both_paths_keep_the_shaders",
                    "sync_state.vertex.function == async_state.vertex.function && sync_state.fragment.function == "
                    "async_state.fragment.function",
                    sync_state.vertex.function == async_state.vertex.function &&
                        sync_state.fragment.function == async_state.fragment.function);
      }
    } else {
      VORN_SKIP(kSuite, "basis_async/queued_define", kNoAsyncState);
    }
  }

  // An unbuilt state bound in a recorded pass.
  {
    BuildInfo build_info(r, *source, *desc);
    backend::RenderState unbuilt = 0;
    device->render_state_reserve(&unbuilt, *build_info.info);
    Image image = make_image(device, PixelFormat::rgba8Unorm, 4, 4, 5);
    render_pass(device, clear_pass(image, 0, 0, 0, 0, 1), [&](backend::CommandBuffer* cb) {
      backend::create(cb, backend::CmdSetRenderState{unbuilt});
      backend::CmdDraw draw{};
      draw.primitive = (u32)PrimitiveType::triangles;
      draw.count = 3;
      draw.instance_count = 1;
      backend::record_draw(cb, draw);
    });
    if (image) device->destroy_image(image);
    BASIS_CHECK("basis_async/binding_an_unbuilt_state_is_survivable", "true", true);
  }

  if (async_ok) {
    AsyncMode mode(1);
    std::vector<ID32> batch;
    for (int i = 0; i < 64; ++i) {
      char name[64];
      snprintf(name, sizeof name, "vorn: test/basis_async.batch%d", i);
      define_copy(r, name, *desc, true);
      batch.push_back(id(name));
    }
    basis_wait_all();
    const BasisData* first = find_basis(r, batch[0]);
    const i32 first_count = first ? device->render_state_pipeline_count(first->state) : -1;
    bool all_ready = true, all_have_pipelines = true, all_published = true, all_same_count = true;
    for (ID32 name : batch) {
      const BasisData* b = find_basis(r, name);
      const i32 count = b ? device->render_state_pipeline_count(b->state) : 0;
      all_ready = all_ready && b && b->state_ready;
      all_have_pipelines = all_have_pipelines && count != 0;
      all_published = all_published && b && device->render_state_ready(b->state);
      all_same_count = all_same_count && count == first_count;
    }
    BASIS_CHECK("basis_async/batch_all_publish", "all_ready", all_ready);
    BASIS_CHECK("basis_async/batch_all_have_pipelines", "all_have_pipelines", all_have_pipelines);
    BASIS_CHECK("basis_async/batch_all_backend_published", "all_published", all_published);
    BASIS_CHECK("basis_async/batch_all_built_the_same_shape", "all_same_count", all_same_count);
    BASIS_CHECK("basis_async/batch_drains_to_empty", "basis_pending_count() == 0", basis_pending_count() == 0);
  }

  // Which formats feed which: a missing format reads as all zeros.
  auto format = [r](const char* name) { return vn::hash::get(r->_vertex_formats, core::hash_32(name, (u32)strlen(name)), VertexFormat{}); };
  const ID32 fallback4_id = core::id32("vorn.fallback4");
  const VertexFormat fallback4 = format("vorn.fallback4"), mesh = format("vorn.mesh"), imgui = format("vorn.imgui");
  const VertexFormat solid = format("vorn: vertex_format/solid"), sprite = format("vorn: vertex_format/sprite");
  const VertexFormat font = format("vorn: vertex_format/font"), vector = format("vorn: vertex_format/vector");
  const VertexFormat textured = format("vorn: vertex_format/textured");
  BASIS_CHECK("basis_async/fallback4_format_is_defined", "vn::hash::has(render->_vertex_formats, fallback4_id)",
              vn::hash::has(r->_vertex_formats, fallback4_id));
  BASIS_CHECK("basis_async/fallback4_reads_solid", "vertex_format_feeds(fallback4, solid)",
              vertex_format_feeds(fallback4, solid));
  BASIS_CHECK("basis_async/fallback4_reads_sprite", "vertex_format_feeds(fallback4, sprite)",
              vertex_format_feeds(fallback4, sprite));
  BASIS_CHECK("basis_async/fallback4_reads_font", "vertex_format_feeds(fallback4, font)",
              vertex_format_feeds(fallback4, font));
  BASIS_CHECK("basis_async/fallback4_reads_mesh", "vertex_format_feeds(fallback4, mesh)",
              vertex_format_feeds(fallback4, mesh));
  BASIS_CHECK("basis_async/fallback4_reads_vector", "vertex_format_feeds(fallback4, vector)",
              vertex_format_feeds(fallback4, vector));
  BASIS_CHECK("basis_async/fallback4_rejects_imgui", "!vertex_format_feeds(fallback4, imgui)",
              !vertex_format_feeds(fallback4, imgui));
  BASIS_CHECK("basis_async/sprite_reads_mesh", "vertex_format_feeds(sprite, mesh)", vertex_format_feeds(sprite, mesh));
  BASIS_CHECK("basis_async/textured_reads_mesh", "vertex_format_feeds(textured, mesh)",
              vertex_format_feeds(textured, mesh));
  BASIS_CHECK("basis_async/font_rejects_mesh_beyond_slot_2", "!vertex_format_feeds(font, mesh)",
              !vertex_format_feeds(font, mesh));
  BASIS_CHECK("basis_async/fallback_rejects_a_format_without_pos", "!vertex_format_feeds(fallback4, VertexFormat())",
              !vertex_format_feeds(fallback4, VertexFormat()));
  BASIS_CHECK("basis_async/an_empty_reader_is_fed_by_nothing", "!vertex_format_feeds(VertexFormat(), mesh)",
              !vertex_format_feeds(VertexFormat(), mesh));

  // The fallback basis and the bases that fall back to it.
  const MaterialBasis fallback4_basis = handle_of(r, core::id32("vorn: material_basis/fallback.float4"));
  const BasisData* fallback4_data = find_basis(r, core::id32("vorn: material_basis/fallback.float4"));
  const MaterialBasis mesh_basis = handle_of(r, core::id32("vorn: material_basis/mesh_solid"));
  const MaterialBasis solid_basis = handle_of(r, kTestBasis);
  const MaterialBasis vector_basis = handle_of(r, core::id32("vorn: material_basis/vector"));
  BASIS_CHECK("basis_async/fallback4_basis_is_ready", "fallback4_data != nullptr && fallback4_data->state_ready != 0",
              fallback4_data != nullptr && fallback4_data->state_ready);
  BASIS_CHECK("basis_async/fallback4_basis_reads_fallback4",
              "fallback4_data != nullptr && fallback4_data->vertex_format == vorn::id32(\"vorn.fallback4\")",
              fallback4_data != nullptr && fallback4_data->vertex_format == fallback4_id);
  BASIS_CHECK("basis_async/fallback4_inherits_the_depth_override",
              "basis_data_of(render, vorn::id32(\"vorn: material_basis/fallback.float4.override.depth\")) != nullptr",
              find_basis(r, core::id32("vorn: material_basis/fallback.float4.override.depth")) != nullptr);
  BASIS_CHECK("basis_async/fallback4_inherits_the_shadow_override",
              "basis_data_of(render, vorn::id32(\"vorn: material_basis/fallback.float4.override.shadow\")) != nullptr",
              find_basis(r, core::id32("vorn: material_basis/fallback.float4.override.shadow")) != nullptr);
  BASIS_CHECK("basis_async/a_mesh_basis_falls_back_to_fallback4",
              "mesh_basis != 0 && basis_fallback_for(render, mesh_basis) == fallback4_basis",
              mesh_basis != 0 && basis_fallback_for(r, mesh_basis) == fallback4_basis);
  BASIS_CHECK("basis_async/a_float4_basis_falls_back_to_fallback4",
              "solid_basis != 0 && basis_fallback_for(render, solid_basis) == fallback4_basis",
              solid_basis != 0 && basis_fallback_for(r, solid_basis) == fallback4_basis);
  BASIS_CHECK("basis_async/a_vector_basis_falls_back_to_fallback4",
              "vector_basis != 0 && basis_fallback_for(render, vector_basis) == fallback4_basis",
              vector_basis != 0 && basis_fallback_for(r, vector_basis) == fallback4_basis);
  BASIS_CHECK("basis_async/an_invalid_basis_has_no_fallback", "basis_fallback_for(render, (MaterialBasis)0) == 0",
              basis_fallback_for(r, (MaterialBasis)0) == 0);

  if (const BasisData* mesh_data = find_basis(r, core::id32("vorn: material_basis/mesh_solid"))) {
    // A basis drawn into one pass of its own, an rgba8Unorm target.
    const ID32 pass_name = id("vorn: test/basis_async.pass");
    PassDesc pass{};
    pass.name = pass_name;
    pass.valid = 1;
    pass.colors[0] = PassTarget{(u32)PixelFormat::rgba8Unorm, 1};
    define_pass(pass_name, pass);
    HeapDesc mesh_desc(r->_allocator);
    basis_state_desc(*mesh_data, *mesh_desc);
    mesh_desc->pass_usage[0] = pass_name;
    mesh_desc->pass_usage_count = 1;
    const MaterialBasis passes_basis = define_copy(r, "vorn: test/basis_async.pass_usage", *mesh_desc, false);
    BASIS_CHECK("basis_async/a_basis_with_pass_usage_has_no_fallback",
                "passes_basis != 0 && basis_fallback_for(render, passes_basis) == 0",
                passes_basis != 0 && basis_fallback_for(r, passes_basis) == 0);
    undefine_pass(pass_name);
    if (async_ok) {
      AsyncMode mode(1);
      const MaterialBasis pending_basis = define_copy(r, "vorn: test/basis_async.pending_fallback", *desc, true);
      BASIS_CHECK("basis_async/a_queued_basis_has_a_fallback",
                  "pending_basis != 0 && basis_fallback_for(render, pending_basis) == fallback4_basis",
                  pending_basis != 0 && basis_fallback_for(r, pending_basis) == fallback4_basis);
      basis_wait_all();
    } else {
      VORN_SKIP(kSuite, "basis_async/a_queued_basis_has_a_fallback", kNoAsyncState);
    }
  } else {
    VORN_SKIP(kSuite, "basis_async/fallback_pass_usage", "basis `vorn: material_basis/mesh_solid` not loaded");
  }

  // Nothing the case defined outlives it.
  basis_wait_all();
  for (ID32 name : bases_named(r, kAsyncPrefix)) undefine_basis(name);
  BASIS_CHECK("basis_async/leaves_no_test_basis_defined", "bases_named(render, \"vorn: test/basis_async.\").empty()",
              bases_named(r, kAsyncPrefix).empty());
}

}  // namespace vorn::render::suite

// ---------------------------------------------------------------------------
// basis async wait

namespace { namespace VORN_UNIT {

namespace render_suite_basis {

// What the layer hook watches during one submission: the bases, one ready flag each (cleared
// when a layer is submitted while that basis is still unbuilt) and the layers submitted.
std::vector<const BasisData*> basis_wait_bases;
std::vector<bool> basis_wait_ready;
i32 basis_wait_submits = 0;

void basis_wait_hook(backend::Queue*, PathLayer* layer, const RenderViewData*) {
  for (size_t i = 0; i < basis_wait_bases.size(); ++i)
    if (basis_wait_bases[i] && !basis_wait_bases[i]->state_ready) basis_wait_ready[i] = false;
  basis_wait_submits += 1;
  layer->items.count = 0;
}

void basis_wait_submit(RenderSet set, RenderPath path, RenderViewData* view, std::vector<const BasisData*> watch) {
  basis_wait_bases = std::move(watch);
  basis_wait_ready.assign(basis_wait_bases.size(), true);
  basis_wait_submits = 0;
  submit_now_with(set, path, view, 1);
}

}  // namespace render_suite_basis

}}  // namespace VORN_UNIT

namespace vorn::render::suite {

void basis_async_wait_case(Renderer* r) {
  using namespace ::VORN_UNIT;
  using namespace render_suite_basis;
  if (!device_async(r)) {
    VORN_SKIP(kSuite, "basis_wait/mode2", kNoAsyncState);
    return;
  }
  const BasisData* test = find_basis(r, kTestBasis);
  if (!test) {
    VORN_SKIP(kSuite, "basis_wait/mode2", kTestNotLoaded);
    return;
  }
  HeapDesc desc(r->_allocator);
  basis_state_desc(*test, *desc);
  desc->layer_count = 0;
  desc->replace_count = 0;
  AsyncMode mode(2);
  basis_wait_all();

  const ID32 plain = id("test basis wait/plain"), replaced_layer = id("test basis wait/replaced");
  const ID32 override_layer = id("test basis wait/override"), pass_layer = id("test basis wait/pass");
  const ID32 tag = id("test basis wait/tag");
  const char* const names[] = {"vorn: test/basis_wait.own",  "vorn: test/basis_wait.replaced",
                               "vorn: test/basis_wait.override", "vorn: test/basis_wait.pass",
                               "vorn: test/basis_wait.idle", "vorn: test/basis_wait.later"};
  ID32 ids[6];
  for (int i = 0; i < 6; ++i) ids[i] = id(names[i]);
  const ID32 own = ids[0], replaced = ids[1], overridden = ids[2], passed = ids[3], idle = ids[4], later = ids[5];
  auto cleanup = [&] {
    for (ID32 name : ids)
      if (has_basis(name)) undefine_basis(name);
  };

  HeapDesc own_desc(r->_allocator);
  *own_desc = *desc;
  own_desc->layers[0] = plain;
  own_desc->layer_count = 1;
  own_desc->replace[0] = backend::ReplacePair{tag, replaced};
  own_desc->replace_count = 1;
  define_copy(r, names[1], *desc, true);
  define_copy(r, names[0], *own_desc, true);
  define_copy(r, names[2], *desc, true);
  define_copy(r, names[3], *desc, true);
  const BasisData* replaced_data = find_basis(r, replaced);
  const BasisData* own_data = find_basis(r, own);
  const BasisData* override_data = find_basis(r, overridden);
  const BasisData* pass_data = find_basis(r, passed);
  const bool defined = replaced_data && own_data && override_data && pass_data;
  BASIS_CHECK("basis_wait/the_test_bases_define", "defined", defined);
  if (!defined) {
    basis_wait_all();
    cleanup();
    return;
  }
  BASIS_CHECK("basis_wait/the_test_bases_start_unbuilt",
              "replaced_data->state_ready == 0 && own_data->state_ready == 0 && override_data->state_ready == 0 && "
              "pass_data->state_ready == 0",
              !replaced_data->state_ready && !own_data->state_ready && !override_data->state_ready &&
                  !pass_data->state_ready);

  Material own_mat = 0, override_mat = 0, pass_mat = 0;
  material::create(own_mat, own, 0);
  material::create(override_mat, overridden, 0);
  material::create(pass_mat, passed, 0);
  Geometry geo = geometry::create(PrimitiveType::triangles, own_mat, 3);
  vn::Array<ID32> include(r->_allocator, 1);
  vn::array::push(include, plain);
  RenderPath path = create_path();
  RenderLayerDesc plain_desc{};
  plain_desc.label = plain;
  path_add_render_layer(path, plain, plain_desc, nullptr, nullptr);
  RenderLayerDesc replaced_desc{};
  replaced_desc.label = replaced_layer;
  replaced_desc.tag = tag;
  path_add_render_layer(path, replaced_layer, replaced_desc, &include, nullptr);
  RenderLayerDesc override_desc{};
  override_desc.label = override_layer;
  override_desc.material_override = override_mat;
  path_add_render_layer(path, override_layer, override_desc, &include, nullptr);
  PassLayerDesc pass_desc{};
  pass_desc.label = pass_layer;
  pass_desc.material = pass_mat;
  path_add_pass_layer(path, pass_layer, pass_desc);
  const vn::Array<PathLayer*>* layers = path_layers(path);
  const i32 layer_count = layers ? (i32)layers->count : 0;
  if (layers)
    for (PathLayer* l : *layers) l->submit = basis_wait_hook;
  RenderSet set = 0;
  create_set(set);
  set_add(set, geo);
  RenderViewData view = default_render_view();
  view.region[2] = view.region[3] = 1.0f;

  basis_wait_submit(set, path, &view, {own_data, replaced_data, override_data, pass_data});
  BASIS_CHECK("basis_wait/every_layer_submits", "basis_wait_submits == layer_count",
              layer_count == 4 && basis_wait_submits == layer_count);
  BASIS_CHECK("basis_wait/mode2_waits_for_the_basis_a_geometry_draws_with", "basis_wait_ready[0]",
              basis_wait_ready[0]);
  BASIS_CHECK("basis_wait/mode2_waits_for_the_replace_basis_of_a_layer", "basis_wait_ready[1]", basis_wait_ready[1]);
  BASIS_CHECK("basis_wait/mode2_waits_for_the_override_basis_of_a_layer", "basis_wait_ready[2]",
              basis_wait_ready[2]);
  BASIS_CHECK("basis_wait/mode2_waits_for_the_basis_of_a_pass_layer", "basis_wait_ready[3]", basis_wait_ready[3]);

  // A build that a worker finished before the submit is published by the submit's first drain,
  // which says nothing about waiting: only a basis still unbuilt afterwards shows it.
  define_copy(r, names[4], *desc, true);
  const BasisData* idle_data = find_basis(r, idle);
  basis_wait_submit(set, path, &view, {own_data});
  if (idle_data && idle_data->state_ready && basis_wait_ready[0])
    VORN_SKIP(kSuite, "basis_wait/mode2_does_not_wait_for_a_basis_nothing_draws",
              "the idle build finished before the submit");
  else
    BASIS_CHECK("basis_wait/mode2_does_not_wait_for_a_basis_nothing_draws",
                "idle_data != nullptr && idle_data->state_ready == 0 && basis_wait_ready[0]",
                idle_data != nullptr && !idle_data->state_ready && basis_wait_ready[0]);

  basis_wait_all();
  mode.set(1);
  HeapDesc later_desc(r->_allocator);
  *later_desc = *desc;
  later_desc->layers[0] = plain;
  later_desc->layer_count = 1;
  define_copy(r, names[5], *later_desc, true);
  const BasisData* later_data = find_basis(r, later);
  Material later_mat = 0;
  Geometry later_geo = 0;
  bool later_waited = false;
  if (later_data) {
    material::create(later_mat, later, 0);
    later_geo = geometry::create(PrimitiveType::triangles, later_mat, 3);
    set_add(set, later_geo);
    basis_wait_submit(set, path, &view, {later_data});
    later_waited = basis_wait_ready[0];
  }
  BASIS_CHECK("basis_wait/mode1_does_not_wait", "later_data != nullptr && !later_waited",
              later_data != nullptr && !later_waited);

  basis_wait_all();
  basis_wait_bases.clear();
  basis_wait_ready.clear();
  destroy_set(set);
  destroy_path(path);
  geometry::destroy(geo);
  if (later_geo) geometry::destroy(later_geo);
  if (later_mat) material::destroy(later_mat);
  material::destroy(own_mat);
  material::destroy(override_mat);
  material::destroy(pass_mat);
  cleanup();
}

}  // namespace vorn::render::suite

#undef BASIS_CHECK

// The "render" cases on instanced materials, all on the engine's sprite basis
// "vorn: material_basis/sprite". "instance writer": what a writer sees, which fields and rows
// it takes, and that a second writer on one geometry is refused. "material arrays": every
// material of the basis keeps its colour in an entry of the shared array "sprite_mat.color",
// clones and moves to an alt take entries of their own and a freed entry is handed out again.
// "material batch": materials that bind the same images and stencil references share a draw
// group, each row naming its own material, and the batching setting turns that off.
// "material rebase": moving a material to an alt, or a geometry to another material, keeps every
// row and value. "material switch": a geometry whose material stops being instanced leaves its
// group, comes back with one automatic row, and writers open across such a change stop writing.
// Registered by vorn.render.suite.tests.cpp. The suite "render.sprite" at the end (registered
// here) draws a sprite quad through a render layer and reads it back, and keeps a batching
// setting found off.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <spdlog/spdlog.h>

#include <glm/vec3.hpp>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/vorn.render.tick.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render");

namespace render_suite_instancing {

using namespace vorn;
using namespace vorn::render;
using instancing::Group;
using instancing::InstancedBasis;
using instancing::InstancedMaterial;
using instancing::Ref;

ID32 id(const char* text) { return strings::add(text); }

const ID32 kSprite = core::id32("vorn: material_basis/sprite");
const ID32 kAdditive = core::id32("additive");
// The sprite colour: a material value each instance may override.
const ID32 color_name = core::id32("sprite.color");
const f32 tinted[4] = {0.25f, 0.5f, 0.75f, 1.0f};

bool near(f32 a, f32 b) { return std::fabs(a - b) < 0.001f; }

// The identity with the translation (4, 5, 6).
float4x4 moved_world() {
  float4x4 m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  m.m[3][0] = 4.0f;
  m.m[3][1] = 5.0f;
  m.m[3][2] = 6.0f;
  return m;
}

Ref* ref_of(Geometry g) {
  Renderer* r = current();
  return r ? instancing::geometry_ref(r, g) : nullptr;
}

// Short names of the suite's instancing lookups.
auto& im = vorn::render::suite::instanced_record;
auto& basis_of = vorn::render::suite::instanced_basis_of;

// A dense row's bytes of one block, null for anything missing.
const u8* row_bytes(Ref* ref, i32 dense, i32 block) {
  if (!ref || !ref->group || !ref->group->basis || dense < 0 || block < 0) return nullptr;
  return instancing::store_at(ref->group->store, dense, block);
}

// The `_mat_index` of a dense row from the first block that has the column; -1 otherwise.
i32 mat_index_in(Ref* ref, i32 dense) {
  if (!ref || !ref->group || !ref->group->basis || dense < 0) return -1;
  const InstancedBasis& b = *ref->group->basis;
  for (i32 k = 0; k < instancing::basis_block_count(b); ++k) {
    const instancing::Schema& s = instancing::basis_schema(b, k);
    if (s.mat_index_offset < 0) continue;
    const u8* row = row_bytes(ref, dense, k);
    if (!row) return -1;
    u32 v = 0;
    memcpy(&v, row + s.mat_index_offset, 4);
    return (i32)v;
  }
  return -1;
}

i32 mat_index_of(Ref* ref) { return ref ? mat_index_in(ref, instancing::ref_dense(*ref, 0)) : -1; }
i32 mat_index_at(Geometry g, RenderInstance row) {
  Ref* ref = ref_of(g);
  return ref ? mat_index_in(ref, instancing::ref_dense(*ref, row)) : -1;
}

// The stored colour of a geometry's row equals `value`.
bool color_is(Geometry g, RenderInstance row, const f32* value) {
  Ref* ref = ref_of(g);
  if (!ref || !ref->group || !ref->group->basis) return false;
  i32 block = -1;
  const instancing::SchemaField* f = instancing::basis_find(*ref->group->basis, color_name, &block);
  const u8* bytes = f ? row_bytes(ref, instancing::ref_dense(*ref, row), block) : nullptr;
  if (!bytes) return false;
  f32 c[4];
  memcpy(c, bytes + f->offset, 16);
  for (int i = 0; i < 4; ++i)
    if (!near(c[i], value[i])) return false;
  return true;
}

// Elements 12 to 14 of a row's stored world are (4, 5, 6).
bool world_moved(Geometry g, RenderInstance row) {
  Ref* ref = ref_of(g);
  if (!ref || !ref->group || !ref->group->basis) return false;
  const InstancedBasis& b = *ref->group->basis;
  const instancing::SchemaField* w = instancing::basis_world_field(b);
  const u8* bytes = w ? row_bytes(ref, instancing::ref_dense(*ref, row), b.draw_block) : nullptr;
  if (!bytes) return false;
  f32 m[16];
  memcpy(m, bytes + w->offset, 64);
  return near(m[12], 4.0f) && near(m[13], 5.0f) && near(m[14], 6.0f);
}

i32 group_count(const Group* g) { return g ? instancing::group_count(*g) : -1; }

// Materials of one batching basis share groups through the basis's material arrays, which are
// input buffers: the null device makes none, so there each material keeps groups of its own.
bool shares_groups(Renderer* r) { return r && r->device && r->device->get_id() != core::id32("none"); }

// A check of material arrays or batching, which need input buffers: the null device has none,
// so there the check skips.
#define EXPECT_WITH_BUFFERS(r, name, cond)   \
  do {                                       \
    if (shares_groups(r))                    \
      EXPECT(name, cond);                    \
    else                                     \
      VORN_SKIP(kSuite, name, kDeviceIsNone); \
  } while (0)

// A triangle geometry on `material`; a second one shares the first's vertices (not owned).
// Turns the batching setting off and decides the basis's batching again, then puts the setting
// back to the value it had (not to its default) and decides again.
struct BatchingToggle {
  bool was_on = false;
  bool batches_when_off = true;
};
BatchingToggle toggle_batching(BasisData& data) {
  BatchingToggle out;
  out.was_on = settings::get_bool(kSettingInstancingBatching, true);
  settings::set_bool(kSettingInstancingBatching, false, false);
  instancing::basis_decide_batching(data);
  const auto* ib = (const InstancedBasis*)data.instancing;
  out.batches_when_off = ib && ib->batches;
  settings::set_bool(kSettingInstancingBatching, out.was_on, false);
  instancing::basis_decide_batching(data);
  return out;
}

Geometry triangle(Material material) { return geometry::create(PrimitiveType::triangles, material, 3); }
Geometry triangle_over(Material material, Geometry vertices_of) {
  Geometry g = triangle(material);
  geometry::set_vertices(g, geometry::get_vertices(vertices_of), false);
  return g;
}

}  // namespace render_suite_instancing

}}  // namespace VORN_UNIT

namespace vorn::render::suite {

bool draw_streams(Renderer* r, Material material, const std::vector<std::vector<glm::vec4>>& streams,
                  const f32 clear[4], i32 size, std::vector<u8>& out) {
  backend::Device* device = r->device;
  Image target = make_image(device, PixelFormat::rgba8Unorm, (u32)size, (u32)size, 1 | 4);
  if (!target || streams.empty()) return false;
  std::vector<VertexBuffer> buffers(streams.size(), 0);
  for (size_t s = 0; s < streams.size(); ++s)
    device->create_vertex_buffer(&buffers[s], streams[s].data(), (i32)(streams[s].size() * sizeof(glm::vec4)));
  Geometry geo = geometry::create(PrimitiveType::triangles, material, (i32)streams[0].size());
  for (size_t s = 0; s < buffers.size(); ++s)
    geometry::set_vertex_buffer(geo, (i32)s, buffers[s], backend::BufferKind::vertex);
  geometry::set_aabb(geo, glm::vec3(0.0f), glm::vec3(1.0f, 1.0f, 0.5f));
  const ID32 layer = strings::add("test: layer/streams");
  geometry::layer_include_add(geo, layer);
  RenderSet set = 0;
  create_set(set);
  set_add(set, geo);
  RenderPath path = create_path();
  RenderLayerDesc d{};
  d.label = layer;
  d.dest.region[2] = d.dest.region[3] = 1;
  d.dest.color[0].target = target;
  memcpy(d.dest.color[0].clear, clear, 16);
  d.dest.color[0].load_action = (u32)LoadAction::clear;
  d.dest.color[0].store_action = (u32)StoreAction::store;
  path_add_render_layer(path, layer, d, nullptr, nullptr);
  RenderViewData view = default_render_view();
  view.region[2] = view.region[3] = 1.0f;
  submit_now_with(set, path, &view, 1);
  i32 bytes = 0;
  char* px = device->image_get_bytes(target, &bytes, 0);
  const bool ok = px && bytes >= size * size * 4;
  if (ok) out.assign((const u8*)px, (const u8*)px + size * size * 4);
  free(px);
  destroy_path(path);
  destroy_set(set);
  geometry::destroy(geo);
  for (VertexBuffer vb : buffers) device->destroy_vertex_buffer(vb);
  device->destroy_image(target);
  return ok;
}



instancing::InstancedMaterial* instanced_record(const MaterialData* record) {
  using namespace ::VORN_UNIT;
  using namespace render_suite_instancing;
  return record ? (instancing::InstancedMaterial*)record->instancing : nullptr;
}

instancing::InstancedBasis* instanced_basis_of(Material m) {
  using namespace ::VORN_UNIT;
  using namespace render_suite_instancing;
  instancing::InstancedBasis* b = nullptr;
  instancing::material_lookup(current(), m, &b);
  return b;
}

void instance_writer_case(Renderer* r) {
  using namespace ::VORN_UNIT;
  using namespace render_suite_instancing;
  (void)r;
  if (!has_basis(kSprite)) {
    spdlog::info("vorn / render / tests / writer - basis 'vorn: material_basis/sprite' not loaded, skipping\n");
    return;
  }
  Material mat = 0;
  material::create(mat, kSprite, 0);
  Geometry geo = geometry::create(PrimitiveType::triangles, mat, 6);
  i32 live = instances::reserve(geo, 3);
  EXPECT("writer/reserve gives the rows", live == 3);

  const ID32 missing = id("sprite.nope");
  i32 seen_count = -1;
  bool has_color = false, has_missing = true, set_ok = false, set_missing = true, set_out_of_range = true;
  instances::write(geo, [&](InstanceWriter w) {
    seen_count = w.count();
    has_color = w.has(color_name);
    has_missing = w.has(missing);
    w.world(1, moved_world());
    set_ok = w.set(1, color_name, tinted, 16);
    set_missing = w.set(1, missing, tinted, 16);
    set_out_of_range = w.set(99, color_name, tinted, 16);
  });
  EXPECT("writer/count is the active rows", seen_count == 3);
  EXPECT("writer/has finds an instanced field", has_color);
  EXPECT("writer/has rejects an unknown field", !has_missing);
  EXPECT("writer/set writes a known field", set_ok);
  EXPECT("writer/set refuses an unknown field", !set_missing);
  EXPECT("writer/set refuses a row past the end", !set_out_of_range);
  RenderInstance row = instances::at(geo, 1), other = instances::at(geo, 0);
  EXPECT("writer/set marks the addressed row", vorn::render::instances::input_overridden(geo, row, color_name));
  EXPECT("writer/set leaves other rows alone", !vorn::render::instances::input_overridden(geo, other, color_name));
  bool world_landed = world_moved(geo, row) && !world_moved(geo, other);
  EXPECT("writer/world lands on the addressed row", world_landed);

  bool inner_ran = false;
  instances::write(geo, [&](InstanceWriter) { instances::write(geo, [&](InstanceWriter) { inner_ran = true; }); });
  EXPECT("writer/nested write on the same geometry is refused", !inner_ran);
  geometry::destroy(geo);
  material::destroy(mat);
}

void material_arrays_case(Renderer* r) {
  using namespace ::VORN_UNIT;
  using namespace render_suite_instancing;
  (void)r;
  if (!has_basis(kSprite)) {
    spdlog::info("vorn / render / tests / material array - basis 'vorn: material_basis/sprite' not loaded, skipping\n");
    return;
  }
  const ID32 array_field = id("sprite_mat.color");
  MaterialBasis sprite = material::alt_of(kSprite, 0);
  Material first = 0, second = 0;
  create_material_from_basis(first, *r, sprite);
  create_material_from_basis(second, *r, sprite);
  MaterialData* first_inst = material::data(first);
  MaterialData* second_inst = material::data(second);
  InstancedBasis* basis = basis_of(first);
  EXPECT("mat array/the sprite basis is instanced", basis != nullptr);
  if (basis) {
    EXPECT("mat array/each material takes an entry",
           im(first_inst) && im(second_inst) && im(first_inst)->index >= 0 && im(second_inst)->index >= 0 &&
               im(first_inst)->index != im(second_inst)->index);
    MaterialInput* first_color = material::find_input(first, color_name);
    MaterialInput* second_color = material::find_input(second, color_name);
    EXPECT_WITH_BUFFERS(r, "mat array/a plain field routes to the array",
           first_color && first_color->buffer != 0 && first_color->field == array_field);
    EXPECT_WITH_BUFFERS(r, "mat array/the entry is the material's own",
           first_color && im(first_inst) && (i32)first_color->entry == im(first_inst)->index);
    EXPECT_WITH_BUFFERS(r, "mat array/two materials share one buffer", first_color && second_color &&
                                                           first_color->buffer == second_color->buffer &&
                                                           first_color->entry != second_color->entry);
    MaterialInput* image = material::find_input(first, id("sprite.image"));
    EXPECT("mat array/an image stays on the twin",
           image && (image->field ? image->field : image->name) == image->name && image->entry == 0);

    Material clone = 0;
    material_clone(clone, first);
    MaterialData* clone_inst = material::data(clone);
    MaterialInput* clone_color = material::find_input(clone, color_name);
    EXPECT("mat array/a clone takes its own entry",
           im(clone_inst) && im(first_inst) && im(clone_inst)->index != im(first_inst)->index);
    EXPECT_WITH_BUFFERS(r, "mat array/a clone still writes into the array",
           clone_color && first_color && im(clone_inst) && clone_color->buffer == first_color->buffer &&
               clone_color->field == array_field && (i32)clone_color->entry == im(clone_inst)->index);

    MaterialBasis additive = material::alt_of(kSprite, kAdditive);
    if (additive != sprite) {
      InputBuffer before_buffer = first_color ? first_color->buffer : 0;
      i32 before = im(first_inst) ? im(first_inst)->index : -1;
      bool swapped = material::set_basis(first, additive);
      EXPECT("mat array/swapping to an alt succeeds", swapped);
      InstancedBasis* alt_basis = basis_of(first);
      EXPECT("mat array/the alt is its own basis", alt_basis != nullptr && alt_basis != basis);
      MaterialInput* after = material::find_input(first, color_name);
      EXPECT("mat array/a swap re-seats the entry",
             after && im(first_inst) && (i32)after->entry == im(first_inst)->index);
      EXPECT_WITH_BUFFERS(r, "mat array/a swap re-points at the alt's array",
             after && after->buffer != 0 && before_buffer != 0 && after->buffer != before_buffer);
      EXPECT_WITH_BUFFERS(r, "mat array/the swapped entry still names the array", after && after->field == array_field);
      Material back = 0;
      create_material_from_basis(back, *r, sprite);
      MaterialData* back_inst = material::data(back);
      EXPECT("mat array/a released entry comes back", im(back_inst) && im(back_inst)->index == before);
      material::destroy(back);
    }
    material::destroy(clone);
  }
  material::destroy(first);
  material::destroy(second);
}

void material_batch_case(Renderer* r) {
  using namespace ::VORN_UNIT;
  using namespace render_suite_instancing;
  if (!has_basis(kSprite)) {
    spdlog::info("vorn / render / tests / material batch - basis 'vorn: material_basis/sprite' not loaded, skipping\n");
    return;
  }
  MaterialBasis sprite = material::alt_of(kSprite, 0);
  BasisData* data = basis_data(sprite);
  auto* sprite_ib = data ? (InstancedBasis*)data->instancing : nullptr;
  if (!sprite_ib) return;
  EXPECT_WITH_BUFFERS(r, "batch/the sprite basis batches its materials", sprite_ib->batches);
  const ID32 font = id("vorn: material_basis/font");
  // The check needs an instanced font basis; the engine's draws its glyph pages per material.
  if (has_basis(font)) {
    const BasisData* font_data = basis_data(material::alt_of(font, 0));
    auto* font_ib = font_data ? (const InstancedBasis*)font_data->instancing : nullptr;
    if (font_ib)
      EXPECT("batch/a block with no per instance storage keeps a group per material", !font_ib->batches);
  }

  Material first = 0, second = 0;
  material::create(first, kSprite, 0);
  material::create(second, kSprite, 0);
  Geometry first_geo = triangle(first);
  Geometry second_geo = triangle_over(second, first_geo);
  MaterialData* first_inst = material::data(first);
  MaterialData* second_inst = material::data(second);
  Ref* first_ref = ref_of(first_geo);
  Ref* second_ref = ref_of(second_geo);
  EXPECT_WITH_BUFFERS(r, "batch/two materials that bind the same images share one group",
         first_ref && second_ref && first_ref->group != nullptr && first_ref->group == second_ref->group);
  EXPECT_WITH_BUFFERS(r, "batch/the shared group holds a row for each", first_ref && group_count(first_ref->group) == 2);
  EXPECT("batch/each row in a shared group names its own material",
         im(first_inst) && im(second_inst) && mat_index_of(first_ref) == im(first_inst)->index &&
             mat_index_of(second_ref) == im(second_inst)->index && im(first_inst)->index != im(second_inst)->index);

  // The references a new material starts with, which the split row's match goes back to.
  const u32 fresh_back = second_inst ? second_inst->stencil_back : 0;
  const u32 fresh_front = second_inst ? second_inst->stencil_front : 0;
  material::set_stencil_references(second, 3, 3);
  EXPECT("batch/a stencil reference of its own takes it out of the group",
         first_ref && second_ref && second_ref->group != nullptr && second_ref->group != first_ref->group);
  EXPECT("batch/the row follows it out and keeps its entry",
         second_ref && group_count(second_ref->group) == 1 && im(second_inst) &&
             mat_index_of(second_ref) == im(second_inst)->index);
  EXPECT("batch/the group it left keeps the other row", first_ref && group_count(first_ref->group) == 1);
  Group* kept = first_ref ? first_ref->group : nullptr;
  material::set_stencil_references(second, fresh_back, fresh_front);
  EXPECT_WITH_BUFFERS(r, "batch/matching again puts it back", first_ref && second_ref && first_ref->group == second_ref->group &&
                                                  first_ref->group != nullptr && group_count(first_ref->group) == 2);

  Image image = make_image(r->device, PixelFormat::rgba8Unorm, 8, 8, 1);
  material::set_input_image(second, id("sprite.image"), image);
  if (image) {
    EXPECT("batch/a different image splits the group",
           first_ref && second_ref && second_ref->group != nullptr && second_ref->group != first_ref->group);
    EXPECT("batch/the split row still names its material",
           im(second_inst) && mat_index_of(second_ref) == im(second_inst)->index);
  } else {
    VORN_SKIP(kSuite, "batch/a different image splits the group", kDeviceIsNone);
    VORN_SKIP(kSuite, "batch/the split row still names its material", kDeviceIsNone);
  }
  geometry::destroy(second_geo);
  material::destroy(second);
  EXPECT("batch/destroying one material leaves the other standing",
         kept && first_ref && first_ref->group == kept && group_count(kept) == 1);

  material::set_stencil_references(first, 5, 6);
  Material clone = 0;
  material_clone(clone, first);
  MaterialData* clone_inst = material::data(clone);
  EXPECT("batch/a clone keeps its stencil references",
         clone_inst && clone_inst->stencil_back == 5 && clone_inst->stencil_front == 6);
  if (im(clone_inst)) instancing::material_batch_update(*im(clone_inst), *sprite_ib);
  EXPECT_WITH_BUFFERS(r, "batch/a clone signs the same as its source",
         im(clone_inst) && im(first_inst) && im(clone_inst)->batch == im(first_inst)->batch);
  material::destroy(clone);
  geometry::destroy(first_geo);
  material::destroy(first);
  if (image) r->device->destroy_image(image);

  const BatchingToggle toggle = toggle_batching(*data);
  const bool was_on = toggle.was_on;
  EXPECT("batch/the setting turns batching off", !toggle.batches_when_off);
  EXPECT_WITH_BUFFERS(r, "batch/the setting puts it back", sprite_ib->batches == was_on);
}

void material_rebase_case(Renderer* r) {
  using namespace ::VORN_UNIT;
  using namespace render_suite_instancing;
  if (!has_basis(kSprite)) {
    spdlog::info("vorn / render / tests / material rebase - basis 'vorn: material_basis/sprite' not loaded, skipping\n");
    return;
  }
  MaterialBasis base = material::alt_of(kSprite, 0), additive = material::alt_of(kSprite, kAdditive);
  EXPECT("rebase/the sprite basis has an additive alt", additive != 0 && additive != base);
  if (additive == 0 || additive == base) return;

  Material mat = 0;
  material::create(mat, kSprite, 0);
  MaterialData* inst = material::data(mat);
  Geometry manual = triangle(mat), single = triangle(mat);
  instances::reserve(manual, 3);
  RenderInstance first_row = instances::at(manual, 0), second_row = instances::at(manual, 1),
                 third_row = instances::at(manual, 2);
  instances::input_set(manual, second_row, color_name, tinted, 16, false);
  instances::set_world(manual, second_row, moved_world());
  geometry::input_set(single, color_name, tinted, 16, false);
  auto rows_kept = [&] {
    return instances::count(manual) == 3 && instances::active(manual) == 3 && instances::valid(manual, first_row) &&
           instances::valid(manual, second_row) && instances::valid(manual, third_row);
  };
  auto values_kept = [&] {
    return color_is(manual, second_row, tinted) && instances::input_overridden(manual, second_row, color_name) &&
           !instances::input_overridden(manual, first_row, color_name) && world_moved(manual, second_row);
  };

  InstancedBasis* base_basis = basis_of(mat);
  bool swapped = material::set_basis(mat, additive);
  InstancedBasis* additive_basis = basis_of(mat);
  EXPECT("rebase/a basis swap succeeds", swapped && additive_basis != nullptr && additive_basis != base_basis);
  EXPECT("rebase/a basis swap moves the rows to the new basis",
         ref_of(manual) && ref_of(manual)->group && ref_of(manual)->group->basis == additive_basis);
  EXPECT("rebase/a basis swap keeps every instance", rows_kept());
  EXPECT("rebase/a basis swap keeps the instance values", values_kept());
  EXPECT("rebase/a basis swap names the new entry on every row",
         im(inst) && mat_index_at(manual, first_row) == im(inst)->index &&
             mat_index_at(manual, third_row) == im(inst)->index);
  EXPECT("rebase/a basis swap keeps a geometry value",
         color_is(single, RenderInstance(0), tinted) && vorn::render::geometry::input_overridden(single, color_name));
  bool back = material::set_basis(mat, base);
  EXPECT("rebase/swapping back keeps everything", back && rows_kept() && values_kept() && ref_of(manual) &&
                                                      ref_of(manual)->group &&
                                                      ref_of(manual)->group->basis == base_basis);

  Material other = 0;
  material::create(other, kSprite, kAdditive);
  MaterialData* other_inst = material::data(other);
  geometry_set_material(manual, other, false);
  EXPECT("rebase/a material on another basis takes the rows",
         ref_of(manual) && im(other_inst) && ref_of(manual)->material == im(other_inst) && ref_of(manual)->group &&
             ref_of(manual)->group->basis == additive_basis);
  EXPECT("rebase/a material on another basis keeps every instance", rows_kept());
  EXPECT("rebase/a material on another basis keeps the instance values", values_kept());
  EXPECT("rebase/a material on another basis is named on every row",
         im(other_inst) && mat_index_at(manual, first_row) == im(other_inst)->index &&
             mat_index_at(manual, third_row) == im(other_inst)->index);

  Material sibling = 0;
  material::create(sibling, kSprite, kAdditive);
  MaterialData* sibling_inst = material::data(sibling);
  Group* shared = ref_of(manual) ? ref_of(manual)->group : nullptr;
  geometry_set_material(manual, sibling, false);
  const bool batches = shares_groups(r);
  if (batches)
    EXPECT("rebase/a sibling of the same batch keeps the group",
           shared && ref_of(manual) && ref_of(manual)->group == shared);
  else
    VORN_SKIP(kSuite, "rebase/a sibling of the same batch keeps the group", kDeviceIsNone);
  EXPECT("rebase/the rows follow the sibling",
         ref_of(manual) && im(sibling_inst) && ref_of(manual)->material == im(sibling_inst) &&
             mat_index_at(manual, first_row) == im(sibling_inst)->index &&
             mat_index_at(manual, third_row) == im(sibling_inst)->index);
  EXPECT("rebase/the sibling keeps the instance values", rows_kept() && values_kept());
  material::destroy(other);
  if (batches)
    EXPECT("rebase/destroying the material it left keeps the rows",
           shared && ref_of(manual) && ref_of(manual)->group == shared && rows_kept() && values_kept());
  else
    VORN_SKIP(kSuite, "rebase/destroying the material it left keeps the rows", kDeviceIsNone);

  geometry::destroy(manual);
  geometry::destroy(single);
  material::destroy(sibling);
  material::destroy(mat);
}

void material_switch_case(Renderer* r) {
  using namespace ::VORN_UNIT;
  using namespace render_suite_instancing;
  const ID32 test = id("vorn: material_basis/test");
  if (!has_basis(kSprite) || !has_basis(test)) {
    spdlog::info(
        "vorn / render / tests / material switch - basis 'vorn: material_basis/sprite' or 'vorn: material_basis/test' "
        "not loaded, skipping\n");
    return;
  }
  const BasisData* sprite_record = basis_data(material::alt_of(kSprite, 0));
  const BasisData* test_record = basis_data(material::alt_of(test, 0));
  if (!sprite_record || !test_record) return;
  vn::Allocator* a = r->_allocator;
  auto fresh = [a] {
    void* at = a->allocate(sizeof(backend::RenderStateDesc), alignof(backend::RenderStateDesc), __FILE__,
                           "render suite switch", __LINE__);
    return new (at) backend::RenderStateDesc();
  };
  backend::RenderStateDesc* sprite_desc = fresh();
  backend::RenderStateDesc* test_desc = fresh();
  basis_state_desc(*sprite_record, *sprite_desc);
  basis_state_desc(*test_record, *test_desc);
  const ID32 toggled_id = id("vorn: material_basis/test.toggled");
  define_basis_from(toggled_id, *sprite_desc);
  auto data_of = [](ID32 name) { return basis_data(material::alt_of(name, 0)); };
  const BasisData* plain_data = data_of(test);
  const BasisData* toggled_data = data_of(toggled_id);
  EXPECT("switch/the test basis has no instanced state", plain_data && plain_data->instancing == nullptr);
  EXPECT("switch/the toggled test basis starts instanced", toggled_data && toggled_data->instancing != nullptr);
  if (plain_data && !plain_data->instancing && toggled_data && toggled_data->instancing) {
    Material sprite_mat = 0, neighbour_mat = 0, plain_mat = 0;
    material::create(sprite_mat, kSprite, 0);
    material::create(neighbour_mat, kSprite, 0);
    material::create(plain_mat, test, 0);
    MaterialData* sprite_inst = material::data(sprite_mat);
    Geometry moving = triangle(sprite_mat);
    Geometry neighbour = triangle_over(neighbour_mat, moving);
    instances::reserve(moving, 3);
    Group* shared = ref_of(moving) ? ref_of(moving)->group : nullptr;
    const bool batches = shares_groups(r);
    if (batches)
      EXPECT("switch/both geometries share a group before the switch",
             shared && ref_of(neighbour) && ref_of(neighbour)->group == shared && group_count(shared) == 4);
    else
      VORN_SKIP(kSuite, "switch/both geometries share a group before the switch", kDeviceIsNone);

    geometry_set_material(moving, plain_mat, false);
    EXPECT("switch/a material with no instanced state drops the geometry's instancing ref", ref_of(moving) == nullptr);
    if (batches)
      EXPECT("switch/its rows leave the group so nothing draws them twice",
             shared && ref_of(neighbour) && ref_of(neighbour)->group == shared && group_count(shared) == 1);
    else
      VORN_SKIP(kSuite, "switch/its rows leave the group so nothing draws them twice", kDeviceIsNone);
    EXPECT("switch/the material it left no longer lists it", im(sprite_inst) && im(sprite_inst)->refs.count == 0);
    EXPECT("switch/instance calls on it find no rows",
           vorn::render::instances::count(moving) == 0 && vorn::render::instances::reserve(moving, 2) == 0);

    geometry_set_material(moving, sprite_mat, false);
    // Without shared groups the group it comes back to holds its own row alone.
    const i32 rows_back = batches ? 2 : 1;
    EXPECT("switch/switching back attaches it again",
           ref_of(moving) && ref_of(moving)->group == shared && ref_of(moving)->automatic && im(sprite_inst) &&
               ref_of(moving)->material == im(sprite_inst) && vorn::render::instances::count(moving) == 1 &&
               group_count(shared) == rows_back);

    instances::reserve(moving, 2);
    bool before = false, after = true;
    i32 count_after = -1;
    instances::write(moving, [&](InstanceWriter w) {
      before = w.set(0, color_name, tinted, 16);
      geometry_set_material(moving, plain_mat, false);
      after = w.set(1, color_name, tinted, 16);
      count_after = w.count();
    });
    EXPECT("switch/a write writes before the switch", before);
    EXPECT("switch/a write open across a switch stops writing", !after && count_after == 0);
    geometry_set_material(moving, sprite_mat, false);

    MaterialBasis additive = material::alt_of(kSprite, kAdditive);
    if (additive && additive != material::alt_of(kSprite, 0)) {
      Material additive_mat = 0;
      material::create(additive_mat, kSprite, kAdditive);
      MaterialData* additive_inst = material::data(additive_mat);
      instances::reserve(moving, 2);
      after = true;
      instances::write(moving, [&](InstanceWriter w) {
        geometry_set_material(moving, additive_mat, false);
        after = w.set(0, color_name, tinted, 16);
      });
      EXPECT("switch/a write open across a basis change stops writing", !after);
      EXPECT("switch/the rows still move with the geometry",
             vorn::render::instances::count(moving) == 2 && ref_of(moving) && im(additive_inst) &&
                 ref_of(moving)->material == im(additive_inst));
      geometry_set_material(moving, sprite_mat, false);
      material::destroy(additive_mat);
    }

    Geometry doomed = triangle(sprite_mat);
    instances::reserve(doomed, 2);
    after = true;
    instances::write(doomed, [&](InstanceWriter w) {
      geometry::destroy(doomed);
      after = w.set(0, color_name, tinted, 16);
    });
    EXPECT("switch/a write open across its geometry being destroyed stops writing", !after);

    Material toggled_mat = 0;
    material::create(toggled_mat, toggled_id, 0);
    MaterialData* toggled_inst = material::data(toggled_mat);
    Geometry toggled_geo = triangle(toggled_mat);
    instances::reserve(toggled_geo, 2);
    EXPECT("switch/a geometry on the toggled basis starts attached",
           ref_of(toggled_geo) && ref_of(toggled_geo)->group && vorn::render::instances::count(toggled_geo) == 2);
    define_basis_from(toggled_id, *test_desc);
    EXPECT("switch/a reload that turns instancing off drops the material's instanced state",
           toggled_inst && toggled_inst->instancing == nullptr && data_of(toggled_id) &&
               data_of(toggled_id)->instancing == nullptr);
    EXPECT("switch/a reload that turns instancing off drops the geometry's instancing ref",
           ref_of(toggled_geo) == nullptr);
    define_basis_from(toggled_id, *sprite_desc);
    EXPECT("switch/a reload that turns instancing back on attaches the geometry again",
           im(toggled_inst) && ref_of(toggled_geo) && ref_of(toggled_geo)->group && data_of(toggled_id) &&
               ref_of(toggled_geo)->material == im(toggled_inst) &&
               ref_of(toggled_geo)->group->basis == data_of(toggled_id)->instancing);

    geometry::destroy(toggled_geo);
    material::destroy(toggled_mat);
    geometry::destroy(moving);
    geometry::destroy(neighbour);
    material::destroy(plain_mat);
    material::destroy(neighbour_mat);
    material::destroy(sprite_mat);
  }
  if (has_basis(toggled_id)) undefine_basis(toggled_id);
  sprite_desc->~RenderStateDesc();
  test_desc->~RenderStateDesc();
  a->deallocate(sprite_desc);
  a->deallocate(test_desc);
}

}  // namespace vorn::render::suite

// ---------------------------------------------------------------------------
// "render.sprite": a quad drawn with the sprite basis through a render layer, read back.

namespace { namespace VORN_UNIT {

namespace render_suite_instancing {

constexpr const char* kSpriteSuite = "render.sprite";
constexpr i32 kQuadTarget = 8;

struct Texel {
  i32 c[4] = {0, 0, 0, 0};
};

// The texel at the centre of an image, and the uv of its centre (a constant uv samples it
// exactly under any filtering). False when the device gives no bytes.
bool centre_texel(backend::Device* device, Image image, Texel& out, f32 uv[2]) {
  i32 w = 0, h = 0, size = 0;
  device->image_get_size(image, &w, &h);
  char* bytes = w > 0 && h > 0 ? device->image_get_bytes(image, &size, 0) : nullptr;
  const i32 x = w / 2, y = h / 2;
  const bool ok = bytes && size >= w * h * 4;
  for (int k = 0; ok && k < 4; ++k) out.c[k] = ((const u8*)bytes)[(y * w + x) * 4 + k];
  free(bytes);
  uv[0] = ((f32)x + 0.5f) / (f32)(w > 0 ? w : 1);
  uv[1] = ((f32)y + 0.5f) / (f32)(h > 0 ? h : 1);
  return ok;
}

// Draws a quad over the whole `size` x `size` target, white vertices with the uvs of its six
// corners, on `material`, into a target cleared to `clear`; the target's bytes as the device
// reads them back, or false.
bool draw_target(Renderer* r, Material material, const f32 uvs[6][2], const f32 clear[4], i32 size,
                 std::vector<u8>& out) {
  const f32 corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
  std::vector<std::vector<glm::vec4>> streams(3);
  for (int v = 0; v < 6; ++v) {
    streams[0].push_back(glm::vec4(corners[v][0], corners[v][1], 0.0f, 1.0f));
    streams[1].push_back(glm::vec4(1.0f));
    streams[2].push_back(glm::vec4(uvs[v][0], uvs[v][1], 0.0f, 0.0f));
  }
  return suite::draw_streams(r, material, streams, clear, size, out);
}

// Draws a quad over the whole target with one uv at every corner on `material`, into a target
// cleared to `clear`; the centre pixel read back, or false.
bool draw_quad(Renderer* r, Material material, const f32 uv[2], const f32 clear[4], Texel& out) {
  f32 uvs[6][2];
  for (auto& t : uvs) t[0] = uv[0], t[1] = uv[1];
  std::vector<u8> px;
  if (!draw_target(r, material, uvs, clear, kQuadTarget, px)) return false;
  const i32 at = (kQuadTarget / 2 * kQuadTarget + kQuadTarget / 2) * 4;
  for (int k = 0; k < 4; ++k) out.c[k] = px[at + k];
  return true;
}

// Every channel within 3 of the expected 8-bit value.
bool texel_near(const Texel& got, const i32 want[4]) {
  for (int k = 0; k < 4; ++k)
    if (std::abs(got.c[k] - want[k]) > 3) return false;
  return true;
}

i32 clamp_byte(i32 v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

void sprite_quad_case() {
  Renderer* r = current();
  if (!r) return;
  if (!has_basis(kSprite)) {
    spdlog::info("vorn / render / tests / sprite quad - basis 'vorn: material_basis/sprite' not loaded, skipping\n");
    return;
  }
  if (!shares_groups(r)) {
    VORN_SKIP(kSpriteSuite, "sprite/a quad reads back the image's centre texel", suite::kDeviceIsNone);
    return;
  }
  Image logo = assets::get::image(id("vorn: image/logo.sprite"));
  Texel texel;
  f32 uv[2] = {0.5f, 0.5f};
  const bool have_texel = logo && centre_texel(r->device, logo, texel, uv);
  VORN_CHECK(kSpriteSuite, "sprite/the logo image reads back", have_texel);
  if (!have_texel) return;
  const ID32 image_input = id("sprite.image");

  // Blended by alpha over a clear black: the texel's colour times its alpha.
  Material base = 0;
  material::create(base, kSprite, 0);
  material::set_input_image(base, image_input, logo);
  const f32 black[4] = {0, 0, 0, 0};
  Texel drawn;
  const bool base_drawn = draw_quad(r, base, uv, black, drawn);
  i32 want[4];
  for (int k = 0; k < 3; ++k) want[k] = (texel.c[k] * texel.c[3] + 127) / 255;
  want[3] = texel.c[3];
  VORN_CHECK(kSpriteSuite, "sprite/a quad reads back the image's centre texel", base_drawn && texel_near(drawn, want));
  if (!texel_near(drawn, want))
    spdlog::error("  sprite/a quad reads back the image's centre texel: texel ({}, {}, {}, {}), drawn ({}, {}, {}, {})\n",
                  texel.c[0], texel.c[1], texel.c[2], texel.c[3], drawn.c[0], drawn.c[1], drawn.c[2], drawn.c[3]);
  material::destroy(base);

  // The additive alt over grey: grey plus the texel.
  Material additive = 0;
  material::create(additive, kSprite, kAdditive);
  material::set_input_image(additive, image_input, logo);
  const f32 grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  const bool additive_drawn = draw_quad(r, additive, uv, grey, drawn);
  for (int k = 0; k < 4; ++k) want[k] = clamp_byte(128 + texel.c[k]);
  want[3] = 255;
  VORN_CHECK(kSpriteSuite, "sprite/the additive alt adds the texel to the target", additive_drawn && texel_near(drawn, want));
  if (!texel_near(drawn, want))
    spdlog::error("  sprite/the additive alt adds the texel to the target: texel ({}, {}, {}, {}), drawn ({}, {}, {}, {})\n",
                  texel.c[0], texel.c[1], texel.c[2], texel.c[3], drawn.c[0], drawn.c[1], drawn.c[2], drawn.c[3]);
  material::destroy(additive);
}

// The renderer when the sprite basis is loaded and the device draws; else null, after the
// "not loaded" line or, on the null device, the skip of `check`.
Renderer* drawing_renderer(const char* what, const char* check) {
  Renderer* r = current();
  if (!r || !has_basis(kSprite)) {
    spdlog::info("vorn / render / tests / {} - basis 'vorn: material_basis/sprite' not loaded, skipping\n", what);
    return nullptr;
  }
  if (!shares_groups(r)) {
    VORN_SKIP(kSpriteSuite, check, suite::kDeviceIsNone);
    return nullptr;
  }
  return r;
}

// Two rows of the gradient atlas written for a case and put back after it: a gradient row of
// one colour, and a palette row whose texel x has red x / 1023.
struct AtlasRows {
  static constexpr u32 kGradientRow = 62, kPaletteRow = 63;
  Image atlas = 0;
  std::vector<u64> saved;
  explicit AtlasRows(Renderer* r) : atlas(r->_gradient_atlas) {
    i32 size = 0;
    char* bytes = atlas ? r->device->image_get_bytes(atlas, &size, 0) : nullptr;
    if (bytes && size >= (i32)(8192 * (kPaletteRow + 1))) {
      saved.resize(2048);
      memcpy(saved.data(), bytes + 8192 * kGradientRow, 16384);
    }
    free(bytes);
    if (saved.empty()) return;
    std::vector<u64> row(1024, pack_half4(glm::vec4(0.25f, 0.5f, 0.75f, 1.0f)));
    image::replace(atlas, 0, kGradientRow, 1024, 1, 0, 0, row.data(), 8192);
    for (u32 x = 0; x < 1024; ++x) row[x] = pack_half4(glm::vec4((f32)x / 1023.0f, 1.0f, 0.0f, 1.0f));
    image::replace(atlas, 0, kPaletteRow, 1024, 1, 0, 0, row.data(), 8192);
    internal::sync_gradient_atlas_block(r);
  }
  ~AtlasRows() {
    if (!saved.empty()) image::replace(atlas, 0, kGradientRow, 1024, 2, 0, 0, saved.data(), 16384);
  }
};

// The sprite shader's reads of the gradient atlas through the shared block: a gradient row
// multiplies the colour, an indexed sprite draws the palette entry its texel's red names in its
// slot's quarter of the row (white: entry 255), and white without a slot.
void sprite_atlas_case() {
  Renderer* r = drawing_renderer("sprite atlas", "atlas/a gradient row multiplies the colour");
  if (!r) return;
  AtlasRows rows(r);
  VORN_CHECK(kSpriteSuite, "atlas/the gradient atlas reads back", !rows.saved.empty());
  if (rows.saved.empty()) return;
  const f32 uv[2] = {0.5f, 0.5f}, black[4] = {0, 0, 0, 0};
  struct Case {
    const char* name;
    u32 gradient[4];
    u32 palette[4];
    i32 want[4];
  };
  const u32 none = 0xffffffffu, slot = AtlasRows::kPaletteRow * 4 + 1;
  const Case cases[] = {
      {"atlas/a gradient row multiplies the colour", {AtlasRows::kGradientRow, 1, 0, 0}, {none, 0, 0, 0}, {64, 128, 191, 255}},
      {"atlas/an indexed sprite draws its entry from its slot's quarter", {none, 0, 0, 0}, {slot, 0, 0, 1}, {127, 255, 0, 255}},
      {"atlas/an indexed sprite without a slot draws white", {none, 0, 0, 0}, {none, 0, 0, 1}, {255, 255, 255, 255}},
  };
  const f32 transform[4] = {0.5f, 0.5f, 0.0f, 1.0f}, params[4] = {0, 0, 0, 0};
  for (const Case& c : cases) {
    Material m = 0;
    material::create(m, kSprite, 0);
    material::set_input_image(m, id("sprite.image"), r->_white);
    material::set_input(m, id("sprite.gradient"), c.gradient, 16, false);
    material::set_input(m, id("sprite.gradient_transform"), transform, 16, false);
    material::set_input(m, id("sprite.gradient_params"), params, 16, false);
    material::set_input(m, id("sprite.palette"), c.palette, 16, false);
    Texel drawn;
    const bool ok = draw_quad(r, m, uv, black, drawn);
    VORN_CHECK(kSpriteSuite, c.name, ok && texel_near(drawn, c.want));
    if (!texel_near(drawn, c.want))
      spdlog::error("  {}: drawn ({}, {}, {}, {})\n", c.name, drawn.c[0], drawn.c[1], drawn.c[2], drawn.c[3]);
    material::destroy(m);
  }
}

// The sprite effects drawn on a 16 x 16 image, transparent but for an opaque red block (columns
// 4 to 11, rows 3 to 8 from the top), over a quad that puts each image texel on one target pixel.
struct EffectImages {
  static constexpr i32 kSize = 16;
  Image block = 0, halves = 0, stacked = 0;
  explicit EffectImages(backend::Device* device) {
    std::vector<u8> px(kSize * kSize * 4, 0), split(kSize * kSize * 4, 0), over(kSize * kSize * 4, 0);
    for (i32 y = 0; y < kSize; ++y)
      for (i32 x = 0; x < kSize; ++x) {
        u8* p = &px[(y * kSize + x) * 4];
        if (x >= 4 && x < 12 && y >= 3 && y < 9) p[0] = p[3] = 255;
        // The dissolve image: black on the left half, white on the right.
        u8* q = &split[(y * kSize + x) * 4];
        q[0] = q[1] = q[2] = x < kSize / 2 ? 0 : 255;
        q[3] = 255;
        // And one black on the top half, white on the bottom.
        u8* o = &over[(y * kSize + x) * 4];
        o[0] = o[1] = o[2] = y < kSize / 2 ? 0 : 255;
        o[3] = 255;
      }
    block = suite::make_image(device, PixelFormat::rgba8Unorm, kSize, kSize, 1);
    halves = suite::make_image(device, PixelFormat::rgba8Unorm, kSize, kSize, 1);
    stacked = suite::make_image(device, PixelFormat::rgba8Unorm, kSize, kSize, 1);
    if (block) image::replace(block, 0, 0, kSize, kSize, 0, 0, px.data(), px.size());
    if (halves) image::replace(halves, 0, 0, kSize, kSize, 0, 0, split.data(), split.size());
    if (stacked) image::replace(stacked, 0, 0, kSize, kSize, 0, 0, over.data(), over.size());
  }
  ~EffectImages() {
    backend::Device* device = current() ? current()->device : nullptr;
    if (device && block) device->destroy_image(block);
    if (device && halves) device->destroy_image(halves);
    if (device && stacked) device->destroy_image(stacked);
  }
};

// One material input of an effect case: a name and up to four floats, or with `u` set the uint 1.
struct EffectValue {
  const char* name;
  u32 size;
  f32 f[4];
  u32 u = 0;
};

// A frame of the effect image on the effect alt, with `values` set; its pixels by image texel
// (x right, y down from the top row), whichever row order the device reads back.
struct EffectFrame {
  std::vector<u8> px;
  bool bottom_up = false;
  Texel at(i32 x, i32 y) const {
    Texel t;
    const i32 row = bottom_up ? EffectImages::kSize - 1 - y : y;
    for (int k = 0; k < 4; ++k) t.c[k] = px[(row * EffectImages::kSize + x) * 4 + k];
    return t;
  }
};

bool draw_effect(Renderer* r, const EffectImages& images, const std::vector<EffectValue>& values, EffectFrame& out,
                 bool stacked = false) {
  Material m = 0;
  material::create(m, kSprite, 0);
  material::set_input_image(m, id("sprite.image"), images.block);
  material::set_input_image(m, id("sprite.dissolve_image"), stacked ? images.stacked : images.halves);
  const f32 full[4] = {0, 0, 1, 1};
  material::set_input(m, id("sprite.uv"), full, 16, false);
  for (const EffectValue& v : values) {
    if (v.u)
      material::set_input(m, id(v.name), &v.u, 4, false);
    else
      material::set_input(m, id(v.name), v.f, v.size, false);
  }
  // Image row 0 at the top of the target: v runs down as y does.
  const f32 uvs[6][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 1}, {1, 0}, {0, 0}};
  const f32 clear[4] = {0, 0, 0, 0};
  const bool ok = draw_target(r, m, uvs, clear, EffectImages::kSize, out.px);
  material::destroy(m);
  return ok;
}

bool same_texel(const Texel& a, const Texel& b) {
  return texel_near(a, b.c);
}

// Each effect drawn by the effect alt against the same frame with the effect off: the pixels
// it draws change to what it draws, and a pixel it must leave keeps the effect-off value.
void sprite_effects_case() {
  Renderer* r = drawing_renderer("sprite effects", "effects/the effect-off frame is the image");
  if (!r) return;
  EffectImages images(r->device);
  EffectFrame off;
  bool ok = images.block && images.halves && images.stacked && draw_effect(r, images, {}, off);
  // The block's top rows are rows 3 to 8 from one end of the read-back: that end is the top.
  if (ok) {
    const i32 red[4] = {255, 0, 0, 255};
    off.bottom_up = !texel_near(off.at(5, 3), red);
    const i32 clear[4] = {0, 0, 0, 0};
    ok = texel_near(off.at(5, 3), red) && texel_near(off.at(5, 2), clear) && texel_near(off.at(5, 9), clear);
  }
  VORN_CHECK(kSpriteSuite, "effects/the effect-off frame is the image", ok);
  if (!ok) return;
  struct Pixel {
    i32 x, y;
    i32 want[4];  // -1: the effect-off value
  };
  struct Case {
    const char* name;
    std::vector<EffectValue> values;
    std::vector<Pixel> pixels;
    bool stacked = false;  // the dissolve image split top and bottom, not left and right
  };
  const Case cases[] = {
      {"effects/the outline rings the block outside its alpha edge",
       {{"sprite.outline_enabled", 4, {0}, 1}, {"sprite.outline_color", 16, {0, 0, 1, 1}}, {"sprite.outline_thickness", 4, {1}}},
       {{3, 5, {0, 0, 255, 255}}, {12, 8, {0, 0, 255, 255}}, {7, 2, {0, 0, 255, 255}}, {7, 9, {0, 0, 255, 255}}, {5, 5, {-1}},
        {1, 5, {-1}}, {1, 1, {-1}}, {7, 11, {-1}}}},
      {"effects/the shadow is the block moved by its offset, under the block",
       {{"sprite.shadow_enabled", 4, {0}, 1}, {"sprite.shadow_offset", 8, {2, -2}}, {"sprite.shadow_color", 16, {0, 1, 0, 1}}},
       {{13, 10, {0, 255, 0, 255}}, {6, 10, {0, 255, 0, 255}}, {5, 5, {-1}}, {13, 4, {-1}}, {2, 1, {-1}}}},
      {"effects/a dissolve of 0.5 over black and white halves leaves the white half",
       {{"sprite.dissolve_enabled", 4, {0}, 1}, {"sprite.dissolve_value", 4, {0.5f}}, {"sprite.dissolve_uv", 16, {0, 0, 1, 1}}},
       {{5, 5, {0, 0, 0, 0}}, {7, 8, {0, 0, 0, 0}}, {8, 5, {-1}}, {11, 8, {-1}}}},
      {"effects/a dissolve of 0.5 over top and bottom halves leaves the bottom half",
       {{"sprite.dissolve_enabled", 4, {0}, 1}, {"sprite.dissolve_value", 4, {0.5f}}, {"sprite.dissolve_uv", 16, {0, 0, 1, 1}}},
       {{5, 5, {0, 0, 0, 0}}, {10, 7, {0, 0, 0, 0}}, {5, 8, {-1}}, {10, 8, {-1}}},
       true},
      {"effects/a relative hue turn of 1/3 turns red to green",
       {{"sprite.hsv_enabled", 4, {0}, 1}, {"sprite.hsv", 16, {1.0f / 3.0f, 1, 1, 1}}},
       {{5, 5, {0, 255, 0, 255}}, {1, 1, {-1}}}},
      {"effects/an absolute hue sets the hue",
       {{"sprite.hsv_enabled", 4, {0}, 1}, {"sprite.hsv", 16, {2.0f / 3.0f, 1, 1, 0}}},
       {{5, 5, {0, 0, 255, 255}}, {1, 1, {-1}}}},
      {"effects/a relative saturation scales it",
       {{"sprite.hsv_enabled", 4, {0}, 1}, {"sprite.hsv", 16, {0, 0.5f, 1, 1}}},
       {{5, 5, {255, 128, 128, 255}}, {1, 1, {-1}}}},
      {"effects/an absolute saturation of 0 draws the value in grey",
       {{"sprite.hsv_enabled", 4, {0}, 1}, {"sprite.hsv", 16, {1.0f / 3.0f, 0, 0.5f, 0}}},
       {{5, 5, {128, 128, 128, 255}}, {1, 1, {-1}}}},
      // Band 0.25 wide every 1.0 moving right at 0.5 a second: at world time 0.4375 its middle
      // is on column 5 (x 0.34), at 1.0625 on column 10 (x 0.66).
      {"effects/the shine band lies on the block at one world time",
       {{"sprite.shine_enabled", 4, {0}, 1}, {"sprite.shine_color", 16, {1, 1, 1, 1}}, {"sprite.shine_direction", 8, {1, 0}},
        {"sprite.shine_width", 4, {0.25f}}, {"sprite.shine_speed", 4, {0.5f}}, {"sprite.shine_spacing", 4, {0.75f}},
        {"sprite.shine_world_time", 4, {0}, 1}, {"sprite.world_time", 4, {0.4375f}}},
       {{5, 5, {255, 255, 255, 255}}, {10, 5, {-1}}, {5, 1, {-1}}}},
      {"effects/the shine band runs across the rows for a direction down the quad",
       {{"sprite.shine_enabled", 4, {0}, 1}, {"sprite.shine_color", 16, {1, 1, 1, 1}}, {"sprite.shine_direction", 8, {0, 1}},
        {"sprite.shine_width", 4, {0.25f}}, {"sprite.shine_speed", 4, {0.5f}}, {"sprite.shine_spacing", 4, {0.75f}},
        {"sprite.shine_world_time", 4, {0}, 1}, {"sprite.world_time", 4, {0.4375f}}},
       {{10, 5, {255, 255, 255, 255}}, {5, 10, {-1}}, {1, 5, {-1}}}},
      {"effects/the shine band has moved right at a later world time",
       {{"sprite.shine_enabled", 4, {0}, 1}, {"sprite.shine_color", 16, {1, 1, 1, 1}}, {"sprite.shine_direction", 8, {1, 0}},
        {"sprite.shine_width", 4, {0.25f}}, {"sprite.shine_speed", 4, {0.5f}}, {"sprite.shine_spacing", 4, {0.75f}},
        {"sprite.shine_world_time", 4, {0}, 1}, {"sprite.world_time", 4, {1.0625f}}},
       {{10, 5, {255, 255, 255, 255}}, {5, 5, {-1}}}},
      {"effects/a shine off world time stays at its start",
       {{"sprite.shine_enabled", 4, {0}, 1}, {"sprite.shine_color", 16, {1, 1, 1, 1}}, {"sprite.shine_direction", 8, {1, 0}},
        {"sprite.shine_width", 4, {0.5625f}}, {"sprite.shine_speed", 4, {0.5f}}, {"sprite.shine_spacing", 4, {0.4375f}},
        {"sprite.world_time", 4, {0.5f}}},
       {{4, 5, {255, 255, 255, 255}}, {12, 5, {-1}}}},
  };
  for (const Case& c : cases) {
    EffectFrame on;
    on.bottom_up = off.bottom_up;
    bool pass = draw_effect(r, images, c.values, on, c.stacked);
    for (const Pixel& p : c.pixels) {
      if (!pass) break;
      const Texel got = on.at(p.x, p.y), before = off.at(p.x, p.y);
      const bool keep = p.want[0] < 0;
      const bool good = keep ? same_texel(got, before) : texel_near(got, p.want) && !same_texel(got, before);
      if (!good)
        spdlog::error("  {}: pixel ({}, {}) drawn ({}, {}, {}, {}), effect off ({}, {}, {}, {})\n", c.name, p.x, p.y,
                      got.c[0], got.c[1], got.c[2], got.c[3], before.c[0], before.c[1], before.c[2], before.c[3]);
      pass = pass && good;
    }
    VORN_CHECK(kSpriteSuite, c.name, pass);
  }
}

// The batching toggle of "material batch" with the setting already off: it stays off.
void batching_setting_kept_case() {
  Renderer* r = current();
  BasisData* data = r && has_basis(kSprite) ? basis_data(material::alt_of(kSprite, 0)) : nullptr;
  if (!data) {
    spdlog::info("vorn / render / tests / batching setting - basis 'vorn: material_basis/sprite' not loaded, skipping\n");
    return;
  }
  const bool before = settings::get_bool(kSettingInstancingBatching, true);
  settings::set_bool(kSettingInstancingBatching, false, false);
  const BatchingToggle toggle = toggle_batching(*data);
  const bool after = settings::get_bool(kSettingInstancingBatching, true);
  const auto* ib = (const InstancedBasis*)data->instancing;
  VORN_CHECK(kSpriteSuite, "batching/a setting found off stays off", !toggle.was_on && !after);
  VORN_CHECK(kSpriteSuite, "batching/the basis is left deciding by the setting found", ib && !ib->batches);
  settings::set_bool(kSettingInstancingBatching, before, false);
  instancing::basis_decide_batching(*data);
}

void register_sprite_quad() {
  vorn::test::register_test("render.sprite", "sprite quad", sprite_quad_case);
  vorn::test::register_test("render.sprite", "batching setting kept", batching_setting_kept_case);
  vorn::test::register_test("render.sprite", "gradient atlas reads", sprite_atlas_case);
  vorn::test::register_test("render.sprite", "effects", sprite_effects_case);
}

}  // namespace render_suite_instancing

VORN_TEST_REGISTRAR(render_suite_instancing::register_sprite_quad);

}}  // namespace VORN_UNIT

#undef EXPECT_WITH_BUFFERS

// "vfx.render": the particle renderers on one emitter whose particle streams the cases write
// themselves. Sprite: instance rows and world matrices, rotations and the entity's world, stream
// defaults, inline and worker matrices, blend switches, the billboard lock, colours in sprite.color,
// release. Shape and path: what a tick
// draws into the draw context, sizes, sides, samples, widths and the caps on what inputs ask.
// Recorded: the draw calls a submission hands the recording device for each renderer, the
// sprite quad's vertices and a shape's vertices. Drawn:
// sprite and path pixels read back on a real device.
// The cases read the engine's sprite basis and logo image and draw through the draw module,
// so the suite runs in a started project (tools/render_suite.sh); without one each case skips.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/geometry/vorn.geometry.draw.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.transform.system.h"
#include "core/runtime/world/vfx/vorn.world.vfx.render.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("vfx.render");

using namespace vorn;
using namespace vorn::world;
using namespace vorn::world::vfx;

constexpr const char* kNeedsProject = "no renderer with the engine's sprite basis and draw module (needs a started project)";
constexpr const char* kInputsName = "vfx.render.tests/inputs";

// Every field a renderer's inputs read, with the renderers' own defaults.
const char kInputsText[] = R"(block = { fields = [
  { name = "blend" type = "id32" }
  { name = "image" type = "asset" }
  { name = "billboard" type = "id32" }
  { name = "billboard_lock" type = "float3" default = [0 0 0] }
  { name = "bounds" type = "float3" default = [0 0 0] }
  { name = "normal" type = "float3" default = [0 0 0] }
  { name = "kind" type = "id32" default = "poly" }
  { name = "sides" type = "number" default = 3 }
  { name = "samples" type = "number" default = 8 }
  { name = "smoothing" type = "number" default = 0.5 }
  { name = "closed" type = "boolean" default = false }
  { name = "min_thickness" type = "number" default = 0 }
  { name = "mesh" type = "asset" }
  { name = "material" type = "asset" }
  { name = "color_input" type = "id32" default = "vfx.color" }
  { name = "cap" type = "id32" }
  { name = "join" type = "id32" }
  { name = "dash_type" type = "id32" }
  { name = "dash_snap" type = "id32" }
  { name = "dash_space" type = "id32" }
  { name = "thickness_space" type = "id32" }
  { name = "miter_limit" type = "number" default = 8 }
  { name = "texture_rotated" type = "boolean" default = false }
] })";

ID32 id(const char* s) { return strings::add(s); }

bool ready(const char* name) {
  if (render::current() && render::material::alt_of(kSpriteBasis, 0) && draw::initialized() && blocks::initialized())
    return true;
  VORN_SKIP(kSuite, name, kNeedsProject);
  return false;
}

// Lines of the capture that hold `text`.
i32 count(const test::LogCapture& log, const char* text) {
  const std::string all = log.text();
  i32 n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

bool device_is_none() {
  return render::current()->device && render::current()->device->get_id() == core::id32("none");
}

bool near(f32 a, f32 b, f32 eps = 1e-4f) { return std::fabs(a - b) <= eps; }
bool same(const glm::mat4& a, const glm::mat4& b) { return std::memcmp(&a[0][0], &b[0][0], sizeof(glm::mat4)) == 0; }

// A world, one entity with a machine of one emitter, and rows of the inputs type.
struct Rig {
  test_support::ScopedUniverse scope;
  World w = 0;
  Entity e = 0;
  std::unique_ptr<Machine> machine;
  Emitter* emitter = nullptr;
  blocks::BlockStruct inputs = 0;

  Rig() {
    for (const char* s : {kInputsName, "chevron", "miter", "triangle_reverse", "tiling", "relative", "additive", "alpha", "box", "circle", "ngon", "rect", "ring", "poly", "blend",
                          "kind", "sides", "samples", "smoothing", "closed", "min_thickness", "bounds", "image"})
      id(s);
    w = world::create(id("vfx.render.test"));
    e = entity::create_named(w, id("effect"));
    machine = machine_create(w, e);
    emitter = &emitter_create(*machine, "emitter");
    if (!blocks::has_block(id(kInputsName))) blocks::define(id(kInputsName), kInputsText, sizeof(kInputsText) - 1);
    inputs = blocks::create(id(kInputsName));
  }
  ~Rig() {
    for (auto& r : emitter->renderers) r->release(*machine, *emitter);
    emitter->renderers.clear();
    machine.reset();
    if (blocks::valid_block(inputs)) blocks::destroy(inputs);
    if (valid(w)) vorn::world::destroy(w);
    process_pending_destroys();
  }
  WorldData& data() { return *get_data(w); }
  // A row of the inputs type with fields set from `text` (VN).
  assets::AssetView row(const char* text = "") {
    const blocks::BlockInstance r = blocks::add(inputs);
    if (text[0]) blocks::parse_fields_vn_text(inputs, r, text, strlen(text));
    return assets::AssetView(inputs, r);
  }
  template <typename T>
  T* make(ID32 kind, const assets::AssetView& view) {
    auto made = make_particle_renderer(data(), *machine, kind, view);
    T* out = dynamic_cast<T*>(made.get());
    if (out) emitter->renderers.push_back(std::move(made));
    return out;
  }
  // Writes a particle stream's values; the emitter's live count is set apart.
  void stream(const char* name, const std::vector<Lanes>& values) {
    u8 index = add_io_register("output", emitter->particles, name);
    if (index != kNoRegister) emitter->particles.registers[index]->values = values;
  }
  void live(i32 n) { emitter->count = n; }
};

glm::vec4 apply(const glm::mat4& m, glm::vec4 v) { return m * v; }

u64 solid_verts(u32 ctx) { return render::geometry::get_vert_count(draw::get_geometry(ctx)); }
u64 line_verts(u32 ctx) { return render::geometry::get_vert_count(draw::get_line_geometry(ctx)); }

// ---- sprite ----

void sprite_rows() {
  if (!ready("sprite rows")) return;
  Rig rig;
  auto* s = rig.make<ParticleRendererSprite>(kRendererSprite, rig.row());
  EXPECT("a sprite renderer is built on the sprite basis", s && render::geometry::valid(s->geometry));
  EXPECT("its geometry is in the world's set, mapped to the effect's entity",
         s && render_get_entity(rig.w, s->geometry) == rig.e);
  if (!s) return;
  if (device_is_none())
    VORN_SKIP(kSuite, "sprite rows/logo image", "device is none");
  else
    EXPECT("the image defaults to the engine's logo", s->image && s->image == assets::get::image(kSpriteImage));
  s->tick(*rig.machine, *rig.emitter, 0.016f);
  EXPECT("no particles: zero instances and no matrices",
         render::instances::active(s->geometry) == 0 && render::geometry::get_instance_count(s->geometry) == 0 &&
             s->matrices.empty());

  rig.stream("particle.size", {Lanes{{2, 1, 1, 0}}});
  rig.stream("particle.rotation", {Lanes{{0, 0, 90, 0}}});
  rig.stream("particle.pos", {Lanes{{0, 0, 0, 0}}, Lanes{{5, 6, 7, 0}}});
  // The colour that is not finite comes first, so that row 1's own colour sits beside the
  // rows past the stream.
  rig.stream("particle.color", {Lanes{{0.5f, std::nanf(""), 0.5f, 1}}, Lanes{{0.25f, 0.5f, 0.75f, 1}}});
  rig.live(3);
  s->tick(*rig.machine, *rig.emitter, 0.016f);
  EXPECT("three particles: three rows reserved, written and counted",
         s->matrices.size() == 3 && render::instances::active(s->geometry) == 3 &&
             render::geometry::get_instance_count(s->geometry) == 3);
  if (s->matrices.size() != 3) return;
  const glm::vec4 x = apply(s->matrices[0], glm::vec4(1, 0, 0, 1));
  EXPECT("rotation (0, 0, 90) and size (2, 1, 1) map (1, 0, 0) to (0, 2, 0)",
         near(x.x, 0) && near(x.y, 2) && near(x.z, 0));
  const glm::vec4 o2 = apply(s->matrices[2], glm::vec4(0, 0, 0, 1));
  const glm::vec4 x2 = apply(s->matrices[2], glm::vec4(1, 0, 0, 1));
  EXPECT("rows past a stream's values take its default, not the last row",
         near(o2.x, 0) && near(o2.y, 0) && near(x2.x, 1) && near(x2.y, 0));
  const glm::vec4 o1 = apply(s->matrices[1], glm::vec4(0, 0, 0, 1));
  EXPECT("row 1 sits at its own position", near(o1.x, 5) && near(o1.y, 6) && near(o1.z, 7));
  const render::float4x4 row1 = render::instances::get_world(s->geometry, render::instances::at(s->geometry, 1));
  EXPECT("the instance row holds the particle's matrix", std::memcmp(row1.m, &s->matrices[1][0][0], 64) == 0);
  if (render::geometry::has_instanced_input(s->geometry, core::id32("sprite.color"))) {
    auto colour_of = [&](i32 i) {
      glm::vec4 c(-1);
      if (const u8* v = render::instances::input_value(s->geometry, render::instances::at(s->geometry, i),
                                                       core::id32("sprite.color")))
        std::memcpy(&c, v, 16);
      return c;
    };
    EXPECT("a particle's colour reaches its sprite.color row; rows past the stream take white",
           colour_of(1) == glm::vec4(0.25f, 0.5f, 0.75f, 1) && colour_of(2) == glm::vec4(1));
    EXPECT("a colour with a lane that is not finite is written as zero", colour_of(0) == glm::vec4(0));
    rig.live(5);
    s->tick(*rig.machine, *rig.emitter, 0.016f);
    EXPECT("every row past the colour stream takes white, not only the first",
           colour_of(2) == glm::vec4(1) && colour_of(3) == glm::vec4(1) && colour_of(4) == glm::vec4(1));
  } else {
    VORN_SKIP(kSuite, "sprite rows/colour", "the sprite basis has no instanced sprite.color");
  }

  rig.live(1);
  s->tick(*rig.machine, *rig.emitter, 0.016f);
  EXPECT("fewer particles: the instance count is the rows written, not more",
         render::instances::active(s->geometry) == 1 && render::geometry::get_instance_count(s->geometry) == 1 &&
             s->written == 1);

  rig.stream("particle.pos", {Lanes{{std::nanf(""), 0, 0, 0}}, Lanes{{1, 0, 0, 0}}});
  rig.live(2);
  s->tick(*rig.machine, *rig.emitter, 0.016f);
  EXPECT("a position that is not finite draws nothing for that particle",
         s->matrices.size() == 2 && same(s->matrices[0], glm::mat4(0.0f)) && !same(s->matrices[1], glm::mat4(0.0f)));
  rig.stream("particle.pos", {Lanes{{3, 4, 5, 0}}});
  rig.live(1);
  s->tick(*rig.machine, *rig.emitter, 0.016f);
  const glm::vec4 lone = s->matrices.size() == 1 ? apply(s->matrices[0], glm::vec4(0, 0, 0, 1)) : glm::vec4(0);
  EXPECT("a lone particle's matrix is its own, not the last tick's row", near(lone.x, 3) && near(lone.y, 4) && near(lone.z, 5));

  const render::Geometry geo = s->geometry;
  const render::Material mat = s->material;
  s->release(*rig.machine, *rig.emitter);
  EXPECT("release destroys the geometry and the material",
         !render::geometry::valid(geo) && !render::material::valid(mat) && !s->geometry && !s->buffers[0]);
}

void sprite_workers() {
  if (!ready("sprite workers")) return;
  Rig rig;
  std::vector<Lanes> pos, size, rot;
  for (i32 i = 0; i < 2048; ++i) {
    const f32 f = (f32)i;
    pos.push_back(Lanes{{f * 0.5f, -f, f * 0.25f, 0}});
    size.push_back(Lanes{{1 + f * 0.001f, 2, 0.5f, 0}});
    rot.push_back(Lanes{{f, f * 0.5f, -f * 2, 0}});
  }
  rig.stream("particle.pos", pos);
  rig.stream("particle.size", size);
  rig.stream("particle.rotation", rot);
  std::vector<glm::mat4> inline_rows, worker_rows;
  rig.live(2047);
  particle_matrices(*rig.machine, *rig.emitter, inline_rows);
  rig.live(2048);
  particle_matrices(*rig.machine, *rig.emitter, worker_rows);
  bool equal = inline_rows.size() == 2047 && worker_rows.size() == 2048;
  for (size_t i = 0; equal && i < inline_rows.size(); ++i) equal = same(inline_rows[i], worker_rows[i]);
  EXPECT("2,047 particles inline and 2,048 on workers give identical matrices", equal);
}

// Each rotation lane turns about its own axis, x first, then y, then z (degrees), between the
// particle's scale and position, all inside the machine entity's world.
void sprite_rotations() {
  if (!ready("sprite rotations")) return;
  Rig rig;
  const Lanes kRotations[] = {Lanes{{90, 0, 0, 0}},   Lanes{{0, 90, 0, 0}},  Lanes{{0, 0, 90, 0}},
                              Lanes{{30, 45, 60, 0}}, Lanes{{-120, 10, 200, 0}}};
  const i32 n = (i32)std::size(kRotations);
  std::vector<Lanes> pos, size, rot;
  for (i32 i = 0; i < n; ++i) {
    pos.push_back(Lanes{{1.0f + (f32)i, -2, 3, 0}});
    size.push_back(Lanes{{1, 2, 3, 0}});
    rot.push_back(kRotations[i]);
  }
  rig.stream("particle.pos", pos);
  rig.stream("particle.size", size);
  rig.stream("particle.rotation", rot);
  rig.live(n);
  auto expected = [&](const glm::mat4& world, i32 i) {
    const Lanes& r = kRotations[i];
    glm::mat4 m = glm::translate(world, glm::vec3(pos[(size_t)i].v[0], pos[(size_t)i].v[1], pos[(size_t)i].v[2]));
    m = glm::rotate(m, glm::radians(r.v[2]), glm::vec3(0, 0, 1));
    m = glm::rotate(m, glm::radians(r.v[1]), glm::vec3(0, 1, 0));
    m = glm::rotate(m, glm::radians(r.v[0]), glm::vec3(1, 0, 0));
    return glm::scale(m, glm::vec3(1, 2, 3));
  };
  auto matches = [&](const std::vector<glm::mat4>& got, const glm::mat4& world, i32 i) {
    if ((size_t)i >= got.size()) return false;
    const glm::mat4 want = expected(world, i);
    for (i32 c = 0; c < 4; ++c)
      for (i32 k = 0; k < 4; ++k)
        if (!near(got[(size_t)i][c][k], want[c][k], 1e-4f * (1 + std::fabs(want[c][k])))) return false;
    return true;
  };
  std::vector<glm::mat4> rows;
  particle_matrices(*rig.machine, *rig.emitter, rows);
  for (i32 i = 0; i < n; ++i)
    EXPECT("rotation (" + std::to_string((i32)kRotations[i].v[0]) + ", " + std::to_string((i32)kRotations[i].v[1]) +
               ", " + std::to_string((i32)kRotations[i].v[2]) + ") turns x, then y, then z",
           matches(rows, glm::mat4(1.0f), i));

  const glm::quat turn = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1));
  transform::create_with(rig.e, glm::vec3(100, 0, -5), turn, glm::vec3(2, 2, 2));
  const glm::mat4 world = transform::get_world_matrix(rig.e);
  particle_matrices(*rig.machine, *rig.emitter, rows);
  bool inside = world != glm::mat4(1.0f);
  for (i32 i = 0; i < n; ++i) inside = inside && matches(rows, world, i);
  EXPECT("an entity with a transform places its particles inside its world", inside);

  for (i32 live : {0, -1}) {
    rig.live(live);
    particle_matrices(*rig.machine, *rig.emitter, rows);
    EXPECT("a live count of " + std::to_string(live) + " leaves no matrices from the call before", rows.empty());
    rig.live(n);
    particle_matrices(*rig.machine, *rig.emitter, rows);
  }
}

void sprite_blend() {
  if (!ready("sprite blend")) return;
  Rig rig;
  auto* s = rig.make<ParticleRendererSprite>(kRendererSprite, rig.row("blend = \"alpha\""));
  if (!s) {
    EXPECT("a sprite renderer is built", false);
    return;
  }
  const render::Geometry geo = s->geometry;
  const render::MaterialBasis base = render::material::basis_of(s->material);
  EXPECT("\"alpha\" is the base basis", s->blend == 0 && base == render::material::alt_of(kSpriteBasis, 0));
  const assets::AssetView additive = rig.row("blend = \"additive\"");
  s->apply_inputs(additive.block, additive.instance, additive.valid);
  const render::MaterialBasis alt = render::material::alt_of(kSpriteBasis, id("additive"));
  EXPECT("a blend change switches the basis and keeps the geometry",
         s->blend == id("additive") && render::material::basis_of(s->material) == alt && s->geometry == geo &&
             render::geometry::valid(geo));
  test::LogCapture log(spdlog::level::warn);
  s->apply_inputs(additive.block, additive.instance, additive.valid);
  EXPECT("the same blend again changes nothing",
         render::material::basis_of(s->material) == alt && s->geometry == geo && log.text().empty());
  const assets::AssetView bounds = rig.row("bounds = [1 2 3]");
  s->apply_inputs(bounds.block, bounds.instance, bounds.valid);
  const render::Bounds box = render::geometry::get_aabb(s->geometry);
  EXPECT("bounds set the geometry's half extents about the origin",
         near(box.radius[0], 1) && near(box.radius[1], 2) && near(box.radius[2], 3) && near(box.center[0], 0));
  // The kind goes to the engine sprite basis's own input, "fixed_scale" 2 and back to none.
  for (const auto& [text, kind] : {std::pair<const char*, u32>{"billboard = \"fixed_scale\"", 2u}, {"billboard = \"none\"", 0u}}) {
    const assets::AssetView row = rig.row(text);
    s->apply_inputs(row.block, row.instance, row.valid);
    const render::MaterialInput* in = render::material::find_input(s->material, id("sprite.billboard"));
    u32 got = ~0u;
    if (in && in->element_size == 4 && in->values) std::memcpy(&got, in->values, 4);
    EXPECT((std::string("the sprite basis's billboard input holds the row's kind: ") + text).c_str(), got == kind);
  }
  const assets::AssetView locked = rig.row("billboard_lock = [1 2 3]");
  s->apply_inputs(locked.block, locked.instance, locked.valid);
  const render::MaterialInput* lock = render::material::find_input(s->material, id("sprite.billboard_lock"));
  if (lock && lock->element_size == 16 && lock->values) {
    glm::vec4 got;
    std::memcpy(&got, lock->values, 16);
    EXPECT("the material's billboard lock holds the row's, with w 0", got == glm::vec4(1, 2, 3, 0));
  } else {
    VORN_SKIP(kSuite, "sprite blend/billboard lock", "the sprite basis has no 16-byte sprite.billboard_lock");
  }
}

// ---- mesh ----

// A mesh asset of one level with `elements` triangles, loaded through the project's mesh
// loader; `bytes` keeps the file alive while the case runs.
ID32 load_mesh(const char* name, u32 elements, std::vector<u8>& bytes) {
  render::MeshLevel* level = new render::MeshLevel(vn::default_allocator());
  for (u32 i = 0; i < elements; ++i) {
    render::MeshElement& e = *level->add_element();
    const f32 pos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const u32 ix[3] = {0, 1, 2};
    e.count = 3;
    e.index_format = render::kMeshIndex32;
    vn::array::resize(e.indices, 3);
    std::memcpy(e.indices.items, ix, sizeof ix);
    e.add_attribute(id("pos"), 0, render::kMeshFloat3, pos, sizeof pos);
    e.extent = glm::vec3(1.0f);
  }
  vn::Array<u8> out(vn::default_allocator());
  const render::MeshLevel* levels[1] = {level};
  render::mesh_write(levels, 1, out);
  delete level;
  bytes.assign(out.items, out.items + out.count);
  assets::testing::load_bytes(render::kMeshAssetType, id(name), bytes.data(), bytes.size());
  return id(name);
}

// A material of a basis without an instancing schema, 0 when the project has none.
render::Material plain_material() {
  for (const char* name : {"vorn: material_basis/solid", "vorn: material_basis/line", "vorn: material_basis/test"}) {
    const render::MaterialBasis b = render::get_basis(id(name));
    const render::BasisData* d = b ? render::basis_data(b) : nullptr;
    if (!d || d->instancing) continue;
    render::Material m = 0;
    render::material::create(m, id(name), 0);
    if (m) return m;
  }
  return 0;
}

void meshes() {
  if (!ready("meshes")) return;
  Rig rig;
  std::vector<u8> bytes;
  const ID32 mesh_asset = load_mesh("vfx.render.tests/mesh", 2, bytes);
  render::Material instanced = 0, plain = plain_material();
  render::material::create(instanced, kSpriteBasis, 0);
  const ID32 instanced_asset = id("vfx.render.tests/instanced"), plain_asset = id("vfx.render.tests/plain");
  constexpr ID32 kMaterialType = core::id32("vorn: type/material.asset");
  assets::set_handle(kMaterialType, instanced_asset, instanced);
  if (plain) assets::set_handle(kMaterialType, plain_asset, plain);
  const std::string with = "mesh = \"vfx.render.tests/mesh\" material = \"vfx.render.tests/instanced\"";
  id("vfx.render.tests/mesh");
  id("vfx.render.tests/instanced");
  id("vfx.render.tests/plain");
  {
    auto* m = rig.make<ParticleRendererMesh>(kRendererMesh, rig.row(with.c_str()));
    EXPECT("a mesh of two elements on an instanced material makes two geometries",
           m && m->geometries.size() == 2 && render::mesh_valid(m->mesh) && mesh_asset);
    if (m && m->geometries.size() == 2) {
      EXPECT("each geometry is in the world's set, mapped to the effect's entity",
             render_get_entity(rig.w, m->geometries[0]) == rig.e && render_get_entity(rig.w, m->geometries[1]) == rig.e);
      EXPECT("elements without a material of their own draw with the renderer's",
             render::geometry::get_material(m->geometries[0]) == instanced &&
                 render::geometry::get_material(m->geometries[1]) == instanced);
      const assets::AssetView boxed = rig.row((with + " bounds = [1 2 3]").c_str());
      m->apply_inputs(boxed.block, boxed.instance, boxed.valid);
      bool boxes = true;
      for (render::Geometry g : m->geometries) {
        const render::Bounds box = render::geometry::get_aabb(g);
        boxes = boxes && near(box.radius[0], 1) && near(box.radius[1], 2) && near(box.radius[2], 3);
      }
      EXPECT("bounds set every geometry's half extents", m->geometries.size() == 2 && boxes);
      rig.live(3);
      m->tick(*rig.machine, *rig.emitter, 0.016f);
      EXPECT("each geometry draws one row a particle",
             render::instances::active(m->geometries[0]) == 3 && render::instances::active(m->geometries[1]) == 3 &&
                 render::geometry::get_instance_count(m->geometries[1]) == 3 && m->matrices.size() == 3);
      render::Material second = 0;
      render::material::create(second, kSpriteBasis, 0);
      const ID32 second_asset = id("vfx.render.tests/second");
      assets::set_handle(kMaterialType, second_asset, second);
      const std::vector<render::Geometry> before = m->geometries;
      const assets::AssetView other = rig.row("mesh = \"vfx.render.tests/mesh\" material = \"vfx.render.tests/second\"");
      m->apply_inputs(other.block, other.instance, other.valid);
      EXPECT("another material rebuilds the elements on it and destroys the old geometries",
             m->geometries.size() == 2 && render::geometry::get_material(m->geometries[0]) == second &&
                 render::geometry::get_material(m->geometries[1]) == second && !render::geometry::valid(before[0]) &&
                 !render::geometry::valid(before[1]));
      const assets::AssetView back = rig.row(with.c_str());
      m->apply_inputs(back.block, back.instance, back.valid);
      assets::set_handle(kMaterialType, second_asset, 0);
      render::material::destroy(second);
      rig.live(0);
      m->tick(*rig.machine, *rig.emitter, 0.016f);
      EXPECT("no particles: zero instances", render::geometry::get_instance_count(m->geometries[0]) == 0 &&
                                                 render::instances::active(m->geometries[0]) == 0);
      const render::Geometry g = m->geometries[0];
      m->release(*rig.machine, *rig.emitter);
      EXPECT("release destroys the geometries", m->geometries.empty() && !render::geometry::valid(g));
    }
  }
  {
    test::LogCapture log(spdlog::level::warn);
    auto* m = rig.make<ParticleRendererMesh>(kRendererMesh, rig.row("mesh = \"vfx.render.tests/none\""));
    EXPECT("a mesh that is not in the pool draws nothing, with the line",
           m && m->geometries.empty() && log.has("mesh missing??"));
    if (m) {
      m->mesh = 0xFFFFu;
      m->rebuild_elements();
      EXPECT("a handle not live in the pool is refused", m->geometries.empty());
    }
  }
  if (plain) {
    test::LogCapture log(spdlog::level::warn);
    const std::string text = "mesh = \"vfx.render.tests/mesh\" material = \"vfx.render.tests/plain\"";
    auto* m = rig.make<ParticleRendererMesh>(kRendererMesh, rig.row(text.c_str()));
    EXPECT("a basis without #instanced draws nothing and warns once per element",
           m && m->geometries.empty() && count(log, "whose basis is not instanced") == 2);
    const assets::AssetView again_row = rig.row(text.c_str());
    if (m) m->apply_inputs(again_row.block, again_row.instance, again_row.valid);
    EXPECT("the same inputs again rebuild nothing and add no line",
           m && m->geometries.empty() && count(log, "whose basis is not instanced") == 2 && !log.has("mesh missing??"));
  } else {
    EXPECT("the project has a basis without #instanced", plain != 0);
  }
  for (auto& r : rig.emitter->renderers) r->release(*rig.machine, *rig.emitter);
  rig.emitter->renderers.clear();
  assets::set_handle(kMaterialType, instanced_asset, 0);
  assets::set_handle(kMaterialType, plain_asset, 0);
  render::material::destroy(instanced);
  if (plain) render::material::destroy(plain);
  assets::set_parcel_data(render::kMeshAssetType, mesh_asset, nullptr, 0);
}

// ---- shape ----

void shapes() {
  if (!ready("shapes")) return;
  Rig rig;
  auto* s = rig.make<ParticleRendererShape>(kRendererShape, assets::AssetView());
  EXPECT("a shape renderer without inputs draws outlined triangles",
         s && s->shape == ParticleShape::poly && s->sides == 3 && s->context);
  if (!s) return;
  rig.live(1);
  s->tick(*rig.machine, *rig.emitter, 0.016f);
  EXPECT("one outlined triangle draws", s->drawn == 1 && solid_verts(s->context) + line_verts(s->context) > 0);

  auto circle_verts = [&](const std::vector<Lanes>* sizes) {
    auto* c = rig.make<ParticleRendererShape>(kRendererShape, rig.row("kind = \"circle\""));
    if (!c) return (u64)0;
    if (sizes) rig.stream("particle.size", *sizes);
    c->tick(*rig.machine, *rig.emitter, 0.016f);
    return solid_verts(c->context);
  };
  const u64 no_stream = circle_verts(nullptr);
  const std::vector<Lanes> sixty_four{Lanes{{64, 64, 1, 0}}}, sixteen{Lanes{{16, 16, 1, 0}}}, zero{Lanes{{0, 0, 1, 0}}};
  const u64 at_64 = circle_verts(&sixty_four), at_16 = circle_verts(&sixteen), at_0 = circle_verts(&zero);
  EXPECT("no size stream draws the circle of size 64", no_stream > 0 && no_stream == at_64 && at_16 != at_64);
  // A disc is a fan of round(6 x sqrt(radius)) triangles: 48 at 64, 24 at 16.
  EXPECT("a circle of size 64 is a fan of 48 triangles, of size 16 of 24 (" + std::to_string(at_64) + ", " +
             std::to_string(at_16) + " vertices)",
         at_64 == 3 * 48 && at_16 == 3 * 24);
  EXPECT("size (0, 0) draws nothing", at_0 == 0);

  test::LogCapture log(spdlog::level::warn);
  auto* many = rig.make<ParticleRendererShape>(kRendererShape, rig.row("kind = \"ngon\" sides = 100000"));
  const assets::AssetView again = rig.row("kind = \"ngon\" sides = 200000");
  if (many) many->apply_inputs(again.block, again.instance, again.valid);
  EXPECT("sides past the draw context's cap are capped, with one line",
         many && many->sides == vorn::geometry::kMaxPolygonSides && many->shape == ParticleShape::ngon &&
             count(log, "asks for") == 1);

  // One particle each: which values leave it out.
  const f32 nan = std::nanf("");
  const struct {
    const char* what;
    Lanes pos, size, color, rotation;
    i32 drawn;
  } kOne[] = {{"a colour lane that is not finite", Lanes{{0, 0, 0, 0}}, Lanes{{16, 16, 1, 0}}, Lanes{{1, nan, 1, 1}}, Lanes{{0, 0, 0, 0}}, 0},
              {"a turn that is not finite", Lanes{{0, 0, 0, 0}}, Lanes{{16, 16, 1, 0}}, Lanes{{1, 1, 1, 1}}, Lanes{{0, 0, nan, 0}}, 0},
              {"a position lane that is not finite", Lanes{{0, nan, 0, 0}}, Lanes{{16, 16, 1, 0}}, Lanes{{1, 1, 1, 1}}, Lanes{{0, 0, 0, 0}}, 0},
              {"a thickness that is not finite", Lanes{{0, 0, 0, 0}}, Lanes{{16, 16, nan, 0}}, Lanes{{1, 1, 1, 1}}, Lanes{{0, 0, 0, 0}}, 0},
              {"a size of no width but a height", Lanes{{0, 0, 0, 0}}, Lanes{{0, 16, 0, 0}}, Lanes{{1, 1, 1, 1}}, Lanes{{0, 0, 0, 0}}, 1},
              {"a size of no height but a width", Lanes{{0, 0, 0, 0}}, Lanes{{16, 0, 0, 0}}, Lanes{{1, 1, 1, 1}}, Lanes{{0, 0, 0, 0}}, 1},
              {"a size under a unit", Lanes{{0, 0, 0, 0}}, Lanes{{0.5f, 0.5f, 1, 0}}, Lanes{{1, 1, 1, 1}}, Lanes{{0, 0, 0, 0}}, 1},
              {"a size of (0, 0) and an outline", Lanes{{0, 0, 0, 0}}, Lanes{{0, 0, 2, 0}}, Lanes{{1, 1, 1, 1}}, Lanes{{0, 0, 0, 0}}, 0}};
  for (const auto& k : kOne) {
    rig.stream("particle.pos", {k.pos});
    rig.stream("particle.size", {k.size});
    rig.stream("particle.color", {k.color});
    rig.stream("particle.rotation", {k.rotation});
    rig.live(1);
    s->tick(*rig.machine, *rig.emitter, 0.016f);
    EXPECT(std::string("shape particle with ") + k.what + ": drawn " + std::to_string(k.drawn),
           s->drawn == k.drawn && (k.drawn > 0 || solid_verts(s->context) + line_verts(s->context) == 0));
  }

  // An outline's thickness is the size's third lane, 1 without a size stream. A 2D ring is a
  // filled stroke: drawn into a context on a recording renderer, its band's width reads back
  // (the thickness and the edge's feather).
  {
    auto* ring = rig.make<ParticleRendererShape>(kRendererShape, rig.row("kind = \"ring\""));
    rig.stream("particle.pos", {Lanes{{0, 0, 0, 0}}});
    rig.stream("particle.color", {Lanes{{1, 1, 1, 1}}});
    rig.stream("particle.rotation", {Lanes{{0, 0, 0, 0}}});
    rig.live(1);
    std::vector<f32> widths;
    std::vector<glm::vec4> band;
    if (ring) {
      draw::test::DrawFixture fx;
      const draw::Context own = ring->context;
      ring->context = fx.ctx;
      for (const std::vector<Lanes>& sizes : {std::vector<Lanes>{}, std::vector<Lanes>{Lanes{{64, 64, 3, 0}}}}) {
        rig.stream("particle.size", sizes);
        ring->tick(*rig.machine, *rig.emitter, 0.016f);
        band = fx.read(draw::get_geometry(fx.ctx), 0);
        f32 inner = 1e30f, outer = 0;
        for (const glm::vec4& v : band) {
          inner = std::min(inner, glm::length(glm::vec2(v)));
          outer = std::max(outer, glm::length(glm::vec2(v)));
        }
        widths.push_back(outer - inner);
      }
      ring->context = own;
    }
    // The band of the size (64, 64, 3) closes on itself: a ray from the centre at any angle
    // crosses it once (the length of the ray inside its triangles is the same all round), with
    // no gap where the stroke would stop short of its start and no overlap where it would run
    // past it; drawn in round(6 x sqrt(64)) = 48 steps, its inner edge dips to 64 cos(180 / 48)
    // less half the thickness between corners.
    f32 least = 1e30f, most = 0.0f;
    for (i32 j = 0; j < 720; ++j) {
      const f32 a = glm::radians(0.05f + 0.5f * (f32)j);
      const glm::vec2 dir(std::cos(a), std::sin(a));
      f32 inside = 0.0f;
      for (size_t t = 0; t + 2 < band.size(); t += 3) {
        // The ray's stretch t in [0, 100] inside the triangle, one edge's half plane at a time.
        f32 lo = 0.0f, hi = 100.0f;
        const glm::vec2 q[3] = {glm::vec2(band[t]), glm::vec2(band[t + 1]), glm::vec2(band[t + 2])};
        const f32 area = (q[1].x - q[0].x) * (q[2].y - q[0].y) - (q[1].y - q[0].y) * (q[2].x - q[0].x);
        if (std::abs(area) < 1e-9f) continue;
        for (i32 k = 0; k < 3 && lo < hi; ++k) {
          const glm::vec2 e0 = q[k], e1 = q[(k + 1) % 3];
          auto side = [&](glm::vec2 p) { return ((e1.x - e0.x) * (p.y - e0.y) - (e1.y - e0.y) * (p.x - e0.x)) * area; };
          const f32 s0 = side(glm::vec2(0.0f)), slope = side(dir) - s0;  // side(t dir) = s0 + t slope
          if (slope == 0.0f) {
            if (s0 < 0.0f) hi = lo;
          } else if (slope > 0.0f) {
            lo = std::max(lo, -s0 / slope);
          } else {
            hi = std::min(hi, -s0 / slope);
          }
        }
        inside += std::max(0.0f, hi - lo);
      }
      least = std::min(least, inside);
      most = std::max(most, inside);
    }
    f32 dip = 1e30f;
    for (const glm::vec4& v : band) dip = std::min(dip, glm::length(glm::vec2(v)));
    EXPECT("a ring's band closes on itself, crossed once at every angle (the ray inside it " + std::to_string(least) +
               " to " + std::to_string(most) + "), in 48 steps (inner edge " + std::to_string(dip) + ")",
           least > 2.5f && most < 1.2f * least && std::abs(dip - (64.0f * std::cos(glm::radians(180.0f / 48.0f)) - 1.5f)) < 0.005f);
    const bool two = widths.size() == 2;
    EXPECT("a ring's band is 1 thick without a size stream, 3 with a size of third lane 3 (widths " +
               (two ? std::to_string(widths[0]) + ", " + std::to_string(widths[1]) : std::string("not read")) + ")",
           two && widths[0] > 0.9f && widths[0] < 1.5f && std::abs(widths[1] - widths[0] - 2.0f) < 0.01f);
  }

  // The style object of the inputs reaches the outline's style.
  const char* kStyled = "vfx.render.tests/styled";
  const char kStyledText[] = R"(block = { types = [
    { name = "Style" fields = [
        { name = "miter_limit" type = "number" default = 3 }
        { name = "cap" type = "id32" default = "chevron" }
      ] }
  ] fields = [
    { name = "kind" type = "id32" default = "rect" }
    { name = "style" type = ".Style" }
  ] })";
  if (!blocks::has_block(id(kStyled))) blocks::define(id(kStyled), kStyledText, sizeof(kStyledText) - 1);
  const blocks::BlockStruct styled = blocks::create(id(kStyled));
  const blocks::BlockInstance styled_row = blocks::add(styled);
  auto* outlined = rig.make<ParticleRendererShape>(kRendererShape, assets::AssetView(styled, styled_row));
  EXPECT("a shape's style object reaches its outline style",
         outlined && outlined->shape == ParticleShape::rect && outlined->style.miter_limit == 3 && outlined->style.cap == 5);
  if (outlined) {
    const draw::Context drawn_into = outlined->context;
    outlined->release(*rig.machine, *rig.emitter);
    EXPECT("release destroys the shape's draw context", drawn_into && !draw::valid(drawn_into) && !outlined->context);
  }
  blocks::destroy(styled);
}

// ---- path ----

void paths() {
  if (!ready("paths")) return;
  Rig rig;
  auto* p = rig.make<ParticleRendererPath>(kRendererPath, rig.row());
  EXPECT("a path renderer takes 8 samples", p && p->samples == 8 && near(p->tangent_scale, 0.5f));
  if (!p) return;
  auto* bare = rig.make<ParticleRendererPath>(kRendererPath, assets::AssetView());
  EXPECT("a path renderer without inputs takes 8 samples, smoothing 0.5, open, no minimum width",
         bare && bare->samples == 8 && bare->tangent_scale == 0.5f && !bare->closed && bare->min_width == 0);
  // Each particle's depth along the path, z = 2 + x / 5, with a w lane of its own.
  rig.stream("particle.pos", {Lanes{{0, 0, 2, 9}}, Lanes{{10, 5, 4, 9}}, Lanes{{20, 0, 6, 9}}});
  rig.live(1);
  p->tick(*rig.machine, *rig.emitter, 0.016f);
  EXPECT("one particle draws no path", p->points.count == 0 && line_verts(p->context) == 0);
  rig.live(2);
  p->tick(*rig.machine, *rig.emitter, 0.016f);
  EXPECT("two particles with 8 samples give 9 points, the last on the second particle",
         p->points.count == 9 && p->points[8].point == glm::vec3(10, 5, 4) && p->points[0].point == glm::vec3(0, 0, 2));
  EXPECT("the path draws", line_verts(p->context) > 0);
  bool widths = p->points.count > 0;
  for (u64 i = 0; i < p->points.count; ++i) widths = widths && near(p->points[i].style.thickness, 0.1f);
  EXPECT("without a size stream every width is 0.1", widths);

  for (const char* text : {"samples = 0", "samples = 1"}) {
    const assets::AssetView v = rig.row(text);
    p->apply_inputs(v.block, v.instance, v.valid);
    rig.live(3);
    p->tick(*rig.machine, *rig.emitter, 0.016f);
    EXPECT(std::string(text) + ": one point a particle", p->samples == 1 && p->points.count == 3);
  }

  // Midway samples of the curve through (0, 0), (10, 5) and (20, 0): each segment's ends take
  // tangents from their neighbours, scaled by the smoothing (0: straight segments).
  rig.stream("particle.color", {Lanes{{1, 0, 0, 1}}, Lanes{{0, 1, 0, 1}}, Lanes{{0, 0, 1, 0.5f}}});
  rig.stream("particle.size", {Lanes{{1, 0, 0, 0}}, Lanes{{2, 0, 0, 0}}, Lanes{{4, 0, 0, 0}}});
  rig.stream("particle.normal", {Lanes{{0, 0, 1, 0}}, Lanes{{0, 1, 0, 0}}, Lanes{{1, 0, 0, 0}}});
  rig.stream("particle.twist", {Lanes{{10, 0, 0, 0}}, Lanes{{20, 0, 0, 0}}, Lanes{{40, 0, 0, 0}}});
  const struct {
    const char* text;
    glm::vec3 first, second;
  } kCurves[] = {{"samples = 2 smoothing = 0.5", glm::vec3(4.375f, 2.8125f, 2.875f), glm::vec3(15.625f, 2.8125f, 5.125f)},
                 {"samples = 2 smoothing = 0", glm::vec3(5, 2.5f, 3), glm::vec3(15, 2.5f, 5)},
                 {"samples = 2 smoothing = 1", glm::vec3(3.75f, 3.125f, 2.75f), glm::vec3(16.25f, 3.125f, 5.25f)}};
  for (const auto& k : kCurves) {
    const assets::AssetView v = rig.row(k.text);
    p->apply_inputs(v.block, v.instance, v.valid);
    rig.live(3);
    p->tick(*rig.machine, *rig.emitter, 0.016f);
    const bool five = p->points.count == 5;
    EXPECT(std::string(k.text) + ": the midway samples lie on the curve",
           five && glm::all(glm::lessThan(glm::abs(p->points[1].point - k.first), glm::vec3(1e-4f))) &&
               glm::all(glm::lessThan(glm::abs(p->points[3].point - k.second), glm::vec3(1e-4f))));
    EXPECT(std::string(k.text) + ": the last point takes the last particle's colour, a midway one the mix",
           five && p->points[4].style.color == glm::vec4(0, 0, 1, 0.5f) &&
               p->points[1].style.color == glm::vec4(0.5f, 0.5f, 0, 1));
    EXPECT(std::string(k.text) + ": widths, normals and twists mix midway and end on the last particle's",
           five && near(p->points[1].style.thickness, 1.5f) && near(p->points[3].style.thickness, 3) &&
               near(p->points[4].style.thickness, 4) && p->points[1].normal == glm::vec3(0, 0.5f, 0.5f) &&
               p->points[3].normal == glm::vec3(0.5f, 0.5f, 0) && p->points[4].normal == glm::vec3(1, 0, 0) &&
               near(p->points[1].twist, 15) && near(p->points[3].twist, 30) && near(p->points[4].twist, 40));
  }

  // A middle row with a value that is not finite in a lane the path reads drops out.
  {
    const assets::AssetView one = rig.row("samples = 1");
    p->apply_inputs(one.block, one.instance, one.valid);
    const f32 nan = std::nanf("");
    const struct {
      const char* stream;
      std::vector<Lanes> good;
      Lanes bad;
    } kDropped[] = {
        {"particle.pos", {Lanes{{0, 0, 0, 0}}, Lanes{{10, 5, 0, 0}}, Lanes{{20, 0, 0, 0}}}, Lanes{{10, 5, nan, 0}}},
        {"particle.size", {Lanes{{1, 0, 0, 0}}, Lanes{{2, 0, 0, 0}}, Lanes{{4, 0, 0, 0}}}, Lanes{{nan, 0, 0, 0}}},
        {"particle.color", {Lanes{{1, 0, 0, 1}}, Lanes{{0, 1, 0, 1}}, Lanes{{0, 0, 1, 0.5f}}}, Lanes{{0, 1, 0, nan}}},
        {"particle.normal", {Lanes{{0, 0, 1, 0}}, Lanes{{0, 1, 0, 0}}, Lanes{{1, 0, 0, 0}}}, Lanes{{0, 0, nan, 0}}},
        {"particle.twist", {Lanes{{10, 0, 0, 0}}, Lanes{{20, 0, 0, 0}}, Lanes{{40, 0, 0, 0}}}, Lanes{{nan, 0, 0, 0}}}};
    for (const auto& k : kDropped) {
      std::vector<Lanes> values = k.good;
      values[1] = k.bad;
      rig.stream(k.stream, values);
      p->tick(*rig.machine, *rig.emitter, 0.016f);
      EXPECT(std::string("a middle row not finite in ") + k.stream + " drops out of the path",
             p->points.count == 2 && p->points[1].point == glm::vec3(20, 0, 0));
      rig.stream(k.stream, k.good);
    }
  }

  const assets::AssetView thick = rig.row("min_thickness = 0.5 samples = 4");
  p->apply_inputs(thick.block, thick.instance, thick.valid);
  rig.stream("particle.size", {Lanes{{0.2f, 0, 0, 0}}, Lanes{{2, 0, 0, 0}}});
  p->tick(*rig.machine, *rig.emitter, 0.016f);
  bool floor = p->points.count == 9;
  for (u64 i = 0; i < p->points.count; ++i) floor = floor && p->points[i].style.thickness >= 0.5f - 1e-6f;
  EXPECT("widths never fall below the minimum, also past the size stream (0.1 there)",
         floor && near(p->points[0].style.thickness, 0.5f) && near(p->points[4].style.thickness, 2.0f) &&
             near(p->points[8].style.thickness, 0.5f));

  const draw::PathStyle defaults = read_path_style(assets::AssetView());
  EXPECT("a missing style object gives the record's defaults",
         defaults.miter_limit == 8 && defaults.dash_spacing == 1 && defaults.tile_world_size == 1 && defaults.cap == 0);
  const draw::PathStyle style = read_path_style(rig.row(
      "cap = \"chevron\" join = \"miter\" dash_type = \"triangle_reverse\" dash_snap = \"tiling\" "
      "thickness_space = \"relative\" miter_limit = 3 texture_rotated = true"));
  const draw::PathStyle other = read_path_style(rig.row("cap = \"no such cap\" join = \"bevel\""));
  EXPECT("style ids map through their tables; other ids give 0",
         style.cap == 5 && style.join == 2 && style.dash_type == 4 && style.dash_snap == 1 &&
             style.thickness_space == 2 && style.miter_limit == 3 && style.texture_rotated && other.cap == 0 &&
             other.join == 0);

  // A style row that holds none of these fields reads as the record's own defaults.
  const draw::PathStyle fallback = read_path_style(rig.row());
  const draw::PathStyle record;
  const struct {
    const char* field;
    f32 got, want;
  } kFallbacks[] = {{"feather", fallback.feather, record.feather},
                    {"miter_limit", fallback.miter_limit, record.miter_limit},
                    {"dash_size", fallback.dash_size, record.dash_size},
                    {"dash_spacing", fallback.dash_spacing, record.dash_spacing},
                    {"dash_offset", fallback.dash_offset, record.dash_offset},
                    {"dash_modifier", fallback.dash_modifier, record.dash_modifier},
                    {"dash_reset", (f32)fallback.dash_reset, (f32)record.dash_reset},
                    {"dash_space", (f32)fallback.dash_space, (f32)record.dash_space},
                    {"normal.x", fallback.normal.x, record.normal.x},
                    {"normal.z", fallback.normal.z, record.normal.z},
                    {"twist", fallback.twist, record.twist},
                    {"texture", (f32)fallback.texture, (f32)record.texture},
                    {"tile_world_size", fallback.tile_world_size, record.tile_world_size},
                    {"tile_count", fallback.tile_count, record.tile_count},
                    {"tile_v", fallback.tile_v, record.tile_v},
                    {"texture_offset", fallback.texture_offset, record.texture_offset},
                    {"texture_phase", fallback.texture_phase, record.texture_phase},
                    {"texture_debug_solid", (f32)fallback.texture_debug_solid, (f32)record.texture_debug_solid},
                    {"style_flag10", (f32)fallback.style_flag10, (f32)record.style_flag10}};
  for (const auto& f : kFallbacks)
    EXPECT(std::string("a style row without `") + f.field + "` reads the record's default", f.got == f.want);
  // A style normal is kept only when all three lanes are finite (1e39 is past a float: infinite).
  const struct {
    const char* text;
    glm::vec3 want;
  } kNormals[] = {{"normal = [0 1 0.5]", glm::vec3(0, 1, 0.5f)},
                  {"normal = [1e39 1 0]", glm::vec3(0)},
                  {"normal = [0 1e39 1]", glm::vec3(0)},
                  {"normal = [0 1 1e39]", glm::vec3(0)}};
  for (const auto& k : kNormals)
    EXPECT(std::string("style ") + k.text + ": the normal reads as the finite one or 0", read_path_style(rig.row(k.text)).normal == k.want);
  // Every name of each style table reads as its place in the table, from 1.
  const struct {
    const char* field;
    std::vector<const char*> names;
    i32 draw::PathStyle::*out;
  } kTables[] = {
      {"cap", {"round", "square", "triangle", "triangle_inverse", "chevron", "arrow", "arrow_reverse"}, &draw::PathStyle::cap},
      {"join", {"round", "miter"}, &draw::PathStyle::join},
      {"dash_type", {"rounded", "angled", "triangle", "triangle_reverse", "arrow", "arrow_reverse"}, &draw::PathStyle::dash_type},
      {"dash_space", {"world", "fixed_count"}, &draw::PathStyle::dash_space},
      {"dash_snap", {"tiling"}, &draw::PathStyle::dash_snap},
      {"thickness_space", {"pixel", "relative"}, &draw::PathStyle::thickness_space}};
  for (const auto& t : kTables)
    for (size_t k = 0; k < t.names.size(); ++k) {
      id(t.names[k]);
      const std::string text = std::string(t.field) + " = \"" + t.names[k] + "\"";
      const i32 got = read_path_style(rig.row(text.c_str())).*t.out;
      EXPECT("style " + text + " reads " + std::to_string(got) + ", its place " + std::to_string(k + 1), got == (i32)k + 1);
    }
  // Without a normal stream each point takes the style's normal, every lane its own.
  {
    const assets::AssetView two = rig.row("samples = 2");
    p->apply_inputs(two.block, two.instance, two.valid);
    p->style.normal = glm::vec3(0.25f, 0.5f, 1.0f);
    rig.stream("particle.pos", {Lanes{{0, 0, 0, 0}}, Lanes{{10, 5, 0, 0}}, Lanes{{20, 0, 0, 0}}});
    rig.stream("particle.normal", {});
    rig.live(3);
    p->tick(*rig.machine, *rig.emitter, 0.016f);
    bool styled = p->points.count == 5;
    for (u64 i = 0; i < p->points.count; ++i) styled = styled && p->points[i].normal == glm::vec3(0.25f, 0.5f, 1.0f);
    EXPECT("without a normal stream every point's normal is the style's (0.25, 0.5, 1)", styled);
  }

  test::LogCapture log(spdlog::level::warn);
  const assets::AssetView big = rig.row("samples = 10000");
  p->apply_inputs(big.block, big.instance, big.valid);
  p->apply_inputs(big.block, big.instance, big.valid);
  EXPECT("samples 10,000 are capped at 64 with one line", p->samples == kMaxPathSamples && count(log, "asks for") == 1);
  // One point past what a draw takes: 16,385 particles at 64 samples need 2^20 + 1 points.
  {
    const assets::AssetView most = rig.row("samples = 64");
    p->apply_inputs(most.block, most.instance, most.valid);
    rig.stream("particle.pos", std::vector<Lanes>(16385, Lanes{{1, 2, 3, 0}}));
    rig.live(16385);
    test::LogCapture over(spdlog::level::warn);
    p->tick(*rig.machine, *rig.emitter, 0.016f);
    EXPECT("a path one point past the draw's limit draws nothing, with the line",
           p->points.count == 0 && line_verts(p->context) == 0 && over.has("needs 1048577 points"));
  }
}

// ---- drawn ----

// A sprite emitter and a path emitter drawn into a 64 x 64 target through one layer (identity
// view: world units are clip units), read back: pixels differ from the clear colour where
// each draws, and not where neither does.
void drawn() {
  if (!ready("drawn")) return;
  if (device_is_none()) {
    VORN_SKIP(kSuite, "drawn/sprite and path pixels", "device is none");
    return;
  }
  constexpr i32 kTarget = 64;
  Rig sprites, paths;
  auto* s = sprites.make<ParticleRendererSprite>(kRendererSprite, sprites.row());
  auto* p = paths.make<ParticleRendererPath>(kRendererPath, paths.row("samples = 2"));
  EXPECT("drawn: both renderers build", s && p);
  if (!s || !p) return;
  // The sprite: the unit quad scaled to (0.5, 0.25) at (0.5, -0.25): target pixels 40 to 56
  // across and 20 to 28 up from the bottom row, so its instance matrix decides where it lands,
  // and a swap of the axes of its place or size lands elsewhere; the path: a band of width 0.25
  // at y = -0.8 from x = -0.9 to 0.9.
  sprites.stream("particle.pos", {Lanes{{0.5f, -0.25f, 0, 0}}});
  sprites.stream("particle.size", {Lanes{{0.5f, 0.25f, 1, 0}}});
  sprites.live(1);
  paths.stream("particle.pos", {Lanes{{-0.9f, -0.8f, 0, 0}}, Lanes{{0.9f, -0.8f, 0, 0}}});
  paths.stream("particle.size", {Lanes{{0.25f, 0, 0, 0}}, Lanes{{0.25f, 0, 0, 0}}});
  paths.stream("particle.color", {Lanes{{0, 1, 0, 1}}, Lanes{{0, 1, 0, 1}}});
  paths.live(2);
  s->tick(*sprites.machine, *sprites.emitter, 0.016f);
  p->tick(*paths.machine, *paths.emitter, 0.016f);

  render::Renderer* r = render::current();
  auto* device = r->device;
  const ID32 layer = id("test: layer/vfx.render drawn");
  render::RenderSet set = 0;
  render::create_set(set);
  const render::Geometry drawn_geometries[2] = {s->geometry, draw::get_line_geometry(p->context)};
  for (render::Geometry g : drawn_geometries) {
    render::geometry::layer_include_add(g, layer);
    render::set_add(set, g);
  }
  render::Image target = render::suite::make_image(device, render::PixelFormat::rgba8Unorm, kTarget, kTarget, 1 | 4);
  render::RenderPath path = render::create_path();
  render::RenderLayerDesc d{};
  d.label = layer;
  d.dest.region[2] = d.dest.region[3] = 1;
  d.dest.color[0].target = target;
  d.dest.color[0].load_action = (u32)render::LoadAction::clear;
  d.dest.color[0].store_action = (u32)render::StoreAction::store;
  render::path_add_render_layer(path, layer, d, nullptr, nullptr);
  render::RenderViewData view = render::default_render_view();
  view.region[2] = view.region[3] = 1.0f;
  render::submit_now_with(set, path, &view, 1);
  i32 size = 0;
  char* px = target ? device->image_get_bytes(target, &size, 0) : nullptr;
  const bool read = px && size >= kTarget * kTarget * 4;
  // Pixels whose colour differs from the clear (0, 0, 0, 0) in a box of the target.
  auto lit = [&](i32 x0, i32 y0, i32 x1, i32 y1) {
    i32 n = 0;
    for (i32 y = y0; read && y < y1; ++y)
      for (i32 x = x0; x < x1; ++x) {
        const u8* c = (const u8*)px + (y * kTarget + x) * 4;
        n += (c[0] | c[1] | c[2] | c[3]) ? 1 : 0;
      }
    return n;
  };
  // Boxes given in rows up from the bottom; a target stored top-down reads them mirrored.
  const bool bottom_up = settings::initialized() && settings::get_bool(render::backend::kTargetsBottomUpSetting, false);
  auto lit_up = [&](i32 x0, i32 y0, i32 x1, i32 y1) {
    return bottom_up ? lit(x0, y0, x1, y1) : lit(x0, kTarget - y1, x1, kTarget - y0);
  };
  EXPECT("drawn: the target reads back", read);
  // The logo it shows is clear at its rim: its drawn pixels lie inside the rectangle, reaching
  // into its outer quarters across (a quad of the swapped size is 8 pixels wide).
  const i32 inside = lit_up(40, 20, 56, 28);
  EXPECT("drawn: the sprite's quad lies where its matrix places it, 16 pixels wide and 8 high",
         inside > 0 && lit_up(32, 12, kTarget, 48) == inside && lit_up(40, 20, 44, 28) > 0 && lit_up(52, 20, 56, 28) > 0);
  EXPECT("drawn: the sprite draws nothing at the origin, where the quad lies without its matrix",
         lit(26, 26, 38, 38) == 0);
  // The band lies in the lowest eight rows.
  EXPECT("drawn: the path's band has drawn pixels in the lowest rows only",
         lit_up(0, 0, kTarget, 8) > 0 && lit_up(0, kTarget - 8, kTarget, kTarget) == 0 && lit(50, 0, kTarget, kTarget) > 0);
  EXPECT("drawn: where neither draws the clear colour stays", lit(0, 20, 12, 44) == 0 && lit(58, 26, 64, 38) == 0);
  free(px);
  render::destroy_path(path);
  for (render::Geometry g : drawn_geometries) render::set_remove(set, g);
  render::destroy_set(set);
  if (target) device->destroy_image(target);
}


// ---- recorded ----

// The draws one submission hands the device, per geometry: calls, vertices (or indices) and
// the instances of the last call.
struct Recorded {
  u32 calls = 0;
  u64 count = 0;
  u64 instances = 0;
};

Recorded recorded(const render::backend::DeviceRecording& device, render::Geometry g) {
  Recorded out;
  for (const auto& c : device.calls()) {
    if (c.kind == render::backend::CommandKind::draw) {
      render::backend::CmdDraw d;
      std::memcpy(&d, c.payload.data(), sizeof d);
      if (d.geometry != g) continue;
      out.calls += 1;
      out.count += d.count;
      out.instances = d.instance_count;
    } else if (c.kind == render::backend::CommandKind::draw_indexed) {
      render::backend::CmdDrawIndexed d;
      std::memcpy(&d, c.payload.data(), sizeof d);
      if (d.geometry != g) continue;
      out.calls += 1;
      out.count += d.count;
      out.instances = d.instance_count;
    }
  }
  return out;
}

// A ready renderer on the recording device in place of the project's, for one case: the
// sprite basis is the geometry fixture's instanced basis, the solid and line bases are in the
// draw layout, all three gathered by one layer of a path drawing to the screen.
struct RecordedStage {
  render::test::GeoFixture geo;
  ID32 layer = 0;
  bool own_module = !draw::initialized();
  render::RenderPath path = 0;
  render::RenderSet set = 0;

  RecordedStage() {
    layer = id("test: layer/vfx.render recorded");
    render::define_basis_from(kSpriteBasis,
                              render::test::geo_basis_desc(render::test::kGeoFormat, "geo_vs", "geo_fs", layer));
    draw::test::define_draw_basis(draw::kSolidBasis, layer);
    draw::test::define_draw_basis(draw::kLineBasis, layer);
    if (own_module) draw::init();
    render::ready(geo.f.r);
    path = render::create_path();
    render::create_set(set);
    render::RenderLayerDesc d{};
    d.label = layer;
    d.dest.region[2] = d.dest.region[3] = 1;
    d.dest.color[0].target_name = core::id32("screen");
    d.dest.color[0].load_action = (u32)render::LoadAction::clear;
    d.dest.color[0].store_action = (u32)render::StoreAction::store;
    render::path_add_render_layer(path, layer, d, nullptr, nullptr);
  }
  ~RecordedStage() {
    render::destroy_set(set);
    render::destroy_path(path);
    if (own_module) draw::shutdown();
  }
  render::backend::DeviceRecording& device() { return geo.f.device; }
  // Submits the set once, the device's log holding only that submission.
  void submit() {
    device().clear_calls();
    render::RenderViewData view = render::default_render_view();
    view.target = core::id32("screen");
    view.region[2] = view.region[3] = 1.0f;
    render::submit_now_with(set, path, &view, 1);
  }
};

// The renderers' draws as the device receives them, without a GPU: a sprite emitter draws its
// quad once with one instance a particle, a shape and a path draw the vertices their contexts
// hold, and what draws nothing reaches the device as no call.
void recorded_draws() {
  if (!ready("recorded draws")) return;
  RecordedStage stage;
  Rig rig;
  auto* s = rig.make<ParticleRendererSprite>(kRendererSprite, rig.row());
  auto* shape = rig.make<ParticleRendererShape>(kRendererShape, rig.row("kind = \"circle\""));
  auto* p = rig.make<ParticleRendererPath>(kRendererPath, rig.row("samples = 4"));
  EXPECT("recorded: the three renderers build on the recording renderer",
         s && shape && p && render::geometry::valid(s->geometry) && shape->context && p->context);
  if (!s || !shape || !p) return;
  // The quad the sprite draws: six corners of the unit square about the origin at z 0, white,
  // each with the uv of its corner (v down).
  glm::vec4 corners[6], colours[6], uvs[6];
  stage.device().vertex_buffer_get_data(s->buffers[0], corners, 96, 0);
  stage.device().vertex_buffer_get_data(s->buffers[1], colours, 96, 0);
  stage.device().vertex_buffer_get_data(s->buffers[2], uvs, 96, 0);
  bool quad = true;
  glm::vec2 low(1), high(-1);
  for (i32 v = 0; v < 6; ++v) {
    const glm::vec4 p = corners[v];
    quad = quad && std::fabs(p.x) == 0.5f && std::fabs(p.y) == 0.5f && p.z == 0 && p.w == 1;
    quad = quad && colours[v] == glm::vec4(1) && uvs[v] == glm::vec4(p.x + 0.5f, 0.5f - p.y, 0, 0);
    low = glm::min(low, glm::vec2(p));
    high = glm::max(high, glm::vec2(p));
  }
  EXPECT("recorded: the sprite quad's corners, colours and uvs", quad && low == glm::vec2(-0.5f) && high == glm::vec2(0.5f));
  const render::Geometry shape_solid = draw::get_geometry(shape->context);
  const render::Geometry path_line = draw::get_line_geometry(p->context);
  for (render::Geometry g : {s->geometry, shape_solid, path_line}) render::set_add(stage.set, g);

  rig.live(0);
  for (ParticleRenderer* r : {(ParticleRenderer*)s, (ParticleRenderer*)shape, (ParticleRenderer*)p})
    r->tick(*rig.machine, *rig.emitter, 0.016f);
  stage.submit();
  EXPECT("recorded: no particles, no draw call for any renderer",
         recorded(stage.device(), s->geometry).calls == 0 && recorded(stage.device(), shape_solid).calls == 0 &&
             recorded(stage.device(), path_line).calls == 0);

  rig.stream("particle.pos", {Lanes{{0, 0, 0, 0}}, Lanes{{10, 5, 0, 0}}, Lanes{{20, 0, 0, 0}}});
  rig.stream("particle.size", {Lanes{{16, 16, 1, 0}}, Lanes{{16, 16, 1, 0}}, Lanes{{16, 16, 1, 0}}});
  for (i32 live : {3, 1}) {
    rig.live(live);
    for (ParticleRenderer* r : {(ParticleRenderer*)s, (ParticleRenderer*)shape, (ParticleRenderer*)p})
      r->tick(*rig.machine, *rig.emitter, 0.016f);
    const u64 solid = solid_verts(shape->context), line = line_verts(p->context);
    stage.submit();
    const Recorded sprite = recorded(stage.device(), s->geometry);
    const Recorded circles = recorded(stage.device(), shape_solid);
    const Recorded band = recorded(stage.device(), path_line);
    const std::string n = live == 1 ? "one particle" : std::to_string(live) + " particles";
    EXPECT("recorded, " + n + ": the sprite quad draws once, six vertices, one instance a particle",
           sprite.calls == 1 && sprite.count == 6 && sprite.instances == (u64)live);
    EXPECT("recorded, " + n + ": the circles reach the device as the vertices their context holds",
           solid > 0 && circles.calls >= 1 && circles.count == solid);
    if (live > 1)
      EXPECT("recorded, " + n + ": the path draws the vertices its context holds",
             line > 0 && band.calls >= 1 && band.count == line);
    else
      EXPECT("recorded, one particle: no path, no draw call", line == 0 && band.calls == 0);
  }
  for (render::Geometry g : {s->geometry, shape_solid, path_line}) render::set_remove(stage.set, g);
}

// What a shape tick hands the device for one particle at (10, 20) of size (8, 4) and its own
// colour: a circle's vertices span its two radii in that colour, a rect's outline is its width
// across and its height down.
void recorded_shapes() {
  if (!ready("recorded shapes")) return;
  RecordedStage stage;
  Rig rig;
  auto* circle = rig.make<ParticleRendererShape>(kRendererShape, rig.row("kind = \"circle\""));
  auto* rect = rig.make<ParticleRendererShape>(kRendererShape, rig.row("kind = \"rect\""));
  auto* box = rig.make<ParticleRendererShape>(kRendererShape, rig.row("kind = \"box\""));
  EXPECT("recorded shapes: the three renderers build", circle && rect && box);
  if (!circle || !rect || !box) return;
  const glm::vec4 colour(0.1f, 0.2f, 0.3f, 0.4f);
  rig.stream("particle.pos", {Lanes{{10, 20, 5, 0}}});
  rig.stream("particle.size", {Lanes{{8, 4, 0.5f, 0}}});
  rig.stream("particle.color", {Lanes{{colour.x, colour.y, colour.z, colour.w}}});
  rig.live(1);
  circle->tick(*rig.machine, *rig.emitter, 0.016f);
  rect->tick(*rig.machine, *rig.emitter, 0.016f);
  box->tick(*rig.machine, *rig.emitter, 0.016f);
  // One stream of a geometry's committed vertices.
  auto stream_of = [&](render::Geometry g, i32 slot) {
    const u64 start = render::geometry::get_vert_start(g), n = render::geometry::get_vert_count(g);
    std::vector<glm::vec4> out(n);
    if (n) stage.device().vertex_buffer_get_data(render::geometry::get_vertex_buffer(g, slot), out.data(), (i32)(n * 16),
                                                 (i32)(start * 16));
    return out;
  };
  auto extent = [](const std::vector<glm::vec4>& points) {
    glm::vec2 low(1e9f), high(-1e9f);
    for (const glm::vec4& p : points) {
      low = glm::min(low, glm::vec2(p));
      high = glm::max(high, glm::vec2(p));
    }
    return points.empty() ? glm::vec2(0) : high - low;
  };
  const render::Geometry solid = draw::get_geometry(circle->context);
  const std::vector<glm::vec4> disc = stream_of(solid, 0), tints = stream_of(solid, 1);
  const glm::vec2 disc_span = extent(disc);
  EXPECT("recorded shapes: the circle spans twice its x radius across and at most twice its y radius down",
         !disc.empty() && disc_span.x > 15 && disc_span.x <= 16.01f && disc_span.y > 7 && disc_span.y <= 8.01f);
  // The disc is a fan of triangles from the particle, at its depth, whose rims step evenly
  // once round the ellipse and close where they began.
  bool fan = !disc.empty() && disc.size() % 3 == 0;
  f64 turned = 0, first_step = -1;
  bool even = true;
  for (size_t t = 0; fan && t < disc.size(); t += 3) {
    fan = near(disc[t].x, 10) && near(disc[t].y, 20);
    const f64 a = std::atan2((disc[t + 1].y - 20) / 4.0, (disc[t + 1].x - 10) / 8.0);
    const f64 b = std::atan2((disc[t + 2].y - 20) / 4.0, (disc[t + 2].x - 10) / 8.0);
    f64 step = b - a;
    while (step <= 0) step += 2 * 3.14159265358979;
    if (first_step < 0) first_step = step;
    even = even && std::fabs(step - first_step) < 1e-3;
    turned += step;
  }
  bool deep = !disc.empty();
  for (const glm::vec4& p : disc) deep = deep && near(p.z, 5);
  EXPECT("recorded shapes: the disc fans from the particle at its depth, one even turn round that closes",
         fan && deep && even && std::fabs(turned - 2 * 3.14159265358979) < 1e-3 &&
             glm::length(glm::vec2(disc.back()) - glm::vec2(disc[1])) < 1e-3f);
  bool tinted = !tints.empty() && tints.size() == disc.size();
  for (const glm::vec4& c : tints) tinted = tinted && near(c.x, colour.x) && near(c.y, colour.y) && near(c.z, colour.z) && near(c.w, colour.w);
  EXPECT("recorded shapes: every circle vertex takes the particle's colour", tinted);
  const glm::vec2 outline = extent(stream_of(draw::get_geometry(rect->context), 0));
  EXPECT("recorded shapes: the rect's outline is its width across and its height down",
         outline.y > 1 && near(outline.x - outline.y, 4, 0.6f));
  // Where each lies: the circle centred on the particle at (10, 20), the rect's corner on it.
  auto low_high = [](const std::vector<glm::vec4>& points) {
    glm::vec2 low(1e9f), high(-1e9f);
    for (const glm::vec4& p : points) low = glm::min(low, glm::vec2(p)), high = glm::max(high, glm::vec2(p));
    return glm::vec4(low, high);
  };
  const glm::vec4 disc_box = low_high(disc), rect_box = low_high(stream_of(draw::get_geometry(rect->context), 0));
  EXPECT("recorded shapes: the circle is centred on the particle (10, 20): x " + std::to_string(disc_box.x) + " to " +
             std::to_string(disc_box.z) + ", y " + std::to_string(disc_box.y) + " to " + std::to_string(disc_box.w),
         near((disc_box.x + disc_box.z) / 2, 10, 0.5f) && near((disc_box.y + disc_box.w) / 2, 20, 0.5f));
  EXPECT("recorded shapes: the rect's outline runs from the particle (10, 20) to (18, 24)",
         near(rect_box.x, 10, 0.6f) && near(rect_box.y, 20, 0.6f) && near(rect_box.z, 18, 0.6f) && near(rect_box.w, 24, 0.6f));
  const glm::vec4 quad_box = low_high(stream_of(draw::get_geometry(box->context), 0));
  EXPECT("recorded shapes: the box covers the particle (10, 20) to (18, 24)",
         near(quad_box.x, 10) && near(quad_box.y, 20) && near(quad_box.z, 18) && near(quad_box.w, 24));
  bool level = true;
  for (const render::Geometry g : {draw::get_geometry(rect->context), draw::get_geometry(box->context)})
    for (const glm::vec4& p : stream_of(g, 0)) level = level && near(p.z, 5);
  EXPECT("recorded shapes: the rect's and the box's vertices lie at the particle's depth", level);
}

}  // namespace

// ---- without a renderer ----

// A run with no renderer (a server, the suites without a project) makes no particle renderer of
// any kind: the effect plays undrawn.
void without_renderer() {
  if (render::current()) {
    VORN_SKIP(kSuite, "without a renderer", "a renderer is running (the case needs a run without a project)");
    return;
  }
  Rig rig;
  const assets::AssetView inputs = rig.row();
  const struct {
    const char* what;
    ID32 kind;
  } kKinds[] = {{"mesh", kRendererMesh}, {"sprite", kRendererSprite}, {"shape", kRendererShape}, {"path", kRendererPath}};
  for (const auto& k : kKinds) {
    auto made = make_particle_renderer(rig.data(), *rig.machine, k.kind, inputs);
    EXPECT(std::string("no ") + k.what + " renderer is made without a renderer", made == nullptr);
  }
}

void register_vfx_render_tests() {
  vorn::test::register_test("vfx.render", "sprite rows", sprite_rows);
  vorn::test::register_test("vfx.render", "sprite workers", sprite_workers);
  vorn::test::register_test("vfx.render", "sprite rotations", sprite_rotations);
  vorn::test::register_test("vfx.render", "sprite blend", sprite_blend);
  vorn::test::register_test("vfx.render", "meshes", meshes);
  vorn::test::register_test("vfx.render", "shapes", shapes);
  vorn::test::register_test("vfx.render", "paths", paths);
  vorn::test::register_test("vfx.render", "drawn", drawn);
  vorn::test::register_test("vfx.render", "recorded draws", recorded_draws);
  vorn::test::register_test("vfx.render", "recorded shapes", recorded_shapes);
  vorn::test::register_test("vfx.render", "without a renderer", without_renderer);
}

VORN_TEST_REGISTRAR(register_vfx_render_tests);

}}  // namespace VORN_UNIT

// "instancing.bases": instanced bases built from the shader inputs of bases defined on a
// fixture library (written by the library writer, on the recording device): `_inst` / `_mat`
// names (up to the longest stem a name pairs by), field lookup by full name, the draw block's
// world field, blocks that cannot be laid out, material indices and arrays, and the batching
// decision with its lines. Then geometries on such bases: batching materials sharing groups
// until a stencil change splits them, and a redefined basis carrying its geometries' rows into
// its new groups; the debug statistics and the group report.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.basis.testing.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("instancing.bases");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::instancing;
using namespace vorn::render::test;

ID32 id(const char* text) { return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text)); }

const ID32 kInstLib = core::id32("test: shader/instancing");

constexpr const char* kInstModule =
    "#instanced #material input Instance { float4 color, float alpha }\n"
    "#instanced #draw input Placement { float4x4 world, float4 tint }\n"
    "#instanced #draw input Skew { float4 world }\n"
    "#material input Surface { float4 base }\n"
    "#draw input InstanceMap { uint rows }\n"
    "#instanced #material input Bad { float4 color, mat3 turn }\n"
    "#instanced #material input Open { float4 color, float rest[] }\n"
    "#instanced #material input Big { float4 many[5000] }\n"
    "#instanced #material input Huge { float4x4 many[1100] }\n";

// The longest name part before `_inst` or `_mat` a block still pairs by (255 characters).
const std::string kLongStem(255, 'q');
const std::string kLongInst = kLongStem + "_inst", kLongMat = kLongStem + "_mat";

// Fragment functions by the inputs they read; every basis shares the vertex function "ivs".
struct Shape {
  const char* fs;
  std::vector<emslc::FunctionInput> inputs;
};

std::vector<Shape> shapes() {
  auto in = [](const char* name, const char* type, int binding, int kind,
               std::vector<std::pair<const char*, const char*>> fields) {
    return basis_input(name, type, binding, std::move(fields), {}, kind);
  };
  const auto instances = in("instances", "Instance", 0, 1, {{"color", "float4"}, {"alpha", "float"}});
  const auto inst = in("instances_inst", "Instance", 1, 2, {{"color", "float4"}, {"alpha", "float"}});
  const auto mat = in("instances_mat", "Instance", 2, 3, {{"color", "float4"}, {"alpha", "float"}});
  const auto placement = in("placement", "Placement", 3, 2, {{"world", "float4x4"}, {"tint", "float4"}});
  const auto map = in("map", "InstanceMap", 4, 2, {{"rows", "uint"}});
  const auto surface = in("surface", "Surface", 5, 1, {{"base", "float4"}});
  return {
      {"batching", {instances, inst, mat, placement, map}},
      {"unbound", {in("instances", "Instance", -1, 1, {{"color", "float4"}, {"alpha", "float"}}),
                   in("instances_inst", "Instance", -1, 2, {{"color", "float4"}, {"alpha", "float"}}),
                   in("instances_mat", "Instance", -1, 3, {{"color", "float4"}, {"alpha", "float"}})}},
      {"per_material", {instances, inst, mat, placement, map, surface}},
      {"no_array", {instances, inst}},
      {"twin_first", {in("instances_inst", "Instance", 0, 2, {{"color", "float4"}, {"alpha", "float"}}),
                      in("instances", "Instance", 1, 1, {{"color", "float4"}, {"alpha", "float"}})}},
      {"plain", {surface}},
      {"skew", {in("skew", "Skew", 0, 2, {{"world", "float4"}})}},
      {"bad", {placement, in("bad", "Bad", 1, 2, {{"color", "float4"}})}},
      {"open", {in("open", "Open", 0, 2, {{"color", "float4"}})}},
      {"big", {in("big", "Big", 0, 2, {{"many", "float4"}})}},
      {"huge", {in("huge", "Huge", 0, 2, {{"many", "float4x4"}})}},
      {"long_names", {in(kLongStem.c_str(), "Instance", 0, 1, {{"color", "float4"}, {"alpha", "float"}}),
                      in(kLongInst.c_str(), "Instance", 1, 2, {{"color", "float4"}, {"alpha", "float"}}),
                      in(kLongMat.c_str(), "Instance", 2, 3, {{"color", "float4"}, {"alpha", "float"}})}},
  };
}

struct InstFixture {
  RecordingRenderer f{false};

  InstFixture() {
    intern_basis_names();
    for (const char* s : {"test: shader/instancing", "ivs", "batching", "unbound", "per_material", "no_array",
                          "twin_first", "plain", "skew",
                          "bad", "open", "big", "huge", "instances", "instances_inst", "instances_mat", "placement",
                          "map", "surface", "skew", "color", "alpha", "world", "tint", "rows", "base", "many", "Instance",
                          "Placement", "Skew", "Surface", "InstanceMap", "Bad", "Open", "Big", "Huge", "long_names",
                          kLongStem.c_str(), kLongInst.c_str(), kLongMat.c_str()})
      id(s);
    std::vector<emslc::FunctionOutput> fns = {emslc::testing::glsl_function("ivs", "void main() {}")};
    for (const Shape& s : shapes()) fns.push_back(emslc::testing::glsl_function(s.fs, "void main() {}", s.inputs));
    emslc::NodePtr module = emslc::testing::module_of(kInstModule);
    std::vector<uint8_t> bytes = emslc::write_library(*module, {emslc::TargetResult{"glsl.450", fns, {}}});
    define_zede_library(kInstLib, bytes.data(), (i32)bytes.size());
    define_vertex_format(kBasisFormat, pos_uv_format());
  }

  // Defines the basis "test: basis/<fs>" over the fragment function `fs`.
  BasisData* define(const char* fs) {
    backend::RenderStateDesc d;
    d.vertex_format = kBasisFormat;
    d.vertex = {kInstLib, id("ivs")};
    d.fragment = {kInstLib, id(fs)};
    MaterialBasis b = define_basis_from(id((std::string("test: basis/") + fs).c_str()), d);
    return basis_data(b);
  }
};

InstancedBasis* inst(BasisData* b) { return b ? (InstancedBasis*)b->instancing : nullptr; }

void twin_names_case() {
  struct Case {
    const char* name;
    u64 room;
    bool ok;
    const char* want;
  };
  const Case cases[] = {
      {"instances_inst", 64, true, "instances"}, {"instances", 64, false, nullptr},
      {"_inst", 64, false, nullptr},             {"inst_instances", 64, false, nullptr},
      {nullptr, 64, false, nullptr},             {"instances_inst", 9, false, nullptr},
      {"instances_inst", 10, true, "instances"}, {"a_inst", 2, true, "a"},
  };
  for (const Case& c : cases) {
    char out[64] = "untouched";
    const bool ok = twin_name_of(c.name, out, c.room);
    EXPECT(std::string("twin name of ") + (c.name ? c.name : "null") + " in " + std::to_string(c.room) + " bytes",
           ok == c.ok && (!ok || strcmp(out, c.want) == 0));
  }
  char out[64];
  EXPECT("mat name strips _mat only", mat_name_of("material_mat", out, sizeof out) && strcmp(out, "material") == 0 &&
                                          !mat_name_of("material_inst", out, sizeof out) &&
                                          !mat_name_of("_mat", out, sizeof out));
}

void bases_from_inputs_case() {
  InstFixture fx;
  InstancedBasis* ib = nullptr;
  {
    vorn::test::LogCapture log(spdlog::level::debug);
    ib = inst(fx.define("batching"));
    EXPECT("the instanced inputs make an instanced basis with the map input",
           ib && ib->map_input == id("map") && ib->map_binding >= 0 && basis_block_count(*ib) == 2);
    EXPECT("the uniform twin stays on the old path, with its line",
           log.has("vorn / render / instancing / input `instances` of type `Instance` is #instanced but this material "
                   "resolved the non instanced variant, staying on the old path"));
  }
  if (!ib) return;
  {
    // The uniform copy of an #instanced block names its fields "<input>.<field>"; its storage twins name none.
    const BasisData* b = basis_data(get_basis(id("test: basis/batching")));
    auto has = [&](const char* name) {
      bool found = false;
      for (const MaterialInput& in : b->inputs) found = found || in.name == id(name);
      return found;
    };
    EXPECT("the uniform copy's fields are material inputs under the input's name",
           b && has("instances.color") && has("instances.alpha") && !has("color") && !has("alpha"));
    // A storage twin read before the uniform copy does not hide it: the two are kept apart.
    b = fx.define("twin_first");
    EXPECT("the uniform copy read after its storage twin still gives the material inputs",
           b && has("instances.color") && has("instances.alpha"));
  }
  i32 block = 7;
  const SchemaField* color = basis_find(*ib, id("instances.color"), &block);
  const InstancedBlock& twin = *ib->blocks.items[block < 0 ? 0 : block];
  EXPECT("instances.color resolves through basis_find in the inheriting block",
         color && color->name == id("color") && block == 0 && twin.inherit && twin.twin == id("instances") &&
             twin.input == id("instances_inst"));
  EXPECT("bare color does not resolve; nope.x reports block -1",
         basis_find(*ib, id("color"), &block) == nullptr && basis_find(*ib, id("nope.x"), &block) == nullptr &&
             block == -1);
  const Schema& s = basis_schema(*ib, 0);
  EXPECT("the block is laid out std140 with the reserved fields the writer appended",
         s.layout == Layout::std140 && s.mat_index_offset == 20 && s.override_offset == 32 && s.stride == 48 &&
             s.flag_bytes == 1);
  const SchemaField* world = basis_world_field(*ib);
  EXPECT("the draw-rate block records its mat4 world, which keeps its bare name",
         ib->draw_block == 1 && world && world->kind == FieldKind::mat4 && ib->world_offset == 0 &&
             basis_find(*ib, id("world"), &block) && block == 1);
  EXPECT("the _mat array is recorded with a buffer, not laid out as a block",
         twin.array_input == id("instances_mat") && twin.array_buffer != 0 && twin.array_binding >= 0 &&
             ib->mat_capacity == 1);
  EXPECT("the array and the instanced inputs are the basis's instanced inputs",
         basis_has_instanced_input(*ib, kInstLib, id("Instance"), id("instances_mat")) &&
             basis_has_instanced_input(*ib, kInstLib, id("InstanceMap"), id("map")) &&
             basis_has_instanced_input(*ib, kInstLib, id("Placement"), id("placement")) &&
             !basis_has_instanced_input(*ib, kInstLib, id("Instance"), id("instances")) &&
             basis_twin_has_array(*ib, kInstLib, id("Instance"), id("instances")));

  InstancedBasis* skew = inst(fx.define("skew"));
  EXPECT("a world of another kind is not the world field",
         skew && skew->draw_block == 0 && skew->world_offset == -1 && basis_world_field(*skew) == nullptr);
  EXPECT("a basis without instanced inputs has no instancing state", inst(fx.define("plain")) == nullptr);

  vorn::test::LogCapture log(spdlog::level::warn);
  InstancedBasis* lone = inst(fx.define("no_array"));
  EXPECT("an inheriting block without its array warns and stays instanced",
         lone && basis_block_count(*lone) == 1 && lone->blocks.items[0]->array_buffer == 0 &&
             !basis_twin_has_array(*lone, kInstLib, id("Instance"), id("instances")) &&
             log.has("vorn / render / instancing / block `Instance` inherits a material value but the shader declares "
                     "no `instances_mat` array, so every instance of this basis reads whichever material was bound "
                     "last"));
}

void refused_blocks_case() {
  InstFixture fx;
  const char* kDrop =
      "vorn / render / instancing / a block of this basis cannot be laid out, so the whole instanced basis is dropped. "
      "no geometry attaches, and every instanced block falls back to its uniform twin at material rate";
  struct Case {
    const char* fs;
    const char* line;
  };
  const Case cases[] = {
      {"bad", "vorn / render / instancing / input `Bad` field `turn` has type `mat3` which the schema cannot lay out, "
              "so the stride would not match the shader"},
      {"open", "vorn / render / instancing / input `Open` field `rest` is an unsized array, which the schema cannot "
               "lay out. an unsized array belongs to a `#buffer` block, not inside one"},
      {"big", "vorn / render / instancing / input `Big` field `many` has 5000 elements, more than the 4096"},
      {"huge", "vorn / render / instancing / input `Huge` lays out to 70432 bytes a row, more than the 65536"},
  };
  for (const Case& c : cases) {
    vorn::test::LogCapture log(spdlog::level::err);
    BasisData* b = fx.define(c.fs);
    const std::string text = log.text();
    const size_t field_at = text.find(c.line), drop_at = text.find(kDrop);
    EXPECT(std::string(c.fs) + ": the basis is defined without instancing state", b && b->instancing == nullptr);
    EXPECT(std::string(c.fs) + ": the field line, then the drop line",
           field_at != std::string::npos && drop_at != std::string::npos && field_at < drop_at);
  }
}

void material_indices_case() {
  InstFixture fx;
  BasisData* b = fx.define("batching");
  InstancedBasis* ib = inst(b);
  if (!ib || ib->blocks.count == 0) {
    EXPECT("the fixture basis is instanced, with its block", false);
    return;
  }
  const InputBuffer array = ib->blocks.items[0]->array_buffer;
  auto rows = [&] {
    backend::InputBufferInfo info;
    return fx.f.r->device->input_buffer_get_info(array, &info) ? info.count : -1;
  };
  const i32 a = mat_index_alloc(*ib);
  const i32 cap_a = ib->mat_capacity;
  const i32 b1 = mat_index_alloc(*ib);
  const i32 cap_b = ib->mat_capacity;
  const i32 c = mat_index_alloc(*ib);
  EXPECT("indices 0, 1, 2 with the capacity doubling 1, 2, 4",
         a == 0 && b1 == 1 && c == 2 && cap_a == 1 && cap_b == 2 && ib->mat_capacity == 4 && ib->mat_count == 3);
  EXPECT("the array buffer grew with the capacity", rows() == 4);
  mat_index_free(*ib, 1);
  const i32 again = mat_index_alloc(*ib);
  EXPECT("a freed index comes back without growing the count", again == 1 && ib->mat_count == 3);
  const i32 next = mat_index_alloc(*ib);
  EXPECT("with nothing freed the next is new", next == 3 && ib->mat_count == 4 && ib->mat_capacity == 4);
  mat_index_free(*ib, -1);
  EXPECT("a negative index is not freed", mat_index_alloc(*ib) == 4 && ib->mat_capacity == 8);

  InputBuffer buffer = 0;
  ID32 field = 0;
  i32 entry = -1;
  EXPECT("mat_array_route gives the array, its field name and the entry",
         mat_array_route(*ib, 2, id("instances.color"), &buffer, &field, &entry) && buffer == array &&
             field == core::id32("instances_mat.color") && entry == 2);
  EXPECT("no route for an unknown field, a block that does not inherit or a material without an index",
         !mat_array_route(*ib, 2, id("instances.nope"), &buffer, &field, &entry) &&
             !mat_array_route(*ib, 2, id("world"), &buffer, &field, &entry) &&
             !mat_array_route(*ib, -1, id("instances.color"), &buffer, &field, &entry));
  InstancedBasis* lone = inst(fx.define("no_array"));
  EXPECT("no route without an array", lone && !mat_array_route(*lone, 0, id("instances.color"), &buffer, &field, &entry));
  basis_clear(*ib);
  EXPECT("clearing empties the blocks, indices and capacity",
         basis_block_count(*ib) == 0 && ib->mat_count == 0 && ib->mat_capacity == 0 && ib->draw_block == -1 &&
             mat_index_alloc(*ib) == 0);
}

void batching_case() {
  InstFixture fx;
  {
    vorn::test::LogCapture log(spdlog::level::info);
    InstancedBasis* ib = inst(fx.define("batching"));
    EXPECT("every buffer input instanced, an array or a twin with an array: the basis batches",
           ib && ib->batches &&
               log.has("vorn / render / instancing / basis `test: basis/batching` batches its materials, groups key on "
                       "images and stencil rather than on the material"));
  }
  {
    vorn::test::LogCapture log(spdlog::level::info);
    InstancedBasis* ib = inst(fx.define("per_material"));
    EXPECT("a per-material uniform without per-instance storage keeps a group per material",
           ib && !ib->batches &&
               log.has("vorn / render / instancing / basis `test: basis/per_material` keeps a group per material, its "
                       "input `surface` of type `Surface` is bound per material and has no per instance storage the "
                       "shader could read instead"));
  }
  {
    vorn::test::LogCapture log(spdlog::level::info);
    InstancedBasis* ib = inst(fx.define("no_array"));
    EXPECT("a twin without an array keeps a group per material", ib && !ib->batches &&
                                                                      log.has("its input `instances` of type `Instance`"));
  }
  if (!settings::initialized()) {
    VORN_SKIP(kSuite, "the batching setting turns batching off", "the settings store is not up in this run");
    return;
  }
  const bool saved = settings::get_bool(kSettingInstancingBatching, true);
  settings::set_bool(kSettingInstancingBatching, false, false);
  InstancedBasis* off = inst(fx.define("batching"));
  settings::set_bool(kSettingInstancingBatching, saved, false);
  EXPECT("the batching setting turns batching off", off && !off->batches);
}

// Geometries on a basis built from shader inputs, through the render core's handles.
Geometry inst_geometry(Material m) {
  Geometry g = geometry::create(PrimitiveType::triangles, m, 3);
  return g;
}
Group* group_of(Geometry g) {
  const GeometryData* d = geometry::data(g);
  return d && d->instancing ? d->instancing->group : nullptr;
}

// Two materials of the batching basis; null materials (with a failed check) when it does not batch.
struct BatchingPair {
  InstFixture fx;
  Material m1 = 0, m2 = 0;
  BatchingPair() {
    BasisData* b = fx.define("batching");
    InstancedBasis* ib = inst(b);
    if (!ib || !ib->batches) {
      EXPECT("the batching basis batches", false);
      return;
    }
    MaterialBasis handle = get_basis(b->name);
    create_material_from_basis(m1, *fx.f.r, handle);
    create_material_from_basis(m2, *fx.f.r, handle);
  }
  ~BatchingPair() {
    if (m1) material::destroy(m1);
    if (m2) material::destroy(m2);
  }
};

void batching_groups_case() {
  BatchingPair pair;
  const Material m1 = pair.m1, m2 = pair.m2;
  if (!m1 || !m2) return;
  Geometry g1 = inst_geometry(m1), g2 = inst_geometry(m2);
  geometry::set_vertices(g2, geometry::get_vertices(g1), false);
  auto* im1 = (InstancedMaterial*)material::data(m1)->instancing;
  auto* im2 = (InstancedMaterial*)material::data(m2)->instancing;
  EXPECT("two materials with equal images and stencil share a batch and a group",
         im1 && im2 && im1->batch == im2->batch && group_of(g1) && group_of(g1) == group_of(g2) &&
             group_count(*group_of(g1)) == 2);
  EXPECT("each row names its own material", im1 && im2 && im1->index != im2->index);
  const float tint[4] = {0.5f, 0.25f, 0, 1};
  instances::input_set(g2, instances::at(g2, 0), id("instances.color"), tint, 16, false);
  material::set_stencil_references(m2, 1, 2);
  std::vector<float> kept(4, -1.0f);
  if (const u8* v = instances::input_value(g2, instances::at(g2, 0), id("instances.color"))) memcpy(kept.data(), v, 16);
  EXPECT("a stencil change moves the material's geometries to another group, values kept",
         group_of(g2) && group_of(g2) != group_of(g1) && group_count(*group_of(g1)) == 1 &&
             kept == std::vector<float>(tint, tint + 4) &&
             instances::input_overridden(g2, instances::at(g2, 0), id("instances.color")));
  material::set_stencil_references(m2, 0, 0);
  EXPECT("setting it back rejoins the shared group", group_of(g2) == group_of(g1) && group_count(*group_of(g1)) == 2);
  geometry::destroy(g1);
  geometry::destroy(g2);
}

// The batch key, one stencil reference at a time: the back and the front reference each split
// a material from its batch, the two swapped too, and equal references join it again.
void batch_key_case() {
  BatchingPair pair;
  const Material m1 = pair.m1, m2 = pair.m2;
  if (!m1 || !m2) return;
  auto* im1 = (InstancedMaterial*)material::data(m1)->instancing;
  auto* im2 = (InstancedMaterial*)material::data(m2)->instancing;
  if (!im1 || !im2) return EXPECT("both materials are instanced", false);
  struct Row {
    const char* what;
    u32 back1, front1, back2, front2;
    bool together;
  };
  const Row rows[] = {
      {"the back reference alone", 0, 0, 3, 0, false},
      {"the front reference alone", 0, 0, 0, 3, false},
      {"back and front swapped", 3, 5, 5, 3, false},
      {"equal references", 3, 5, 3, 5, true},
      {"both back to none", 0, 0, 0, 0, true},
  };
  for (const Row& r : rows) {
    material::set_stencil_references(m1, r.back1, r.front1);
    material::set_stencil_references(m2, r.back2, r.front2);
    EXPECT(std::string(r.what) + (r.together ? ": one batch" : ": two batches"),
           (im1->batch == im2->batch) == r.together);
  }
}

// The batch key's image inputs, one word at a time: each element's image, sampler and type
// words and the input's name split a batch; a value input is left out (it lives in the rows).
void batch_key_images_case() {
  BatchingPair pair;
  if (!pair.m1 || !pair.m2) return;
  MaterialData* d1 = material::data(pair.m1);
  MaterialData* d2 = material::data(pair.m2);
  auto* im1 = (InstancedMaterial*)d1->instancing;
  auto* im2 = (InstancedMaterial*)d2->instancing;
  InstancedBasis* ib = inst(basis_data(d1->basis));
  if (!im1 || !im2 || !ib) return EXPECT("both materials are instanced", false);
  struct Row {
    const char* what;
    MaterialInputType type;
    const char* name2;
    u32 word;  // the word of the second material's two elements that differs; 6: none
    bool together;
  };
  const Row rows[] = {
      {"equal images", MaterialInputType::image, "tex", 6, true},
      {"element 0's image", MaterialInputType::image, "tex", 0, false},
      {"element 0's sampler", MaterialInputType::image, "tex", 1, false},
      {"element 0's type", MaterialInputType::image, "tex", 2, false},
      {"element 1's image", MaterialInputType::image, "tex", 3, false},
      {"element 1's type", MaterialInputType::image, "tex", 5, false},
      {"the input's name", MaterialInputType::image, "other_tex", 6, false},
      {"a value input's words", MaterialInputType::uint4, "tex", 0, true},
  };
  for (const Row& r : rows) {
    u32 a[6] = {7, 2, 1, 9, 4, 1}, b[6] = {7, 2, 1, 9, 4, 1};
    if (r.word < 6) b[r.word] += 10;
    MaterialInput in1{}, in2{};
    in1.name = core::id32("tex");
    in2.name = core::id32(r.name2);
    in1.type = in2.type = r.type;
    in1.element_size = in2.element_size = 12;
    in1.count = in2.count = 2;
    in1.values = (u8*)a;
    in2.values = (u8*)b;
    vn::array::push(d1->inputs, in1);
    vn::array::push(d2->inputs, in2);
    const bool together = material_batch_key(*im1, *ib) == material_batch_key(*im2, *ib);
    d1->inputs.count -= 1;
    d2->inputs.count -= 1;
    EXPECT(std::string(r.what) + (r.together ? ": one batch" : ": two batches"), together == r.together);
  }
}

void redefined_basis_case() {
  InstFixture fx;
  BasisData* b = fx.define("per_material");
  if (!inst(b)) {
    EXPECT("the basis is instanced", false);
    return;
  }
  MaterialBasis handle = get_basis(b->name);
  Material m = 0;
  create_material_from_basis(m, *fx.f.r, handle);
  Geometry g = inst_geometry(m), other = inst_geometry(m);
  geometry::set_vertices(other, geometry::get_vertices(g), false);
  float4x4 world{};
  for (int i = 0; i < 4; ++i) world.m[i][i] = 1.0f;
  world.m[3][0] = 4;
  geometry::set_world(g, world);
  const float tint[4] = {0.5f, 0.25f, 0, 1};
  instances::input_set(g, instances::at(g, 0), id("instances.color"), tint, 16, false);
  Group* before = group_of(g);
  fx.define("per_material");
  InstancedBasis* now = inst(basis_data(handle));
  std::vector<float> kept(4, -1.0f);
  if (const u8* v = instances::input_value(g, instances::at(g, 0), id("instances.color"))) memcpy(kept.data(), v, 16);
  EXPECT("a redefined basis re-homes its geometries' rows in its new groups",
         now && group_of(g) && group_of(g)->basis == now && group_of(g) == group_of(other) &&
             group_count(*group_of(g)) == 2 && group_of(g) != before);
  const float4x4 got = instances::get_world(g, instances::at(g, 0));
  EXPECT("with their owned values and worlds",
         kept == std::vector<float>(tint, tint + 4) &&
             instances::input_overridden(g, instances::at(g, 0), id("instances.color")) &&
             memcmp(&world, &got, sizeof world) == 0);
  geometry::destroy(g);
  geometry::destroy(other);
  material::destroy(m);
}

void debug_statistics_case() {
  InstFixture fx;
  BasisData* b = fx.define("batching");
  if (!inst(b)) {
    EXPECT("the batching basis is instanced", false);
    return;
  }
  MaterialBasis handle = get_basis(b->name);
  Material m1 = 0, m2 = 0;
  create_material_from_basis(m1, *fx.f.r, handle);
  create_material_from_basis(m2, *fx.f.r, handle);
  Geometry g1 = inst_geometry(m1), g2 = inst_geometry(m2), g3 = inst_geometry(m1);
  geometry::set_vertices(g2, geometry::get_vertices(g1), false);
  geometry::set_vertices(g3, geometry::get_vertices(g1), false);
  geometry::set_vert_count(g3, 6);
  InstancingStats stats;
  instancing_stats(fx.f.r, stats);
  // Each geometry started in a group of its own tag: those left empty stay until reclaimed.
  EXPECT("stats count instanced materials, groups, rows and the largest group",
         stats.materials == 2 && stats.groups - stats.empty_groups == 2 && stats.empty_groups == 2 && stats.rows == 3 &&
             stats.largest == 2 && stats.buffers == 0);
  group_draw_stats(*geometry::data(g1), 5);
  group_draw_stats(*geometry::data(g2), 7);
  group_draw_stats(*geometry::data(g2), -3);
  vn::Array<GroupReport> report(fx.f.r->_allocator);
  instancing_group_report(fx.f.r, report);
  const GroupReport* shared = nullptr;
  const GroupReport* single = nullptr;
  for (const GroupReport& row : report)
    if (row.rows) (row.rows == 2 ? shared : single) = &row;
  EXPECT("the report has a row per group", report.count == (u64)stats.groups && shared && single);
  EXPECT("a shared group reports both materials, the first geometry's vertices and its draws",
         shared && shared->basis_name == b->name && shared->materials == 2 && shared->first_basis_name == b->name &&
             (shared->first_material == m1 || shared->first_material == m2) &&
             shared->vertices == geometry::get_vertices(g1) && shared->vert_count == 3 && shared->calls == 3 &&
             shared->instances == 12 && shared->largest == 7 && shared->blocks == basis_block_count(*inst(b)));
  EXPECT("a group drawn by nobody reports no draws", single && single->materials == 1 && single->vert_count == 6 &&
                                                        single->calls == 0 && single->instances == 0);
  // Five mapped rows take two 16-byte map elements, counted in the group's bytes.
  Group* mapped = geometry::data(g1)->instancing->group;
  const u64 shared_key = shared ? shared->key : 0;
  const i64 bytes_before = shared ? shared->bytes : 0;
  group_map_begin(*mapped);
  for (int i = 0; i < 5; ++i) group_map_push(*mapped, 0);
  group_map_upload(*mapped);
  vn::Array<GroupReport> again(fx.f.r->_allocator);
  instancing_group_report(fx.f.r, again);
  const GroupReport* after = nullptr;
  for (const GroupReport& row : again)
    if (row.key == shared_key) after = &row;
  EXPECT("a group's bytes count its map buffer's elements", after && after->bytes == bytes_before + 32);
  geometry::destroy(g2);
  instancing_stats(fx.f.r, stats);
  EXPECT("a group that lost a row keeps counting the rest", stats.rows == 2 && stats.groups - stats.empty_groups == 2);
  geometry::destroy(g1);
  geometry::destroy(g3);
  instancing_stats(fx.f.r, stats);
  EXPECT("emptied groups stay, counted as empty, until reclaimed", stats.rows == 0 && stats.empty_groups == stats.groups);
  material::destroy(m1);
  material::destroy(m2);
  instancing_stats(fx.f.r, stats);
  EXPECT("destroyed materials leave their empty groups to the reclaim pass", stats.materials == 0 && stats.groups == 4);
  basis_reclaim_groups(*inst(b), ~0ull >> 1, 1);
  instancing_stats(fx.f.r, stats);
  EXPECT("which frees them", stats.groups == 0);
}

// The basis over `fs` holds one block, `<stem>_inst`, inheriting its twin `<stem>` with the array
// `<stem>_mat`.
bool one_paired_block(InstFixture& fx, const char* fs, const std::string& stem, BasisData** out = nullptr) {
  BasisData* b = fx.define(fs);
  if (out) *out = b;
  InstancedBasis* ib = inst(b);
  const InstancedBlock* k = ib && basis_block_count(*ib) == 1 ? ib->blocks.items[0] : nullptr;
  return k && k->inherit && k->twin == id(stem.c_str()) && k->input == id((stem + "_inst").c_str()) &&
         k->array_input == id((stem + "_mat").c_str()) && k->array_buffer != 0;
}

void long_names_case() {
  InstFixture fx;
  EXPECT("a 255-character stem pairs the block with its twin and its array",
         one_paired_block(fx, "long_names", kLongStem));
}

void unbound_inputs_case() {
  InstFixture fx;
  BasisData* b = nullptr;
  const bool paired = one_paired_block(fx, "unbound", "instances", &b);
  EXPECT("inputs without a binding stay apart by name: a block, its twin and its array",
         b && b->bindings.count == 3 && paired);
}

void register_instancing_bases() {
  vorn::test::register_test("instancing.bases", "twin and array names", twin_names_case);
  vorn::test::register_test("instancing.bases", "bases from shader inputs", bases_from_inputs_case);
  vorn::test::register_test("instancing.bases", "blocks that cannot be laid out", refused_blocks_case);
  vorn::test::register_test("instancing.bases", "material indices and arrays", material_indices_case);
  vorn::test::register_test("instancing.bases", "batching", batching_case);
  vorn::test::register_test("instancing.bases", "batching materials share groups", batching_groups_case);
  vorn::test::register_test("instancing.bases", "the batch key, one stencil reference at a time", batch_key_case);
  vorn::test::register_test("instancing.bases", "the batch key, one image word at a time", batch_key_images_case);
  vorn::test::register_test("instancing.bases", "a redefined basis carries its rows", redefined_basis_case);
  vorn::test::register_test("instancing.bases", "debug statistics and group report", debug_statistics_case);
  vorn::test::register_test("instancing.bases", "inputs without a binding", unbound_inputs_case);
  vorn::test::register_test("instancing.bases", "names of the longest stem", long_names_case);
}
VORN_TEST_REGISTRAR(register_instancing_bases);

}  // namespace

}}  // namespace VORN_UNIT

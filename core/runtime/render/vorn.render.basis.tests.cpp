// "render.bases": material bases defined from a fixture shader library (inputs with their
// "#default" values, description defaults, duplicate and rate warnings, slots, shared blocks,
// the ".instanced" choice), refusals that change nothing, redefinition, removal, alts,
// a reload from a copied description, readiness, vertex-format compatibility and fallback, and
// shader default texts.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/backend/none/vorn.render.backend.none.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.basis.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.bases");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::test;

const MaterialInput* input_named(const BasisData* d, const char* name) {
  if (!d) return nullptr;
  for (const MaterialInput& in : d->inputs)
    if (in.name == core::hash_32(name, strlen(name))) return &in;
  return nullptr;
}

std::vector<i32> ints_of(const MaterialInput* in) {
  std::vector<i32> out;
  if (!in || !in->values) return out;
  for (u32 i = 0; i < in->element_size / 4; ++i) {
    i32 v;
    memcpy(&v, in->values + i * 4, 4);
    out.push_back(v);
  }
  return out;
}

// ---------------------------------------------------------------------------

void basis_on_the_null_device() {
  NullRenderer f;
  load_basis_fixture();
  const ID32 kName = fixture_id("test: basis/surface");
  vorn::test::LogCapture log(spdlog::level::info);
  MaterialBasis h = define_basis_from(kName, basis_desc());
  dump_basis_inputs("basis", h);
  std::string text = log.text();
  BasisData* d = basis_data(h);
  EXPECT("the basis is defined and ready on the null device", h != 0 && d && basis_ready(h) && get_basis(kName) == h);
  if (!d) return;
  EXPECT("the instanced basis uses the fragment's .instanced variant",
         d->fragment.function == core::id32("fs.instanced") && d->vertex.function == core::id32("vs") &&
             !fixture_lines(text, "vertex `vs` fragment `fs.instanced`").empty());

  std::vector<std::string> names;
  for (const MaterialInput& in : d->inputs) names.push_back(strings::initialized() ? strings::get(in.name) : "?");
  std::string order;
  for (auto& n : names) order += n + " ";
  if (strings::initialized())
    EXPECT("inputs in unique-input and field-kind order, built-in blocks skipped, the duplicate dropped",
           order == "tint rough bad albedo sun gain wind strength ");
  EXPECT("#default texts fill the values",
         fixture_floats(input_named(d, "tint")) == std::vector<f32>({1, 0.5f, 0.25f, 1}) &&
             fixture_floats(input_named(d, "rough")) == std::vector<f32>({0.5f}) &&
             fixture_floats(input_named(d, "wind")) == std::vector<f32>({2, 2, 2, 2}) &&
             ints_of(input_named(d, "gain")) == std::vector<i32>({3, 4}));
  EXPECT("a #default that does not fit gives the type default, with a warning",
         fixture_floats(input_named(d, "bad")) == std::vector<f32>({0, 0, 0, 0}) &&
             fixture_lines(text, "`bad` on `Surface` has #default `oops` that does not fit type `float4`").size() == 1);
  EXPECT("the duplicate name warns once and the first input wins",
         fixture_lines(text, "The input name `tint` appears twice").size() == 1 && input_named(d, "tint")->type ==
                                                                                   MaterialInputType::float4);
  EXPECT("a view-rate input warns for its input and its slot",
         fixture_lines(text, "input `lighting` of type `Lighting` declares `view` rate").size() == 1 &&
             fixture_lines(text, "binding input `lighting` of type `Lighting` at `view` rate").size() == 1);
  EXPECT("the material-rate inputs warn of no rate",
         fixture_lines(text, "` rate, but material inputs").size() == 1 &&
             fixture_lines(text, "into the material buffer list").size() == 1);
  EXPECT("the image input has three words and no handles",
         input_named(d, "albedo") && input_named(d, "albedo")->element_size == 12 &&
             ints_of(input_named(d, "albedo")) == std::vector<i32>({0, 0, 0}));

  struct SlotRow {
    u32 slot;
    const char* block;
  };
  const SlotRow slots[] = {{3, "Surface"}, {4, "Lighting"}, {5, "Extra"}, {6, "Shared"}};
  bool slots_ok = d->slots.count == 4 && d->bindings.count == 4;
  for (u32 i = 0; slots_ok && i < 4; ++i)
    slots_ok = d->slots.items[i].slot == slots[i].slot && d->slots.items[i].buffer == 0 &&
               d->bindings.items[i].block_type == core::hash_32(slots[i].block, strlen(slots[i].block)) &&
               d->bindings.items[i].shared == 0 && d->bindings.items[i].library == kBasisLib;
  EXPECT("one slot per (block, binding) from 3, vertex inputs first; Draw and Frame take none", slots_ok);
  EXPECT("the dump lists every input with its values and every slot",
         fixture_lines(text, "/   input `").size() == d->inputs.count &&
             fixture_lines(text, "input `tint` type 12 count 0 = 1,0.5,0.25,1").size() == 1 &&
             fixture_lines(text, "slot 6 block `Shared` input `shared` shared 0").size() == 1);
  EXPECT("the field map names each field's block", vn::hash::get(d->fields, core::id32("wind"), BasisField{}).block_type ==
                                                       core::id32("Shared"));

  backend::RenderStateDesc plain = basis_desc();
  plain.instanced = 0;
  MaterialBasis p = define_basis_from(fixture_id("test: basis/plain"), plain);
  EXPECT("a basis that is not instanced keeps the plain function",
         basis_data(p) && basis_data(p)->fragment.function == core::id32("fs"));
  backend::RenderStateDesc novariant = basis_desc("vs", "plain_fs");
  MaterialBasis n = define_basis_from(fixture_id("test: basis/novariant"), novariant);
  EXPECT("without a variant the instanced basis uses the function itself",
         basis_data(n) && basis_data(n)->fragment.function == core::id32("plain_fs"));
}

void description_defaults_and_shared_blocks() {
  RecordingRenderer f(false);
  load_basis_fixture();
  std::vector<u8> block_bytes = shared_block_bytes();
  const ID32 kBlock = fixture_id("test: material_input/shared");
  EXPECT("the shared block is defined", define_material_input_block(kBlock, block_bytes.data(), block_bytes.size()));
  MaterialInputBlock block = get_material_input_block(kBlock);

  backend::RenderStateDesc d = basis_desc();
  f32 rough = 0.75f;
  f32 tint_wrong_type = 9.0f;
  f32 wide[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  d.inputs[0] = MaterialInput{core::id32("rough"), 0, 0, 0, MaterialInputType::float1, 4, 0, (u8*)&rough};
  d.inputs[1] = MaterialInput{core::id32("tint"), 0, 0, 0, MaterialInputType::float1, 4, 0, (u8*)&tint_wrong_type};
  d.inputs[2] = MaterialInput{core::id32("sun"), 0, 0, 0, MaterialInputType::float4, 16, 2, (u8*)wide};
  d.input_count = 3;
  d.blocks[0] = block;
  d.block_count = 1;
  MaterialBasis h = define_basis_from(fixture_id("test: basis/shared"), d);
  BasisData* data = basis_data(h);
  EXPECT("the basis is defined", data != nullptr);
  if (!data) return;
  EXPECT("a description input of the same name and type replaces the shader default",
         fixture_floats(input_named(data, "rough")) == std::vector<f32>({0.75f}));
  EXPECT("one of another type is ignored", fixture_floats(input_named(data, "tint")) == std::vector<f32>({1, 0.5f, 0.25f, 1}));
  EXPECT("a longer description value copies no more than the input holds",
         fixture_floats(input_named(data, "sun")) == std::vector<f32>({1, 2, 3, 4}));
  EXPECT("the shared block's fields are no material inputs",
         input_named(data, "wind") == nullptr && input_named(data, "strength") == nullptr);
  const MaterialInputBlockData* b = material_input_block(block);
  EXPECT("its slot is shared and bound to the block's buffer",
         data->slots.count == 4 && data->slots.items[3].slot == 6 && b && data->slots.items[3].buffer == b->buffer &&
             b->buffer != 0 && data->bindings.items[3].shared == 1 &&
             !vn::hash::has(data->fields, core::id32("wind")) && vn::hash::has(data->fields, core::id32("gain")));

  // A redefinition keeps the handle, the render state and the shared block with its values.
  backend::RenderState state = data->state;
  rough = 0.125f;
  MaterialBasis again = define_basis_from(fixture_id("test: basis/shared"), d);
  BasisData* now = basis_data(again);
  EXPECT("a redefinition keeps the handle and the render state handle",
         again == h && now && now->state == state && state != 0 && basis_ready(h));
  EXPECT("it takes the new description values and keeps the shared block and its buffer",
         now && fixture_floats(input_named(now, "rough")) == std::vector<f32>({0.125f}) && now->blocks.count == 1 &&
             now->blocks.items[0] == block && now->slots.items[3].buffer == b->buffer &&
             material_input_block(block) == b);
  EXPECT("the device built the state twice, not a second state",
         f.device.state_record(state) && f.device.state_record(state)->builds == 2 && f.device.live_states() == 1);
  EXPECT("the depth-stencil state is kept under the name",
         vn::hash::has(f.r->_basis_depth_stencil, fixture_id("test: basis/shared")));
}

// A reload from a copy of another basis's description: the copy's values point into the
// source's record, the changed one at a stack value that is overwritten afterwards.
void reload_from_a_copied_description() {
  RecordingRenderer f(false);
  load_basis_fixture();
  backend::RenderStateDesc d = basis_desc();
  f32 rough = 0.75f;
  d.inputs[0] = MaterialInput{core::id32("rough"), 0, 0, 0, MaterialInputType::float1, 4, 0, (u8*)&rough};
  d.input_count = 1;
  const ID32 source_name = fixture_id("test: basis/reload_source");
  const ID32 reloaded_name = fixture_id("test: basis/reloaded");
  MaterialBasis source = define_basis_from(source_name, d);
  rough = -1.0f;
  if (!basis_data(source)) {
    EXPECT("the source basis is defined", false);
    return;
  }
  backend::RenderStateDesc copy;
  basis_state_desc(*basis_data(source), copy);
  define_basis_from(reloaded_name, copy);
  f32 moved = 7.5f;
  for (u32 i = 0; i < copy.input_count; ++i)
    if (copy.inputs[i].name == core::id32("rough")) copy.inputs[i].values = (u8*)&moved;
  MaterialBasis reloaded = define_basis_from(reloaded_name, copy);
  moved = -1.0f;
  EXPECT("the reload keeps the changed default, not the stack it pointed at",
         fixture_floats(input_named(basis_data(reloaded), "rough")) == std::vector<f32>({7.5f}));
  undefine_basis(source_name);
  EXPECT("the values it took from the source outlive the source",
         fixture_floats(input_named(basis_data(reloaded), "tint")) == std::vector<f32>({1, 0.5f, 0.25f, 1}) &&
             fixture_floats(input_named(basis_data(reloaded), "rough")) == std::vector<f32>({7.5f}));
  EXPECT("undefining the reloaded basis after its source is accepted", undefine_basis(reloaded_name));
}

void refusals_change_nothing() {
  RecordingRenderer f(false);
  load_basis_fixture();
  // A library with only an fx section, and one whose fragment reads 129 blocks.
  auto vs = emslc::testing::glsl_function("vs", "void main() {}");
  emslc::NodePtr module = emslc::testing::module_of(kBasisModule);
  define_library_bytes(fixture_id("test: shader/fxonly"), emslc::write_library(*module, {emslc::TargetResult{"fx", {vs}, {}}}));
  std::vector<emslc::FunctionInput> wide;
  for (int i = 0; i < 129; ++i)
    wide.push_back(basis_input("in", ("T" + std::to_string(i)).c_str(), i, {{"v", "float"}}));
  define_library_bytes(fixture_id("test: shader/wide"), basis_library_bytes(&wide));

  const ID32 kName = fixture_id("test: basis/kept");
  MaterialBasis h = define_basis_from(kName, basis_desc());
  BasisData* kept = basis_data(h);
  struct Row {
    const char* name;
    backend::RenderStateDesc desc;
    ID32 basis;
    const char* line;
  };
  std::vector<Row> rows;
  rows.push_back({"no name", basis_desc(), 0, "a basis needs a name"});
  rows.push_back({"a missing vertex library", basis_desc(), kName, "failed to find vertex library"});
  rows.back().desc.vertex.library = fixture_id("test: shader/missing");
  rows.push_back({"a missing fragment function", basis_desc("vs", "nope"), kName, "failed to find fragment function"});
  rows.push_back({"no vertex stage", basis_desc(), kName, "failed to find vertex function"});
  rows.back().desc.vertex = {};
  rows.push_back({"no fragment stage", basis_desc(), kName, "failed to find fragment function"});
  rows.back().desc.fragment = {};
  rows.push_back({"a library without the backend", basis_desc(), kName, "failed to find backend"});
  rows.back().desc.vertex.library = fixture_id("test: shader/fxonly");
  rows.push_back({"an unregistered vertex format", basis_desc(), kName, "is not defined"});
  rows.back().desc.vertex_format = fixture_id("test: vertex/none");
  rows.push_back({"more than 128 unique inputs", basis_desc(), kName, "unique inputs, at most 128"});
  rows.back().desc.fragment.library = fixture_id("test: shader/wide");
  for (const Row& row : rows) {
    i32 pool = parray<BasisData*>::size(f.r->_bases);
    u32 states = f.device.live_states();
    vorn::test::LogCapture log(spdlog::level::err);
    MaterialBasis got = define_basis(row.basis, row.desc, false);
    std::string text = log.text();
    bool ok = got == 0 && parray<BasisData*>::size(f.r->_bases) == pool && f.device.live_states() == states &&
              basis_data(h) == kept && get_basis(kName) == h && fixture_lines(text, row.line).size() == 1;
    // Exactly one error line per refusal.
    size_t errors = 0;
    for (const std::string& l : fixture_lines(text, "")) errors += !l.empty();
    vorn::test::check(kSuite, std::string(row.name) + " is refused with one line and changes nothing", row.line,
                      ok && errors == 1, __FILE__, __LINE__);
  }
}

void removal_and_alts() {
  RenderLeakWatch watch;
  {
    RecordingRenderer f(false);
    load_basis_fixture();
    const ID32 kBase = fixture_id("test: basis/base");
    const ID32 kAlt = fixture_id("dark");
    const ID32 kDerived = fixture_id("test: basis/base.alt.dark");
    backend::RenderStateDesc base = basis_desc();
    base.replace[backend::kBasisReplaces] = {kAlt, kDerived};
    base.alt_count = 1;
    MaterialBasis b = define_basis_from(kBase, base);
    MaterialBasis missing_alt = material::alt_of(kBase, kAlt);
    backend::RenderStateDesc alt = basis_desc();
    alt.origin = kBase;
    MaterialBasis a = define_basis_from(kDerived, alt);
    {
      vorn::test::LogCapture log(spdlog::level::warn);
      EXPECT("alt 0 gives the base without a warning", material::alt_of(kBase, 0) == b && log.text().empty());
    }
    vorn::test::LogCapture log(spdlog::level::warn);
    EXPECT("a known alt gives its derived basis", material::alt_of(kBase, kAlt) == a && basis_data(a)->alt_of == kBase);
    EXPECT("an alt whose basis is not defined gave the base", missing_alt == b);
    EXPECT("an unknown alt warns and gives the base",
           material::alt_of(kBase, fixture_id("bright")) == b && fixture_lines(log.text(), "has no alt `bright`").size() == 1);
    EXPECT("an unknown basis gives 0", material::alt_of(fixture_id("test: basis/nothing"), kAlt) == 0);

    i32 pool = parray<BasisData*>::size(f.r->_bases);
    EXPECT("undefine removes the name, the record and the pool entry",
           undefine_basis(kDerived) && get_basis(kDerived) == 0 && !parray<BasisData*>::valid(f.r->_bases, a) &&
               parray<BasisData*>::size(f.r->_bases) == pool - 1 && basis_data(b) != nullptr);
    vorn::test::LogCapture errors(spdlog::level::err);
    EXPECT("undefine of an unknown name is refused with a line",
           !undefine_basis(kDerived) && fixture_lines(errors.text(), "no basis has that name").size() == 1);
    EXPECT("the alt now falls back to the base", material::alt_of(kBase, kAlt) == b);
  }
  EXPECT("shutdown frees every basis record and input", watch.sites().empty());
}

void readiness_and_fallback() {
  VertexFormat pos_uv = pos_uv_format();
  VertexFormat pos{};
  pos.attributes[3] = pos_uv.attributes[0];  // any slot; found by name
  pos.strides[0] = 20;
  VertexFormat other_stride = pos_uv;
  other_stride.strides[0] = 24;
  VertexFormat other_offset = pos_uv;
  other_offset.attributes[1].offset = 8;
  VertexFormat with_normal = pos_uv;
  with_normal.attributes[2] = {core::id32("normal"), 15, 20, 0, 0};
  VertexFormat far_buffer = pos;
  far_buffer.attributes[3].buffer = 16;
  VertexFormat last_buffer = pos;
  last_buffer.attributes[3].buffer = 15;
  last_buffer.strides[15] = 20;
  VertexFormat zero{};
  struct Row {
    const char* name;
    const VertexFormat& reader;
    const VertexFormat& source;
    bool fed;
  };
  const Row rows[] = {
      {"a reader whose used slots the source has is fed", pos, pos_uv, true},
      {"the same layout feeds itself", pos_uv, pos_uv, true},
      {"a reader slot the source lacks is not fed", with_normal, pos_uv, false},
      {"a different stride on a used buffer is not fed", pos, other_stride, false},
      {"a different offset is not fed", pos_uv, other_offset, false},
      {"a buffer index above 15 is not fed", far_buffer, far_buffer, false},
      {"buffer 15, the last, is fed", last_buffer, last_buffer, true},
      {"an all-zero source feeds nothing", pos, zero, false},
      {"an all-zero reader is fed by nothing", zero, pos_uv, false},
  };
  for (const Row& row : rows)
    vorn::test::check(kSuite, row.name, "vertex_format_feeds", vertex_format_feeds(row.reader, row.source) == row.fed,
                      __FILE__, __LINE__);

  FixtureTasks tasks_scope;
  RecordingRenderer f(false);
  f.device.set_capability(core::id32("async_render_state"), true);
  load_basis_fixture();
  define_vertex_format(fixture_id("test: vertex/pos"), pos);
  define_vertex_format(fixture_id("test: vertex/normal"), with_normal);
  EXPECT("no fallback for basis 0 or without a renderer",
         basis_fallback_for(f.r, 0) == 0 && basis_fallback_for(nullptr, 1) == 0);
  backend::RenderStateDesc fd = basis_desc();
  fd.vertex_format = fixture_id("test: vertex/pos");
  MaterialBasis fallback = define_basis_from(kFallbackBasis, fd);

  MaterialBasis queued = define_basis(fixture_id("test: basis/queued"), basis_desc(), true);
  EXPECT("a queued basis is not ready until its build is published", queued && !basis_ready(queued));
  EXPECT("a queued basis whose format the fallback reads falls back", basis_fallback_for(f.r, queued) == fallback);
  backend::RenderStateDesc passes = basis_desc();
  passes.pass_usage[0] = fixture_id("test: pass/shadow");
  passes.pass_usage_count = 1;
  MaterialBasis bound = define_basis_from(fixture_id("test: basis/passes"), passes);
  EXPECT("a basis bound to passes never falls back", bound && basis_fallback_for(f.r, bound) == 0);
  backend::RenderStateDesc normal = basis_desc();
  normal.vertex_format = fixture_id("test: vertex/normal");
  MaterialBasis lacking = define_basis_from(fixture_id("test: basis/normal"), normal);
  EXPECT("a basis whose format carries extra attributes still falls back",
         lacking && basis_fallback_for(f.r, lacking) == fallback);
  basis_wait_all();
  EXPECT("the queued basis is ready once published", basis_ready(queued));

  backend::RenderStateDesc out;
  BasisData* d = basis_data(queued);
  basis_state_desc(*d, out);
  VertexFormat format = get_vertex_format(out.vertex_format);
  EXPECT("the state description gives back the format, the functions and the first attribute format",
         out.id == fixture_id("test: basis/queued") && out.vertex_format == kBasisFormat &&
             out.vertex.function == core::id32("vs") && out.fragment.function == core::id32("fs.instanced") &&
             format.attributes[0].format == pos_uv.attributes[0].format && out.input_count == d->inputs.count &&
             out.depth_stencil.stencil_test == 0 && out.alt_count == 0 && out.primitive_count == 1);

  undefine_basis(kFallbackBasis);
  EXPECT("without the fallback basis nothing falls back", basis_fallback_for(f.r, queued) == 0);
}

// `ready` makes the renderer's default material from the fallback basis when that is defined.
void default_material() {
  {
    RecordingRenderer f(false);
    vorn::test::LogCapture log(spdlog::level::warn);
    ready(f.r);
    EXPECT("without the fallback basis ready leaves the default material 0, silently",
           get_default_material() == 0 && log.text().empty());
  }
  RecordingRenderer f(false);
  load_basis_fixture();
  MaterialBasis fallback = define_basis_from(kFallbackBasis, basis_desc());
  ready(f.r);
  const Material m = get_default_material();
  EXPECT("with the fallback basis ready makes the default material of that basis",
         fallback && material::valid(m) && m == f.r->_fallback_material && material::data(m)->basis == fallback);
}

void shader_default_texts() {
  struct Row {
    const char* text;
    MaterialInputType type;
    bool fits;
    std::vector<u32> words;
  };
  auto fw = [](f32 v) {
    u32 w;
    memcpy(&w, &v, 4);
    return w;
  };
  const Row rows[] = {
      {"[1, 0, 0, 1]", MaterialInputType::float4, true, {fw(1), 0, 0, fw(1)}},
      {"0.5", MaterialInputType::float4, true, {fw(0.5f), fw(0.5f), fw(0.5f), fw(0.5f)}},
      {"true", MaterialInputType::bool2, true, {1, 1}},
      {"1 2 3 4 5", MaterialInputType::float4, true, {fw(1), fw(2), fw(3), fw(4)}},
      {"\"-2\"", MaterialInputType::int1, true, {(u32)-2}},
      {"3000000000", MaterialInputType::int1, true, {0x80000000u}},
      {"3000000000", MaterialInputType::uint1, true, {3000000000u}},
      {"1, 2", MaterialInputType::float4, false, {}},
      {"word", MaterialInputType::float1, false, {}},
      {"1", MaterialInputType::mat4, false, {}},
      {"", MaterialInputType::float1, false, {}},
  };
  for (const Row& row : rows) {
    u8 element[64];
    memset(element, 0xab, sizeof(element));
    bool fits = default_from_meta(row.type, row.text, element);
    bool ok = fits == row.fits;
    for (size_t i = 0; ok && i < row.words.size(); ++i) ok = memcmp(element + i * 4, &row.words[i], 4) == 0;
    // Nothing is written past the element's components.
    ok = ok && element[row.words.size() * 4] == 0xab;
    vorn::test::check(kSuite, std::string("default text '") + row.text + "'" + (row.fits ? " fits" : " does not fit"),
                      "default_from_meta", ok, __FILE__, __LINE__);
  }
  f64 v[4];
  EXPECT("at most four values are read", parse_default_list("1 2 3 4 5", v) == 4 && v[3] == 4);
}

// Each of the four colour targets alone reaches the basis record, the device's description and
// the description read back from the record.
void four_colour_targets() {
  RecordingRenderer f(false);
  load_basis_fixture();
  for (int t = 0; t < 4; ++t) {
    backend::RenderStateDesc d = basis_desc();
    d.targets[t].write_mask = 6;
    d.targets[t].blending = 1;
    d.targets[t].dest_rgb = 9;
    MaterialBasis h = define_basis_from(fixture_id(("test: basis/target" + std::to_string(t)).c_str()), d);
    BasisData* data = basis_data(h);
    auto* rec = data ? f.device.state_record(data->state) : nullptr;
    backend::RenderStateDesc back;
    if (data) basis_state_desc(*data, back);
    bool ok = data && rec;
    for (int i = 0; ok && i < 4; ++i) {
      const backend::ColorTarget& want = d.targets[i];
      auto same = [&](const backend::ColorTarget& c) { return memcmp(&c, &want, sizeof(c)) == 0; };
      ok = same(data->targets[i]) && same(rec->info.blends[i].target) && same(back.targets[i]);
    }
    EXPECT("target " + std::to_string(t) + " alone reaches the record, the device and the read-back description", ok);
  }
}

// A "#default" only the geometry library declares fills the input; the other stages' libraries
// declare the block without defaults. Redefining a basis lays texts out again.
void geometry_defaults_and_text_epoch() {
  RecordingRenderer f(false);
  load_basis_fixture();
  const ID32 plain_lib = fixture_id("test: shader/basis.plain");
  std::string module_text = kBasisModule;
  for (const char* d : {"#default=[1, 0.5, 0.25, 1] ", "#default=0.5 ", "#default=oops ", "#default=[3, 4] ", "#default=2 "})
    module_text.erase(module_text.find(d), strlen(d));
  auto vs = emslc::testing::glsl_function("vs", "void main() {}", {surface_input()});
  auto fs = emslc::testing::glsl_function("fs", "void main() {}", basis_fragment_inputs());
  emslc::NodePtr module = emslc::testing::module_of(module_text.c_str());
  define_library_bytes(plain_lib, emslc::write_library(*module, {emslc::TargetResult{"glsl.450", {vs, fs}, {}}}));
  backend::RenderStateDesc d = basis_desc();
  d.vertex.library = plain_lib;
  d.fragment.library = plain_lib;
  d.instanced = 0;
  MaterialBasis without = define_basis_from(fixture_id("test: basis/nodefaults"), d);
  d.geometry = {kBasisLib, core::id32("plain_fs")};
  const ID32 kName = fixture_id("test: basis/gsdefaults");
  MaterialBasis with = define_basis_from(kName, d);
  EXPECT("without the geometry library the block's inputs take the type defaults",
         fixture_floats(input_named(basis_data(without), "tint")) == std::vector<f32>({0, 0, 0, 0}));
  EXPECT("the geometry library's #default fills the input",
         fixture_floats(input_named(basis_data(with), "tint")) == std::vector<f32>({1, 0.5f, 0.25f, 1}) &&
             fixture_floats(input_named(basis_data(with), "rough")) == std::vector<f32>({0.5f}));
  u32 epoch = f.r->_text_epoch;
  define_basis_from(fixture_id("test: basis/another"), basis_desc());
  EXPECT("a first definition leaves the text epoch", f.r->_text_epoch == epoch);
  define_basis_from(kName, d);
  EXPECT("a redefinition moves the text epoch on once", f.r->_text_epoch == epoch + 1);
}

// A block file's image elements, (type, sampler name, image asset), become (image handle,
// sampler handle, type), element by element.
void block_file_images() {
  assets::testing::ScopedRegistry registry;
  RecordingRenderer f(false);
  load_basis_fixture();
  const ID32 images[2] = {fixture_id("test: image/a"), fixture_id("test: image/b")};
  const ID32 samplers[2] = {fixture_id("test: sampler/a"), fixture_id("test: sampler/b")};
  for (int i = 0; i < 2; ++i) {
    assets::set_handle(kImageAssetType, images[i], 71u + (u32)i);
    SamplerStateDesc sd{};
    sd.name = samplers[i];
    sd.wrap_u = (u32)i;
    define_sampler_state(samplers[i], sd);
  }
  MatBytes m;
  m.header("Shared", kBasisLibName, "shared", 1);
  m.input("pics", MaterialInputType::image, 2).u(6).u(samplers[0]).u(images[0]).u(8).u(samplers[1]).u(images[1]);
  const ID32 kBlock = fixture_id("test: material_input/pictures");
  EXPECT("the block file is read", define_material_input_block(kBlock, m.b.data(), m.b.size()));
  const MaterialInputBlockData* b = material_input_block(get_material_input_block(kBlock));
  std::vector<i32> words;
  if (b && b->inputs.count == 1 && b->inputs.items[0].values)
    for (int i = 0; i < 6; ++i) {
      i32 w;
      memcpy(&w, b->inputs.items[0].values + i * 4, 4);
      words.push_back(w);
    }
  const i32 h0 = (i32)get_sampler_state(samplers[0]), h1 = (i32)get_sampler_state(samplers[1]);
  EXPECT("each element holds its image handle, sampler handle and type",
         h0 != 0 && h1 != 0 && h0 != h1 && words == std::vector<i32>({71, h0, 6, 72, h1, 8}));
}

// Each field kind of an input alone gives a material input: uniforms, images, images with
// samplers and storage images.
void field_kinds_alone() {
  RecordingRenderer f(false);
  load_basis_fixture();
  const emslc::ResourceKind kinds[] = {emslc::ResourceKind::Uniform, emslc::ResourceKind::Image,
                                       emslc::ResourceKind::ImageAndSampler, emslc::ResourceKind::ImageStorage};
  for (int k = 0; k < 4; ++k) {
    emslc::FunctionInput in = basis_input("surface", "Surface", 0, {});
    const bool uniform = kinds[k] == emslc::ResourceKind::Uniform;
    in.resources[kinds[k]].push_back({"field", uniform ? "float4" : "image2D", "surface", "surface", "field", 1, 0, 0, -1});
    const ID32 lib = fixture_id(("test: shader/kind" + std::to_string(k)).c_str());
    auto vs = emslc::testing::glsl_function("vs", "void main() {}", {});
    auto fs = emslc::testing::glsl_function("fs", "void main() {}", {in});
    emslc::NodePtr module = emslc::testing::module_of(kBasisModule);
    define_library_bytes(lib, emslc::write_library(*module, {emslc::TargetResult{"glsl.450", {vs, fs}, {}}}));
    backend::RenderStateDesc d = basis_desc();
    d.vertex.library = d.fragment.library = lib;
    d.instanced = 0;
    BasisData* data = basis_data(define_basis_from(fixture_id(("test: basis/kind" + std::to_string(k)).c_str()), d));
    const MaterialInput* field = input_named(data, "field");
    EXPECT("field kind " + std::to_string(k) + " alone gives its material input",
           data && data->inputs.count == 1 && field &&
               field->type == (uniform ? MaterialInputType::float4 : MaterialInputType::image));
  }
}

// ---------------------------------------------------------------------------

void register_basis_tests() {
  vorn::test::register_test("render.bases", "a basis from the fixture library on the null device",
                            basis_on_the_null_device);
  vorn::test::register_test("render.bases", "description defaults, shared blocks and redefinition",
                            description_defaults_and_shared_blocks);
  vorn::test::register_test("render.bases", "a reload from a copied description", reload_from_a_copied_description);
  vorn::test::register_test("render.bases", "refusals change nothing", refusals_change_nothing);
  vorn::test::register_test("render.bases", "removal and alts", removal_and_alts);
  vorn::test::register_test("render.bases", "readiness, vertex formats and fallback", readiness_and_fallback);
  vorn::test::register_test("render.bases", "the default material", default_material);
  vorn::test::register_test("render.bases", "shader default texts", shader_default_texts);
  vorn::test::register_test("render.bases", "four colour targets, each alone", four_colour_targets);
  vorn::test::register_test("render.bases", "a block file's images", block_file_images);
  vorn::test::register_test("render.bases", "each field kind alone", field_kinds_alone);
  vorn::test::register_test("render.bases", "defaults of the geometry library, and the text epoch",
                            geometry_defaults_and_text_epoch);
}
VORN_TEST_REGISTRAR(register_basis_tests);

}  // namespace

}}  // namespace VORN_UNIT

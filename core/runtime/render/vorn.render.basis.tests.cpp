// "render.bases": material bases defined from a fixture shader library (inputs with their
// "#default" values, description defaults, duplicate and rate warnings, slots, shared blocks,
// the ".instanced" choice), refusals that change nothing, redefinition, removal, alts,
// readiness, vertex-format compatibility and fallback, and shader default texts.
// "render.basis_builds": asynchronous builds on task workers drained by the waits.
// "render.computes": compute definitions and their slots.

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.backend.none.h"
#include "core/runtime/render/vorn.render.basis.testing.h"
#include "core/runtime/vorn.test.h"
#include "core/runtime/vorn.test.support.h"

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::test;

const char* g_suite = "render.bases";

void check(const std::string& description, bool ok, const char* expression, int line) {
  vorn::test::check(g_suite, description.c_str(), expression, ok, __FILE__, line);
}
#define CHECK(description, expr) check((description), static_cast<bool>(expr), #expr, __LINE__)

std::vector<std::string> lines_with(const std::string& text, const std::string& marker) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.find(marker) != std::string::npos) out.push_back(line);
  return out;
}

ID32 id_of(const char* text) {
  return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text));
}

// A renderer on the null device, current for the fixture's life.
struct NullRenderer {
  backend::DeviceNone device;
  Renderer* r = nullptr;
  Renderer* saved = nullptr;
  NullRenderer() {
    runtime::game::bind::WindowDesc window;
    device.init(window);
    saved = current();
    r = init(&device);
    set_current(r);
    add_builtin_library(r);
  }
  ~NullRenderer() {
    shutdown(r);
    set_current(saved);
    backend::fill_command_handlers(nullptr);
  }
};

// Starts the task system for a scope when nothing else has.
struct TasksScope {
  bool own = !tasks::initialized();
  TasksScope() {
    if (own) tasks::init();
  }
  ~TasksScope() {
    if (own) tasks::shutdown();
  }
};

const MaterialInput* input_named(const BasisData* d, const char* name) {
  if (!d) return nullptr;
  for (const MaterialInput& in : d->inputs)
    if (in.name == core::hash_32(name, strlen(name))) return &in;
  return nullptr;
}

std::vector<f32> floats_of(const MaterialInput* in) {
  std::vector<f32> out;
  if (!in || !in->values) return out;
  for (u32 i = 0; i < in->element_size / 4 * material_input_elements(*in); ++i) {
    f32 v;
    memcpy(&v, in->values + i * 4, 4);
    out.push_back(v);
  }
  return out;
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
  g_suite = "render.bases";
  NullRenderer f;
  load_basis_fixture();
  const ID32 kName = id_of("test: basis/surface");
  vorn::test::LogCapture log(spdlog::level::info);
  MaterialBasis h = define_basis_from(kName, basis_desc());
  dump_basis_inputs("basis", h);
  std::string text = log.text();
  BasisData* d = basis_data(h);
  CHECK("the basis is defined and ready on the null device", h != 0 && d && basis_ready(h) && get_basis(kName) == h);
  if (!d) return;
  CHECK("the instanced basis uses the fragment's .instanced variant",
        d->fragment.function == core::id32("fs.instanced") && d->vertex.function == core::id32("vs") &&
            !lines_with(text, "vertex `vs` fragment `fs.instanced`").empty());

  std::vector<std::string> names;
  for (const MaterialInput& in : d->inputs) names.push_back(strings::initialized() ? strings::get(in.name) : "?");
  std::string order;
  for (auto& n : names) order += n + " ";
  if (strings::initialized())
    CHECK("inputs in unique-input and field-kind order, built-in blocks skipped, the duplicate dropped",
          order == "tint rough bad albedo sun gain wind strength ");
  CHECK("#default texts fill the values",
        floats_of(input_named(d, "tint")) == std::vector<f32>({1, 0.5f, 0.25f, 1}) &&
            floats_of(input_named(d, "rough")) == std::vector<f32>({0.5f}) &&
            floats_of(input_named(d, "wind")) == std::vector<f32>({2, 2, 2, 2}) &&
            ints_of(input_named(d, "gain")) == std::vector<i32>({3, 4}));
  CHECK("a #default that does not fit gives the type default, with a warning",
        floats_of(input_named(d, "bad")) == std::vector<f32>({0, 0, 0, 0}) &&
            lines_with(text, "`bad` on `Surface` has #default `oops` that does not fit type `float4`").size() == 1);
  CHECK("the duplicate name warns once and the first input wins",
        lines_with(text, "The input name `tint` appears twice").size() == 1 && input_named(d, "tint")->type ==
                                                                                  MaterialInputType::float4);
  CHECK("a view-rate input warns for its input and its slot",
        lines_with(text, "input `lighting` of type `Lighting` declares `view` rate").size() == 1 &&
            lines_with(text, "binding input `lighting` of type `Lighting` at `view` rate").size() == 1);
  CHECK("the image input has three words and no handles",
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
  CHECK("one slot per (block, binding) from 3, vertex inputs first; Draw and Frame take none", slots_ok);
  CHECK("the dump lists every input with its values and every slot",
        lines_with(text, "/   input `").size() == d->inputs.count &&
            lines_with(text, "input `tint` type 12 count 0 = 1,0.5,0.25,1").size() == 1 &&
            lines_with(text, "slot 6 block `Shared` input `shared` shared 0").size() == 1);
  CHECK("the field map names each field's block", vn::hash::get(d->fields, core::id32("wind"), BasisField{}).block_type ==
                                                      core::id32("Shared"));

  backend::RenderStateDesc plain = basis_desc();
  plain.instanced = 0;
  MaterialBasis p = define_basis_from(id_of("test: basis/plain"), plain);
  CHECK("a basis that is not instanced keeps the plain function",
        basis_data(p) && basis_data(p)->fragment.function == core::id32("fs"));
  backend::RenderStateDesc novariant = basis_desc("vs", "plain_fs");
  MaterialBasis n = define_basis_from(id_of("test: basis/novariant"), novariant);
  CHECK("without a variant the instanced basis uses the function itself",
        basis_data(n) && basis_data(n)->fragment.function == core::id32("plain_fs"));
}

void description_defaults_and_shared_blocks() {
  g_suite = "render.bases";
  RecordingRenderer f(false);
  load_basis_fixture();
  std::vector<u8> block_bytes = shared_block_bytes();
  const ID32 kBlock = id_of("test: material_input/shared");
  CHECK("the shared block is defined", define_material_input_block(kBlock, block_bytes.data(), block_bytes.size()));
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
  MaterialBasis h = define_basis_from(id_of("test: basis/shared"), d);
  BasisData* data = basis_data(h);
  CHECK("the basis is defined", data != nullptr);
  if (!data) return;
  CHECK("a description input of the same name and type replaces the shader default",
        floats_of(input_named(data, "rough")) == std::vector<f32>({0.75f}));
  CHECK("one of another type is ignored", floats_of(input_named(data, "tint")) == std::vector<f32>({1, 0.5f, 0.25f, 1}));
  CHECK("a longer description value copies no more than the input holds",
        floats_of(input_named(data, "sun")) == std::vector<f32>({1, 2, 3, 4}));
  CHECK("the shared block's fields are no material inputs",
        input_named(data, "wind") == nullptr && input_named(data, "strength") == nullptr);
  const MaterialInputBlockData* b = material_input_block(block);
  CHECK("its slot is shared and bound to the block's buffer",
        data->slots.count == 4 && data->slots.items[3].slot == 6 && b && data->slots.items[3].buffer == b->buffer &&
            b->buffer != 0 && data->bindings.items[3].shared == 1 &&
            !vn::hash::has(data->fields, core::id32("wind")) && vn::hash::has(data->fields, core::id32("gain")));

  // A redefinition keeps the handle, the render state and the shared block with its values.
  backend::RenderState state = data->state;
  rough = 0.125f;
  MaterialBasis again = define_basis_from(id_of("test: basis/shared"), d);
  BasisData* now = basis_data(again);
  CHECK("a redefinition keeps the handle and the render state handle",
        again == h && now && now->state == state && state != 0 && basis_ready(h));
  CHECK("it takes the new description values and keeps the shared block and its buffer",
        now && floats_of(input_named(now, "rough")) == std::vector<f32>({0.125f}) && now->blocks.count == 1 &&
            now->blocks.items[0] == block && now->slots.items[3].buffer == b->buffer &&
            material_input_block(block) == b);
  CHECK("the device built the state twice, not a second state",
        f.device.state_record(state) && f.device.state_record(state)->builds == 2 && f.device.live_states() == 1);
  CHECK("the depth-stencil state is kept under the name",
        vn::hash::has(f.r->_basis_depth_stencil, id_of("test: basis/shared")));
}

void refusals_change_nothing() {
  g_suite = "render.bases";
  RecordingRenderer f(false);
  load_basis_fixture();
  // A library with only an fx section, and one whose fragment reads 129 blocks.
  auto vs = emslc::testing::glsl_function("vs", "void main() {}");
  emslc::NodePtr module = emslc::testing::module_of(kBasisModule);
  define_library_bytes(id_of("test: shader/fxonly"), emslc::write_library(*module, {emslc::TargetResult{"fx", {vs}, {}}}));
  std::vector<emslc::FunctionInput> wide;
  for (int i = 0; i < 129; ++i)
    wide.push_back(basis_input("in", ("T" + std::to_string(i)).c_str(), i, {{"v", "float"}}));
  define_library_bytes(id_of("test: shader/wide"), basis_library_bytes(&wide));

  const ID32 kName = id_of("test: basis/kept");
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
  rows.back().desc.vertex.library = id_of("test: shader/missing");
  rows.push_back({"a missing fragment function", basis_desc("vs", "nope"), kName, "failed to find fragment function"});
  rows.push_back({"no vertex stage", basis_desc(), kName, "failed to find vertex function"});
  rows.back().desc.vertex = {};
  rows.push_back({"a library without the backend", basis_desc(), kName, "failed to find backend"});
  rows.back().desc.vertex.library = id_of("test: shader/fxonly");
  rows.push_back({"an unregistered vertex format", basis_desc(), kName, "is not defined"});
  rows.back().desc.vertex_format = id_of("test: vertex/none");
  rows.push_back({"more than 128 unique inputs", basis_desc(), kName, "unique inputs, at most 128"});
  rows.back().desc.fragment.library = id_of("test: shader/wide");
  for (const Row& row : rows) {
    i32 pool = parray<BasisData*>::size(f.r->_bases);
    u32 states = f.device.live_states();
    vorn::test::LogCapture log(spdlog::level::err);
    MaterialBasis got = define_basis(row.basis, row.desc, false);
    std::string text = log.text();
    bool ok = got == 0 && parray<BasisData*>::size(f.r->_bases) == pool && f.device.live_states() == states &&
              basis_data(h) == kept && get_basis(kName) == h && lines_with(text, row.line).size() == 1;
    // Exactly one error line per refusal.
    size_t errors = 0;
    for (const std::string& l : lines_with(text, "")) errors += !l.empty();
    check(std::string(row.name) + " is refused with one line and changes nothing", ok && errors == 1, row.line,
          __LINE__);
  }
}

void removal_and_alts() {
  g_suite = "render.bases";
  RenderLeakWatch watch;
  {
    RecordingRenderer f(false);
    load_basis_fixture();
    const ID32 kBase = id_of("test: basis/base");
    const ID32 kAlt = id_of("dark");
    const ID32 kDerived = id_of("test: basis/base.alt.dark");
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
      CHECK("alt 0 gives the base without a warning", material::alt_of(kBase, 0) == b && log.text().empty());
    }
    vorn::test::LogCapture log(spdlog::level::warn);
    CHECK("a known alt gives its derived basis", material::alt_of(kBase, kAlt) == a && basis_data(a)->alt_of == kBase);
    CHECK("an alt whose basis is not defined gave the base", missing_alt == b);
    CHECK("an unknown alt warns and gives the base",
          material::alt_of(kBase, id_of("bright")) == b && lines_with(log.text(), "has no alt `bright`").size() == 1);
    CHECK("an unknown basis gives 0", material::alt_of(id_of("test: basis/nothing"), kAlt) == 0);

    i32 pool = parray<BasisData*>::size(f.r->_bases);
    CHECK("undefine removes the name, the record and the pool entry",
          undefine_basis(kDerived) && get_basis(kDerived) == 0 && !parray<BasisData*>::valid(f.r->_bases, a) &&
              parray<BasisData*>::size(f.r->_bases) == pool - 1 && basis_data(b) != nullptr);
    vorn::test::LogCapture errors(spdlog::level::err);
    CHECK("undefine of an unknown name is refused with a line",
          !undefine_basis(kDerived) && lines_with(errors.text(), "no basis has that name").size() == 1);
    CHECK("the alt now falls back to the base", material::alt_of(kBase, kAlt) == b);
  }
  CHECK("shutdown frees every basis record and input", watch.sites().empty());
}

void readiness_and_fallback() {
  g_suite = "render.bases";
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
      {"an all-zero source feeds nothing", pos, zero, false},
      {"an all-zero reader is fed by nothing", zero, pos_uv, false},
  };
  for (const Row& row : rows)
    check(row.name, vertex_format_feeds(row.reader, row.source) == row.fed, "vertex_format_feeds", __LINE__);

  TasksScope tasks_scope;
  RecordingRenderer f(false);
  f.device.set_capability(core::id32("async_render_state"), true);
  load_basis_fixture();
  define_vertex_format(id_of("test: vertex/pos"), pos);
  define_vertex_format(id_of("test: vertex/normal"), with_normal);
  CHECK("no fallback for basis 0 or without a renderer",
        basis_fallback_for(f.r, 0) == 0 && basis_fallback_for(nullptr, 1) == 0);
  backend::RenderStateDesc fd = basis_desc();
  fd.vertex_format = id_of("test: vertex/pos");
  MaterialBasis fallback = define_basis_from(kFallbackBasis, fd);

  MaterialBasis queued = define_basis(id_of("test: basis/queued"), basis_desc(), true);
  CHECK("a queued basis is not ready until its build is published", queued && !basis_ready(queued));
  CHECK("a queued basis whose format the fallback reads falls back", basis_fallback_for(f.r, queued) == fallback);
  backend::RenderStateDesc passes = basis_desc();
  passes.pass_usage[0] = id_of("test: pass/shadow");
  passes.pass_usage_count = 1;
  MaterialBasis bound = define_basis_from(id_of("test: basis/passes"), passes);
  CHECK("a basis bound to passes never falls back", bound && basis_fallback_for(f.r, bound) == 0);
  backend::RenderStateDesc normal = basis_desc();
  normal.vertex_format = id_of("test: vertex/normal");
  MaterialBasis lacking = define_basis_from(id_of("test: basis/normal"), normal);
  CHECK("a basis whose format carries extra attributes still falls back",
        lacking && basis_fallback_for(f.r, lacking) == fallback);
  basis_wait_all();
  CHECK("the queued basis is ready once published", basis_ready(queued));

  backend::RenderStateDesc out;
  BasisData* d = basis_data(queued);
  basis_state_desc(*d, out);
  VertexFormat format = get_vertex_format(out.vertex_format);
  CHECK("the state description gives back the format, the functions and the first attribute format",
        out.id == id_of("test: basis/queued") && out.vertex_format == kBasisFormat &&
            out.vertex.function == core::id32("vs") && out.fragment.function == core::id32("fs.instanced") &&
            format.attributes[0].format == pos_uv.attributes[0].format && out.input_count == d->inputs.count &&
            out.depth_stencil.stencil_test == 0 && out.alt_count == 0 && out.primitive_count == 1);

  undefine_basis(kFallbackBasis);
  CHECK("without the fallback basis nothing falls back", basis_fallback_for(f.r, queued) == 0);
}

void shader_default_texts() {
  g_suite = "render.bases";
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
    if (!row.fits) ok = ok && element[0] == 0xab;
    check(std::string("default text '") + row.text + "'" + (row.fits ? " fits" : " does not fit"), ok,
          "default_from_meta", __LINE__);
  }
  f64 v[4];
  CHECK("at most four values are read", parse_default_list("1 2 3 4 5", v) == 4 && v[3] == 4);
}

// ---------------------------------------------------------------------------

void asynchronous_builds() {
  g_suite = "render.basis_builds";
  TasksScope tasks_scope;
  RecordingRenderer f(false);
  load_basis_fixture();

  MaterialBasis inline_basis = define_basis_from(id_of("test: basis/inline"), basis_desc());
  CHECK("an inline definition is ready when it returns and leaves nothing in flight",
        basis_ready(inline_basis) && basis_in_flight() == 0 &&
            f.device.render_state_ready(basis_data(inline_basis)->state));
  i32 inline_pipelines = f.device.render_state_pipeline_count(basis_data(inline_basis)->state);

  MaterialBasis no_cap = define_basis(id_of("test: basis/nocap"), basis_desc(), true);
  CHECK("without the device capability an asynchronous definition builds inline", basis_ready(no_cap));

  f.device.set_capability(core::id32("async_render_state"), true);
  const char* names[] = {"test: basis/a0", "test: basis/a1", "test: basis/a2", "test: basis/a3"};
  std::vector<MaterialBasis> handles;
  vorn::test::LogCapture log(spdlog::level::info);
  for (const char* n : names) handles.push_back(define_basis(id_of(n), basis_desc(), true));
  bool queued = true;
  for (MaterialBasis h : handles) queued = queued && h && basis_data(h)->state != 0 && !basis_ready(h);
  CHECK("queued bases have a state and are not ready before a poll", queued);
  CHECK("no bases-ready line before the builds are published", lines_with(log.text(), "bases ready").empty());
  basis_wait_all();
  bool ready = basis_in_flight() == 0;
  for (size_t i = 0; i < handles.size(); ++i) {
    BasisData* d = basis_data(handles[i]);
    ready = ready && d && d->state_ready && f.device.render_state_ready(d->state) &&
            basis_ready(material::alt_of(id_of(names[i]), 0)) &&
            f.device.render_state_pipeline_count(d->state) == inline_pipelines;
  }
  CHECK("after the wait every basis is ready with as many pipelines as an inline build", ready && inline_pipelines > 0);
  std::vector<std::string> ready_lines = lines_with(log.text(), "bases ready after");
  CHECK("one bases-ready line counts the burst", ready_lines.size() == 1 && ready_lines[0].find("/ 4 bases ready") !=
                                                                               std::string::npos);
  basis_poll();
  CHECK("a later poll writes no second line", lines_with(log.text(), "bases ready after").size() == 1);

  // Redefining a basis that is still building waits for that build first.
  MaterialBasis r1 = define_basis(id_of("test: basis/a0"), basis_desc(), true);
  backend::RenderState state = basis_data(r1)->state;
  MaterialBasis r2 = define_basis(id_of("test: basis/a0"), basis_desc(), true);
  CHECK("a redefinition while building keeps the handle and the state", r1 == handles[0] && r2 == r1 &&
                                                                            basis_data(r2)->state == state);
  basis_wait_all();
  CHECK("both builds ran, one after the other, and the basis is ready",
        f.device.state_record(state)->builds == 3 && basis_ready(r2) && basis_in_flight() == 0);

  backend::RenderState reserved = 0;
  f.device.render_state_reserve(&reserved, backend::RenderStateInfo{});
  CHECK("a reserved state that was never built has no pipelines and is not ready",
        reserved != 0 && f.device.render_state_pipeline_count(reserved) == 0 && !f.device.render_state_ready(reserved));

  vorn::test::LogCapture reload(spdlog::level::info);
  u32 before = f.device.state_record(basis_data(inline_basis)->state)->builds;
  i32 rebuilt = reload_shader_library(kBasisLib);
  CHECK("a library reload rebuilds every basis that uses it",
        rebuilt == 6 && f.device.state_record(basis_data(inline_basis)->state)->builds == before + 1 &&
            lines_with(reload.text(), "rebuilt 6 material(s)").size() == 1 && basis_ready(inline_basis));
}

// ---------------------------------------------------------------------------

void compute_definitions() {
  g_suite = "render.computes";
  RecordingRenderer f(false);
  load_basis_fixture();
  std::vector<u8> block_bytes = shared_block_bytes();
  const ID32 kBlock = id_of("test: material_input/shared");
  define_material_input_block(kBlock, block_bytes.data(), block_bytes.size());
  vn::Array<MaterialInputBlock> shared(f.r->_allocator, 4);
  vn::array::push(shared, get_material_input_block(kBlock));
  const ID32 kName = id_of("test: compute/blur");
  u64 pair = (u64)kBasisLib | ((u64)core::id32("cs") << 32);
  CHECK("the compute is defined", define_compute(kName, pair, &shared));
  const ComputeData* c = compute_data(kName);
  const MaterialInputBlockData* b = material_input_block(shared.items[0]);
  CHECK("Frame takes no slot; the storage buffer takes 3, the shared block 4 with its buffer",
        c && c->slots.count == 2 && c->slots.items[0].slot == 3 && c->slots.items[0].buffer == 0 &&
            c->bindings.items[0].buffer_kind == 2 && c->slots.items[1].slot == 4 && b &&
            c->slots.items[1].buffer == b->buffer && c->bindings.items[1].shared == 1);
  CHECK("the device made a compute state for the pair", c && c->state != 0 && f.device.compute_states.count(pair) == 1 &&
                                                            c->library == kBasisLib && c->function == core::id32("cs"));
  CHECK("a redefinition replaces the entry", define_compute(kName, pair, nullptr) && compute_data(kName) != nullptr &&
                                                 compute_data(kName)->slots.items[1].buffer == 0);
  vorn::test::LogCapture log(spdlog::level::err);
  CHECK("a missing function is refused with a line naming it",
        !define_compute(id_of("test: compute/none"), (u64)kBasisLib | ((u64)core::id32("nope") << 32), nullptr) &&
            compute_data(id_of("test: compute/none")) == nullptr && lines_with(log.text(), "no function").size() == 1);
  CHECK("a missing library is refused",
        !define_compute(id_of("test: compute/none"), (u64)id_of("test: shader/missing"), nullptr));
  CHECK("undefine frees the current record", undefine_compute(kName) && compute_data(kName) == nullptr);
  CHECK("undefine of an unknown name is refused", !undefine_compute(kName));
}

void register_basis_tests() {
  vorn::test::register_test("render.bases", "a basis from the fixture library on the null device",
                            basis_on_the_null_device);
  vorn::test::register_test("render.bases", "description defaults, shared blocks and redefinition",
                            description_defaults_and_shared_blocks);
  vorn::test::register_test("render.bases", "refusals change nothing", refusals_change_nothing);
  vorn::test::register_test("render.bases", "removal and alts", removal_and_alts);
  vorn::test::register_test("render.bases", "readiness, vertex formats and fallback", readiness_and_fallback);
  vorn::test::register_test("render.bases", "shader default texts", shader_default_texts);
  vorn::test::register_test("render.basis_builds", "asynchronous builds drain", asynchronous_builds);
  vorn::test::register_test("render.computes", "compute definitions", compute_definitions);
}
VORN_TEST_REGISTRAR(register_basis_tests);

}  // namespace

// "render.shaders": shader library files written by the library writer (from a parsed module
// and hand-written function results) and loaded into the renderer: the records read back,
// the loaded-library report, refusals of bad files (each one error line, the table and the
// render allocator unchanged), redefinition, removal, section look-up and compute dispatch.

#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/render/vorn.render.binding_rate.h"
#include "core/runtime/render/vorn.render.library.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/driver/emslc.library.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.shaders");

namespace {

using namespace vorn;
using namespace vorn::render;
using emslc::testing::Bytes;
using vorn::render::test::RecordingRenderer;
using vorn::render::test::RenderLeakWatch;



const char* kLibName = "test: shader/lib";
const ID32 kLib = core::id32("test: shader/lib");
const ID32 kGlsl = core::id32("glsl.450");

constexpr const char* kModule =
    "#instanced #draw #view input Object { float4 tint, image2D albedo }\n"
    "#instanced= input Skin { float4 bones[4] }\n"
    "#global #draw input Frame { float time }\n";

constexpr const char* kFsCode = "#version 450\nlayout(location=0) out vec4 c;\nvoid main() { c = vec4(1.0); }\n";

emslc::FunctionInput input_of(const char* name, const char* type, int binding) {
  emslc::FunctionInput in;
  in.name = name;
  in.type = type;
  in.binding = binding;
  return in;
}

// The fixture library: three blocks, a text section, a SPIR-V section and an fx section.
std::vector<uint8_t> fixture_library() {
  emslc::FunctionInput object = input_of("object", "Object", 0);
  object.resources[emslc::ResourceKind::ImageAndSampler] = {
      {"albedo", "image2D", "object", "object", "object_albedo", 1, 0, 0, -1}};
  object.resources[emslc::ResourceKind::Uniform] = {
      {"tint", "float4", "object", "object", "object_tint", 0, 0, 0, -1},
      {"albedo_flags", "uint", "object", "object", "object_albedo_flags", 0, 0, 0, -1}};
  emslc::FunctionInput other = input_of("other", "Elsewhere", 2);
  other.is_buffer = 2;
  std::vector<emslc::FunctionInput> inputs = {object, other, input_of("skin", "Skin", 3), input_of("frame", "Frame", 4)};

  emslc::FunctionOutput fs = emslc::testing::glsl_function(
      "fs", kFsCode, inputs,
      {emslc::Meta{"blend", std::string("add")}, emslc::Meta{"depth", std::nullopt}});
  emslc::FunctionOutput vs = emslc::testing::glsl_function("vs", "abcde");
  emslc::FunctionOutput spirv = emslc::testing::glsl_function("fs", "unused");
  spirv.spirv = {0x07230203u, 0x00010500u, 7u};
  emslc::FunctionOutput fx = emslc::testing::glsl_function("spark", "");
  fx.bytecode = {9, 8, 7};
  emslc::NodePtr module = emslc::testing::module_of(kModule);
  return emslc::write_library(*module, {emslc::TargetResult{"glsl.450", {vs, fs}, {}},
                                        emslc::TargetResult{"glsl.450.vulkan", {spirv}, {}},
                                        emslc::TargetResult{"fx", {fx}, {}}});
}

bool define(ID32 id, const std::vector<uint8_t>& bytes) {
  // An exact-size copy, so a read past the end is caught by the sanitizer build.
  std::vector<uint8_t> copy(bytes);
  copy.shrink_to_fit();
  return define_zede_library(id, copy.data(), (i32)copy.size());
}

const ZEDEInputBlock* block_named(const ZEDELibrary* lib, const char* name) {
  for (const ZEDEInputBlock* b : lib->input_blocks)
    if (strcmp(b->name, name) == 0) return b;
  return nullptr;
}

// "type name array" of a block's field group, space-separated in order.
std::string group_text(const ZEDEInputBlock* block, const char* group) {
  vn::Array<ZEDEBlockField*>* list =
      vn::hash::get(block->fields, core::id32(group), (vn::Array<ZEDEBlockField*>*)nullptr);
  std::string out;
  if (!list) return "<none>";
  for (const ZEDEBlockField* f : *list)
    out += (out.empty() ? "" : " ") + std::string(f->type) + ":" + f->name + ":" + std::to_string(f->array);
  return out;
}

const ZEDEFunction* function_of(const ZEDELibrary* lib, const char* backend, const char* name) {
  const ZEDEBackend* b = vn::hash::get(lib->backends, core::id32(backend), (ZEDEBackend*)nullptr);
  return b ? vn::hash::get(b->functions, core::id32(name), (ZEDEFunction*)nullptr) : nullptr;
}

// The lines of a capture that contain `marker`, without the logger's line ends.
std::vector<std::string> lines_with(const std::string& text, const std::string& marker) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.find(marker) != std::string::npos) out.push_back(line);
  return out;
}

size_t error_lines(const std::string& text) { return lines_with(text, "vorn / render / shaders /").size(); }

void interned_names() {
  if (!strings::initialized()) return;
  for (const char* s : {kLibName, "glsl.450", "hlsl.sm66"}) strings::add(s);
}

// ---------------------------------------------------------------------------

void records_read_back() {
  RecordingRenderer f(false);
  interned_names();
  std::vector<uint8_t> file = fixture_library();
  EXPECT("the fixture library is defined", define(kLib, file));
  const ZEDELibrary* lib = zede_library(kLib);
  EXPECT("the library is in the table under its id", lib && lib->id == kLib && vn::hash::has(f.r->_libs, kLib));
  if (!lib) return;
  EXPECT("three blocks in file order, three sections",
        lib->input_blocks.count == 3 && strcmp(lib->input_blocks.items[0]->name, "Object") == 0 &&
            strcmp(lib->input_blocks.items[2]->name, "Frame") == 0 && vn::hash::size(lib->backends) == 3);
  const ZEDEInputBlock* object = block_named(lib, "Object");
  const ZEDEInputBlock* skin = block_named(lib, "Skin");
  EXPECT("a view block keeps its own fields and flags, nothing added",
        object && group_text(object, "Uniform") == "float4:tint:0 uint:albedo_flags:0" &&
            group_text(object, "ImageAndSampler") == "image2D:albedo:0" && object->name_id == core::id32("Object"));
  EXPECT("an instanced material block gets _mat_index and _override",
        skin && group_text(skin, "Uniform") == "float4:bones:4 uint:_mat_index:0 uint4:_override:0");
  EXPECT("an empty meta value reads back as no value",
        skin && skin->metas.count == 1 && strcmp(skin->metas.items[0].name, "instanced") == 0 &&
            skin->metas.items[0].value == nullptr && skin->metas.items[0].name_id == core::id32("instanced"));

  const ZEDEFunction* fs = function_of(lib, "glsl.450", "fs");
  EXPECT("the text section holds both functions", fs && function_of(lib, "glsl.450", "vs"));
  if (!fs) return;
  EXPECT("function metas in order; a meta without value reads as null",
        fs->metas.count == 2 && strcmp(fs->metas.items[0].value, "add") == 0 && fs->metas.items[1].value == nullptr);
  struct InputRow {
    const char* name;
    const char* type;
    i32 is_buffer, binding;
    BindingRate rate;
    bool instanced;
  };
  const InputRow rows[] = {
      {"object", "Object", 1, 0, BindingRate::view, true},        // view wins over draw
      {"other", "Elsewhere", 2, 2, BindingRate::material, false},  // no block of that name
      {"skin", "Skin", 1, 3, BindingRate::material, true},
      {"frame", "Frame", 1, 4, BindingRate::global, false},  // global wins over draw
  };
  bool inputs_ok = fs->inputs.count == 4;
  for (u64 i = 0; inputs_ok && i < 4; ++i) {
    const ZEDEInput* in = fs->inputs.items[i];
    const InputRow& row = rows[i];
    bool ok = strcmp(in->name, row.name) == 0 && strcmp(in->type, row.type) == 0 && in->is_buffer == row.is_buffer &&
              in->binding == row.binding && in->rate == (u8)row.rate && in->instanced == row.instanced &&
              in->library_id == kLib && in->name_id == core::id32(row.name) && in->type_id == core::id32(row.type);
    vorn::test::check(kSuite, std::string("input ") + row.name + " reads back with its rate and instancing", "row fields", ok, __FILE__, __LINE__);
  }
  const ZEDEInput* obj = fs->inputs.items[0];
  vn::Array<ZEDEResource>* uniforms =
      vn::hash::get(obj->resources, core::id32("Uniform"), (vn::Array<ZEDEResource>*)nullptr);
  vn::Array<ZEDEResource>* images =
      vn::hash::get(obj->resources, core::id32("ImageAndSampler"), (vn::Array<ZEDEResource>*)nullptr);
  EXPECT("resources come back grouped by kind, in order, with every field",
        uniforms && images && uniforms->count == 2 && images->count == 1 &&
            strcmp(uniforms->items[1].name, "albedo_flags") == 0 && strcmp(images->items[0].type, "image2D") == 0 &&
            strcmp(images->items[0].container, "object") == 0 && strcmp(images->items[0].target, "object_albedo") == 0 &&
            images->items[0].binding == 1 && images->items[0].reserved == -1 &&
            images->items[0].input_id == core::id32("object"));
  EXPECT("resource kinds are walked in the file's order (Uniform before ImageAndSampler)",
        vn::hash::size(obj->resources) == 2 && obj->resources.entries.items[0].key == core::id32("Uniform"));

  const ZEDEFunction* vs = function_of(lib, "glsl.450", "vs");
  EXPECT("a 5-byte code reads back as 5 bytes and a zero", vs && vs->code_size == 5 && memcmp(vs->code, "abcde", 6) == 0);
  EXPECT("text code is a C string of its size", strlen(fs->code) == (size_t)fs->code_size);
  const ZEDEFunction* sp = function_of(lib, "glsl.450.vulkan", "fs");
  const u32 words[3] = {0x07230203u, 0x00010500u, 7u};
  EXPECT("the SPIR-V section holds the words, not the text",
        sp && sp->code_size == 12 && memcmp(sp->code, words, 12) == 0 && sp->code[12] == 0);
  const ZEDEFunction* fx = function_of(lib, "fx", "spark");
  EXPECT("the fx section holds the bytecode", fx && fx->code_size == 3 && memcmp(fx->code, "\x09\x08\x07", 3) == 0);

  EXPECT("the section look-up finds a section", zede_library_section(kGlsl, lib) != nullptr);
  vorn::test::LogCapture log(spdlog::level::err);
  EXPECT("a missing section is null", zede_library_section(core::id32("hlsl.sm66"), lib) == nullptr);
  EXPECT("and says which one is missing",
        log.has(std::string("failed to find backend `hlsl.sm66`, in library `") + kLibName + "`!"));
}

void empty_library_and_report() {
  RecordingRenderer f(false);
  interned_names();
  std::vector<uint8_t> empty = Bytes().header().i(0).i(0).b;
  EXPECT("the 24-byte empty library is defined", empty.size() == 24 && define(kLib, empty));
  const ZEDELibrary* lib = zede_library(kLib);
  EXPECT("it has no blocks and no sections",
        lib && lib->input_blocks.count == 0 && vn::hash::size(lib->backends) == 0);

  std::vector<uint8_t> file = fixture_library();
  std::string text;
  {
    vorn::test::LogCapture log(spdlog::level::debug);
    define(kLib, file);
    text = log.text();
  }
  const std::string p = "vorn / render / shaders / loaded / ";
  std::vector<std::string> want = {
      p + "library `test: shader/lib` : 3 input blocks, 3 backends",
      p + "  input block `Object` : 3 meta",
      p + "    Uniform `float4` `tint` array 0",
      p + "    Uniform `uint` `albedo_flags` array 0",
      p + "    ImageAndSampler `image2D` `albedo` array 0",
      p + "  input block `Skin` : 1 meta",
      p + "    Uniform `float4` `bones` array 4",
      p + "    Uniform `uint` `_mat_index` array 0",
      p + "    Uniform `uint4` `_override` array 0",
      p + "  input block `Frame` : 2 meta",
      p + "    Uniform `float` `time` array 0",
      p + "  backend `glsl.450` : 2 functions",
      p + "backend `glsl.450` function `fs` code " + std::to_string(strlen(kFsCode)) + " bytes, 4 inputs, 2 meta",
      p + "  meta `blend` = `add`",
      p + "  meta `depth` = ``",
      p + "  input `object` type `Object` is_buffer 1 binding 0",
      p + "    Uniform `float4` `tint` container `object` input `object` target `object_tint` array 0 binding 0 access 0",
      p + "    Uniform `uint` `albedo_flags` container `object` input `object` target `object_albedo_flags` array 0 "
          "binding 0 access 0",
      p + "    ImageAndSampler `image2D` `albedo` container `object` input `object` target `object_albedo` array 0 "
          "binding 1 access 0",
      p + "  input `other` type `Elsewhere` is_buffer 2 binding 2",
      p + "  input `skin` type `Skin` is_buffer 1 binding 3",
      p + "  input `frame` type `Frame` is_buffer 1 binding 4",
      p + "backend `glsl.450` function `vs` code 5 bytes, 0 inputs, 0 meta",
      p + "  backend `glsl.450.vulkan` : 1 functions",
      p + "backend `glsl.450.vulkan` function `fs` code 12 bytes, 0 inputs, 0 meta",
      p + "  backend `fx` : 1 functions",
  };
  std::vector<std::string> got = lines_with(text, p);
  size_t first_diff = 0;
  while (first_diff < want.size() && first_diff < got.size() && got[first_diff] == want[first_diff]) ++first_diff;
  bool same_start = first_diff == want.size();
  vorn::test::check(kSuite, "the report lists totals, blocks, fields, sections and functions in file order (first difference at line " +
            std::to_string(first_diff) + ": `" + (first_diff < got.size() ? got[first_diff] : "<end>") + "`)", "report lines",
        same_start, __FILE__, __LINE__);
  EXPECT("the report ends with the fx section",
        !got.empty() && got.back() == p + "backend `fx` function `spark` code 3 bytes, 0 inputs, 0 meta");
  EXPECT("the loading line comes first",
        text.find("vorn / render / shaders / loading zede library `test: shader/lib`") < text.find(p));
}

constexpr i32 kByteCount = INT32_MIN;  // pass the byte count as the length

struct Refusal {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* message;  // part of the one error line
  i32 length = kByteCount;  // the length passed
};

void refusals_leave_the_table() {
  RenderLeakWatch watch;
  RecordingRenderer f(false);
  interned_names();
  std::vector<uint8_t> good = fixture_library();
  define(kLib, good);
  const ZEDELibrary* before = zede_library(kLib);
  u64 libs = vn::hash::size(f.r->_libs);
  u64 live = watch.live->size();

  auto with = [&](size_t offset, i32 value) {
    std::vector<uint8_t> b = good;
    memcpy(b.data() + offset, &value, 4);
    return b;
  };
  std::vector<uint8_t> trailing = good;
  trailing.resize(good.size() + 4, 0);
  std::vector<uint8_t> magic = good, vrsn = good;
  magic[3] = 'X';
  vrsn[8] = 'v';
  // Offsets in the fixture: 16 block count, 20 the first block name's length.
  std::vector<Refusal> cases = {
      {"a 16-byte file", Bytes().header().b, "16 bytes"},
      {"a wrong magic", magic, "EMSLMETA"},
      {"a wrong version tag", vrsn, "VRSN"},
      {"version 2", Bytes().header(2).i(0).i(0).b, "meta version 2 is not the expected 3, recompile shaders"},
      {"version 4", Bytes().header(4).i(0).i(0).b, "meta version 4 is not the expected 3, recompile shaders"},
      {"a negative block count", with(16, -1), "negative input block count -1"},
      {"a negative name length", with(20, -6), "negative length -6"},
      {"a name reaching past the end", with(20, 0x7ffffff0), "reaches past the end"},
      {"a block count that cannot fit", with(16, 1 << 28), "do not fit"},
      {"a negative backend count", Bytes().header().i(0).i(-3).b, "negative backend count -3"},
      {"a negative function count", Bytes().header().i(0).i(1).t("glsl.450").i(-1).b, "negative function count"},
      {"a negative code length",
       Bytes().header().i(0).i(1).t("glsl.450").i(1).t("f").i(0).i(0).i(-2).b, "negative length -2"},
      {"a negative resource count",
       Bytes().header().i(0).i(1).t("g").i(1).t("f").i(0).i(1).t("T").t("n").i(1).i(0).i(1).t("Uniform").i(-1).t("").b,
       "negative resource count"},
      {"a negative meta value length", Bytes().header().i(1).t("B").i(1).t("m").i(-1).i(0).i(0).b, "negative length"},
      {"bytes after the last backend", trailing, "4 bytes after the last backend"},
      {"a negative length argument", good, "a library is longer than 16", -5},
      {"a length shorter than the file", good, "reaches past the end", (i32)good.size() - 4},
  };
  for (const Refusal& c : cases) {
    std::string text;
    bool ok;
    {
      vorn::test::LogCapture log(spdlog::level::warn);
      std::vector<uint8_t> copy(c.bytes);
      copy.shrink_to_fit();
      ok = define_zede_library(kLib, copy.data(), c.length != kByteCount ? c.length : (i32)copy.size());
      text = log.text();
    }
    bool one = error_lines(text) == 1 && text.find(c.message) != std::string::npos;
    vorn::test::check(kSuite, std::string(c.name) + ": refused with one error line naming the fault (got: " + text + ")",
          "!ok && one error", !ok && one, __FILE__, __LINE__);
    vorn::test::check(kSuite, std::string(c.name) + ": the table and the render allocator are unchanged",
          "unchanged",
          zede_library(kLib) == before && vn::hash::size(f.r->_libs) == libs && watch.live->size() == live, __FILE__, __LINE__);
  }
  {
    vorn::test::LogCapture log(spdlog::level::warn);
    bool ok = define_zede_library(kLib, nullptr, 100);
    EXPECT("no bytes are refused with one line", !ok && error_lines(log.text()) == 1 && zede_library(kLib) == before);
  }

  // Every shorter length of the fixture is refused and leaves nothing behind.
  bool all_refused = true, all_unchanged = true;
  {
    vorn::render::test::Quiet quiet;
    for (size_t n = 0; n < good.size(); ++n) {
      std::vector<uint8_t> part(good.begin(), good.begin() + (long)n);
      part.shrink_to_fit();
      all_refused = all_refused && !define_zede_library(kLib, part.empty() ? nullptr : part.data(), (i32)n);
      all_unchanged = all_unchanged && zede_library(kLib) == before && watch.live->size() == live;
    }
  }
  EXPECT("every truncation of the fixture is refused", all_refused);
  EXPECT("and leaves the table and the allocator as they were", all_unchanged);

  // Any i32 of the body set to -1 or to a huge value reads or is refused, never more; a refusal
  // keeps the old library.
  bool sound = true;
  {
    vorn::render::test::Quiet quiet;
    for (size_t at = 16; at + 4 <= good.size(); at += 4)
      for (i32 v : {-1, 0x7fffffff}) {
        bool ok = define(kLib, with(at, v));
        const ZEDELibrary* now = zede_library(kLib);
        sound = sound && (ok ? now != nullptr : now == before && watch.live->size() == live);
        if (ok) {
          define(kLib, good);
          before = zede_library(kLib);
          live = watch.live->size();
        }
      }
  }
  EXPECT("a changed i32 anywhere in the body reads or is refused cleanly", sound);
}

void redefine_undefine_dispatch() {
  RenderLeakWatch watch;
  {
    RecordingRenderer f(false);
    interned_names();
    u64 base = watch.live->size();
    std::vector<uint8_t> file = fixture_library();
    define(kLib, file);
    u64 one = watch.live->size();
    u64 from_define = 0;
    for (const std::string& site : watch.sites()) from_define += site.find("define_zede_library") != std::string::npos;
    EXPECT("the library's records are allocated under the site name define_zede_library", from_define > 0);

    std::vector<uint8_t> small = Bytes().header().i(0).i(1).t("glsl.450").i(0).b;
    EXPECT("defining the same id again succeeds", define(kLib, small));
    const ZEDELibrary* lib = zede_library(kLib);
    EXPECT("one entry, the newer library",
          lib && vn::hash::size(f.r->_libs) == 2 && lib->input_blocks.count == 0 && vn::hash::size(lib->backends) == 1);
    define(kLib, file);
    EXPECT("the replaced library is freed", watch.live->size() == one);

    // Within one file, a later section or function of the same name replaces the earlier.
    std::vector<uint8_t> both = Bytes()
                                    .header().i(0).i(3)
                                    .t("glsl.450").i(1).t("f").i(0).i(0).t("one")
                                    .t("fx").i(0)
                                    .t("glsl.450").i(1).t("g").i(0).i(0).t("three")
                                    .b;
    EXPECT("a file with repeated names is defined", define(kLib, both));
    lib = zede_library(kLib);
    const ZEDEFunction* g = lib ? function_of(lib, "glsl.450", "g") : nullptr;
    EXPECT("the later section of a name replaces the earlier one",
          lib && vn::hash::size(lib->backends) == 2 && g && strcmp(g->code, "three") == 0 &&
              function_of(lib, "glsl.450", "f") == nullptr);
    std::vector<uint8_t> dup = Bytes().header().i(0).i(1).t("glsl.450").i(2).t("f").i(0).i(0).t("one").t("f").i(0).i(0).t("two").b;
    define(kLib, dup);
    const ZEDEFunction* fdup = function_of(zede_library(kLib), "glsl.450", "f");
    EXPECT("the later function of a name replaces the earlier one",
          fdup && strcmp(fdup->code, "two") == 0 &&
              vn::hash::size(zede_library_section(kGlsl, zede_library(kLib))->functions) == 1);
    define(kLib, file);
    EXPECT("replaced sections and functions are freed", watch.live->size() == one);

    // Dispatch goes to the device with the registered library.
    lib = zede_library(kLib);
    EXPECT("dispatch of a registered library reaches the device",
          dispatch(kLib, core::id32("cs"), 4, 2, 1) && f.device.dispatches.size() == 1 &&
              f.device.dispatches[0].library == lib && f.device.dispatches[0].function == core::id32("cs") &&
              f.device.dispatches[0].x == 4 && f.device.dispatches[0].y == 2 && f.device.dispatches[0].z == 1);
    {
      vorn::test::LogCapture log(spdlog::level::warn);
      EXPECT("dispatch of an unknown library dispatches nothing",
            !dispatch(core::id32("test: shader/none"), core::id32("cs"), 1, 1, 1) && f.device.dispatches.size() == 1 &&
                error_lines(log.text()) == 1);
    }

    // The mip-map library goes to the device, and comes back off it when removed.
    define(kMipmapLibrary, file);
    EXPECT("the mip-map library is handed to the device", f.device.mipmap_library == zede_library(kMipmapLibrary));
    define(kMipmapLibrary, small);
    EXPECT("a redefinition hands over the new one", f.device.mipmap_library == zede_library(kMipmapLibrary));
    EXPECT("undefine removes it", undefine_zede_library(kMipmapLibrary) && zede_library(kMipmapLibrary) == nullptr &&
                                     f.device.mipmap_library == nullptr);

    EXPECT("undefine removes a library and frees it",
          undefine_zede_library(kLib) && zede_library(kLib) == nullptr && watch.live->size() == base);
    vorn::test::LogCapture log(spdlog::level::warn);
    EXPECT("undefine of an unknown id is refused with one line",
          !undefine_zede_library(kLib) && error_lines(log.text()) == 1);
    define(kLib, file);
  }
  EXPECT("shutdown frees the libraries still defined", watch.sites().empty());
}

void register_shader_library_tests() {
  vorn::test::register_test("render.shaders", "records read back", records_read_back);
  vorn::test::register_test("render.shaders", "the empty library and the loaded-library report", empty_library_and_report);
  vorn::test::register_test("render.shaders", "bad files are refused and change nothing", refusals_leave_the_table);
  vorn::test::register_test("render.shaders", "redefinition, removal and dispatch", redefine_undefine_dispatch);
}
VORN_TEST_REGISTRAR(register_shader_library_tests);

}  // namespace

}}  // namespace VORN_UNIT

// "zede.library": the library file the writer makes from a parsed module and hand-built
// function results (padding, field groups and added fields, instancing and rate rules,
// function order and code choice), the resource kind names and the Slang entry.

#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "shader_compiler/driver/emslc.library.h"
#include "shader_compiler/driver/emslc.library.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.library");

namespace {

using namespace emslc;
using emslc::testing::Bytes;
using emslc::testing::glsl_function;
using emslc::testing::module_of;



// The first difference of two byte lists, for a failing check's description.
std::string diff(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  if (i == got.size() && i == want.size()) return "equal";
  auto at = [&](const std::vector<uint8_t>& v) { return i < v.size() ? std::to_string(v[i]) : std::string("end"); };
  return "first difference at byte " + std::to_string(i) + ": got " + at(got) + ", want " + at(want) + " (sizes " +
         std::to_string(got.size()) + ", " + std::to_string(want.size()) + ")";
}

void check_bytes(const std::string& what, const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int line) {
  vorn::test::check(kSuite, what + ": " + diff(got, want), "written == expected", got == want, __FILE__, line);
}

void empty_library_and_padding() {
  NodePtr empty = module_of("");
  std::vector<uint8_t> file = write_library(*empty, {});
  check_bytes("no blocks and no targets make the 24-byte file", file, Bytes().header().i(0).i(0).b, __LINE__);
  EXPECT("the empty library is 24 bytes", file.size() == 24);

  // Written out byte by byte: a 4-byte name takes no padding, a 5-byte name three zeros.
  NodePtr m = module_of("input abcd { float abcde }");
  const uint8_t want[] = {
      'E', 'M', 'S', 'L', 'M', 'E', 'T', 'A', 'V', 'R', 'S', 'N', 3, 0, 0, 0,  // header
      1,   0,   0,   0,                                                        // one block
      4,   0,   0,   0,   'a', 'b', 'c', 'd',                                  // name, no padding
      0,   0,   0,   0,                                                        // no metas
      1,   0,   0,   0,                                                        // one group
      7,   0,   0,   0,   'U', 'n', 'i', 'f', 'o', 'r', 'm', 0,                // "Uniform" + 1 zero
      1,   0,   0,   0,                                                        // one field
      5,   0,   0,   0,   'a', 'b', 'c', 'd', 'e', 0, 0, 0,                    // 5 bytes + 3 zeros
      5,   0,   0,   0,   'f', 'l', 'o', 'a', 't', 0, 0, 0,                    // type
      0,   0,   0,   0,   0,   0,   0,   0,                                    // array 0, no metas
      1,   0,   0,   0,                                                        // one backend
      0,   0,   0,   0,                                                        // the empty name: length alone
      0,   0,   0,   0,                                                        // no functions
  };
  TargetResult unnamed;
  check_bytes("padding follows each text's length", write_library(*m, {unnamed}),
              std::vector<uint8_t>(want, want + sizeof want), __LINE__);
}

struct BlockCase {
  const char* name;
  const char* source;
  Bytes block;  // everything after the block count
};

void blocks_groups_and_added_fields() {
  auto uniform_mat = [](Bytes b) { return b.field("_mat_index", "uint").field("_override", "uint4"); };
  std::vector<BlockCase> cases = {
      {"two image2D fields: Uniform with their flags, then the images",
       "input B { image2D a, image2D b }",
       Bytes()
           .t("B").i(0).i(2)
           .t("Uniform").i(2).field("a_flags", "uint").field("b_flags", "uint")
           .t("ImageAndSampler").i(2).field("a", "image2D").field("b", "image2D")},
      {"instanced without a rate: _mat_index and _override after the own and flags fields",
       "#instanced input B { float4 c, image2D t, float k }",
       uniform_mat(Bytes()
                       .t("B").i(1).meta("instanced").i(2)
                       .t("Uniform").i(5).field("c", "float4").field("t_flags", "uint").field("k", "float"))
           .t("ImageAndSampler").i(1).field("t", "image2D")},
      {"an empty instanced value is written as no value and still instances",
       "#instanced= input B { float k }",
       uniform_mat(Bytes().t("B").i(1).meta("instanced").i(1).t("Uniform").i(3).field("k", "float"))},
      {"instanced=no instances", "#instanced=no input B { float k }",
       uniform_mat(Bytes().t("B").i(1).meta("instanced", "no").i(1).t("Uniform").i(3).field("k", "float"))},
      {"instanced=0 does not", "#instanced=0 input B { float k }",
       Bytes().t("B").i(1).meta("instanced", "0").i(1).t("Uniform").i(1).field("k", "float")},
      {"instanced=false does not", "#instanced=false input B { float k }",
       Bytes().t("B").i(1).meta("instanced", "false").i(1).t("Uniform").i(1).field("k", "float")},
      {"an instanced draw block gets no added fields", "#instanced #draw input B { float k }",
       Bytes().t("B").i(2).meta("instanced").meta("draw").i(1).t("Uniform").i(1).field("k", "float")},
      {"material wins over draw wherever it stands", "#draw #instanced #material input B { float k }",
       uniform_mat(Bytes()
                       .t("B").i(3).meta("draw").meta("instanced").meta("material").i(1)
                       .t("Uniform").i(3).field("k", "float"))},
      {"view wins over material", "#material #instanced #view input B { float k }",
       Bytes().t("B").i(3).meta("material").meta("instanced").meta("view").i(1).t("Uniform").i(1).field("k", "float")},
      {"groups by exact type name, written Uniform, ImageSampler, ImageAndSampler, ImageStorage",
       "input B { imageStorage3D w, image1DArray a, imageSampler s, imageSamplerCompare b, imageCubeShadow c, "
       "Image2D d }",
       Bytes()
           .t("B").i(0).i(4)
           .t("Uniform").i(4).field("a", "image1DArray").field("b", "imageSamplerCompare").field("c_flags", "uint")
           .field("d", "Image2D")
           .t("ImageSampler").i(1).field("s", "imageSampler")
           .t("ImageAndSampler").i(1).field("c", "imageCubeShadow")
           .t("ImageStorage").i(1).field("w", "imageStorage3D")},
      {"field metas and array counts are copied; flags take the image's count",
       "input B { #default=0.5 float w[3], #srgb image2D t[2] }",
       Bytes()
           .t("B").i(0).i(2)
           .t("Uniform").i(2).t("w").t("float").i(3).i(1).meta("default", "0.5").field("t_flags", "uint", 2)
           .t("ImageAndSampler").i(1).t("t").t("image2D").i(2).i(1).meta("srgb")},
      {"a block without fields writes no group", "#global input E {}", Bytes().t("E").i(1).meta("global").i(0)},
  };
  for (const BlockCase& c : cases) {
    NodePtr m;
    try {
      m = module_of(c.source);
    } catch (const std::exception& e) {
      vorn::test::check(kSuite, std::string(c.name) + ": " + e.what(), "module_of(source)", false, __FILE__, __LINE__);
      continue;
    }
    Bytes want = Bytes().header().i(1);
    want.b.insert(want.b.end(), c.block.b.begin(), c.block.b.end());
    want.i(0);
    check_bytes(c.name, write_library(*m, {}), want.b, __LINE__);
  }

  // Blocks in declaration order; other declarations are not written.
  NodePtr two = module_of("input A { float a }\nstruct S { float s };\nconst int k = 1;\ninput C { float c }");
  check_bytes("blocks keep declaration order and nothing else is written", write_library(*two, {}),
              Bytes()
                  .header().i(2)
                  .t("A").i(0).i(1).t("Uniform").i(1).field("a", "float")
                  .t("C").i(0).i(1).t("Uniform").i(1).field("c", "float")
                  .i(0).b,
              __LINE__);

  // Entries of a meta list that are not metas are neither counted nor written.
  NodePtr odd = module_of("#instanced input B { float k }");
  for (NodePtr& d : odd->as<Module>().declarations)
    if (d->kind == NodeKind::input_block) d->as<InputBlock>().metas.insert(d->as<InputBlock>().metas.begin(), make_identifier("x"));
  check_bytes("a non-meta entry in a block's metas is skipped", write_library(*odd, {}),
              Bytes()
                  .header().i(1)
                  .t("B").i(1).meta("instanced").i(1).t("Uniform").i(3).field("k", "float")
                  .field("_mat_index", "uint").field("_override", "uint4")
                  .i(0).b,
              __LINE__);
}

void functions_order_inputs_and_code() {
  NodePtr none = module_of("");
  auto fn = [](const char* name) { return glsl_function(name, ""); };

  TargetResult sorted{"glsl.450", {fn("b"), fn("B"), fn("ab"), fn("a")}, {}};
  auto empty_fn = [](Bytes b, const char* name) { return b.t(name).i(0).i(0).t(""); };
  Bytes order = Bytes().header().i(0).i(1).t("glsl.450").i(4);
  order = empty_fn(empty_fn(empty_fn(empty_fn(order, "B"), "a"), "ab"), "b");
  check_bytes("functions are sorted as unsigned bytes, a prefix first", write_library(*none, {sorted}),
              order.b, __LINE__);

  // Code choice: bytecode, else SPIR-V words little-endian, else the text.
  FunctionOutput both = glsl_function("f", "void main(){}");
  both.bytecode = {1, 2, 3, 4, 5};
  both.spirv = {0x07230203u};
  FunctionOutput spirv = glsl_function("f", "void main(){}");
  spirv.spirv = {0x07230203u, 0x00010000u};
  FunctionOutput text = glsl_function("f", "abcde");
  struct CodeCase {
    const char* name;
    FunctionOutput fn;
    Bytes code;
  };
  std::vector<CodeCase> codes = {
      {"bytecode wins over SPIR-V and text", both, Bytes().i(5).raw(std::string("\1\2\3\4\5\0\0\0", 8))},
      {"SPIR-V words are written little-endian, the count in bytes", spirv,
       Bytes().i(8).raw(std::string("\x03\x02\x23\x07\x00\x00\x01\x00", 8))},
      {"text code when there is nothing else", text, Bytes().t("abcde")},
  };
  for (const CodeCase& c : codes) {
    Bytes want = Bytes().header().i(0).i(1).t("glsl.450.vulkan").i(1).t("f").i(0).i(0);
    want.b.insert(want.b.end(), c.code.b.begin(), c.code.b.end());
    check_bytes(c.name, write_library(*none, {TargetResult{"glsl.450.vulkan", {c.fn}, {}}}), want.b, __LINE__);
  }

  // Inputs: resources by ascending kind; empty kinds are neither counted nor written.
  FunctionInput input;
  input.name = "material";
  input.type = "Material";
  input.is_buffer = 2;
  input.binding = 3;
  Resource image{"albedo", "image2D", "material", "material", "material_albedo", 4, 2, 1, -1};
  Resource data{"data", "float4", "material", "material", "material_data", 5, 0, 0, -1};
  input.resources[ResourceKind::ImageAndSampler] = {image};
  input.resources[ResourceKind::Uniform] = {};
  input.resources[ResourceKind::Storage] = {data};
  FunctionOutput f = glsl_function("fs", "x", {input, FunctionInput{}},
                                   {Meta{"blend", std::string("add")}, Meta{"cull", std::nullopt}, Meta{"e", ""}});
  auto resource = [](Bytes b, const Resource& r) {
    return b.i(r.array).i(r.binding).t(r.type).t(r.name).t(r.container).t(r.input).t(r.target).i(r.access).i(r.reserved);
  };
  Bytes want = Bytes().header().i(0).i(2);
  want.t("glsl.450").i(1).t("fs").i(3).meta("blend", "add").meta("cull").meta("e").i(2);
  want.t("Material").t("material").i(2).i(3).i(2);
  want = resource(want.t("Storage").i(1), data);
  want = resource(want.t("ImageAndSampler").i(1), image);
  want.t("").t("").i(1).i(-1).i(0);  // a new input: uniform buffer, binding -1, no resources
  want.t("x");
  want.t("fx").i(0);
  check_bytes("metas, inputs and resources in order, targets in request order",
              write_library(*none, {TargetResult{"glsl.450", {f}, {}}, TargetResult{"fx", {}, {}}}), want.b, __LINE__);

  // Every i32 lies at a multiple of 4: the file length is one.
  EXPECT("the file is a whole number of i32", write_library(*none, {TargetResult{"glsl.450", {f}, {}}}).size() % 4 == 0);
}

void kinds_slang_and_malformed_trees() {
  const char* names[] = {"Uniform",      "Storage",      "Image",      "ImageSampler", "ImageAndSampler",
                         "ImageStorage", "TexelUniform", "TexelStorage", "Attachment"};
  bool all = true;
  for (int k = 0; k < 9; ++k) all = all && std::string(resource_kind_name(ResourceKind(k))) == names[k];
  EXPECT("the nine kind names", all);
  EXPECT("a kind above 8 has the empty name", std::string(resource_kind_name(ResourceKind(9))).empty());
  EXPECT("a negative kind has the empty name", std::string(resource_kind_name(ResourceKind(-1))).empty());

  std::vector<FunctionOutput> out;
  NodePtr module = module_of("input A { float a }");
  bool ok1 = compile_slang("stage compute cs() {}", "glsl.450", false, false, {}, out, module);
  bool ok2 = compile_slang("", "hlsl.sm66", true, true, {"x"}, out, module);
  EXPECT("Slang compiles fail", !ok1 && !ok2);
  EXPECT("each gives one failed output with the fixed text and no name or stage",
        out.size() == 2 && out[0].error == kSlangMissing && out[1].error == kSlangMissing && out[0].failed() &&
            out[0].name.empty() && out[0].stage.empty() && out[1].name.empty() && out[1].code.empty());
  EXPECT("the message is 61 characters ending in a line feed",
        strlen(kSlangMissing) == 61 && kSlangMissing[60] == '\n');
  EXPECT("the module slot holds a new empty module",
        module && module->kind == NodeKind::module && module->as<Module>().declarations.empty());

  NodePtr not_module = make_identifier("x");
  bool threw = false;
  try {
    write_library(*not_module, {});
  } catch (const std::bad_variant_access&) {
    threw = true;
  }
  EXPECT("a root that is no module throws", threw);

  NodePtr bad = module_of("input B { float k }");
  for (NodePtr& d : bad->as<Module>().declarations)
    if (d->kind == NodeKind::input_block) d->as<InputBlock>().fields.push_back(make_identifier("y"));
  threw = false;
  try {
    write_library(*bad, {});
  } catch (const std::bad_variant_access&) {
    threw = true;
  }
  EXPECT("a block field that is no field throws", threw);
}

void register_library_tests() {
  vorn::test::register_test("zede.library", "empty library and text padding", empty_library_and_padding);
  vorn::test::register_test("zede.library", "blocks, field groups and added fields", blocks_groups_and_added_fields);
  vorn::test::register_test("zede.library", "functions: order, inputs and code", functions_order_inputs_and_code);
  vorn::test::register_test("zede.library", "kind names, Slang and malformed trees", kinds_slang_and_malformed_trees);
}
VORN_TEST_REGISTRAR(register_library_tests);

}  // namespace

}}  // namespace VORN_UNIT

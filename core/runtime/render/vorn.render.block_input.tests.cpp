// "render.block_input": block types generated from shader input blocks (the exact definition
// text, escaping, refusals) and packing a block's instances into an input buffer of the same
// input (ranges, the last-instance shorthand, mismatched inputs and sizes).

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/render/vorn.render.block_input.h"
#include "core/runtime/render/vorn.render.input.buffer.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.block_input");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::test;


size_t block_input_lines(const std::string& text, const std::string& marker) {
  size_t n = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) n += line.find(marker) != std::string::npos;
  return n;
}

const char* kSpriteBlockText =
    "block = {\n"
    "  block_class = \"Sprite\"\n"
    "  fields = [\n"
    "    {\n      name = \"alpha\"\n      type = \"float32\"\n    }\n"
    "    {\n      name = \"uv\"\n      type = \"float2\"\n    }\n"
    "    {\n      name = \"weights\"\n      type = \"[float32]\"\n      count = 3\n    }\n"
    "    {\n      name = \"m\"\n      type = \"[float4]\"\n      count = 4\n    }\n"
    "  ]\n"
    "}\n";

// A library of odd input blocks beside the built-in one.
const ID32 kOddLibrary = core::id32("test: shader/odd");

void add_odd_library(Renderer* r) {
  vn::Allocator* a = r->_allocator;
  ZEDELibrary* lib = new_library(a, kOddLibrary);
  add_block(a, lib, "Quoted", {{"float4", "say \"hi\"\\", 0}, {"float4", "list", 3}, {"float2", "one", 1}});
  add_block(a, lib, "Wide", {{"float3", "pos", 0}});
  add_block(a, lib, "Images", {{"image2D", "albedo", 0}}, core::id32("Image"));
  ZEDEInputBlock* mixed = add_block(a, lib, "Mixed", {{"float", "x", 0}});
  auto* images = VN_NEW(a, vn::Array<ZEDEBlockField*>, a);
  auto* img = VN_NEW(a, ZEDEBlockField);
  img->type = zede_text(a, "image2D");
  img->name = zede_text(a, "tex");
  img->metas = vn::Array<ZEDEMeta>(a);
  vn::array::push(*images, img);
  vn::hash::set(mixed->fields, core::id32("ImageAndSampler"), images);
  vn::hash::set(r->_libs, kOddLibrary, lib);
}

void derived_blocks() {
  RecordingRenderer f;
  add_odd_library(f.r);
  for (const char* s : {"vorn: shader/builtin", "Sprite", "test: shader/odd", "Quoted", "Wide", "Images", "Mixed"})
    strings::add(s);
  i32 code = 0;
  EXPECT("the exact text of a block with a scalar, a vector, an array and a mat4",
           block_text_from_input(kBuiltinLibrary, core::id32("Sprite"), &code) == kSpriteBlockText && code == 0);
  std::string quoted = block_text_from_input(kOddLibrary, core::id32("Quoted"), &code);
  EXPECT("names are escaped; an array of 3 float4 and an array of one float2 take the array form",
           quoted.find("name = \"say \\\"hi\\\"\\\\\"") != std::string::npos &&
               quoted.find("name = \"list\"\n      type = \"[float4]\"\n      count = 3\n") != std::string::npos &&
               quoted.find("name = \"one\"\n      type = \"[float2]\"\n      count = 1\n") != std::string::npos);

  ID32 sprite = block_define_from_input(kBuiltinLibrary, core::id32("Sprite"));
  EXPECT("the derived type is defined under library/input",
           sprite == core::id32("vorn: shader/builtin/Sprite") && sprite == input_block_type_name(kBuiltinLibrary, core::id32("Sprite")) &&
               blocks::has_block(sprite));
  ID32 quoted_type = block_define_from_input(kOddLibrary, core::id32("Quoted"));
  EXPECT("a block with an escaped name defines", quoted_type != 0 && blocks::has_block(quoted_type));
  {
    blocks::BlockStruct b = quoted_type ? blocks::create(quoted_type) : blocks::BlockStruct{};
    const char* first = blocks::valid_block(b) ? strings::find(blocks::field_name(b, 0)) : nullptr;
    EXPECT("the quotes in a name do not end it: three fields, the first holding the whole name",
             blocks::valid_block(b) && blocks::field_count(b) == 3 && first && std::string(first).find("hi") != std::string::npos &&
                 blocks::get_field_index(b, core::id32("list")) == 1 && blocks::get_field_index(b, core::id32("one")) == 2);
    if (blocks::valid_block(b)) blocks::destroy(b);
  }

  struct RefusalCase {
    const char* what;
    ID32 library, input;
    i32 code;
    const char* line;
  };
  const RefusalCase kRefusals[] = {
      {"no library", core::id32("test: shader/none"), core::id32("Sprite"), kBlockNoLibrary, "no input block `Sprite`"},
      {"no input block", kBuiltinLibrary, core::id32("Quoted"), kBlockNoInput, "no input block `Quoted` in library"},
      {"images only", kOddLibrary, core::id32("Images"), kBlockNoDataFields, "input block `Images` has no data fields"},
      {"a float3 field", kOddLibrary, core::id32("Wide"), kBlockFieldWithoutType,
       "field `pos` in `Wide` is `float3`, which has no block type"},
  };
  for (const RefusalCase& c : kRefusals) {
    vorn::test::LogCapture log(spdlog::level::err);
    i32 got = 0;
    std::string text = block_text_from_input(c.library, c.input, &got);
    ID32 defined = block_define_from_input(c.library, c.input);
    EXPECT(std::string(c.what) + ": refused with its line", text.empty() && got == c.code && defined == 0 &&
                                                                  block_input_lines(log.text(), c.line) == 2);
  }
  {
    vorn::test::LogCapture log(spdlog::level::info);
    EXPECT("image fields beside data are left out with a note",
             block_define_from_input(kOddLibrary, core::id32("Mixed")) != 0 &&
                 block_input_lines(log.text(), "input block `Mixed` also declares 1 image or sampler field(s)") == 1);
  }
  EXPECT("result texts", std::string(block_result_text(-8)) == "the block was not generated from this buffer's input" &&
                               std::string(block_result_text(-11)) == "the instance range is outside the block" &&
                               std::string(block_result_text(0)) == "ok" && std::string(block_result_text(5)) == "ok" &&
                               std::string(block_result_text(-12)) == "ok");
  EXPECT("an id without text gives no derived name", input_block_type_name(kBuiltinLibrary, 12345) == 0);
}

void packing_instances() {
  RecordingRenderer f;
  add_odd_library(f.r);
  for (const char* s : {"vorn: shader/builtin", "Sprite", "test: shader/odd", "Mixed", "mixed"}) strings::add(s);
  ID32 sprite = block_define_from_input(kBuiltinLibrary, core::id32("Sprite"));
  ID32 mixed = block_define_from_input(kOddLibrary, core::id32("Mixed"));
  EXPECT("both types defined", sprite && mixed);
  if (!sprite || !mixed) return;
  InputBuffer buffer = 0;
  create_input_buffer_for(&buffer, kBuiltinLibrary, core::id32("Sprite"), core::id32("sprite"), 4, 16);
  blocks::BlockStruct b = blocks::create(sprite);
  i32 fa = blocks::get_field_index(b, core::id32("alpha"));
  i32 fuv = blocks::get_field_index(b, core::id32("uv"));
  i32 fw = blocks::get_field_index(b, core::id32("weights"));
  i32 fm = blocks::get_field_index(b, core::id32("m"));
  EXPECT("an empty block writes nothing and says nothing", [&] {
    vorn::test::LogCapture log(spdlog::level::info);
    return input_buffer_from_block(buffer, b, 0, -1) == 0 && log.text().empty();
  }());
  for (i32 i = 0; i < 3; ++i) {
    blocks::BlockInstance inst = blocks::add(b);
    blocks::field_set<f32>(b, inst, fa, 0, 0.5f + (f32)i);
    blocks::field_set<glm::vec2>(b, inst, fuv, 0, glm::vec2(10.0f * (f32)i, 1));
    blocks::field_array_resize(b, inst, fw, 3);
    for (i32 k = 0; k < 3; ++k) blocks::field_set<f32>(b, inst, fw, k, (f32)(k + 1));
    blocks::field_array_resize(b, inst, fm, 4);
    for (i32 k = 0; k < 4; ++k) blocks::field_set<glm::vec4>(b, inst, fm, k, glm::vec4((f32)(i * 100 + k)));
  }
  i32 wrote = input_buffer_from_block(buffer, b, 1, -1);
  auto* store = f.device.input_store(buffer);
  auto at = [&](i32 row, const char* full, i32 word) {
    f32 v = -1;
    if (!store) return v;
    for (const InputField& fl : store->vars)
      if (fl.full_name == core::hash_32(full, strlen(full)))
        memcpy(&v, store->ring.source.items + (i64)row * store->stride + fl.offset + word * 4, 4);
    return v;
  };
  EXPECT("last -1 writes instances 1 and 2 onto elements 1 and 2", wrote == 2);
  EXPECT("each field lands at its place in the element",
           at(1, "sprite.alpha", 0) == 1.5f && at(2, "sprite.alpha", 0) == 2.5f && at(2, "sprite.uv", 0) == 20.0f &&
               at(1, "sprite.m", 0) == 100.0f && at(2, "sprite.m", 15) == 203.0f && at(0, "sprite.alpha", 0) == 0.0f);

  struct PackCase {
    const char* what;
    InputBuffer buffer;
    blocks::BlockStruct block;
    i32 first, last, code;
    const char* line;
  };
  InputBuffer small = 0;
  create_input_buffer_for(&small, kBuiltinLibrary, core::id32("Sprite"), core::id32("sprite"), 2, 16);
  InputBuffer other = 0;
  create_input_buffer_for(&other, kOddLibrary, core::id32("Mixed"), core::id32("mixed"), 4, 16);
  const PackCase kPacks[] = {
      {"a dead block", buffer, blocks::BlockStruct{}, 0, -1, kBlockInvalid, nullptr},
      {"no buffer", 0, b, 0, -1, kBlockInvalidBuffer, nullptr},
      {"the buffer of another input", other, b, 0, -1, kBlockOtherInput,
       "this block is `vorn: shader/builtin/Sprite` but the buffer holds `test: shader/odd/Mixed`"},
      {"first past the end", buffer, b, 3, -1, kBlockRangeOutside, "asked for instances 3..2 of"},
      {"last before first", buffer, b, 2, 1, kBlockRangeOutside, "asked for instances 2..1"},
      {"a negative first", buffer, b, -1, 1, kBlockRangeOutside, "asked for instances -1..1"},
      {"more instances than elements", small, b, 0, 2, kBlockTooManyInstances,
       "land on buffer elements 0..2, but the buffer holds 2"},
  };
  for (const PackCase& c : kPacks) {
    vorn::test::LogCapture log(spdlog::level::err);
    i32 got = input_buffer_from_block(c.buffer, c.block, c.first, c.last);
    EXPECT(std::string(c.what) + ": " + block_result_text(c.code),
             got == c.code && (c.line ? block_input_lines(log.text(), c.line) == 1 : log.text().empty()));
  }
  // Instances whose array holds fewer values than the input leave bytes unfilled.
  blocks::BlockInstance short_one = blocks::get_instance_at(b, 0);
  blocks::field_array_resize(b, short_one, fw, 2);
  {
    vorn::test::LogCapture log(spdlog::level::err);
    EXPECT("a short instance is a packed-size disagreement, and nothing is written",
             input_buffer_from_block(buffer, b, 0, 0) == kBlockPackedSizeDiffers &&
                 block_input_lines(log.text(), "filled 84 of the 88 packed bytes") == 1 && at(0, "sprite.alpha", 0) == 0.0f);
  }
  blocks::destroy(b);
  destroy_input_buffer(buffer);
  destroy_input_buffer(small);
  destroy_input_buffer(other);
}

// A block made from an older definition (other field order, an extra field) and moved onto the
// derived layout keeps its old field slots: its values must land by field name.
void packing_moved_block() {
  RecordingRenderer f;
  add_odd_library(f.r);
  ZEDELibrary* lib = vn::hash::get(f.r->_libs, kOddLibrary, (ZEDELibrary*)nullptr);
  if (!lib) return;
  add_block(f.r->_allocator, lib, "Pair", {{"float", "a", 0}, {"float4", "b", 0}});
  for (const char* s : {"test: shader/odd", "Pair", "pair"}) strings::add(s);
  ID32 type = block_define_from_input(kOddLibrary, core::id32("Pair"));
  EXPECT("the pair type is derived", type != 0);
  if (!type) return;
  static const char kOlderPair[] =
      "block = {\n  block_class = \"Pair\"\n  fields = [\n    { name = \"b\" type = \"float4\" }\n"
      "    { name = \"gone\" type = \"float32\" }\n    { name = \"a\" type = \"float32\" }\n  ]\n}";
  blocks::define(type, kOlderPair, sizeof(kOlderPair) - 1);
  blocks::BlockStruct older = blocks::create(type);
  blocks::BlockInstance inst = blocks::add(older);
  blocks::field_set<f32>(older, inst, blocks::get_field_index(older, core::id32("a")), 0, 2.5f);
  blocks::field_set<glm::vec4>(older, inst, blocks::get_field_index(older, core::id32("b")), 0, glm::vec4(1, 2, 3, 4));
  bool moved = block_define_from_input(kOddLibrary, core::id32("Pair")) == type && blocks::move_to_current_layout(older);
  EXPECT("the older block moves onto the derived layout", moved);
  InputBuffer buffer = 0;
  create_input_buffer_for(&buffer, kOddLibrary, core::id32("Pair"), core::id32("pair"), 1, 16);
  i32 wrote = input_buffer_from_block(buffer, older, 0, -1);
  auto* store = f.device.input_store(buffer);
  f32 a = -1, b[4] = {-1, -1, -1, -1};
  if (store)
    for (const InputField& fl : store->vars) {
      if (fl.full_name == core::id32("pair.a")) memcpy(&a, store->ring.source.items + fl.offset, 4);
      if (fl.full_name == core::id32("pair.b")) memcpy(b, store->ring.source.items + fl.offset, 16);
    }
  EXPECT("the moved block's values land by name, not by its old field order",
         wrote == 1 && a == 2.5f && b[0] == 1 && b[1] == 2 && b[2] == 3 && b[3] == 4);
  blocks::destroy(older);
  destroy_input_buffer(buffer);
}

void register_block_input_tests() {
  vorn::test::register_test("render.block_input", "derived block types", derived_blocks);
  vorn::test::register_test("render.block_input", "packing instances into input buffers", packing_instances);
  vorn::test::register_test("render.block_input", "a moved block packs by field name", packing_moved_block);
}

}  // namespace

VORN_TEST_REGISTRAR(register_block_input_tests);

}}  // namespace VORN_UNIT

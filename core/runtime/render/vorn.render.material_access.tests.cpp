// "render.material_access": a material's inputs through the material services: typed and
// sized writes, images and image lists, the input list without hidden names, the dump line,
// material keys, shared-block lookups and dead handles.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/render/vorn.render.basis.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.material_access");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::test;

void input_access() {
  MaterialFixture x;
  if (strings::initialized())
    for (const char* s : {"_hidden", "a._b", "albedo_flags", "other_flags", "vorn: image/a"}) strings::add(s);
  Material m = 0;
  create_material_from_basis(m, *x.f.r, x.basis);
  MaterialData* d = material::data(m);
  EXPECT("a material", d != nullptr);
  if (!d) return;

  f32 v[4] = {1, 2, 3, 4};
  material::set_input(m, core::id32("tint"), v, 16, false);
  material::set_input(m, core::id32("tint"), v, 16, false);
  EXPECT("a float4 write of 16 bytes is marked once",
         fixture_floats(material::find_input(m, core::id32("tint"))) == std::vector<f32>({1, 2, 3, 4}) &&
             d->overridden.count == 1 && d->overridden.items[0] == core::id32("tint"));
  {
    vorn::test::LogCapture log(spdlog::level::err);
    f32 one = 7;
    material::set_input(m, core::id32("tint"), &one, 4, false);
    material::set_input(m, core::id32("nothing"), &one, 4, true);
    EXPECT("another element size or an absent input writes nothing",
           fixture_floats(material::find_input(m, core::id32("tint"))) == std::vector<f32>({1, 2, 3, 4}) &&
               d->overridden.count == 1 && fixture_line_count(log.text(), "holds 16-byte elements, not 4") == 1);
    u32 word = 5;
    material::set_input_typed<u32>(x.f.r ? m : 0, core::id32("page_radius"), &word);
    BasisData* b = basis_data(x.basis);
    std::string expect = "tried to set missing input `<unknown>` (" + std::to_string(core::id32("page_radius")) +
                         ") in mat " + std::to_string(m) + " of type `test: basis/mat` (" + std::to_string(b->name) + ")";
    EXPECT("the typed setter reports a missing input", fixture_line_count(log.text(), expect) == 1);
  }

  // Images: the fixture's albedo holds one element; give a material one of four and a float
  // input to refuse.
  MaterialInput* albedo = material::find_input(m, core::id32("albedo"));
  EXPECT("the image input", albedo && albedo->type == MaterialInputType::image);
  if (!albedo) return;
  {
    vorn::test::LogCapture log(spdlog::level::debug);
    material::set_input_image(m, core::id32("albedo"), 42);
    material::set_input_image(m, core::id32("rough"), 42);
    material::set_input_image(m, core::id32("nothing"), 42);
    EXPECT("an image lands in the first word and is read back", material::get_input_image(m, core::id32("albedo")) == 42);
    material::set_input_image(m, core::id32("albedo"), 0x7f000001u);
    EXPECT("all four bytes of the handle", material::get_input_image(m, core::id32("albedo")) == 0x7f000001u);
    material::set_input_image(m, core::id32("albedo"), 42);
    EXPECT("a non-image input warns and keeps its value",
           fixture_line_count(log.text(), "input `rough` on `<unknown>` is not an image, ignoring set_input_image") == 1 &&
               fixture_floats(material::find_input(m, core::id32("rough"))) == std::vector<f32>({0.5f}));
    EXPECT("an absent one logs at debug level", fixture_line_count(log.text(), "missing image input") == 1);
  }
  {
    // Images are not among a buffer's fields: the input finds the image by its flags field.
    vorn::test::LogCapture log(spdlog::level::trace);
    material::set_input_image(m, core::id32("albedo"), 43);
    EXPECT("an image input reaches its buffer under its full name",
           albedo->buffer && albedo->field == core::id32("surface.albedo") && fixture_line_count(log.text(), "can't find that field") == 0);
  }
  // Widen albedo to four elements in place to check the list form.
  vn::Allocator* a = x.f.r->_allocator;
  u8* wide = (u8*)VN_ALLOC(a, 48, 8);
  for (u32 i = 0; i < 12; ++i) {
    u32 w = 100 + i;
    memcpy(wide + i * 4, &w, 4);
  }
  albedo->values = wide;  // owned by the input now; the old copy stays in the material's block
  albedo->count = 4;
  Image three[3] = {7, 8, 9};
  material::set_input_images(m, core::id32("albedo"), three, 3);
  std::vector<u32> words(12);
  memcpy(words.data(), albedo->values, 48);
  EXPECT("three images into four elements change the first words of elements 0 to 2 only",
         words == std::vector<u32>({7, 101, 102, 8, 104, 105, 9, 107, 108, 109, 110, 111}));
  Image five[5] = {1, 2, 3, 4, 5};
  material::set_input_images(m, core::id32("albedo"), five, 5);
  EXPECT("more images than elements change nothing", material::get_input_image(m, core::id32("albedo")) == 7);

  // The input list: hidden names and image flag companions.
  struct ListCase {
    const char* name;
    MaterialInputType type;
  };
  const ListCase kListInputs[] = {{"_hidden", MaterialInputType::float1},
                                  {"a._b", MaterialInputType::float1},
                                  {"albedo_flags", MaterialInputType::uint1},
                                  {"other_flags", MaterialInputType::uint1}};
  for (const ListCase& c : kListInputs) {
    MaterialInput in;
    in.name = core::hash_32(c.name, strlen(c.name));
    in.type = c.type;
    in.element_size = 4;
    in.values = (u8*)VN_ALLOC(a, 4, 8);
    memset(in.values, 0, 4);
    vn::array::push(d->inputs, in);
  }
  vn::Array<ID32> list(vn::default_allocator());
  material::get_input_list(m, list);
  std::vector<ID32> got(list.items, list.items + list.count);
  bool has_other = false, has_hidden = false;
  for (ID32 n : got) {
    has_other = has_other || n == core::id32("other_flags");
    has_hidden = has_hidden || n == core::id32("_hidden") || n == core::id32("a._b") || n == core::id32("albedo_flags");
  }
  if (strings::initialized())
    EXPECT("hidden names and an image's flags are left out; other _flags stay",
           has_other && !has_hidden && got.size() == d->inputs.count - 3 && got[0] == core::id32("tint"));

  // The dump line.
  struct DumpCase {
    const char* what;
    MaterialInput input;
    std::vector<u32> words;
    const char* line;
  };
  std::vector<DumpCase> dumps = {
      {"int2 of count 0 prints two signed words",
       {core::id32("gain"), 0, 0, 0, MaterialInputType::int2, 8, 0, nullptr},
       {3, (u32)-4},
       "input / lbl / `gain` type `int2` count 0 = [ 3 -4 ]"},
      {"float2 prints three decimals",
       {core::id32("tint"), 0, 0, 0, MaterialInputType::float2, 8, 1, nullptr},
       {0x3f000000u, 0x40400000u},
       "`tint` type `float2` count 1 = [ 0.500 3.000 ]"},
      {"images print the first word of each element",
       {core::id32("albedo"), 0, 0, 0, MaterialInputType::image, 12, 2, nullptr},
       {5, 1, 1, 6, 2, 2},
       "`albedo` type `image` count 2 = [ 5 6 ]"},
      {"uint1 prints unsigned", {core::id32("rough"), 0, 0, 0, MaterialInputType::uint1, 4, 0, nullptr}, {4000000000u},
       "type `uint1` count 0 = [ 4000000000 ]"},
  };
  for (DumpCase& c : dumps) {
    vorn::test::LogCapture log(spdlog::level::debug);
    c.input.values = (u8*)c.words.data();
    material::dump_input("lbl", &c.input);
    EXPECT(c.what, fixture_line_count(log.text(), c.line) == 1);
  }
  // Every value type alone, each word printed by its type's form: bools and unsigned words as
  // unsigned, signed words as signed, floats with three decimals.
  struct TypeDump {
    MaterialInputType type;
    const char* name;
    const char* word;
  };
  const TypeDump kTypeDumps[] = {
      {MaterialInputType::bool1, "bool1", "4000000000"},  {MaterialInputType::bool2, "bool2", "4000000000"},
      {MaterialInputType::bool4, "bool4", "4000000000"},  {MaterialInputType::int1, "int1", "-294967296"},
      {MaterialInputType::int2, "int2", "-294967296"},    {MaterialInputType::int4, "int4", "-294967296"},
      {MaterialInputType::uint1, "uint1", "4000000000"},  {MaterialInputType::uint2, "uint2", "4000000000"},
      {MaterialInputType::uint4, "uint4", "4000000000"},  {MaterialInputType::float1, "float1", "0.500"},
      {MaterialInputType::float2, "float2", "0.500"},     {MaterialInputType::float4, "float4", "0.500"},
      {MaterialInputType::mat4, "mat4", "0.500"},
  };
  for (const TypeDump& c : kTypeDumps) {
    const u32 size = (u32)material_input_type_size(c.type);
    const bool is_float = c.type >= MaterialInputType::float1;
    std::vector<u32> words(size / 4, is_float ? 0x3f000000u : 4000000000u);
    std::string line = std::string("`rough` type `") + c.name + "` count 0 = [ ";
    for (size_t w = 0; w < words.size(); ++w) line += std::string(c.word) + " ";
    MaterialInput in{core::id32("rough"), 0, 0, 0, c.type, size, 0, (u8*)words.data()};
    vorn::test::LogCapture log(spdlog::level::debug);
    material::dump_input("lbl", &in);
    EXPECT(std::string("each type's words: ") + c.name, fixture_line_count(log.text(), line + "]") == 1);
  }
  {
    vorn::test::LogCapture log(spdlog::level::debug);
    material::dump_input(nullptr, nullptr);
    EXPECT("a null input prints <null> with an empty label",
           fixture_line_count(log.text(), "vorn / render / material / input /  / <null>") == 1);
  }

  // Keys, shared-block lookups and dead handles.
  u32 values[2] = {5, 6};
  u64 h = core::hash_64_combine(core::hash_64_combine(core::hash_64_combine(1, 2), 5), 6);
  EXPECT("the material key combines a, b and the values in order",
         material_key(1, 2, values, 2) == h && material_key(1, 2, values, 0) == core::hash_64_combine(1, 2) &&
             material_key(2, 1, values, 2) != h);
  EXPECT("a shared block's input is found by name",
         material_input_block_find_input(x.block, core::id32("wind")) &&
             material_input_block_find_input(x.block, core::id32("tint")) == nullptr &&
             material_input_block_find_input(0, core::id32("wind")) == nullptr);
  EXPECT("has_input and basis_of", material::has_input(m, core::id32("tint")) &&
                                       !material::has_input(m, core::id32("nothing")) &&
                                       material::basis_of(m) == x.basis);
  material::destroy(m);
  {
    vorn::test::LogCapture log(spdlog::level::err);
    EXPECT("a dead material has no inputs, basis or source id",
           !material::has_input(m, core::id32("tint")) && material::basis_of(m) == 0 &&
               material::get_source_id(m) == 0 && fixture_line_count(log.text(), "is not a live material") == 2);
  }
}

// A basis of its own: one block of each buffer kind (1 uniform, 2 and 3 storage), and an image
// whose flags field has a short full name ("k.x_flags").
void slot_kinds_and_short_image_names() {
  MaterialFixture x;
  const ID32 lib = fixture_id("test: shader/kinds");
  for (const char* s : {"kinds_vs", "kinds_fs", "K", "k", "x", "k.x", "x_flags", "B", "b", "C", "c", "u", "v", "w", "test: basis/kinds"})
    fixture_id(s);
  std::vector<emslc::FunctionInput> in = {basis_input("k", "K", 0, {{"u", "float4"}}, {{"x", "image2D"}}, 1),
                                          basis_input("b", "B", 1, {{"v", "float4"}}, {}, 2),
                                          basis_input("c", "C", 2, {{"w", "float4"}}, {}, 3)};
  auto vs = emslc::testing::glsl_function("kinds_vs", "void main() {}", in);
  auto fs = emslc::testing::glsl_function("kinds_fs", "void main() {}", in);
  emslc::NodePtr module = emslc::testing::module_of(
      "#material input K { float4 u, image2D x }\n#material input B { float4 v }\n#material input C { float4 w }\n");
  EXPECT("the library is defined", define_library_bytes(lib, emslc::write_library(*module, {emslc::TargetResult{
                                                                     "glsl.450", {vs, fs}, {}}})));
  backend::RenderStateDesc d = basis_desc("kinds_vs", "kinds_fs");
  d.vertex.library = lib;
  d.fragment.library = lib;
  Material m = 0;
  create_material_from_basis(m, *x.f.r, define_basis_from(fixture_id("test: basis/kinds"), d));
  MaterialData* md = material::data(m);
  EXPECT("a material of three slots", md && md->slots.count == 3 && md->bindings.count == 3);
  if (!md || md->slots.count != 3) return;
  const u32 kUsage[3] = {BufferUsage::uniform, BufferUsage::storage, BufferUsage::storage};
  for (u32 i = 0; i < 3; ++i)
    EXPECT("each slot's buffer takes its kind's usage", md->bindings.items[i].buffer_kind == i + 1 &&
                                                            md->slots.items[i].buffer &&
                                                            input_buffer_usage(md->slots.items[i].buffer) == kUsage[i]);
  const MaterialInput* im = material::find_input(m, core::id32("x"));
  EXPECT("the image is known by its full name", im && im->buffer == md->slots.items[0].buffer &&
                                                    im->field == core::id32("k.x"));
  // An element without a type word takes the image's type; one with a type keeps it. The
  // element's other words and the next element stay as they were.
  Image img = 0;
  ImageDesc desc;
  desc.type = 3;
  x.f.device.create_image(&img, desc);
  struct TypeRow {
    const char* what;
    u32 element0[3];
    u32 want_type;
  };
  const TypeRow kTypeRows[] = {
      {"no type word beside a sampler of a high byte: the image's type", {0, 0xff000000u, 0}, 3},
      {"a type word of its high byte only: kept", {0, 0, 0x01000000u}, 0x01000000u},
      {"a type word of 1: kept", {0, 0, 1}, 1},
  };
  MaterialInput* xin = material::find_input(m, core::id32("x"));
  u8* two = (u8*)VN_ALLOC(x.f.r->_allocator, 24, 8);
  if (xin) {
    xin->values = two;  // owned by the input now
    xin->count = 2;
  }
  for (const TypeRow& row : kTypeRows) {
    const u32 start[6] = {row.element0[0], row.element0[1], row.element0[2], 0x11, 0x22, 0x33};
    memcpy(two, start, 24);
    material::set_input_images(m, core::id32("x"), &img, 1);
    u32 got[6];
    memcpy(got, two, 24);
    const u32 want[6] = {img, row.element0[1], row.want_type, 0x11, 0x22, 0x33};
    EXPECT(row.what, xin && img && memcmp(got, want, 24) == 0);
  }
  // A companion "x_flags" input beside the image is left out of the list.
  MaterialInput flags;
  flags.name = core::id32("x_flags");
  flags.type = MaterialInputType::uint1;
  flags.element_size = 4;
  flags.values = (u8*)VN_ALLOC(x.f.r->_allocator, 4, 8);
  memset(flags.values, 0, 4);
  vn::array::push(md->inputs, flags);
  vn::Array<ID32> list(vn::default_allocator());
  material::get_input_list(m, list);
  bool listed = false;
  for (ID32 n : list) listed = listed || n == flags.name;
  if (strings::initialized())
    EXPECT("the image's one-letter companion is left out", !listed && list.count == md->inputs.count - 1);
}

void register_material_access_tests() {
  vorn::test::register_test("render.material_access", "input access", input_access);
  vorn::test::register_test("render.material_access", "slot kinds and short image names",
                            slot_kinds_and_short_image_names);
}

}  // namespace

VORN_TEST_REGISTRAR(register_material_access_tests);

}}  // namespace VORN_UNIT

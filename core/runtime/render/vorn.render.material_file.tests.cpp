// "render.material_inputs": material-input file records and "VORNMATb" block files: the
// records as read, refusals of truncated and foreign files (one error line, nothing defined,
// nothing left allocated), and blocks defined into the renderer with their buffer values and
// redefinition behind the same handle.

#include <climits>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/render/vorn.render.basis.testing.h"
#include "core/runtime/render/vorn.render.material_file.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.material_inputs");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::test;



size_t lines_with(const std::string& text, const std::string& marker) {
  std::istringstream in(text);
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) n += line.find(marker) != std::string::npos;
  return n;
}

void file_records() {
  vn::Allocator* a = vn::default_allocator();
  struct Case {
    const char* name;
    MatBytes bytes;
    bool ok;
    MaterialInputType type;
    i32 count;
    u32 value_bytes;
    std::vector<f32> first;  // leading floats of the values
  };
  MatBytes mat;
  mat.input("m", MaterialInputType::mat4, 1);
  for (int i = 1; i <= 16; ++i) mat.f((float)i);
  std::vector<f32> cols;
  for (int i = 1; i <= 16; ++i) cols.push_back((f32)i);
  std::vector<Case> cases;
  cases.push_back({"a float4 of count 0 reads 16 bytes and keeps count 0",
                   MatBytes().input("c", MaterialInputType::float4, 0).f(1).f(2).f(3).f(4), true,
                   MaterialInputType::float4, 0, 16, {1, 2, 3, 4}});
  cases.push_back({"a mat4 of 1 to 16 keeps column 0 first", mat, true, MaterialInputType::mat4, 1, 64, cols});
  cases.push_back({"a float array of 3 reads 3 words", MatBytes().input("w", MaterialInputType::float1, 3).f(5).f(6).f(7),
                   true, MaterialInputType::float1, 3, 12, {5, 6, 7}});
  cases.push_back({"an unknown type is refused", MatBytes().input("x", (MaterialInputType)15, 1).u(0), false,
                   MaterialInputType::invalid, 0, 0, {}});
  cases.push_back({"type 0 is refused", MatBytes().input("x", MaterialInputType::invalid, 1).u(0), false,
                   MaterialInputType::invalid, 0, 0, {}});
  cases.push_back({"a negative count is refused", MatBytes().input("x", MaterialInputType::float1, -1).u(0), false,
                   MaterialInputType::invalid, 0, 0, {}});
  cases.push_back({"elements past the end are refused", MatBytes().input("x", MaterialInputType::float4, 2).f(1).f(2),
                   false, MaterialInputType::invalid, 0, 0, {}});
  cases.push_back({"a huge count is refused before allocating",
                   MatBytes().input("x", MaterialInputType::mat4, INT_MAX).f(1), false, MaterialInputType::invalid, 0, 0, {}});
  for (Case& c : cases) {
    std::vector<u8> exact(c.bytes.b);
    ByteReader in(exact.data(), exact.size());
    MaterialInput got;
    bool ok = read_material_input(a, in, got);
    bool fine = ok == c.ok && in.ok() == c.ok;
    if (c.ok) {
      fine = fine && got.type == c.type && got.count == c.count &&
             got.element_size * material_input_elements(got) == c.value_bytes && in.at_end() && got.values &&
             got.buffer == 0 && got.field == 0 && got.entry == 0;
      for (size_t i = 0; fine && i < c.first.size(); ++i) {
        f32 v;
        memcpy(&v, got.values + i * 4, 4);
        fine = v == c.first[i];
      }
    } else {
      fine = fine && got.values == nullptr && !in.error().empty();
    }
    vorn::test::check(kSuite, c.name, "read_material_input", fine, __FILE__, __LINE__);
    material_input_free(a, got);
  }

  u8 element[64] = {};
  material_input_type_default(MaterialInputType::mat4, element);
  const f32* m = (const f32*)(const void*)element;
  EXPECT("the mat4 default is the identity", m[0] == 1 && m[5] == 1 && m[10] == 1 && m[15] == 1 && m[1] == 0 && m[4] == 0);
}

void block_file_refusals() {
  vn::Allocator* a = vn::default_allocator();
  std::vector<u8> good = shared_block_bytes();
  {
    MaterialBlockFile file(a);
    std::string error;
    EXPECT("the fixture reads whole", read_material_block_file(a, good.data(), good.size(), file, error) &&
                                         file.input_type == "Shared" && file.input == "shared" &&
                                         file.library == kBasisLibName && file.inputs.count == 2);
    material_block_file_free(a, file);
  }
  // Every shorter prefix is refused with a reason; exact-size copies let the sanitizer see overreads.
  bool all_refused = true;
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<u8> cut(good.begin(), good.begin() + (long)n);
    cut.shrink_to_fit();
    MaterialBlockFile file(a);
    std::string error;
    bool ok = read_material_block_file(a, n ? cut.data() : good.data(), n, file, error);
    all_refused = all_refused && !ok && !error.empty() && file.inputs.count == 0;
  }
  EXPECT("every truncation is refused with a reason and holds nothing", all_refused);

  struct Case {
    const char* name;
    std::vector<u8> bytes;
    const char* reason;
  };
  std::vector<u8> foreign = good;
  foreign[7] = 'B';
  std::vector<u8> trailing = good;
  trailing.push_back(0);
  MatBytes many;
  many.header("Shared", kBasisLibName, "shared", 129);
  for (int i = 0; i < 129; ++i) many.input("wind", MaterialInputType::float1, 0).f(1);
  MatBytes huge_text;
  huge_text.raw("VORNMATb", 8).u(0x7fffffff);
  MatBytes negative;
  negative.header("Shared", kBasisLibName, "shared", -1);
  const Case cases[] = {
      {"a foreign magic", foreign, "magic"},
      {"a byte after the last input", trailing, "bytes after the last input"},
      {"more than 128 inputs", many.b, "too many inputs"},
      {"a text longer than the file", huge_text.b, "a length reaches past the end"},
      {"a negative input count", negative.b, "a negative input count"},
  };
  for (const Case& c : cases) {
    MaterialBlockFile file(a);
    std::string error;
    bool ok = read_material_block_file(a, c.bytes.data(), c.bytes.size(), file, error);
    vorn::test::check(kSuite, std::string(c.name) + " is refused: " + c.reason,
          "read_material_block_file", !ok && error.find(c.reason) != std::string::npos, __FILE__, __LINE__);
  }
  // Every 32-bit word after the magic set to -1 and to INT32_MAX: refused or read, never past the end.
  bool survived = true;
  for (size_t at = 8; at + 4 <= good.size(); at += 4)
    for (u32 v : {0xffffffffu, 0x7fffffffu}) {
      std::vector<u8> bad = good;
      memcpy(bad.data() + at, &v, 4);
      MaterialBlockFile file(a);
      std::string error;
      bool ok = read_material_block_file(a, bad.data(), bad.size(), file, error);
      survived = survived && (ok || !error.empty());
      material_block_file_free(a, file);
    }
  EXPECT("corrupted counts and lengths are read or refused", survived);
}

void blocks_in_the_renderer() {
  RenderLeakWatch watch;
  {
    RecordingRenderer f(false);
    load_basis_fixture();
    std::vector<u8> bytes = shared_block_bytes(7.0f, 0.25f);
    const ID32 kBlock = core::id32("test: material_input/shared");
    if (strings::initialized()) strings::add("test: material_input/shared");
    size_t live = watch.live->size();
    {
      vorn::test::LogCapture log(spdlog::level::err);
      std::vector<u8> cut(bytes.begin(), bytes.end() - 1);
      EXPECT("a truncated file defines nothing",
            !define_material_input_block(kBlock, cut.data(), cut.size()) && !has_material_input_block(kBlock));
      EXPECT("with one error line", lines_with(log.text(), "vorn / render / block /") == 1);
      EXPECT("and nothing left allocated", watch.live->size() == live);
      EXPECT("null bytes are refused", !define_material_input_block(kBlock, nullptr, 40) && !has_material_input_block(kBlock));
    }
    EXPECT("the fixture defines a block", define_material_input_block(kBlock, bytes.data(), bytes.size()));
    MaterialInputBlock handle = get_material_input_block(kBlock);
    const MaterialInputBlockData* block = material_input_block(handle);
    EXPECT("it is found by name", handle != 0 && has_material_input_block(kBlock) && block);
    if (!block) return;
    EXPECT("texts are interned ids", block->input_type == core::id32("Shared") && block->library == kBasisLib &&
                                        block->input == core::id32("shared") && block->inputs.count == 2);
    auto* store = f.device.input_store(block->buffer);
    EXPECT("its one-row buffer holds the values", store != nullptr);
    auto field_value = [&](const char* full) {
      f32 v = -1;
      if (!store) return v;
      for (const InputField& fl : store->vars)
        if (fl.full_name == core::hash_32(full, strlen(full))) memcpy(&v, store->ring.source.items + fl.offset, 4);
      return v;
    };
    EXPECT("wind and strength are written into row 0",
          field_value("shared.wind") == 7.0f && field_value("shared.strength") == 0.25f);

    InputBuffer buffer = block->buffer;
    std::vector<u8> again = shared_block_bytes(11.0f, 0.5f);
    EXPECT("a redefinition reads", define_material_input_block(kBlock, again.data(), again.size()));
    const MaterialInputBlockData* now = material_input_block(handle);
    EXPECT("it keeps the handle and the buffer", get_material_input_block(kBlock) == handle && now &&
                                                   now->buffer == buffer && f.device.live_input_buffers() >= 1);
    EXPECT("and the buffer holds the new values", field_value("shared.wind") == 11.0f && field_value("shared.strength") == 0.5f);
    {
      vorn::test::LogCapture log(spdlog::level::err);
      std::vector<u8> bad = again;
      bad[0] = 'X';
      EXPECT("a refused redefinition keeps the block", !define_material_input_block(kBlock, bad.data(), bad.size()) &&
                                                        material_input_block(handle) == now);
    }
  }
  EXPECT("shutdown frees every block", watch.sites().empty());
}

// Block and instance files at their smallest: texts of one to three letters (each padded to 4),
// and scalar records that fill the file exactly or leave it one byte short.
void files_at_their_smallest() {
  vn::Allocator* a = vn::default_allocator();
  auto scalars = [](MatBytes m, int n) {
    for (int i = 0; i < n; ++i) m.input(i ? "b" : "a", MaterialInputType::float1, 0).f(2.0f + (f32)i);
    return m.b;
  };
  MatBytes texts;
  texts.header("T", "Li", "inp", 2);
  std::vector<u8> block = scalars(texts, 2);
  MaterialBlockFile file(a);
  std::string error;
  EXPECT("texts of one, two and three letters and two scalars read whole",
         read_material_block_file(a, block.data(), block.size(), file, error) && file.input_type == "T" &&
             file.library == "Li" && file.input == "inp" && file.inputs.count == 2 &&
             file.inputs.items[1].name == core::id32("b"));
  std::vector<u8> short_block(block.begin(), block.end() - 1);
  error.clear();
  EXPECT("one byte short, the block's records do not fit; its texts are cleared",
         !read_material_block_file(a, short_block.data(), short_block.size(), file, error) &&
             error.find("2 inputs do not fit in the bytes left") != std::string::npos && file.input_type.empty() &&
             file.library.empty() && file.input.empty() && file.inputs.count == 0);

  MatBytes head;
  head.raw("VORNMATI", 8).u(11).u(12).u(13).u(14).u(2);
  std::vector<u8> instance = scalars(head, 2);
  MaterialInstanceFile inst(a);
  error.clear();
  EXPECT("an instance file of two scalars reads whole",
         read_material_instance_file(a, instance.data(), instance.size(), inst, error) && inst.basis == 11 &&
             inst.source_id == 12 && inst.stencil_back == 13 && inst.stencil_front == 14 && inst.inputs.count == 2);
  std::vector<u8> short_instance(instance.begin(), instance.end() - 1);
  error.clear();
  EXPECT("one byte short, its records do not fit, and what the last read held is cleared",
         !read_material_instance_file(a, short_instance.data(), short_instance.size(), inst, error) &&
             error.find("2 inputs do not fit in the bytes left") != std::string::npos && inst.basis == 0 &&
             inst.source_id == 0 && inst.stencil_back == 0 && inst.stencil_front == 0 && inst.inputs.count == 0);
}

// A basis file whose 43 header words before the counts are each their own number, every byte
// non-zero (word w: top byte w + 1, low bytes 1000 + w), then the five sections with the given
// counts: every entry distinct.
std::vector<u8> numbered_basis_file(const i32 (&counts)[5]) {
  MatBytes m;
  m.raw("VORNMATB", 8);
  for (u32 w = 0; w < 43; ++w) m.u(0x01000000u * (w + 1) + 1000 + w);
  for (i32 c : counts) m.u((u32)c);
  for (i32 i = 0; i < counts[0]; ++i) m.u(10 + (u32)i);
  for (i32 i = 0; i < counts[1]; ++i) m.input(i ? "b" : "a", MaterialInputType::float1, 0).f(0.5f + (f32)i);
  for (i32 i = 0; i < counts[2]; ++i) m.u(20 + (u32)i);
  for (i32 i = 0; i < counts[3]; ++i) m.u(30 + 2 * (u32)i).u(31 + 2 * (u32)i);
  for (i32 i = 0; i < counts[4]; ++i) m.u(40 + (u32)i);
  return m.b;
}

void basis_file_words() {
  vn::Allocator* a = vn::default_allocator();
  const i32 kCounts[5] = {2, 2, 3, 2, 3};
  std::vector<u8> bytes = numbered_basis_file(kCounts);
  std::vector<u32> words(48);
  memcpy(words.data(), bytes.data() + 8, 192);
  auto file = std::make_unique<BasisFile>();
  std::string error;
  EXPECT("the numbered file reads", read_basis_file(a, 5, bytes.data(), bytes.size(), *file, error));
  const backend::RenderStateDesc& d = file->desc;
  EXPECT("the format and the three stage functions, word by word",
         d.id == 5 && d.vertex_format == words[0] && d.vertex.library == words[1] && d.vertex.function == words[2] &&
             d.fragment.library == words[3] && d.fragment.function == words[4] && d.geometry.library == words[5] &&
             d.geometry.function == words[6]);
  bool targets = true;
  for (const backend::ColorTarget& t : d.targets) targets = targets && memcmp(&t, &words[28], 32) == 0;
  EXPECT("depth and stencil, the colour target in all four, the blend colour",
         memcmp(&d.depth_stencil, &words[7], 84) == 0 && targets && memcmp(d.blend_color, &words[36], 16) == 0);
  EXPECT("cull, winding and instanced", d.cull == words[40] && d.winding == words[41] && d.instanced == words[42]);
  const f32 kSecond = 1.5f;
  std::vector<u32> lists;
  for (u32 i = 0; i < d.layer_count; ++i) lists.push_back(d.layers[i]);
  for (u32 i = 0; i < d.input_count; ++i) lists.push_back(d.inputs[i].name);
  for (u32 i = 0; i < d.block_count; ++i) lists.push_back(file->block_names[i]);
  for (u32 i = 0; i < d.replace_count; ++i) lists.insert(lists.end(), {d.replace[i].tag, d.replace[i].basis});
  for (u32 i = 0; i < d.pass_usage_count; ++i) lists.push_back(d.pass_usage[i]);
  EXPECT("every entry of the five sections, in order",
         lists == std::vector<u32>({10, 11, core::id32("a"), core::id32("b"), 20, 21, 22, 30, 31, 32, 33, 40, 41, 42}) &&
             d.inputs[1].values && memcmp(d.inputs[1].values, &kSecond, 4) == 0);
  basis_file_free(a, *file);

  std::string short_header;
  EXPECT("a file cut inside its header says so",
         !read_basis_file(a, 5, bytes.data(), 199, *file, short_header) &&
             short_header.find("the file is shorter than its header") != std::string::npos);

  // Each section alone at its smallest entries: the file fits exactly, one byte less does not.
  for (int section = 0; section < 5; ++section) {
    i32 counts[5] = {};
    counts[section] = 3;
    std::vector<u8> fits = numbered_basis_file(counts);
    std::vector<u8> short_one(fits.begin(), fits.end() - 1);
    std::string why;
    const std::string what = "section " + std::to_string(section);
    EXPECT(what + " at its smallest fits exactly", read_basis_file(a, 5, fits.data(), fits.size(), *file, why));
    basis_file_free(a, *file);
    why.clear();
    EXPECT(what + " one byte short does not fit",
           !read_basis_file(a, 5, short_one.data(), short_one.size(), *file, why) &&
               why.find("the sections do not fit in the bytes left") != std::string::npos);
  }
}

void register_material_input_tests() {
  vorn::test::register_test("render.material_inputs", "file records", file_records);
  vorn::test::register_test("render.material_inputs", "block files are read whole or refused", block_file_refusals);
  vorn::test::register_test("render.material_inputs", "basis file words, each in its place", basis_file_words);
  vorn::test::register_test("render.material_inputs", "block and instance files at their smallest",
                            files_at_their_smallest);
  vorn::test::register_test("render.material_inputs", "blocks in the renderer", blocks_in_the_renderer);
}
VORN_TEST_REGISTRAR(register_material_input_tests);

}  // namespace

}}  // namespace VORN_UNIT

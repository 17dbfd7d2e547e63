// Suite "pack": block records packed into rgba32Float rows (strides and refusals, the byte
// packer with its columns, limits and parallel path, blocks that moved to a newer layout, the
// image packer and pack batches) and the atlas packer. "block packing" needs no renderer;
// "block to image" and "atlas packing" run on the live renderer (skipped on the null device),
// and the same bodies run as suite "render.pack" on the recording device.

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.atlas_pack.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.pack.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("pack");

using namespace vorn;
using namespace vorn::render;

namespace {

constexpr const char* kRecordingSuite = "render.pack";

// The test block types, in the order the schema test asks for them.
const char* const kSchemas[] = {"rows", "misaligned", "short", "unpackable", "vec3"};
std::string schema_name(const char* kind) {
  return std::string("vorn: system/camera/froxels/test_pack_") + kind + ".block";
}
ID32 schema(const char* kind) {
  std::string name = schema_name(kind);
  return strings::add(name.c_str());
}

// Defines the test block types from the engine module's files where nothing has (a run
// without a project); false, with the skip written, when any stays undefined.
bool schemas_ready(const char* suite) {
  bool ok = true;
  for (const char* kind : kSchemas) {
    std::string file = std::string("modules/vorn/assets/system/camera/froxels/test_pack_") + kind + ".block.vn";
    std::string text = assets::testing::read_text(assets::testing::source_path(file.c_str()));
    if (!blocks::has_block(schema(kind)) && text != "<missing>")
      assets::testing::define_once(schema_name(kind).c_str(), text);
    ok = ok && blocks::has_block(schema(kind));
  }
  if (!ok) vorn::test::skip(suite, "schemas", "pack block schemas are not registered", __FILE__, __LINE__);
  return ok;
}

// Starts the string table, the blocks store and the task workers when the process has not,
// for the length of a case.
struct PackScope {
  bool own_strings = !strings::initialized();
  bool own_blocks = false;
  bool own_tasks = !tasks::initialized();
  PackScope() {
    if (own_strings) strings::init();
    own_blocks = !blocks::initialized();
    if (own_blocks) blocks::init();
    if (own_tasks) tasks::init();
  }
  ~PackScope() {
    if (own_tasks) tasks::shutdown();
    if (own_blocks) blocks::shutdown();
    if (own_strings) strings::shutdown();
  }
  PackScope(const PackScope&) = delete;
  PackScope& operator=(const PackScope&) = delete;
};

void set_float4(blocks::BlockStruct b, blocks::BlockInstance x, i32 field, blocks::BlockFieldType type, glm::vec4 v) {
  blocks::BlockFieldValue value;
  value.type = type;
  value.as.f32vec4 = v;
  blocks::field_set_value(b, x, field, 0, value);
}

// A rows block whose instance i holds (i, i + 0.5, 2, 3) and (4, 5, 6, i).
blocks::BlockStruct rows_block(i32 count) {
  blocks::BlockStruct b = blocks::create(schema("rows"));
  blocks::reserve(b, count);
  for (i32 i = 0; i < count; ++i) {
    blocks::BlockInstance x = blocks::add(b);
    set_float4(b, x, 0, blocks::BlockFieldType::float4, glm::vec4((f32)i, (f32)i + 0.5f, 2, 3));
    set_float4(b, x, 1, blocks::BlockFieldType::color, glm::vec4(4, 5, 6, (f32)i));
  }
  return b;
}

bool record_is(const f32* out, i32 i) {
  const f32 want[8] = {(f32)i, (f32)i + 0.5f, 2, 3, 4, 5, 6, (f32)i};
  return memcmp(out + 8 * i, want, sizeof want) == 0;
}

void strides_and_refusals() {
  struct Case {
    const char* description;
    const char* kind;
    i32 stride;
    const char* line;  // the error line's telling part, or null
  } cases[] = {
      {"stride/float4+color is two texels", "rows", 32, nullptr},
      {"stride/float3+float32 is one texel", "vec3", 16, nullptr},
      {"stride/float2 before float3 is refused", "misaligned", (i32)PackResult::misaligned_field,
       "field `normal` lands at byte `8` but needs `16` byte alignment"},
      {"stride/8 byte record is refused", "short", (i32)PackResult::bad_stride,
       "record is `8` bytes, which is not a whole number of rgba32f texels"},
      {"stride/number field is refused", "unpackable", (i32)PackResult::unpackable_field,
       "field `weight` cannot be packed"},
  };
  for (const Case& c : cases) {
    blocks::BlockStruct b = blocks::create(schema(c.kind));
    vorn::test::LogCapture log(spdlog::level::err);
    i32 stride = pack_block_stride(b);
    vorn::test::check(kSuite, c.description, "pack_block_stride(block) == stride", stride == c.stride, __FILE__, __LINE__);
    if (c.line)
      vorn::test::check(kSuite, std::string(c.description) + ", with its line", "log.has(line)", log.has(c.line), __FILE__,
            __LINE__);
    blocks::destroy(b);
  }
  EXPECT("result names", std::string(pack_result_name(3)) == "ok" &&
                             std::string(pack_result_name((i32)PackResult::out_of_capacity)) == "out of capacity" &&
                             std::string(pack_result_name((i32)PackResult::misaligned_field)) == "misaligned field");
  EXPECT("stride/a dead block is invalid", pack_block_stride(0) == (i32)PackResult::invalid_block);

  blocks::BlockStruct block = blocks::create(schema("vec3"));
  blocks::BlockInstance x = blocks::add(block);
  blocks::BlockFieldValue dir;
  dir.type = blocks::BlockFieldType::float3;
  dir.as.f32vec3 = glm::vec3(1, 2, 3);
  blocks::field_set_value(block, x, 0, 0, dir);
  blocks::BlockFieldValue range;
  range.type = blocks::BlockFieldType::float32;
  range.as.float32 = 7;
  blocks::field_set_value(block, x, 1, 0, range);
  f32 out[4] = {};
  EXPECT("stride/float3+float32 packs one record", pack_block_bytes(block, out, sizeof(out), 1) == 1);
  EXPECT("stride/float32 lands in the last component",
         out[0] == 1.0f && out[1] == 2.0f && out[2] == 3.0f && out[3] == 7.0f);
  blocks::destroy(block);
}

void roundtrip() {
  blocks::BlockStruct block = rows_block(3);
  EXPECT("roundtrip/three instances", blocks::instance_count(block) == 3);
  f32 out[24] = {};
  EXPECT("roundtrip/returns the count", pack_block_bytes(block, out, sizeof(out), 1) == 3);
  bool values_land = record_is(out, 0) && record_is(out, 1) && record_is(out, 2);
  EXPECT("roundtrip/every field lands at its offset", values_land);
  EXPECT("roundtrip/records are contiguous at one column", out[8] == 1.0f);
  f32 wide[32];
  for (f32& f : wide) f = 99;
  EXPECT("roundtrip/columns of two still packs all three", pack_block_bytes(block, wide, sizeof(wide), 2) == 3);
  EXPECT("roundtrip/instance 0 starts the first row", wide[0] == 0.0f);
  EXPECT("roundtrip/instance 1 sits beside instance 0", wide[8] == 1.0f);
  EXPECT("roundtrip/instance 2 starts the next row", wide[16] == 2.0f);
  EXPECT("roundtrip/the rest of the last row is zero", wide[24] == 0.0f && wide[31] == 0.0f);

  // Refusals leave the destination as it was.
  struct Refusal {
    const char* description;
    void* destination;
    i32 length, columns, expect;
  };
  f32 tiny[8];
  for (f32& f : tiny) f = 99;
  f32 two_rows[16];
  for (f32& f : two_rows) f = 99;
  const Refusal refusals[] = {
      {"roundtrip/short destination is refused", tiny, (i32)sizeof(tiny), 1, (i32)PackResult::out_of_capacity},
      {"roundtrip/a destination short of a whole row is refused", two_rows, (i32)sizeof(two_rows), 2,
       (i32)PackResult::out_of_capacity},
      {"roundtrip/a negative length is refused", tiny, -8, 1, (i32)PackResult::out_of_capacity},
      {"roundtrip/no destination is refused", nullptr, 1024, 1, (i32)PackResult::out_of_capacity},
      {"roundtrip/no columns is a bad shape", tiny, (i32)sizeof(tiny), 0, (i32)PackResult::bad_image_shape},
  };
  for (const Refusal& r : refusals)
    vorn::test::check(kSuite, r.description, "pack_block_bytes(...) == expect",
          pack_block_bytes(block, r.destination, r.length, r.columns) == r.expect, __FILE__, __LINE__);
  bool untouched = true;
  for (f32 f : tiny) untouched = untouched && f == 99;
  for (f32 f : two_rows) untouched = untouched && f == 99;
  EXPECT("roundtrip/a refused destination is not written", untouched);
  f32 limited[8] = {};
  EXPECT("roundtrip/a limit packs the first records", pack_block_bytes(block, limited, sizeof(limited), 1, 1) == 1 &&
                                                        record_is(limited, 0));
  blocks::destroy(block);

  blocks::BlockStruct empty = blocks::create(schema("rows"));
  f32 nothing[8] = {};
  EXPECT("empty/packs zero records", pack_block_bytes(empty, nothing, sizeof(nothing), 1) == 0);
  blocks::destroy(empty);
}

void parallel() {
  const i32 count = 20000, columns = 4, rows = 5000, floats_per_row = 32;
  blocks::BlockStruct block = rows_block(count);
  std::vector<f32> out((size_t)rows * floats_per_row, 0.0f);
  EXPECT("parallel/packs every record past the threshold",
         pack_block_bytes(block, out.data(), rows * floats_per_row * (i32)sizeof(f32), columns) == count);
  i32 wrong = 0;
  for (i32 j = 0; j < count; ++j) wrong += record_is(out.data(), j) ? 0 : 1;
  EXPECT("parallel/every record lands with its own values", wrong == 0);
  const i32 few = 64, few_rows = 16;
  std::vector<f32> serial(512, 0.0f);
  EXPECT("parallel/a limit under the threshold still packs",
         pack_block_bytes(block, serial.data(), few_rows * floats_per_row * (i32)sizeof(f32), columns, few) == few);
  EXPECT("parallel/agrees with the serial path",
         memcmp(serial.data(), out.data(), (size_t)few_rows * floats_per_row * sizeof(f32)) == 0);
  blocks::destroy(block);
}

void moved_layout() {
  const char* older =
      "block = {\n  fields = [\n    { name = \"dropped\" type = \"float4\" }\n    { name = \"b\" type = \"color\" }\n"
      "    { name = \"a\" type = \"float4\" }\n  ]\n}";
  const char* newer =
      "block = {\n  fields = [\n    { name = \"a\" type = \"float4\" }\n    { name = \"b\" type = \"color\" }\n  ]\n}";
  ID32 type = strings::add("vorn: render/test/pack_moved.block");
  blocks::define(type, older, strlen(older));
  blocks::BlockStruct block = blocks::create(type);
  blocks::BlockInstance x = blocks::add(block);
  set_float4(block, x, blocks::get_field_index(block, strings::add("a")), blocks::BlockFieldType::float4,
             glm::vec4(1, 2, 3, 4));
  set_float4(block, x, blocks::get_field_index(block, strings::add("b")), blocks::BlockFieldType::color,
             glm::vec4(5, 6, 7, 8));
  EXPECT("moved/the older def packs every field", pack_block_stride(block) == 48);
  blocks::define(type, newer, strlen(newer));
  EXPECT("moved/the block moves to the newer def", blocks::move_to_current_layout(block));
  EXPECT("moved/a dropped field is not packed", pack_block_stride(block) == 32);
  f32 out[8] = {};
  EXPECT("moved/packs one record", pack_block_bytes(block, out, sizeof(out), 1) == 1);
  EXPECT("moved/fields pack in the newer def's order",
         out[0] == 1.0f && out[3] == 4.0f && out[4] == 5.0f && out[7] == 8.0f);
  blocks::destroy(block);
}

void block_packing() {
  PackScope scope;
  if (!schemas_ready(kSuite)) return;
  strides_and_refusals();
  roundtrip();
  parallel();
  moved_layout();
}

// ---------------------------------------------------------------------------
// Images

Image make_image(PixelFormat format, u32 width, u32 height) {
  ImageDesc desc;
  suite::make_image_desc(desc, format, width, height, 1);
  Image out = 0;
  render::image::create(out, desc);
  return out;
}

// The floats of rows first .. first + rows - 1 of an rgba32Float image as the device reads it
// back; empty when it cannot.
std::vector<f32> read_rows(Image image, i32 first, i32 rows) {
  i32 bytes = 0;
  char* data = render::image::get_bytes(image, &bytes, 0);
  ImageDesc desc = render::image::get_desc(image);
  std::vector<f32> out;
  u64 row = (u64)desc.width * 16;
  if (data && (u64)bytes >= row * (u64)(first + rows)) {
    out.resize((size_t)(row / 4 * (u64)rows));
    memcpy(out.data(), data + row * (u64)first, (size_t)(row * (u64)rows));
  }
  free(data);
  return out;
}

void block_to_image_body(const char* suite) {
  PackScope scope;
  if (!schemas_ready(suite)) return;
  blocks::BlockStruct block = rows_block(0);
  for (i32 i = 0; i < 5; ++i) blocks::add(block);
  Image image = make_image(PixelFormat::rgba32Float, 8, 16);
  Image wrong = make_image(PixelFormat::rgba8Unorm, 8, 16);
  Image ragged = make_image(PixelFormat::rgba32Float, 3, 16);
  Image narrow = make_image(PixelFormat::rgba32Float, 2, 1);
  const ID32 library = strings::add("render: shaders/types"), input = strings::add("Lights");
  strings::add("Image");

  vorn::test::LogCapture log(spdlog::level::err);
  struct Case {
    const char* description;
    i32 got, expect;
  } cases[] = {
      {"image/capacity is columns times height", pack_block_capacity(block, image), 64},
      {"image/packs every instance", pack_block(block, image, library, input), 5},
      {"image/non float format is refused", pack_block(block, wrong, library, input),
       (i32)PackResult::bad_image_shape},
      {"image/ragged width is refused", pack_block(block, ragged, library, input), (i32)PackResult::bad_image_shape},
      {"image/over capacity is refused", pack_block(block, narrow, library, input), (i32)PackResult::out_of_capacity},
      {"image/a dead image is invalid", pack_block(block, 0, library, input), (i32)PackResult::invalid_image},
      {"rows/five records at four columns is two rows", pack_block_rows(block, image, 5), 2},
      {"rows/an exact row does not round up", pack_block_rows(block, image, 4), 1},
      {"rows/no records is no rows", pack_block_rows(block, image, 0), 0},
      {"rows/no records is no rows on a dead image or a block that is none", pack_block_rows(0, 0, 0), 0},
      {"rows/fewer than no records is no rows on an image of another format", pack_block_rows(block, wrong, -1), 0},
      {"rows/a record on a dead image is refused", pack_block_rows(block, 0, 1), (i32)PackResult::invalid_image},
      {"range/packs at a base row", pack_block(block, image, library, input, 12), 5},
      {"range/a limit shorter than the records is refused", pack_block(block, image, library, input, 0, 1),
       (i32)PackResult::out_of_capacity},
      {"range/a base past the end is refused", pack_block(block, image, library, input, 16),
       (i32)PackResult::bad_image_shape},
      {"range/a base leaving too few rows is refused", pack_block(block, image, library, input, 15),
       (i32)PackResult::out_of_capacity},
  };
  for (const Case& c : cases)
    vorn::test::check(suite, std::string(c.description) + " (got " + std::to_string(c.got) + ")", "got == expect",
          c.got == c.expect, __FILE__, __LINE__);
  vorn::test::check(suite, "image/the capacity line names the rows, the input and the library", "log.has(...)",
        log.has("`5` records do not fit, `Image` rows `15`..`15` holds `4`, for shader input `Lights` in "
                "`render: shaders/types`"),
        __FILE__, __LINE__);
  vorn::test::check(suite, "image/the format line", "log.has(...)", log.has("target image must be rgba32Float"), __FILE__,
        __LINE__);

  // What the device holds: rows 12 and 13 carry the five records, the rest of row 13 zero.
  blocks::BlockStruct values = rows_block(5);
  vorn::test::check(suite, "upload/packs at row 12", "pack_block(values, image, ..., 12) == 5",
        pack_block(values, image, library, input, 12) == 5, __FILE__, __LINE__);
  std::vector<f32> got = read_rows(image, 12, 2);
  bool landed = got.size() == 64;
  for (i32 i = 0; landed && i < 5; ++i) landed = record_is(got.data(), i);
  for (size_t k = 40; landed && k < 64; ++k) landed = got[k] == 0.0f;
  vorn::test::check(suite, "upload/the rows read back hold the records", "records at rows 12 and 13", landed, __FILE__, __LINE__);

  // A batch stages both packs and uploads rows 0 .. 4 once, the untouched rows between zeroed.
  blocks::BlockStruct one = rows_block(4);
  pack_batch_begin(image);
  vorn::test::check(suite, "batch/opens on the image", "pack_batch_image() == image", pack_batch_image() == image, __FILE__,
        __LINE__);
  i32 a = pack_block(values, image, library, input, 0);
  i32 b = pack_block(one, image, library, input, 4);
  std::vector<f32> before = read_rows(image, 12, 1);
  vorn::test::check(suite, "batch/packs go to the staging copy", "a == 5 && b == 4", a == 5 && b == 4, __FILE__, __LINE__);
  vorn::test::check(suite, "batch/rows 0 to 4 are uploaded at the end", "pack_batch_end() == 5", pack_batch_end() == 5,
        __FILE__, __LINE__);
  std::vector<f32> batch = read_rows(image, 0, 5);
  bool staged = batch.size() == 5 * 32;
  for (i32 i = 0; staged && i < 5; ++i) staged = record_is(batch.data(), i);
  for (size_t k = 40; staged && k < 128; ++k) staged = batch[k] == 0.0f;
  for (i32 i = 0; staged && i < 4; ++i) staged = record_is(batch.data() + 128, i);
  vorn::test::check(suite, "batch/the uploaded rows hold both packs and zeroed rows between", "staged", staged, __FILE__,
        __LINE__);
  vorn::test::check(suite, "batch/an ended batch uploads nothing more", "pack_batch_end() == 0 && no image",
        pack_batch_end() == 0 && pack_batch_image() == 0 && before.size() == 32, __FILE__, __LINE__);
  pack_batch_begin(image);
  vorn::test::check(suite, "batch/a batch nothing touched uploads nothing", "pack_batch_end() == 0", pack_batch_end() == 0,
        __FILE__, __LINE__);
  pack_batch_begin(0);
  vorn::test::check(suite, "batch/an invalid image opens no batch", "pack_batch_image() == 0", pack_batch_image() == 0, __FILE__,
        __LINE__);
  // 4096 x 4097 texels stage 16 bytes each: past the cap, whatever the image's own format.
  Image huge = make_image(PixelFormat::r8Unorm, 4096, 4097);
  vorn::test::LogCapture cap(spdlog::level::err);
  pack_batch_begin(huge);
  vorn::test::check(suite, "batch/an image past the staging cap opens no batch, with a line", "no batch and the line",
        huge != 0 && pack_batch_image() == 0 && cap.has("past the 268435456 bytes a batch stages"), __FILE__,
        __LINE__);

  for (Image im : {image, wrong, ragged, narrow, huge}) render::image::destroy(im);
  for (blocks::BlockStruct bl : {block, values, one}) blocks::destroy(bl);
}

// ---------------------------------------------------------------------------
// Atlas packing

// A w x h source whose texel (x, y) is (x, y, seed, 255 - x - y): every channel differs along a row.
std::vector<u8> source_texels(i32 w, i32 h, u8 seed) {
  std::vector<u8> px((size_t)w * h * 4);
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      u8* t = px.data() + ((size_t)y * w + x) * 4;
      t[0] = (u8)x, t[1] = (u8)y, t[2] = seed, t[3] = (u8)(255 - x - y);
    }
  return px;
}

Image make_source(i32 w, i32 h, PixelFormat format, u8 seed) {
  std::vector<u8> px = source_texels(w, h, seed);
  Image out = 0;
  render::image::create_from_data(out, px.data(), px.size(), (u32)w, (u32)h, format, core::id32("pack source"));
  return out;
}

bool same_rect(glm::vec4 a, glm::vec4 b) { return a == b; }

// The atlas checks; `uploads` counts the device's uploads (null where it cannot).
void atlas_body(const char* suite, const std::function<size_t()>& uploads) {
  namespace ap = vorn::atlas_pack;
  vorn::test::LogCapture log(spdlog::level::debug);
  const size_t before_create = uploads ? uploads() : 0;
  ap::Packer p = ap::create(2048, 2048, 2);
  if (uploads)
    vorn::test::check(suite, "create/a new atlas is cleared by one upload", "uploads() == before + 1",
          uploads() == before_create + 1, __FILE__, __LINE__);
  Image src = make_source(64, 32, PixelFormat::rgba8Unorm, 7);
  glm::vec4 rect = ap::pack(p, src);
  vorn::test::check(suite, "atlas/a 64 x 32 source at the corner with pad 2", "rect == (2, 2, 66, 34) / 2048",
        same_rect(rect, glm::vec4(2, 2, 66, 34) / 2048.0f), __FILE__, __LINE__);
  vorn::test::check(suite, "atlas/the atlas names the source's rect", "rect_get_rect(atlas, source) == rect",
        same_rect(atlas::rect_get_rect(ap::get_atlas(p), src), rect) && ap::get_rect(p, src) == rect, __FILE__, __LINE__);
  size_t after_first = uploads ? uploads() : 0;
  vorn::test::check(suite, "atlas/packing again gives the same rectangle", "ap::pack(p, src) == rect", same_rect(ap::pack(p, src), rect),
        __FILE__, __LINE__);
  if (uploads)
    vorn::test::check(suite, "atlas/and uploads nothing", "uploads() == after_first", uploads() == after_first, __FILE__,
          __LINE__);

  // The atlas as the device reads it back around a w x h source packed at `at_rect` (pad 2):
  // the source, its extruded border and zero corners.
  struct Placed {
    bool copied, border, corners;
  };
  auto read_back = [&](glm::vec4 at_rect, i32 w, i32 h, u8 seed) {
    i32 bytes = 0;
    char* data = render::image::get_bytes(ap::get_image(p), &bytes, 0);
    std::vector<u8> px = source_texels(w, h, seed);
    const i32 x0 = (i32)(at_rect.x * 2048) - 2, y0 = (i32)(at_rect.y * 2048) - 2;
    auto at = [&](i32 x, i32 y) { return (const u8*)data + ((size_t)(y0 + y) * 2048 + x0 + x) * 4; };
    auto src_at = [&](i32 x, i32 y) { return px.data() + ((size_t)y * w + x) * 4; };
    bool copied = data && bytes >= 2048 * 2048 * 4 && x0 >= 0 && y0 >= 0, border = copied, corners = copied;
    for (i32 y = 0; copied && y < h; ++y) copied = memcmp(at(2, 2 + y), src_at(0, y), (size_t)w * 4) == 0;
    for (i32 i = 0; border && i < 2; ++i) {
      border = memcmp(at(2, i), src_at(0, 0), (size_t)w * 4) == 0 && memcmp(at(2, h + 2 + i), src_at(0, h - 1), (size_t)w * 4) == 0;
      for (i32 y = 0; border && y < h; ++y)
        border = memcmp(at(i, 2 + y), src_at(0, y), 4) == 0 && memcmp(at(w + 2 + i, 2 + y), src_at(w - 1, y), 4) == 0;
    }
    const u8 zero[4] = {};
    for (i32 cx : {0, 1, w + 2, w + 3})
      for (i32 cy : {0, 1, h + 2, h + 3}) corners = corners && memcmp(at(cx, cy), zero, 4) == 0;
    free(data);
    return Placed{copied, border, corners};
  };
  const Placed first_read = read_back(rect, 64, 32, 7);
  vorn::test::check(suite, "atlas/the source texels are copied", "copied", first_read.copied, __FILE__, __LINE__);
  vorn::test::check(suite, "atlas/the border repeats the edge rows and columns", "border", first_read.border, __FILE__, __LINE__);
  vorn::test::check(suite, "atlas/the pad corners read zero", "corners", first_read.corners, __FILE__, __LINE__);
  // Sources a little narrower and a little wider than tall: one strip holds the longer of the
  // row and column borders.
  for (glm::ivec2 size : {glm::ivec2(7, 8), glm::ivec2(9, 8)}) {
    Image shaped = make_source(size.x, size.y, PixelFormat::rgba8Unorm, 11);
    const Placed got = read_back(ap::pack(p, shaped), size.x, size.y, 11);
    const std::string what = "atlas/a " + std::to_string(size.x) + " x " + std::to_string(size.y) +
                             " source, its border and corners";
    vorn::test::check(suite, what.c_str(), "copied && border && corners", got.copied && got.border && got.corners, __FILE__,
          __LINE__);
    render::image::destroy(shaped);
  }

  // A full atlas: zeros, one line, remembered until a reset.
  ap::Packer small = ap::create(64, 64, 0);
  Image big = make_source(100, 10, PixelFormat::rgba8Unorm, 1);
  std::string full = "atlas_pack: pack failed — atlas full (64x64, source 100x10+0pad)";
  auto lines = [&](const std::string& text) {
    std::string all = log.text();
    i32 n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  };
  vorn::test::check(suite, "full/a source that does not fit gives zeros", "ap::pack(small, big) == 0",
        ap::pack(small, big) == glm::vec4(0) && ap::pack(small, big) == glm::vec4(0), __FILE__, __LINE__);
  vorn::test::check(suite, "full/the atlas-full line is logged once", "lines(full) == 1", lines(full) == 1, __FILE__, __LINE__);
  vorn::test::check(suite, "full/the failure is remembered", "get_rect == -1", ap::get_rect(small, big) == glm::vec4(-1), __FILE__,
        __LINE__);
  ap::reset(small);
  ap::pack(small, big);
  vorn::test::check(suite, "full/after a reset it is tried again", "lines(full) == 2", lines(full) == 2, __FILE__, __LINE__);

  // With pad 0 the rectangle is the block itself, uploaded at once.
  Image tile = make_source(16, 8, PixelFormat::rgba8Unorm, 2);
  size_t before_tile = uploads ? uploads() : 0;
  vorn::test::check(suite, "pad0/the rectangle covers the block", "ap::pack(small, tile) == (0, 0, 16, 8) / 64",
        same_rect(ap::pack(small, tile), glm::vec4(0, 0, 16, 8) / 64.0f), __FILE__, __LINE__);
  if (uploads)
    vorn::test::check(suite, "pad0/one upload and no border", "uploads() == before + 1", uploads() == before_tile + 1, __FILE__,
          __LINE__);

  // Padded blocks side by side: an atlas one block tall and one one block wide, pad 1, three 8 x 8
  // sources each.
  struct Strip {
    const char* what;
    i32 w, h;
    glm::vec4 rects[3];
  } strips[] = {
      {"blocks/a row of blocks 10 texels wide", 40, 10, {{1, 1, 9, 9}, {11, 1, 19, 9}, {21, 1, 29, 9}}},
      {"blocks/a column of blocks 10 texels tall", 10, 40, {{1, 1, 9, 9}, {1, 11, 9, 19}, {1, 21, 9, 29}}},
  };
  for (const Strip& st : strips) {
    ap::Packer strip = ap::create(st.w, st.h, 1);
    bool placed = true;
    for (int i = 0; i < 3; ++i) {
      Image one = make_source(8, 8, PixelFormat::rgba8Unorm, (u8)(20 + i));
      glm::vec4 want = st.rects[i] / glm::vec4((f32)st.w, (f32)st.h, (f32)st.w, (f32)st.h);
      placed = placed && same_rect(ap::pack(strip, one), want);
      render::image::destroy(one);
    }
    vorn::test::check(suite, st.what, "three rects, each block w + 2 pad by h + 2 pad", placed, __FILE__, __LINE__);
    ap::destroy(strip);
  }

  // The first source fixes the format; a later one of the other format is packed with one line.
  ap::Packer colours = ap::create(256, 256, 1);
  Image srgb = make_source(8, 8, PixelFormat::rgba8Unorm_srgb, 3);
  Image linear = make_source(8, 8, PixelFormat::rgba8Unorm, 4);
  Image linear2 = make_source(4, 4, PixelFormat::rgba8Unorm, 5);
  glm::vec4 first = ap::pack(colours, srgb);
  vorn::test::check(suite, "format/an sRGB first source turns the atlas sRGB", "atlas format == rgba8Unorm_srgb",
        first != glm::vec4(0) && render::image::get_desc(ap::get_image(colours)).format == (u32)PixelFormat::rgba8Unorm_srgb,
        __FILE__, __LINE__);
  std::string mismatch = "atlas_pack: source format 1 differs from atlas format 2";
  vorn::test::check(suite, "format/a source of the other format is still packed", "pack != 0",
        ap::pack(colours, linear) != glm::vec4(0) && ap::pack(colours, linear2) != glm::vec4(0), __FILE__, __LINE__);
  vorn::test::check(suite, "format/the mismatch is logged once", "lines(mismatch) == 1", lines(mismatch) == 1, __FILE__,
        __LINE__);

  // Sources the packer cannot read: another format, too few bytes, no image.
  Image snorm = make_source(8, 8, PixelFormat::rgba8Snorm, 6);
  std::string other = "atlas_pack: source image must be rgba8Unorm or _srgb (got " +
                      std::to_string((u32)PixelFormat::rgba8Snorm) + ")";
  vorn::test::check(suite, "format/another format gives zeros and is tried again", "two zeros, two lines",
        ap::pack(colours, snorm) == glm::vec4(0) && ap::pack(colours, snorm) == glm::vec4(0) && lines(other) == 2 &&
            ap::get_rect(colours, snorm) == glm::vec4(0),
        __FILE__, __LINE__);
  std::vector<u8> grey(64, 9);
  Image narrow = 0;
  render::image::create_from_data(narrow, grey.data(), grey.size(), 8, 8, PixelFormat::r8Unorm, core::id32("pack source"));
  std::string unreadable = "atlas_pack: source image " + std::to_string(narrow) + " has no readable bytes";
  vorn::test::check(suite, "bytes/a source with fewer bytes than 8 x 8 x 4 is unreadable", "zeros and the line",
        ap::pack(colours, narrow) == glm::vec4(0) && lines(unreadable) == 1 && ap::get_rect(colours, narrow) == glm::vec4(0),
        __FILE__, __LINE__);
  vorn::test::check(suite, "bytes/no source and no packer give zeros", "zeros",
        ap::pack(colours, 0) == glm::vec4(0) && ap::pack(0, srgb) == glm::vec4(0) && ap::get_image(0) == 0 && ap::get_width(0) == 0,
        __FILE__, __LINE__);

  // A reset empties the atlas record too: a source packed again is registered at its new place.
  ap::reset(colours);
  i32 wiped_bytes = 0;
  char* wiped = render::image::get_bytes(ap::get_image(colours), &wiped_bytes, 0);
  bool wiped_zero = wiped && wiped_bytes == 256 * 256 * 4;
  for (i32 i = 0; wiped_zero && i < wiped_bytes; ++i) wiped_zero = wiped[i] == 0;
  free(wiped);
  vorn::test::check(suite, "reset/the atlas image reads zero where the sources were", "every byte 0", wiped_zero, __FILE__,
        __LINE__);
  vorn::test::LogCapture errors(spdlog::level::err);
  glm::vec4 now_first = ap::pack(colours, linear);
  glm::vec4 again = ap::pack(colours, srgb);
  vorn::test::check(suite, "reset/the re-packed source takes its new place", "again != first",
        again != glm::vec4(0) && again != first && now_first == glm::vec4(1, 1, 9, 9) / 256.0f, __FILE__, __LINE__);
  vorn::test::check(suite, "reset/the atlas names the new place without an error line", "rect_get_rect(atlas, srgb) == again",
        same_rect(atlas::rect_get_rect(ap::get_atlas(colours), srgb), again) &&
            atlas::rect_count(ap::get_atlas(colours)) == 2 && !errors.has("already in the atlas"),
        __FILE__, __LINE__);
  vorn::test::check(suite, "reset/the format is unset again", "atlas format == rgba8Unorm",
        render::image::get_desc(ap::get_image(colours)).format == (u32)PixelFormat::rgba8Unorm, __FILE__, __LINE__);

  Image kept = ap::get_image(small);
  ap::destroy(small);
  vorn::test::check(suite, "destroy/the packer and its image go", "!valid && !image::valid",
        !ap::valid(small) && !render::image::valid(kept) && ap::valid(p), __FILE__, __LINE__);
  vorn::test::check(suite, "create/sizes that are not positive and negative pads are refused", "0",
        ap::create(0, 16, 0) == 0 && ap::create(16, -1, 0) == 0 && ap::create(16, 16, -1) == 0, __FILE__, __LINE__);
  vorn::test::check(suite, "create/an atlas of 2^31 bytes is refused", "ap::create(32768, 16384, 0) == 0",
        ap::create(32768, 16384, 0) == 0, __FILE__, __LINE__);

  ap::destroy(p);
  ap::destroy(colours);
  for (Image im : {src, big, tile, srgb, linear, linear2, snorm, narrow}) render::image::destroy(im);
}

// The live renderer's device, or a skip on the null device; null without a renderer.
Renderer* live_renderer(const char* what) {
  Renderer* r = current();
  if (r && r->device->get_id() == core::id32("none")) {
    vorn::test::skip(kSuite, what, suite::kDeviceIsNone, __FILE__, __LINE__);
    return nullptr;
  }
  return r;
}

}  // namespace

static void register_pack() {
  vorn::test::register_test("pack", "block packing", block_packing);
  vorn::test::register_test("pack", "block to image", [] {
    if (live_renderer("block to image")) block_to_image_body(kSuite);
  });
  vorn::test::register_test("pack", "atlas packing", [] {
    if (live_renderer("atlas packing")) atlas_body(kSuite, nullptr);
  });
  vorn::test::register_test("render.pack", "block to image", [] {
    render::test::RecordingRenderer rr;
    block_to_image_body(kRecordingSuite);
  });
  vorn::test::register_test("render.pack", "atlas packing", [] {
    // Without the module, creating a packer is a programming error the engine asserts.
    vorn::test::ChildResult child = vorn::test::run_child([] {
      set_current(nullptr);
      atlas_pack::create(4, 4, 0);
    });
    VORN_CHECK(kRecordingSuite, "create/a packer without the module is an engine assertion",
               child.aborted && child.out.find("_packers != nullptr") != std::string::npos &&
                   child.out.find("atlas_pack module not init") != std::string::npos);
    render::test::RecordingRenderer rr;
    backend::DeviceRecording* d = &rr.device;
    atlas_body(kRecordingSuite, [d] { return d->image_uploads.size(); });
  });
  vorn::test::register_test("render.pack", "the largest atlas", [] {
    // The null device keeps no texels: the atlas costs its zeroed pages, never touched.
    render::test::NullRenderer nr;
    vorn::test::LogCapture errors(spdlog::level::warn);
    atlas_pack::Packer big = atlas_pack::create(23170, 23170, 0);
    VORN_CHECK(kRecordingSuite, "create/the largest square atlas under 2^31 bytes is made with its zero upload",
               big != 0 && atlas_pack::get_width(big) == 23170 && atlas_pack::get_height(big) == 23170 && errors.text().empty());
    atlas_pack::destroy(big);
  });
}
VORN_TEST_REGISTRAR(register_pack);

}}  // namespace VORN_UNIT

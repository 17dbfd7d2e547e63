// Suite "script.assets.compile": the compiles Assets hands to the engine, on fixtures under a
// temporary folder: request checks, the settings and pack maps an image row gives, images
// compiled and read back, fonts, sprite-file rows with their pixel buffers, the row setters,
// shader builds read back as libraries with their diagnostics (also from a row type of a
// script's own), shader imports, serial against parallel batches, and a game that compiles
// from its own folder on the null device.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/aseprite/vorn.assets.aseprite.tests.h"
#include "core/runtime/core/vorn.bytes.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.library.h"
#include "core/runtime/render/vorn.render.readers.h"
#include "core/runtime/script/vorn.script.assets.compile.h"
#include "core/runtime/script/vorn.script.assets.h"
#include "core/runtime/script/vorn.script.assets.tests.h"
#include "core/runtime/script/vorn.script.project.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/vorn.runtime.h"
#include "shader_compiler/driver/emslc.driver.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.assets.compile");

namespace {

using namespace vorn;
using vorn::test::LogCapture;
using vorn::test::TempDir;
namespace img = vorn::assets::image;
namespace fixture = vorn::assets::aseprite_fixture;

constexpr const char* kImport =
    "import \"vorn: assets\" for Assets, ShaderBuild, AsepriteRow\nimport \"vorn: blocks\" for Block\n"
    "import \"compile_rows\" for Rows\n";

// The image row type of these cases: the fields an image asset's row gives the compiler, a
// pack entry type and a convolution object that names only its type.
constexpr const char* kRows = R"WREN(import "vorn: blocks" for Block
class Rows {
  static image_type { "test: compile/image_row.block" }
  static image_definition {
    return "block = {
      types = [
        { name = \"Pack\" fields = [
            { name = \"from\" type = \"asset\" }
            { name = \"read\" type = \"id32\" }
            { name = \"write\" type = \"id32\" }
            { name = \"space\" type = \"id32\" }
          ] }
        { name = \"Convolution\" fields = [ { name = \"type\" type = \"id32\" } ] }
      ]
      fields = [
        { name = \"format\" type = \"id32\" }
        { name = \"mips_at_load\" type = \"boolean\" default = false }
        { name = \"generate_mips\" type = \"id32\" }
        { name = \"mips_filter\" type = \"id32\" }
        { name = \"cutout_threshold\" type = \"number\" default = 0.5 }
        { name = \"force_8bit\" type = \"boolean\" default = false }
        { name = \"premultiply\" type = \"id32\" default = \"none\" }
        { name = \"pack\" type = \"[.Pack]\" count = 0 default = [] }
        { name = \"fill\" type = \"float4\" default = [0, 0, 0, 1] }
        { name = \"fill_size\" type = \"float2\" default = [0, 0] }
        { name = \"cube_from\" type = \"asset\" }
        { name = \"cube_layout\" type = \"id32\" }
        { name = \"cube_size\" type = \"number\" default = 0 }
        { name = \"convolution\" type = \".Convolution\" }
      ]
    }"
  }
  // A new row of the image block with the paths set: [block, instance].
  static image(paths) {
    if (__image == null) {
      if (!Block.has(image_type)) Block.define(image_type, image_definition)
      __image = Block.create(image_type)
      __handles = 0
    }
    __handles = __handles + 1
    var x = Block.add(__image, __handles)
    // Array elements a path names are made first.
    var counts = {}
    for (key in paths.keys) {
      var parts = key.split(".")
      var at = parts.count > 2 ? Num.fromString(parts[1]) : null
      if (at != null && (!counts.containsKey(parts[0]) || counts[parts[0]] <= at)) counts[parts[0]] = at + 1
    }
    for (e in counts) Block.field_array_resize(__image, x, Block.field_index(__image, e.key), e.value)
    for (e in paths) Block.field_set_path(__image, x, e.key, e.value)
    return [__image, x]
  }
}
)WREN";

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

using vorn::script::assets::testing::wren_string;

struct CompileScript : vorn::script::assets::testing::AssetsScript {
  bool rows_ok = false;
  CompileScript() : AssetsScript(kImport) { rows_ok = modules_ok && script.interpret("compile_rows", kRows); }
  // The block and instance of a new image row with the paths (a Wren Map literal) set.
  std::pair<u32, u32> image_row(const std::string& paths) {
    std::string got = eval("var r = Rows.image(" + paths + ")\n\"%(r[0]) %(r[1])\"");
    u32 b = 0, x = 0;
    if (sscanf(got.c_str(), "%u %u", &b, &x) != 2) return {0, 0};
    return {b, x};
  }
};

struct RowCase {
  const char* name;
  std::string paths;  // Wren Map literal
  u32 sources;
  bool valid;
  const char* logged;  // a line the row logs, or null
};

struct Read {
  img::ImageSettings s;
  img::ImageSource sources[3];
  bool valid = false;
};

Read read_row(CompileScript& t, const std::string& paths, u32 sources, u32 type = 3) {
  auto [b, x] = t.image_row(paths);
  Read r;
  r.valid = vorn::script::assets::read_image_row(b, x, "img", type, r.s, r.sources, sources);
  return r;
}

void register_images() {
  vorn::test::register_test("script.assets.compile", "images and fonts: requests are checked whole before any job", [] {
    CompileScript t;
    EXPECT("the modules and the row type load", t.rows_ok);
    TempDir dir;
    std::string out = dir.at("never.image");
    struct Case {
      std::string lines;
      std::string expect;
    } cases[] = {
        {"Assets.compile_images(\"x\")", "<error: Assets.compile_images expects a List of requests>"},
        {"Assets.compile_images([[\"a\", [], 0, 0, \"o\"]])",
         "<error: Assets.compile_images: request 0 has 5 elements, at least 6 are needed>"},
        {"Assets.compile_images([[\"a\", [], 0, 0, " + wren_string(out) + ", 3], [\"b\", [\"s\", 1], 0, 0, \"o\", 3]])",
         "<error: Assets.compile_images: request 1 element 1 is not a List of Strings>"},
        {"Assets.compile_images([[\"a\", [1, \"s\"], 0, 0, \"o\", 3]])",
         "<error: Assets.compile_images: request 0 element 1 is not a List of Strings>"},
        {"Assets.compile_images([[\"a\", [], 0, 0, " + wren_string(out) + ", 3], 7])",
         "<error: Assets.compile_images: request 1 is not a List>"},
        {"Assets.compile_images([[\"a\", [], \"0\", 0, \"o\", 3]])",
         "<error: Assets.compile_images: request 0 element 2 is not a Num>"},
        {"Assets.compile_fonts([[\"f\", \"o\", 256, 32, 4, [[65, 90]], [], false, 1]], false, false)",
         "<error: Assets.compile_fonts: request 0 has 9 elements, exactly 8 are needed>"},
        {"Assets.compile_fonts([[\"f\", \"o\", 256, 32, 4, [[65]], [], false]], false, false)",
         "<error: Assets.compile_fonts: request 0 element 5 is not a List of [first, last] ranges>"},
        {"Assets.compile_fonts([[\"f\", \"o\", 256, 32, 4, [], [[65, 90], [70]], false]], false, false)",
         "<error: Assets.compile_fonts: request 0 element 6 is not a List of [first, last] ranges>"},
        {"Assets.compile_fonts([[\"f\", \"o\", 256, 32, 4, [], [], 0]], false, false)",
         "<error: Assets.compile_fonts: request 0 element 7 is not a Bool>"},
    };
    LogCapture log;
    for (const Case& c : cases) {
      std::string got = t.eval(c.lines);
      EXPECT(c.lines + " -> " + c.expect + " (got " + got + ")", got == c.expect);
    }
    EXPECT("a refused batch compiles nothing", !io::exists(out.c_str()) && !log.has("took"));
    LogCapture empty(spdlog::level::info);
    EXPECT("an empty list answers []", t.eval("Assets.compile_images([])") == "[]");
    EXPECT("and logs a total of 0 images", empty.has("total of `0` images took"));
  });

  vorn::test::register_test("script.assets.compile", "images: the settings and pack maps a row gives", [] {
    CompileScript t;
    EXPECT("the modules and the row type load", t.rows_ok);
    const RowCase cases[] = {
        {"rgb to bgr", "{\"pack.0.from\": \"img/a\", \"pack.0.read\": \"rgb\", \"pack.0.write\": \"bgr\"}", 1, true, nullptr},
        {"rgba to abgr", "{\"pack.0.from\": \"img/a\", \"pack.0.read\": \"rgba\", \"pack.0.write\": \"abgr\"}", 1, true, nullptr},
        {"five channels", "{\"pack.0.from\": \"img/a\", \"pack.0.read\": \"rgbar\", \"pack.0.write\": \"rgbag\"}", 1, false,
         "pack entry 0 reads `rgbar` and writes `rgbag`: an entry packs one to four channels"},
        {"rg to r", "{\"pack.0.from\": \"img/a\", \"pack.0.read\": \"rg\", \"pack.0.write\": \"r\"}", 1, false,
         "pack entry 0 reads `rg` and writes `r`, which are different lengths"},
        {"two entries writing a",
         "{\"pack.0.from\": \"img/a\", \"pack.0.read\": \"r\", \"pack.0.write\": \"a\", \"pack.1.from\": \"img/b\", "
         "\"pack.1.read\": \"g\", \"pack.1.write\": \"a\"}",
         2, false, "`img` writes channel `a` more than once"},
        {"x to r", "{\"pack.0.from\": \"img/a\", \"pack.0.read\": \"x\", \"pack.0.write\": \"r\"}", 1, false,
         "pack entry 0 names a channel outside rgba, read `x` write `r`"},
        {"upper-case R to r", "{\"pack.0.from\": \"img/a\", \"pack.0.read\": \"R\", \"pack.0.write\": \"r\"}", 1, false,
         "names a channel outside rgba, read `R` write `r`"},
        {"three entries for two sources",
         "{\"pack.0.from\": \"img/a\", \"pack.1.from\": \"img/b\", \"pack.1.write\": \"g\", \"pack.2.from\": \"img/c\", "
         "\"pack.2.write\": \"b\"}",
         2, false, "`img` pack entry 2 has no matching source"},
        {"an entry without from is skipped",
         "{\"pack.0.read\": \"r\", \"pack.1.from\": \"img/a\", \"pack.1.read\": \"g\", \"pack.1.write\": \"b\", "
         "\"pack.1.space\": \"srgb\"}",
         1, true, nullptr},
    };
    for (const RowCase& c : cases) {
      LogCapture log(spdlog::level::err);
      Read r = read_row(t, c.paths, c.sources);
      EXPECT(std::string(c.name) + ": valid " + (c.valid ? "true" : "false"), r.valid == c.valid && r.s.pack == 1);
      if (c.logged) EXPECT(std::string(c.name) + ": logs " + c.logged, log.has(c.logged));
    }
    Read bgr = read_row(t, cases[0].paths, 1);
    const img::ImageSource& s = bgr.sources[0];
    EXPECT("rgb to bgr maps read (0, 1, 2) to write (2, 1, 0) with 3 channels",
           s.channel_count == 3 && s.read[0] == 0 && s.read[1] == 1 && s.read[2] == 2 && s.write[0] == 2 &&
               s.write[1] == 1 && s.write[2] == 0 && s.srgb == 0);
    Read four = read_row(t, cases[1].paths, 1);
    const img::ImageSource& all = four.sources[0];
    EXPECT("rgba to abgr maps all four channels",
           all.channel_count == 4 && all.write[0] == 3 && all.write[1] == 2 && all.write[2] == 1 && all.write[3] == 0 &&
               all.read[3] == 3);
    Read skipped = read_row(t, cases[8].paths, 1);
    EXPECT("an entry without from does not take a source; space srgb marks it",
           skipped.sources[0].channel_count == 1 && skipped.sources[0].read[0] == 1 && skipped.sources[0].write[0] == 2 &&
               skipped.sources[0].srgb == 1);

    Read keep = read_row(t, "{\"generate_mips\": \"keep\"}", 1);
    Read build = read_row(t, "{\"generate_mips\": \"build\", \"mips_filter\": \"normal\", \"mips_at_load\": true}", 1);
    EXPECT("generate_mips other than build leaves mips off; build turns them on",
           keep.valid && keep.s.generate_mips == 0 && build.s.generate_mips == 1 && build.s.generate_mips_filter == 1 &&
               build.s.generate_mipmaps_at_load == 1);
    Read alpha = read_row(t, "{\"premultiply\": \"alpha\"}", 1);
    Read blank = read_row(t, "{\"premultiply\": \"\"}", 1);
    EXPECT("premultiply takes the row's id, and an empty text is none",
           alpha.valid && alpha.s.premultiply == core::id32("alpha") && blank.valid &&
               blank.s.premultiply == img::kPremultiplyNone);
    Read radiance = read_row(t, "{\"convolution.type\": \"radiance\"}", 1);
    EXPECT("a radiance convolution with no other fields: lighting model 1, gloss 10 and 1, no face size or mips",
           radiance.s.convolution.type == img::kConvolutionRadiance && radiance.s.convolution.lighting_model == 1 &&
               radiance.s.convolution.gloss_scale == 10 && radiance.s.convolution.gloss_bias == 1 &&
               radiance.s.convolution.octahedral == 0 && radiance.s.convolution.exclude_base == 0 && radiance.s.convolution.face_size == 0 &&
               radiance.s.convolution.mip_count == 0);
    // A convolution giving every field, each a value of its own.
    const char* conv_type = "test: compile/conv_row.block";
    vorn::assets::testing::define_once(conv_type, R"VN(block = {
      types = [ { name = "Convolution" fields = [
          { name = "type" type = "id32" } { name = "face_size" type = "number" } { name = "mip_count" type = "number" }
          { name = "lighting_model" type = "id32" } { name = "gloss_scale" type = "number" } { name = "gloss_bias" type = "number" }
          { name = "exclude_base" type = "boolean" } { name = "convolution_flag" type = "boolean" }
        ] } ]
      fields = [ { name = "convolution" type = ".Convolution" } { name = "force_8bit" type = "boolean" } ]
    })VN");
    blocks::BlockStruct conv = blocks::create(strings::add(conv_type));
    blocks::BlockInstance conv_row = blocks::add(conv, strings::add("test: compile/conv"));
    std::string conv_fields = "force_8bit = true convolution = { type = \"irradiance\" face_size = 32 mip_count = 5 "
                              "lighting_model = \"blinn\" gloss_scale = 7 gloss_bias = 3 exclude_base = true convolution_flag = true }";
    blocks::parse_fields_vn_text(conv, conv_row, conv_fields.c_str(), conv_fields.size());
    img::ImageSettings given;
    img::ImageSource given_sources[1];
    vorn::script::assets::read_image_row(conv, conv_row, "img", 3, given, given_sources, 1);
    const img::ConvolutionSettings& c = given.convolution;
    EXPECT("an irradiance convolution reads each of its fields, and force_8bit true forces 8 bits",
           c.type == img::kConvolutionIrradiance && c.face_size == 32 && c.mip_count == 5 && c.lighting_model == 2 &&
               c.gloss_scale == 7 && c.gloss_bias == 3 && c.exclude_base == 1 && c.octahedral == 1 && given.force_ldr == 1);
    // Each lighting model name, and one the compiler does not know, which reads as phong_brdf.
    const struct {
      const char* model;
      u8 expect;
    } models[] = {{"phong", img::kPhong}, {"phong_brdf", img::kPhongBrdf}, {"blinn_brdf", img::kBlinnBrdf}, {"lambert", img::kPhongBrdf}};
    for (const auto& m : models) {
      blocks::BlockInstance row = blocks::add(conv, strings::add((std::string("test: compile/conv_") + m.model).c_str()));
      std::string text = std::string("convolution = { type = \"radiance\" lighting_model = \"") + m.model + "\" }";
      blocks::parse_fields_vn_text(conv, row, text.c_str(), text.size());
      img::ImageSettings read;
      img::ImageSource read_sources[1];
      vorn::script::assets::read_image_row(conv, row, "img", 3, read, read_sources, 1);
      EXPECT(std::string("lighting model ") + m.model + " reads as " + std::to_string(m.expect) + " (got " +
                 std::to_string(read.convolution.lighting_model) + ")",
             read.convolution.lighting_model == m.expect);
    }
    blocks::destroy(conv);
    Read fill = read_row(t, "{\"fill\": [1, 0.5, 0, 1], \"fill_size\": [8, 4], \"format\": \"rgba8Unorm\"}", 0);
    EXPECT("no sources and no pack entries: from fill, with fill and fill_size read",
           fill.valid && fill.s.pack == 1 && fill.s.fill[0] == 1.0f && fill.s.fill[1] == 0.5f && fill.s.pack_size[0] == 8 &&
               fill.s.pack_size[1] == 4 && fill.s.format == (u32)render::PixelFormat::rgba8Unorm);
    Read array = read_row(t, "{}", 1, (u32)render::ImageType::image2DArray);
    EXPECT("a 2D image is no cube and no array; a 2D array is an array",
           fill.s.is_cube == 0 && fill.s.is_array == 0 && array.s.is_array == 1 && array.s.is_cube == 0);
    Read cube = read_row(t, "{\"cube_from\": \"img/sky\", \"cube_layout\": \"cross_v\", \"cube_size\": 64}", 1, 6);
    EXPECT("a cube from a source: layout, face size and the cube flag from the type",
           cube.s.cube_from_2d == 1 && cube.s.source_layout == img::kSourceCrossV && cube.s.cube_face_size == 64 &&
               cube.s.is_cube == 1 && cube.s.is_array == 0);
    // A row type of its own with a cube source but no layout or size field: auto layout, face size 0.
    const char* cube_type = "test: compile/cube_only_row.block";
    vorn::assets::testing::define_once(cube_type, "block = { fields = [ { name = \"cube_from\" type = \"asset\" } ] }");
    blocks::BlockStruct cube_only = blocks::create(strings::add(cube_type));
    blocks::BlockInstance cube_row = blocks::add(cube_only, strings::add("test: compile/cube_only"));
    std::string cube_text = "cube_from = \"img/sky\"";
    blocks::parse_fields_vn_text(cube_only, cube_row, cube_text.c_str(), cube_text.size());
    img::ImageSettings sized;
    img::ImageSource sized_sources[1];
    vorn::script::assets::read_image_row(cube_only, cube_row, "img", 6, sized, sized_sources, 1);
    EXPECT("a cube row type without layout or size fields: auto layout, face size 0 (got " +
               std::to_string(sized.cube_face_size) + ")",
           sized.cube_from_2d == 1 && sized.source_layout == img::kSourceAuto && sized.cube_face_size == 0);
    blocks::destroy(cube_only);
    // A row with none of the fields: each setting takes its row default over a start already turned.
    const char* bare_type = "test: compile/bare_image_row.block";
    vorn::assets::testing::define_once(bare_type, "block = { fields = [ { name = \"note\" type = \"id32\" } ] }");
    blocks::BlockStruct bare = blocks::create(strings::add(bare_type));
    blocks::BlockInstance bare_row = blocks::add(bare, strings::add("test: compile/bare"));
    img::ImageSettings turned;
    turned.generate_mipmaps_at_load = turned.generate_mips = turned.force_ldr = 1;
    turned.generate_mips_filter = img::kMipsCutout;
    turned.generate_mips_cutout = 0.9f;
    turned.premultiply = core::id32("keep");
    img::ImageSource bare_sources[1];
    bool bare_valid = vorn::script::assets::read_image_row(bare, bare_row, "img", 3, turned, bare_sources, 1);
    EXPECT("a row without the fields: no mips, colour filter, cutout 0.5, no 8-bit, no premultiply, no pack",
           bare_valid && turned.generate_mipmaps_at_load == 0 && turned.generate_mips == 0 &&
               turned.generate_mips_filter == img::kMipsColor && turned.generate_mips_cutout == 0.5f && turned.force_ldr == 0 &&
               turned.premultiply == img::kPremultiplyNone && turned.pack == 0 && turned.cube_from_2d == 0 &&
               turned.convolution.type == img::kConvolutionNone && turned.format == (u32)render::PixelFormat::invalid);
    blocks::destroy(bare);
    img::ImageSettings defaults;
    img::ImageSource none[1];
    bool invalid = vorn::script::assets::read_image_row(0, 0, "img", 6, defaults, none, 0);
    EXPECT("an invalid row keeps every default, whatever the type",
           invalid && defaults.pack == 0 && defaults.is_cube == 0 && defaults.format == (u32)render::PixelFormat::rgba8Unorm);
  });
}

// The size an engine image file gives, or 0 x 0 when the reader refuses it.
std::pair<u32, u32> image_size(const std::string& path) {
  u64 size = 0;
  u8* bytes = io::read_file(path.c_str(), &size);
  if (!bytes) return {0, 0};
  render::ImageDesc desc;
  render::ImageFileLevel levels[render::kImageFileLevels];
  bool mips = false;
  vn::Array<u8> buffer(vn::default_allocator());
  bool ok = render::image::parse_file(bytes, (i32)size, core::id32("test"), desc, levels, &mips, buffer);
  free(bytes);
  return ok ? std::pair<u32, u32>{desc.width, desc.height} : std::pair<u32, u32>{0, 0};
}

// Owns the task workers for one case when nothing else runs them.
struct Workers {
  bool own = !tasks::initialized();
  Workers() {
    if (own) tasks::init();
  }
  ~Workers() {
    if (own) tasks::shutdown();
  }
};

void register_image_compiles() {
  vorn::test::register_test("script.assets.compile", "images: compiled, written and read back", [] {
    CompileScript t;
    TempDir dir;
    std::string png = dir.at("dot.png");
    EXPECT("the fixture image is written", vorn::script::assets::testing::write_dot_png(png, 7));
    auto [b, x] = t.image_row("{\"fill_size\": [8, 4]}");
    auto row = std::to_string(b) + ", " + std::to_string(x);
    std::string batch = "Assets.compile_images([[\"fill\", [], " + row + ", " + wren_string(dir.at("fill.image")) +
                        ", 3], [\"none\", [], 0, 0, " + wren_string(dir.at("none.image")) + ", 3], [\"dot\", [" + wren_string(png) +
                        "], 0, 0, " + wren_string(dir.at("dot.image")) + ", 3]])";
    std::string serial;
    {
      LogCapture log(spdlog::level::info);
      serial = t.eval(batch);
      EXPECT("fill compiles, a request with no sources and no row is false, the PNG compiles (got " + serial + ")",
             serial == "[true, false, true]");
      EXPECT("each image logs its time, the batch its total",
             log.has("image `fill` took") && log.has("image `dot` took") && !log.has("image `none` took") &&
                 log.has("total of `3` images took"));
    }
    EXPECT("the engine image reader reads the fill back at 8 x 4", (image_size(dir.at("fill.image")) == std::pair<u32, u32>(8, 4)));
    EXPECT("and the PNG at 4 x 4", (image_size(dir.at("dot.image")) == std::pair<u32, u32>(4, 4)));
    EXPECT("nothing was written for the false one", !io::exists(dir.at("none.image").c_str()));
    std::string first = io::testing::get(dir.at("dot.image"));
    {
      Workers workers;
      std::string parallel = t.eval(batch);
      EXPECT("on the task workers the batch answers the same (got " + parallel + ")", parallel == serial);
      EXPECT("and writes the same bytes", io::testing::get(dir.at("dot.image")) == first && !first.empty());
    }

    // A folder where the file should go cannot be written: false, and the folder stays.
    io::make_directory(dir.at("taken.image").c_str());
    LogCapture log(spdlog::level::err);
    std::string unwritable = t.eval("Assets.compile_images([[\"dot\", [" + wren_string(png) + "], 0, 0, " +
                                    wren_string(dir.at("taken.image")) + ", 3]])");
    EXPECT("an unwritable output answers false (got " + unwritable + ")",
           unwritable == "[false]" && log.has("`dot` could not be written to") && io::is_directory(dir.at("taken.image").c_str()));
    // The folder below exists, so either path would resolve: refused for the .. alone.
    io::make_directory(dir.at("sub").c_str());
    std::string climbing = t.eval("Assets.compile_images([[\"up\", [" + wren_string(png) + "], 0, 0, " +
                                  wren_string(dir.at("sub/../up.image")) + ", 3], [\"from\", [" + wren_string(dir.at("sub/../dot.png")) +
                                  "], 0, 0, " + wren_string(dir.at("from.image")) + ", 3]])");
    EXPECT("an output or a source with a .. segment is refused (got " + climbing + ")",
           climbing == "[false, false]" && log.has("`up` path `" + dir.at("sub/../up.image") + "` climbs out") &&
               log.has("`from` path `" + dir.at("sub/../dot.png") + "` climbs out") && !io::exists(dir.at("up.image").c_str()) &&
               !io::exists(dir.at("from.image").c_str()));
    // Only a whole ".." climbs: a two-letter name starting or ending with a dot is a name like any other.
    std::string dotted = t.eval("Assets.compile_images([[\"hidden\", [" + wren_string(png) + "], 0, 0, " +
                                wren_string(dir.at("sub/.i")) + ", 3], [\"trailing\", [" + wren_string(png) + "], 0, 0, " +
                                wren_string(dir.at("sub/i.")) + ", 3]])");
    EXPECT("outputs named `.i` and `i.` are written (got " + dotted + ")",
           dotted == "[true, true]" && io::exists(dir.at("sub/.i").c_str()) && io::exists(dir.at("sub/i.").c_str()));
  });

  vorn::test::register_test("script.assets.compile", "fonts: compiled in request order", [] {
    if (!io::exists(kDejaVuSans)) {
      VORN_SKIP(kSuite, "fonts compile", "DejaVu Sans is not installed (fonts-dejavu-core)");
      return;
    }
    CompileScript t;
    TempDir dir;
    // A copy: no request names a file outside the temporary folder, in case a compile writes
    // where it reads.
    const std::string font = dir.at("sans.ttf");
    io::testing::put(font, io::testing::get(kDejaVuSans));
    std::string out = dir.at("sans.font");
    std::string got = t.eval("Assets.compile_fonts([[" + wren_string(dir.at("missing.ttf")) + ", " + wren_string(dir.at("missing.font")) +
                             ", 256, 32, 4, [[65, 90]], [], false], [" + wren_string(font) + ", " + wren_string(out) +
                             ", 256, 32, 4, [[65, 90]], [], false]], false, false)");
    EXPECT("a missing font file is false, DejaVu Sans for [65, 90] true (got " + got + ")", got == "[false, true]");
    EXPECT("the font file is written", io::testing::get(out).starts_with("VORNF0NT"));
    EXPECT("nothing for the missing one", !io::exists(dir.at("missing.font").c_str()));

    // Quiet: one progress line for the first glyph and no debug pages; verbose: a line per glyph
    // and the pages beside the output.
    auto progress = [&](const std::string& output, const char* flags) {
      LogCapture log(spdlog::level::info);
      std::string r = t.eval("Assets.compile_fonts([[" + wren_string(font) + ", " + wren_string(output) +
                             ", 256, 32, 4, [[65, 90]], [], false]], " + flags + ")");
      size_t lines = 0;
      for (size_t at = log.text().find("progress `"); at != std::string::npos; at = log.text().find("progress `", at + 1)) ++lines;
      return r + " " + std::to_string(lines);
    };
    std::string quiet = progress(dir.at("quiet.font"), "false, false");
    EXPECT("a quiet compile logs one progress line (got " + quiet + ")", quiet == "[true] 1");
    EXPECT("and writes no debug pages", !io::exists(dir.at("quiet.font.glyphs.debug").c_str()));
    std::string verbose = progress(dir.at("loud.font"), "true, true");
    EXPECT("a verbose compile logs one per glyph (got " + verbose + ")", verbose == "[true] 26");
    EXPECT("and writes its debug pages", io::exists(dir.at("loud.font.glyphs.debug/page0.png").c_str()));

    io::make_directory(dir.at("sub").c_str());
    io::testing::put(dir.at("copy.ttf"), io::testing::get(font));
    LogCapture log(spdlog::level::err);
    std::string climbing = t.eval("Assets.compile_fonts([[" + wren_string(dir.at("sub/../copy.ttf")) + ", " + wren_string(dir.at("up.font")) +
                                  ", 256, 32, 4, [[65, 90]], [], false], [" + wren_string(font) + ", " + wren_string(dir.at("sub/../out.font")) +
                                  ", 256, 32, 4, [[65, 90]], [], false]], false, false)");
    EXPECT("a source or an output with a .. segment is refused (got " + climbing + ")",
           climbing == "[false, false]" && log.has("climbs out") && !io::exists(dir.at("up.font").c_str()) &&
               !io::exists(dir.at("out.font").c_str()));
  });
}

// A two-frame 2 x 2 sprite with two layers (the second a hidden group), a tag and a named
// palette entry.
fixture::Bytes sprite_file() {
  using fixture::Bytes, fixture::layer, fixture::cel, fixture::solid, fixture::tags_chunk, fixture::palette;
  Bytes first = fixture::frame({layer("base"), layer("top", 0, 1), cel(0, 0, 0, 255, 0, 2, 2, solid(2, 2, {10, 20, 30, 255})),
                       tags_chunk({{0, 1, 0, 0, "walk"}}), palette(1, 0, {{1, 2, 3, 255, "ink"}})},
                      80);
  Bytes second = fixture::frame({cel(0, 0, 0, 255, 0, 2, 2, solid(2, 2, {40, 50, 60, 255}))}, 120);
  return fixture::sprite(2, 2, 32, {first, second});
}

void register_aseprite() {
  vorn::test::register_test("script.assets.compile", "aseprite: a row filled from a file", [] {
    CompileScript t;
    TempDir dir;
    fixture::Bytes file = sprite_file();
    std::string path = dir.at("hero.aseprite");
    io::testing::put(path, std::string(file.begin(), file.end()));
    std::string got = t.eval("var a = AsepriteRow.new()\nvar ok = a.read(" + wren_string(path) +
                             ")\nvar f = a[\"frames\"]\n"
                             "[ok, a[\"width\"], a[\"height\"], a[\"depth\"], f.count, a.at(\"frames\", 0, \"duration_ms\"), "
                             "a.at(\"frames\", 1, \"duration_ms\"), a.at(\"tags\", 0, \"name\"), a.at(\"tags\", 0, \"to\"), "
                             "a.at(\"layers\", 0, \"name\"), a.at(\"layers\", 1, \"name\"), a.at(\"layers\", 1, \"visible\"), "
                             "a.at(\"palette\", 0, \"name\"), a.at(\"frames\", 0, \"pixels\"), a.at(\"frames\", 1, \"pixels\"), "
                             "a.at(\"frames\", 0, \"indices\"), a.at(\"layers\", 0, \"group\"), "
                             "a.at(\"layers\", 1, \"group\")].join(\" \")");
    std::vector<std::string> parts;
    for (size_t at = 0, next; at <= got.size(); at = next + 1) {
      next = got.find(' ', at);
      if (next == std::string::npos) next = got.size();
      parts.push_back(got.substr(at, next - at));
    }
    EXPECT("the row reads the canvas, frames, tags and layers (got " + got + ")",
           parts.size() == 18 && got.starts_with("true 2 2 32 2 80 120 walk 1 base top false ink ") && parts[15] == "0" &&
               parts[16] == "false" && parts[17] == "true");
    if (parts.size() == 18) {
      u32 h0 = (u32)strtoul(parts[13].c_str(), nullptr, 10), h1 = (u32)strtoul(parts[14].c_str(), nullptr, 10);
      const u8* p0 = (const u8*)bytes::data(h0);
      const u8* p1 = (const u8*)bytes::data(h1);
      EXPECT("each frame is an owned byte buffer of width x height x 4 RGBA bytes",
             h0 && h1 && h0 != h1 && bytes::size(h0) == 16 && bytes::size(h1) == 16 && p0 && p1 && p0[0] == 10 &&
                 p0[2] == 30 && p1[12] == 40 && p1[15] == 255);
      bytes::destroy(h0);
      bytes::destroy(h1);
    }

    // A source_path id never interned: the row is left as it was.
    std::string unread = t.eval("var u = AsepriteRow.new()\nBlock.field_set_path(u.block, u.instance, \"success\", true)\n"
                                "\"%(u.block) %(u.instance)\"");
    u32 b = 0, x = 0;
    sscanf(unread.c_str(), "%u %u", &b, &x);
    vorn::script::assets::row_set_id(vorn::assets::AssetView(b, x), core::id32("source_path"), 0x5eed1234u);
    std::string left = t.eval("Assets.parse_aseprite_(" + std::to_string(b) + ", " + std::to_string(x) +
                              ")\nBlock.field_get_path(" + std::to_string(b) + ", " + std::to_string(x) + ", \"success\")");
    std::string colour = t.eval("var c = AsepriteRow.new()\nc.read(" + wren_string(path) +
                                ")\nvar k = c.at(\"palette\", 0, \"color\").map {|v| (v * 255).round }.join(\",\")\n"
                                "\"%(c.at(\"frames\", 0, \"pixels\")) %(c.at(\"frames\", 1, \"pixels\")) %(k)\"");
    u32 c0 = 0, c1 = 0;
    char rgba[64] = {};
    sscanf(colour.c_str(), "%u %u %63s", &c0, &c1, rgba);
    EXPECT("a palette colour is its bytes over 255 (got " + colour + ")", std::string(rgba) == "1,2,3,255");
    bytes::destroy(c0);
    bytes::destroy(c1);
    EXPECT("a source_path id never interned leaves success unwritten (got " + left + ")", left == "true");

    LogCapture log(spdlog::level::err);
    std::string missing = t.eval("var m = AsepriteRow.new()\nBlock.field_set_path(m.block, m.instance, \"width\", 7)\n"
                                 "[m.read(" + wren_string(dir.at("none.aseprite")) + "), m[\"width\"], m[\"frames\"].count]");
    EXPECT("an unreadable file writes success false and nothing else (got " + missing + ")", missing == "[false, 7, 0]");
    fixture::Bytes broken = file;
    broken.resize(broken.size() - 5);
    io::testing::put(dir.at("broken.aseprite"), std::string(broken.begin(), broken.end()));
    std::string damaged = t.eval("var d = AsepriteRow.new()\n[d.read(" + wren_string(dir.at("broken.aseprite")) + "), d[\"width\"]]");
    EXPECT("a damaged file is false too, its frames freed (got " + damaged + ")", damaged == "[false, 0]");
  });
}

void register_row_setters() {
  vorn::test::register_test("script.assets.compile", "rows: each setter writes a row's first field", [] {
    CompileScript t;
    using vorn::assets::AssetView;
    namespace sa = vorn::script::assets;
    namespace rows = vorn::render::rows;
    const f32 colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    const struct {
      const char* type;
      const char* field;
      void (*set)(const AssetView&, const f32*);
      std::string (*read)(const AssetView&);
      const char* expect;
    } cases[] = {
        {"number", "number", [](const AssetView& r, const f32*) { sa::row_set_number(r, core::id32("v"), 7.5); },
         [](const AssetView& r) { return std::to_string(rows::row_num(r, core::id32("v"), -1)); }, "7.500000"},
        {"boolean", "boolean", [](const AssetView& r, const f32*) { sa::row_set_bool(r, core::id32("v"), true); },
         [](const AssetView& r) { return std::string(rows::row_bool(r, core::id32("v"), false) ? "true" : "false"); }, "true"},
        {"id32", "id32", [](const AssetView& r, const f32*) { sa::row_set_id(r, core::id32("v"), strings::add("walk")); },
         [](const AssetView& r) { return std::string(sa::row_text(r, core::id32("v")) ? sa::row_text(r, core::id32("v")) : "null"); },
         "walk"},
        {"an empty id32 reads as no text", "id32",
         [](const AssetView& r, const f32*) { sa::row_set_id(r, core::id32("v"), strings::add("")); },
         [](const AssetView& r) { return std::string(sa::row_text(r, core::id32("v")) ? sa::row_text(r, core::id32("v")) : "null"); },
         "null"},
        {"float4", "float4", [](const AssetView& r, const f32* c) { sa::row_set_vec4(r, core::id32("v"), c); },
         [](const AssetView& r) {
           glm::vec4 v = rows::row_vec4(r, core::id32("v"), glm::vec4(-1));
           return std::to_string(v.x) + " " + std::to_string(v.w);
         },
         "0.250000 1.000000"},
        {"f32vec4", "f32vec4", [](const AssetView& r, const f32* c) { sa::row_set_vec4(r, core::id32("v"), c); },
         [](const AssetView& r) { return std::to_string(rows::row_vec4(r, core::id32("v"), glm::vec4(-1)).y); }, "0.500000"},
        {"color", "color", [](const AssetView& r, const f32* c) { sa::row_set_vec4(r, core::id32("v"), c); },
         [](const AssetView& r) { return std::to_string(rows::row_vec4(r, core::id32("v"), glm::vec4(-1)).z); }, "0.750000"},
        // A field of another type is left as it was.
        {"vec4 into a number", "number", [](const AssetView& r, const f32* c) { sa::row_set_vec4(r, core::id32("v"), c); },
         [](const AssetView& r) { return std::to_string(rows::row_num(r, core::id32("v"), -1)); }, "3.000000"},
        {"bool into a number", "number", [](const AssetView& r, const f32*) { sa::row_set_bool(r, core::id32("v"), true); },
         [](const AssetView& r) { return std::to_string(rows::row_num(r, core::id32("v"), -1)); }, "3.000000"},
        {"id into a number", "number", [](const AssetView& r, const f32*) { sa::row_set_id(r, core::id32("v"), strings::add("walk")); },
         [](const AssetView& r) { return std::to_string(rows::row_num(r, core::id32("v"), -1)); }, "3.000000"},
        {"number into a boolean", "boolean", [](const AssetView& r, const f32*) { sa::row_set_number(r, core::id32("v"), 1); },
         [](const AssetView& r) { return std::string(rows::row_bool(r, core::id32("v"), true) ? "true" : "false"); }, "false"},
    };
    for (const auto& c : cases) {
      std::string type = std::string("test: compile/first_") + c.field + ".block";
      const char* initial = strcmp(c.field, "number") == 0 ? " default = 3" : strcmp(c.field, "boolean") == 0 ? " default = false" : "";
      vorn::assets::testing::define_once(
          type.c_str(), std::string("block = { fields = [ { name = \"v\" type = \"") + c.field + "\"" + initial + " } ] }");
      blocks::BlockStruct b = blocks::create(strings::add(type.c_str()));
      AssetView row(b, blocks::add(b, strings::add("test: compile/first")));
      c.set(row, colour);
      std::string got = c.read(row);
      EXPECT(std::string(c.type) + " at field 0 reads back " + c.expect + " (got " + got + ")", got == c.expect);
      blocks::destroy(b);
    }
  });
}

void register_aseprite_slices() {
  vorn::test::register_test("script.assets.compile", "aseprite: slice rows", [] {
    CompileScript t;
    TempDir dir;
    using fixture::slice;
    // A pivot (flag 2) is read from the slice's origin; one without the flag keeps no pivot.
    fixture::Bytes file = fixture::sprite(
        2, 2, 32,
        {fixture::frame({slice("pivot", 2, 10, 20, 3, 4), slice("plain", 0, 7, 8, 5, 6), slice("nine", 3, -5, 1, 2, 2)})});
    std::string path = dir.at("sliced.aseprite");
    io::testing::put(path, std::string(file.begin(), file.end()));
    std::string got = t.eval("var a = AsepriteRow.new()\nvar ok = a.read(" + wren_string(path) +
                             ")\nvar out = [ok, a[\"slices\"].count]\n"
                             "for (i in 0...a[\"slices\"].count) {\n"
                             "  for (f in [\"name\", \"has_pivot\", \"pivot_x\", \"pivot_y\"]) out.add(a.at(\"slices\", i, f))\n"
                             "}\nout.join(\" \")");
    EXPECT("a sheet's slices reach the row: name, pivot flag and pivot of each, in file order (got " + got + ")",
           got == "true 3 pivot true 13 24 plain false 0 0 nine true -3 3");
  });
}

// A library file's functions as "backend/function" texts, or "refused: why".
std::string library_functions(const std::string& path) {
  std::string bytes = io::testing::get(path);
  render::ZedeReadResult read =
      render::zede_library_read(vn::default_allocator(), core::id32("test: compile"), (const u8*)bytes.data(), (i64)bytes.size());
  if (!read.library) return "refused: " + read.error;
  u64 functions = 0;
  for (auto entry : read.library->backends) functions += entry.value ? entry.value->functions.entries.count : 0;
  render::zede_library_free(vn::default_allocator(), read.library);
  return std::to_string(functions) + " functions";
}

void register_shaders() {
  vorn::test::register_test("script.assets.compile", "shaders: builds, libraries, diagnostics and imports", [] {
    CompileScript t;
    TempDir dir;
    emslc::testing::write_text_file(dir.at("lib/common.zede"), emslc::testing::kFixtureCommon);
    emslc::testing::write_text_file(dir.at("shaders/sky.zede"), emslc::testing::kFixtureMain);
    emslc::testing::write_text_file(dir.at("shaders/warn.zede"), "stage compute cs() { float lerp = 1.0; }\n");
    io::make_directory(dir.at("taken.lib").c_str());
    {
      LogCapture log(spdlog::level::info);
      std::string empty = t.eval("var s = ShaderBuild.new()\n[s.run(), s[\"total_ms\"] >= 0]");
      EXPECT("an empty request writes total_ms and no results (got " + empty + ")", empty == "[[], true]");
      EXPECT("and logs 0 items and 0 shaders, with no item line",
             log.has("compile request 0 items, parallel=true") && log.has("total of `0` shaders took") &&
                 !log.has("- item 0 `"));
    }
    std::string imports = "{\"lib\": " + wren_string(dir.at("lib")) + "}";
    std::string batch = "var s = ShaderBuild.new()\n"
                        "s.add(" + wren_string(dir.at("shaders/sky.zede")) + ", " + wren_string(dir.at("sky.lib")) + ", [\"glsl.450\", \"fx\"], " +
                        imports + ", {})\n"
                        "s.add(" + wren_string(dir.at("shaders/none.zede")) + ", " + wren_string(dir.at("none.lib")) + ", [\"glsl.450\"], {}, {})\n"
                        "s.add(" + wren_string(dir.at("shaders/warn.zede")) + ", " + wren_string(dir.at("warn.lib")) +
                        ", [\"glsl.330\"], {}, {\"verbosity\": 0})\n"
                        "s.add(" + wren_string(dir.at("shaders/warn.zede")) + ", " + wren_string(dir.at("warn1.lib")) +
                        ", [\"glsl.330\"], {}, {\"verbosity\": 1})\n"
                        "s.add(" + wren_string(dir.at("shaders/sky.zede")) + ", " + wren_string(dir.at("taken.lib")) + ", [\"fx\"], " +
                        imports + ", {})\n";
    auto run = [&](bool parallel, std::vector<std::string>& texts) {
      std::string got = t.eval(batch + "s[\"parallel\"] = " + (parallel ? "true" : "false") +
                               "\nvar r = s.run()\n"
                               // Milliseconds only for the missing source, whose are 0 by rule.
                               "(0...r.count).map {|i| \"%(r[i][0])|%(r[i][1])\" + (i == 1 ? \"|%(r[i][2])\" : \"\") }.join(\"#\")");
      texts.clear();
      for (size_t at = 0, next; at <= got.size(); at = next + 1) {
        next = got.find('#', at);
        if (next == std::string::npos) next = got.size();
        texts.push_back(got.substr(at, next - at));
      }
      return got;
    };
    std::vector<std::string> serial, parallel;
    std::string got;
    {
      LogCapture log(spdlog::level::info);
      got = run(false, serial);
      EXPECT("five results, in item order (got " + got + ")", serial.size() == 5);
      EXPECT("the request line counts the items", log.has("compile request 5 items, parallel=false") &&
                                                       log.has("target[0] = `glsl.450`") && log.has("target[1] = `fx`") && log.has("import[0] `lib` => `"));
      EXPECT("one line per item, the last being item 4", log.has("- item 4 `") && !log.has("- item 5 `"));
      EXPECT("a missing source logs no timing line", !log.has("shader `" + dir.at("shaders/none.zede") + "` took"));
    }
    if (serial.size() == 5) {
      EXPECT("the fixture compiles with no error text (got " + serial[0] + ")", serial[0] == "true|");
      EXPECT("a missing source: could not read source file, 0 ms (got " + serial[1] + ")",
             serial[1] == "false|could not read source file|0");
      EXPECT("a warning at verbosity 0 is left out (got " + serial[2] + ")",
             serial[2].starts_with("false|") && serial[2].find("warning") == std::string::npos);
      EXPECT("at verbosity 1 it is given at its 1-based line and column, the declaration's (got " + serial[3] + ")",
             serial[3].starts_with("false|warning 1:22 ") && serial[3].find("lerp") != std::string::npos);
      EXPECT("an unwritable output is false, naming the path (got " + serial[4] + ")",
             serial[4].starts_with("false|could not write the library to `" + dir.at("taken.lib") + "`"));
    }
    EXPECT("the library reads back through the shader library loader (got " + library_functions(dir.at("sky.lib")) + ")",
           library_functions(dir.at("sky.lib")) == "3 functions");
    EXPECT("no library for the failed items", !io::exists(dir.at("warn.lib").c_str()) && io::is_directory(dir.at("taken.lib").c_str()));
    {
      Workers workers;
      run(true, parallel);
      std::string both;
      for (size_t i = 0; i < parallel.size() && i < serial.size(); ++i)
        if (parallel[i] != serial[i]) both += " [" + serial[i] + "] vs [" + parallel[i] + "]";
      EXPECT("on the task workers the batch answers the same" + both, parallel == serial);
    }

    // A back end failure names its target, stage and function and the dump file holding its
    // code; a dump folder that cannot be made stops the compile with the reason.
    emslc::testing::write_text_file(dir.at("shaders/bad.zede"),
                                    "stage fragment fs() { int i = 1; stage.color[i] = float4(1.0); }\nstage fx p() { stage.particle.a = 1.0; }\n");
    emslc::testing::write_text_file(dir.at("blocked"), "a file where the folder would go\n");
    std::string failed = t.eval("var f = ShaderBuild.new()\n"
                                "f.add(" + wren_string(dir.at("shaders/bad.zede")) + ", " + wren_string(dir.at("bad.lib")) +
                                ", [\"glsl.450\", \"fx\"], {}, {\"debug_out_dir\": " + wren_string(dir.at("dump")) + "})\n"
                                "f.add(" + wren_string(dir.at("shaders/sky.zede")) + ", " + wren_string(dir.at("stopped.lib")) +
                                ", [\"fx\"], " + imports + ", {\"debug_out_dir\": " + wren_string(dir.at("blocked/out")) + "})\n"
                                "f[\"parallel\"] = false\nvar r = f.run()\n\"%(r[0][0])|%(r[0][1])#%(r[1][0])|%(r[1][1])\"");
    std::string dump = dir.at("dump/bad.zede.glsl.450.fs.glsl");
    EXPECT("the back end failure points at its dump file (got " + failed + ")",
           failed.starts_with("false|backend `glsl.450` / stage `fragment` `fs` (debug at " + dir.at("dump") +
                              "/bad.zede.glsl.450.fs.glsl):\n") &&
               io::exists(dump.c_str()) && !io::exists(dir.at("bad.lib").c_str()));
    EXPECT("an unmakeable dump folder stops the compile (got " + failed + ")",
           failed.find("#false|compile stopped: ") != std::string::npos && !io::exists(dir.at("stopped.lib").c_str()));
    {
      // At debug level a saved library lists its backends and functions.
      LogCapture debug_log(spdlog::level::debug);
      std::string saved = t.eval("var d = ShaderBuild.new()\nd.add(" + wren_string(dir.at("shaders/sky.zede")) + ", " +
                                 wren_string(dir.at("debug.lib")) + ", [\"fx\"], " + imports +
                                 ", {\"debug\": true, \"release\": true})\nd[\"parallel\"] = false\nd.run()[0][0]");
      EXPECT("a debug and release build compiles (got " + saved + ")", saved == "true");
      EXPECT("and logs its library, backend and function",
             debug_log.has("saved / `" + dir.at("shaders/sky.zede") + "` -> ") && debug_log.has("backend `fx` : 1 shaders") &&
                 debug_log.has("function `spark` stage `"));
    }

    // A pair without its folder is dropped; a folder that climbs out refuses the item.
    LogCapture log(spdlog::level::info);
    std::string dropped = t.eval(
        "var p = ShaderBuild.new()\np.add(" + wren_string(dir.at("shaders/sky.zede")) + ", " + wren_string(dir.at("up.lib")) +
        ", [\"fx\"], {\"lib\": " + wren_string(dir.at("x/../lib")) + "}, {})\n"
        "var item = Block.field_get(p.block, p.instance, Block.field_index(p.block, \"items\"), 0)\n"
        "Block.field_array_resize(item, Block.get_at(item, 0), Block.field_index(item, \"import_paths\"), 2)\n"
        "Block.field_set_path(p.block, p.instance, \"items.0.import_paths.1.namespace\", \"other\")\n"
        "var r = p.run()[0]\n[r[0], r[1].startsWith(\"path `\")]");
    EXPECT("a .. folder refuses the item (got " + dropped + ")", dropped == "[false, true]" && !io::exists(dir.at("up.lib").c_str()));
    EXPECT("and the pair without a dir is not counted", log.has("targets=1 imports=1)"));
  });

  vorn::test::register_test("script.assets.compile", "shaders: a build row of a script's own type", [] {
    CompileScript t;
    TempDir dir;
    emslc::testing::write_text_file(dir.at("plain.zede"), "stage fx p() { stage.particle.a = 1.0; }\n");
    emslc::testing::write_text_file(dir.at("empty.zede"), "");
    emslc::testing::write_text_file(dir.at("one.zede"), "\n");
    emslc::testing::write_text_file(dir.at("broken.zede"), "stage fx p() {\n  stage.particle.a = ;\n}\n");
    // Results first, and items without the debug, release, verbosity and parallel fields: each
    // takes its default.
    const char* type = "test: compile/own_shader_build.block";
    vorn::assets::testing::define_once(type, R"VN(block = {
      types = [
        { name = "Item" fields = [
            { name = "source_path" type = "id32" } { name = "output_path" type = "id32" }
            { name = "targets" type = "[id32]" count = 0 default = [] }
          ] }
        { name = "Result" fields = [
            { name = "success" type = "boolean" default = false } { name = "error_text" type = "id32" }
          ] }
      ]
      fields = [
        { name = "results" type = "[.Result]" count = 0 default = [] }
        { name = "items" type = "[.Item]" count = 0 default = [] }
        { name = "total_ms" type = "number" default = -1 }
      ]
    })VN");
    blocks::BlockStruct b = blocks::create(strings::add(type));
    blocks::BlockInstance x = blocks::add(b, strings::add("test: compile/own_build"));
    std::string items = "items = [ { source_path = " + wren_string(dir.at("plain.zede")) + " output_path = " +
                        wren_string(dir.at("plain.lib")) + " targets = [\"fx\"] } { source_path = " + wren_string(dir.at("empty.zede")) +
                        " output_path = " + wren_string(dir.at("empty.lib")) + " targets = [\"fx\"] } { source_path = " +
                        wren_string(dir.at("one.zede")) + " output_path = " + wren_string(dir.at("one.lib")) + " targets = [\"fx\"] } { source_path = " +
                        wren_string(dir.at("broken.zede")) + " output_path = " + wren_string(dir.at("broken.lib")) + " targets = [\"fx\"] } ]";
    EXPECT("the row takes its items", blocks::parse_fields_vn_text(b, x, items.c_str(), items.size()));
    std::string row = std::to_string(b) + ", " + std::to_string(x);
    LogCapture log(spdlog::level::info);
    f64 before = runtime::now();
    std::string got = t.eval("Assets.compile_shaders_(" + row + ")\n(0..3).map {|i| \"%(Block.field_get_path(" + row +
                             ", \"results.%(i).success\"))|%(Block.field_get_path(" + row + ", \"results.%(i).error_text\"))\" }.join(\"#\")");
    f64 elapsed_ms = (runtime::now() - before) * 1000.0;
    std::string total = t.eval("Block.field_get_path(" + row + ", \"total_ms\")");
    EXPECT("results at the row's first field, in item order; an empty source is unread, a one-byte one is read (got " + got + ")",
           got.starts_with("true|#false|could not read source file#") && got.find("#false|could not read source file#false") == std::string::npos);
    EXPECT("a parse error names its 1-based line and column (got " + got + ")", got.find("#false|parse 2:20 ") != std::string::npos);
    EXPECT("the defaults: parallel, no debug, no release, verbosity 0",
           log.has("compile request 4 items, parallel=true") && log.has("(debug=false release=false verbosity=0 targets=1 imports=0)"));
    EXPECT("total_ms is within the call's own span (got " + total + ", span " + std::to_string(elapsed_ms) + ")",
           atof(total.c_str()) >= 0 && atof(total.c_str()) <= elapsed_ms);
    blocks::destroy(b);
  });

  vorn::test::register_test("script.assets.compile", "shaders: imports of a database asset", [] {
    CompileScript t;
    TempDir dir;
    std::string root = dir.at("project");
    emslc::testing::write_text_file(root + "/lib/common.zede", emslc::testing::kFixtureCommon);
    emslc::testing::write_text_file(root + "/shaders/main.zede",
                                    "import \"lib/common\"\nimport \"lib/missing\"\nstage fx spark() { stage.particle.a = 1.0; }\n");
    emslc::testing::write_text_file(root + "/shaders/plain.zede", "stage fx p() { stage.particle.a = 1.0; }\n");
    std::string db = t.open(root);
    std::string got = t.eval("var db = " + db + "\nAssets.db_index_roots(db)\nAssets.shader_imports(db, \"shaders/main.zede\")");
    EXPECT("one resolved and one unresolved import, in source order (got " + got + ")",
           got.starts_with("[[lib/common, lib/common.zede, null], [lib/missing, null, ") && got.ends_with("]]") &&
               got.find("null]]") == std::string::npos);
    EXPECT("a shader without imports lists none",
           t.eval("Assets.shader_imports(" + db + ", \"shaders/plain.zede\")") == "[]");
    EXPECT("an asset the database does not hold lists none",
           t.eval("Assets.shader_imports(" + db + ", \"shaders/nope.zede\")") == "[]");
    vorn::assets::db::destroy((u32)strtoul(db.c_str(), nullptr, 10));
  });
}

void register_game() {
  vorn::test::register_test("script.assets.compile", "a game compiles from its own folder on the null device", [] {
    using namespace vorn::script::project_testing;
    if (!dev_runtime_runs_projects()) {
      VORN_SKIP(kSuite, "a game compiles its assets", "the stored development runtime does not run projects yet");
      return;
    }
    const char* font = kDejaVuSans;
    if (!io::exists(font)) {
      VORN_SKIP(kSuite, "a game compiles its assets", "DejaVu Sans is not installed (fonts-dejavu-core)");
      return;
    }
    TempDir t;
    std::string project = copy_sample(t);
    EXPECT("the image is written", vorn::script::assets::testing::write_dot_png(project + "/art/dot.png", 5));
    io::testing::put(project + "/art/sans.ttf", io::testing::get(font));
    fixture::Bytes sprite = sprite_file();
    io::testing::put(project + "/art/hero.aseprite", std::string(sprite.begin(), sprite.end()));
    emslc::testing::write_text_file(project + "/lib/common.zede", emslc::testing::kFixtureCommon);
    emslc::testing::write_text_file(project + "/shaders/sky.zede", emslc::testing::kFixtureMain);
    io::testing::put(project + "/game.wren", R"GAME(import "vorn/io" for IO
import "vorn: assets" for Assets, ShaderBuild, AsepriteRow

class Game {
  construct new(handler) {}

  ready() {
    var images = Assets.compile_images([["dot", ["art/dot.png"], 0, 0, "dot.image", 3]])
    var fonts = Assets.compile_fonts([["art/sans.ttf", "sans.font", 256, 32, 4, [[65, 90]], [], false]], false, false)
    var build = ShaderBuild.new()
    build.add("shaders/sky.zede", "sky.lib", ["fx"], {"lib": "lib"}, {})
    var shaders = build.run().map {|r| r[0] }.toList
    var hero = AsepriteRow.new()
    var read = hero.read("art/hero.aseprite")
    Sys.print("fixture / compile / images %(images) fonts %(fonts) shaders %(shaders) sprite %(read) %(hero["width"])x%(hero["height"]) frames %(hero["frames"].count)")
  }

  tick(delta) { IO.shutdown() }

  destroy() {}
}
)GAME");
    ChildRun r = run_engine(project, {"run", "--quit_after", "2"});
    EXPECT("the game quits by itself with 0 (got " + std::to_string(r.exit_code) + ")", r.exit_code == 0 && !r.timed_out);
    EXPECT("it compiled one image, one font and one shader and read the sprite",
           has(r, "fixture / compile / images [true] fonts [true] shaders [true] sprite true 2x2 frames 2"));
    EXPECT("the outputs are in its folder", io::exists((project + "/dot.image").c_str()) &&
                                                io::exists((project + "/sans.font").c_str()) &&
                                                io::exists((project + "/sky.lib").c_str()));
    if (r.exit_code != 0 || !has(r, "fixture / compile / images [true]")) spdlog::info("{}\n", r.out);
  });
}

VORN_TEST_REGISTRAR(register_images);
VORN_TEST_REGISTRAR(register_image_compiles);
VORN_TEST_REGISTRAR(register_aseprite);
VORN_TEST_REGISTRAR(register_aseprite_slices);
VORN_TEST_REGISTRAR(register_row_setters);
VORN_TEST_REGISTRAR(register_shaders);
VORN_TEST_REGISTRAR(register_game);

}  // namespace

}}  // namespace VORN_UNIT

// Script suites of Noise and Video: scripts against the C++ services on the same rows and clips.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/io/vorn.noise.h"
#include "core/runtime/io/vorn.video.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/script/vorn.script.core.tests.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.media");

namespace {

using namespace vorn;
using namespace vorn::script::core_tests;

constexpr const char* kMediaModules =
    "import \"vorn: noise\" for Noise\n"
    "import \"vorn: video\" for Video\n"
    "class MX {\n"
    "  static list(b) {\n"
    "    var out = []\n"
    "    for (i in 0...b.length_()) out.add(b.get_uint8(i))\n"
    "    return out\n"
    "  }\n"
    "}\n";

// A noise description row type with the keys the noise service reads.
constexpr const char kScriptNoiseBlock[] = R"(block = {
  fields = [
    { name = "seed" type = "number" default = 1337 }
    { name = "frequency" type = "number" default = 0.01 }
    { name = "type" type = "id32" }
    { name = "fractal_type" type = "id32" }
    { name = "kind" type = "id32" }
    { name = "size" type = "float3" default = [8 4 1] }
    { name = "origin" type = "float3" default = [0 0 0] }
    { name = "step" type = "float3" default = [1 1 1] }
    { name = "normalize" type = "boolean" default = true }
    { name = "format" type = "id32" }
    { name = "values" type = "[number]" }
    { name = "raw_min" type = "number" default = 0 }
    { name = "raw_max" type = "number" default = 0 }
    { name = "elapsed_ms" type = "number" default = -1 }
  ]
})";

struct MediaCase {
  const char* name;
  const char* body;  // a fiber body; its result is compared as text
  const char* expect;
};

std::string media_bytes_text(const vn::Array<u8>& bytes) {
  std::string out = "[";
  for (u64 i = 0; i < bytes.count; ++i) out += (i ? ", " : "") + std::to_string(bytes.items[i]);
  return out + "]";
}

bool media_have_ffmpeg() { return system("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0; }

// An MPEG-1 clip made by the ffmpeg command under a temporary folder; empty when that fails.
std::vector<u8> media_make_clip() {
  char dir[] = "/tmp/vorn_script_video_XXXXXX";
  if (!mkdtemp(dir)) return {};
  std::string path = std::string(dir) + "/clip.mpg";
  std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=25:duration=0.5 "
                    "-c:v mpeg1video -q:v 3 -f mpeg " + path + " > /dev/null 2>&1";
  std::vector<u8> out;
  if (system(cmd.c_str()) == 0) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    out.assign(s.begin(), s.end());
  }
  unlink(path.c_str());
  rmdir(dir);
  return out;
}

void _vorn_test_register_script_media() {
  vorn::test::register_test("script.media", "Noise against the noise service", [] {
    if (!vorn::blocks::initialized()) {
      EXPECT("the blocks store runs", false);
      return;
    }
    ID32 type = strings::add("vorn: test/script.noise.block");
    if (!vorn::blocks::has_block(type)) vorn::blocks::define(type, kScriptNoiseBlock, sizeof(kScriptNoiseBlock) - 1);
    vorn::blocks::BlockStruct b = vorn::blocks::create(type);
    vorn::blocks::BlockInstance r = b ? vorn::blocks::add(b) : 0;
    EXPECT("the noise row exists", b && r);
    if (!b || !r) return;
    auto field = [&](const char* n) { return vorn::blocks::get_field_index(b, core::id32(n)); };
    vorn::blocks::field_set<f64>(b, r, field("seed"), -1, 4242);
    vorn::blocks::field_set<f64>(b, r, field("frequency"), -1, 0.07);
    vorn::blocks::field_set<u32>(b, r, field("type"), -1, core::id32("perlin"));
    vorn::blocks::field_set<u32>(b, r, field("fractal_type"), -1, core::id32("fbm"));
    vorn::blocks::BlockStruct dead = vorn::blocks::create(type);
    vorn::blocks::destroy(dead);

    CoreVM vm;
    std::string rows = fmt::format("var B = {}\nvar R = {}\nvar Dead = {}\n", (u32)b, (u32)r, (u32)dead);

    // Samples and warps: the script numbers equal the service's for the same row.
    noise::Settings s = noise::settings_from(b, r);
    f32 wx = 3.25f, wy = -7.5f, wz = 11.0f;
    noise::domain_warp3D(s, wx, wy, wz);
    f32 vx = 3.25f, vy = -7.5f;
    noise::domain_warp2D(s, vx, vy);
    EXPECT("script samples", vm.run("noise_samples", std::string(kMediaModules) + rows +
                                                         "var A = Noise.get2D_(B, R, 3.25, -7.5)\n"
                                                         "var C = Noise.get3D_(B, R, 3.25, -7.5, 11)\n"
                                                         "var W = Noise.domain_warp3D_(B, R, 3.25, -7.5, 11)\n"
                                                         "var W0 = W[0]\nvar W1 = W[1]\nvar W2 = W[2]\n"
                                                         "var V = Noise.domain_warp2D_(B, R, 3.25, -7.5)\n"
                                                         "var V0 = V[0]\nvar V1 = V[1]\n"));
    EXPECT("get2D_ equals the service", vm.number("noise_samples", "A") == (double)noise::get2D(s, 3.25f, -7.5f));
    EXPECT("get3D_ equals the service", vm.number("noise_samples", "C") == (double)noise::get3D(s, 3.25f, -7.5f, 11.0f));
    EXPECT("the row's seed reaches the sampler", noise::get2D(s, 3.25f, -7.5f) != noise::get2D(noise::Settings{}, 3.25f, -7.5f));
    EXPECT("domain_warp3D_ equals the service", vm.number("noise_samples", "W0") == (double)wx &&
                                                    vm.number("noise_samples", "W1") == (double)wy &&
                                                    vm.number("noise_samples", "W2") == (double)wz);
    EXPECT("domain_warp2D_ equals the service",
           vm.number("noise_samples", "V0") == (double)vx && vm.number("noise_samples", "V1") == (double)vy);

    struct NoiseBytesCase {
      const char* format;
      const char* channels;
    };
    const NoiseBytesCase formats[] = {{"r8", "1"}, {"rgba8", "4"}, {"r32f", "1"}};
    for (const NoiseBytesCase& f : formats) {
      vorn::blocks::field_set<u32>(b, r, field("format"), -1, core::id32(f.format));
      vn::Array<u8> want(vn::scratch_allocator());
      i32 w = 0, h = 0, d = 0, fmt_code = 0;
      noise::to_bytes(b, r, want, w, h, d, fmt_code);
      std::string got = vm.eval("var out = Bytes.new(3)\nvar shape = Noise.to_bytes_(B, R, out)\nreturn [shape, MX.list(out)]",
                                kMediaModules + rows);
      std::string expect = fmt::format("[[8, 4, 1, {}], {}]", f.channels, media_bytes_text(want));
      EXPECT(std::string("to_bytes_ renders the service's bytes, ") + f.format, got == expect && want.count > 0);
    }
    const MediaCase dead_cases[] = {
        {"to_bytes_ of a dead row empties the Bytes",
         "var out = Bytes.new(3)\nvar shape = Noise.to_bytes_(Dead, 1, out)\nreturn [shape, out.length_()]",
         "[[0, 0, 0, 1], 0]"},
        {"query_ of a dead row", "return Noise.query_(Dead, 1)", "0"},
        {"to_image_ of a dead row", "return Noise.to_image_(Dead, 1, 0)", "false"},
        {"a row given as text aborts", "return Noise.get2D_(\"B\", R, 0, 0)", "!block must be a number."},
        {"to_bytes_ needs Bytes", "return Noise.to_bytes_(B, R, [1])", "!bytes must be a Bytes."},
    };
    for (const MediaCase& c : dead_cases) {
      std::string got = vm.eval(c.body, kMediaModules + rows);
      EXPECT(std::string(c.name) + " (got " + got + ")", got == c.expect);
    }
    // Every argument of the noise calls is checked: one of the wrong kind aborts.
    const vorn::test::ArgumentSweep calls[] = {
        {"Noise.get2D_", {"B", "R", "1", "2"}},
        {"Noise.get3D_", {"B", "R", "1", "2", "3"}},
        {"Noise.domain_warp2D_", {"B", "R", "1", "2"}},
        {"Noise.domain_warp3D_", {"B", "R", "1", "2", "3"}},
        {"Noise.query_", {"B", "R"}},
        {"Noise.to_bytes_", {"B", "R", "Bytes.new(0)"}},
        {"Video.get_image", {"0"}},
        {"Video.playing", {"0"}},
        {"Video.tick", {"0", "1"}},
    };
    for (const vorn::test::ArgumentSweep& c : calls) check_argument_sweep(kSuite, vm, c, "[1]", "", kMediaModules + rows);

    // query_ writes the grid into the row itself.
    std::string queried = vm.eval("return Noise.query_(B, R)", kMediaModules + rows);
    EXPECT("query_ returns the sample count", queried == "32");
    EXPECT("query_ stores the values in the row", vorn::blocks::field_array_count(b, r, field("values")) == 32 &&
                                                      vorn::blocks::field_get<f64>(b, r, field("raw_min"), -1) <
                                                          vorn::blocks::field_get<f64>(b, r, field("raw_max"), -1));

    // to_image_ uploads into an engine image (headless images count their uploads).
    vorn::blocks::field_set<u32>(b, r, field("format"), -1, core::id32("rgba8"));
    std::vector<u8> blank(8 * 4 * 4, 0);
    render::Image image = 0;
    bool made = render::image::create_from_data(image, blank.data(), blank.size(), 8, 4, render::PixelFormat::rgba8Unorm,
                                                core::id32("Image"));
    EXPECT("a test image", made && image != 0);
    u64 before = render::image::revision(image);
    std::string rendered = vm.eval(fmt::format("return Noise.to_image_(B, R, {})", image), kMediaModules + rows);
    EXPECT("to_image_ renders", rendered == "true");
    if (render::current())
      VORN_SKIP("script.media", "to_image_ uploads one layer", "a device's image does not count its uploads");
    else
      EXPECT("to_image_ uploads one layer", render::image::revision(image) == before + 1);
    // A grid one row high is an image too, and so is one r8 sample (one byte).
    vorn::blocks::field_set<float3>(b, r, field("size"), -1, float3{8, 1, 1});
    before = render::image::revision(image);
    EXPECT("to_image_ renders a grid one row high",
           vm.eval(fmt::format("return Noise.to_image_(B, R, {})", image), kMediaModules + rows) == "true" &&
               (render::current() || render::image::revision(image) == before + 1));
    vorn::blocks::field_set<float3>(b, r, field("size"), -1, float3{1, 1, 1});
    vorn::blocks::field_set<u32>(b, r, field("format"), -1, core::id32("r8"));
    EXPECT("to_image_ renders a single r8 sample",
           vm.eval(fmt::format("return Noise.to_image_(B, R, {})", image), kMediaModules + rows) == "true");
    render::image::destroy(image);
    vorn::blocks::destroy(b);
  });

  vorn::test::register_test("script.media", "a game script uses each new module", [] {
    CoreVM vm;
    test::LogCapture quiet(spdlog::level::err);
    const char* game =
        "import \"vorn: asset/pixels\" for Pixels\n"
        "import \"vorn: asset/image_shape\" for ImageShape, Simplify\n"
        "import \"vorn: triangulate\" for Triangulate\n"
        "import \"vorn: noise\" for Noise\n"
        "import \"vorn: video\" for Video\n"
        "class Game {\n"
        "  static ready() {\n"
        "    var sprite = Bytes.new(16)\n"
        "    sprite.set_uint8(7, 255)\n"
        "    var trimmed = Pixels.trim(sprite, 2, 2, 4)\n"
        "    var outline = ImageShape.trace(ImageShape.alpha_mask(sprite, 2, 2, 4, 0.5), 2, 2)\n"
        "    var simple = Simplify.dp(outline[0], 0.1, true)\n"
        "    var mesh = Triangulate.points(simple)\n"
        "    return [trimmed[0], trimmed[2], outline.count, mesh[\"tris\"].count, Noise.query_(0, 0), Video.playing(0)]\n"
        "  }\n"
        "}\n"
        "var Out = Game.ready().toString\n";
    EXPECT("the game module runs", vm.run("game_uses_modules", game));
    EXPECT("each call answers", vm.get("game_uses_modules", "Out") == "[1, 1, 1, 2, 0, false]");
  });

  vorn::test::register_test("script.media", "Video", [] {
    CoreVM vm;
    const MediaCase neutral[] = {
        {"a dead video has no image", "return Video.get_image(0)", "0"},
        {"a dead video is not playing", "return Video.playing(12345)", "false"},
        {"ticking a dead video does nothing", "return Video.tick(0, 1)", "Video"},
        {"a NaN tick aborts", "return Video.tick(0, 0/0)", "!Video.tick: seconds must be a finite number."},
        {"an asset that is not there", "return Video.create(\"vorn: test/no such clip\")", "0"},
        {"the asset must be text", "return Video.create(7)", "!asset must be a string."},
    };
    {
      test::LogCapture quiet(spdlog::level::err);
      for (const MediaCase& c : neutral) {
        std::string got = vm.eval(c.body, kMediaModules);
        EXPECT(std::string(c.name) + " (got " + got + ")", got == c.expect);
      }
    }
    if (!media_have_ffmpeg()) {
      VORN_SKIP("script.media", "Video plays a clip", "the ffmpeg command is not installed: no clip to decode");
      return;
    }
    std::vector<u8> clip = media_make_clip();
    EXPECT("the test clip is made", clip.size() > 100);
    if (clip.empty()) return;
    ID32 name = strings::add("vorn: test/script_clip.mpg");
    assets::set_parcel_data(video::kAssetType, name, clip.data(), clip.size());
    if (!assets::has_data(video::kAssetType, name)) {
      VORN_SKIP("script.media", "Video plays a clip", "no asset registry in this run to serve the clip");
      return;
    }
    EXPECT("script opens the clip", vm.run("video_play", std::string(kMediaModules) +
                                                          "var V = Video.create(\"vorn: test/script_clip.mpg\")\n"
                                                          "var Image = Video.get_image(V)\n"
                                                          "var Before = Video.playing(V)\n"));
    u32 v = (u32)vm.number("video_play", "V");
    double tagged = vm.number("video_play", "Image");
    u32 image = (u32)(u64)tagged;
    EXPECT("create opens the asset", v != 0 && video::count() >= 1);
    EXPECT("get_image is tagged as an image", core::check_tag((u64)tagged, core::Tag::image) && image == video::get_image(v));
    u64 revision = render::image::revision(image);
    EXPECT("script ticks the clip", vm.run("video_tick", std::string(kMediaModules) + "import \"video_play\" for V\n"
                                                          "Video.tick(V, 0.2)\nvar After = Video.playing(V)\n"));
    EXPECT("the video plays", vm.get("video_play", "Before") == "true" && vm.get("video_tick", "After") == "true");
    u32 w = 0, h = 0;
    const u8* px = video::pixels(v, &w, &h);
    EXPECT("the tick decoded a frame", px && w == 64 && h == 48);
    if (render::current())
      VORN_SKIP("script.media", "the tick uploaded the frame to the image", "a device's image does not count its uploads");
    else
      EXPECT("the tick uploaded the frame to the image", render::image::revision(image) == revision + 1);
    video::close(v);
    assets::set_parcel_data(video::kAssetType, name, nullptr, 0);
  });
}

}  // namespace

VORN_TEST_REGISTRAR(_vorn_test_register_script_media);

}}  // namespace VORN_UNIT

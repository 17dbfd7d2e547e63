// Script suites of Pixels, ImageShape, Simplify and Triangulate: each case is a fiber body and
// the text of its result.

#include <string>
#include <vector>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/script/vorn.script.core.tests.h"
#include "core/runtime/vorn.test.h"
#include "core/runtime/vorn.test.support.h"

VORN_TEST_SUITE("script.pixels");

namespace {

using namespace vorn;
using namespace vorn::script::core_tests;

// The modules under test and a helper class turning number lists into Bytes and back.
constexpr const char* kPixelModules =
    "import \"vorn: asset/pixels\" for Pixels\n"
    "import \"vorn: asset/image_shape\" for ImageShape, Simplify\n"
    "import \"vorn: triangulate\" for Triangulate\n"
    "class PX {\n"
    "  static make(list) {\n"
    "    var b = Bytes.new(list.count)\n"
    "    for (i in 0...list.count) b.set_uint8(i, list[i])\n"
    "    return b\n"
    "  }\n"
    "  static list(b) {\n"
    "    var out = []\n"
    "    for (i in 0...b.length_()) out.add(b.get_uint8(i))\n"
    "    return out\n"
    "  }\n"
    "  // Sum of the absolute areas of a triangulation's triangles.\n"
    "  static area(t) {\n"
    "    var sum = 0\n"
    "    for (tri in t[\"tris\"]) {\n"
    "      var a = t[\"verts\"][tri[0]]\n"
    "      var b = t[\"verts\"][tri[1]]\n"
    "      var c = t[\"verts\"][tri[2]]\n"
    "      sum = sum + ((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])).abs / 2\n"
    "    }\n"
    "    return sum\n"
    "  }\n"
    "}\n"
    // A target kept outside the fibers, to show that an aborted call wrote nothing.
    "var Target = PX.make([1, 2, 3, 4])\n";

struct PixelCase {
  const char* name;
  const char* body;
  const char* expect;  // the result's text; a leading "!" matches the start of an abort message
};

void run_pixel_cases(CoreVM& vm, const PixelCase* cases, size_t count, const std::string& prelude = kPixelModules) {
  for (size_t i = 0; i < count; ++i) {
    std::string got = vm.eval(cases[i].body, prelude);
    std::string want = cases[i].expect;
    bool ok = want[0] == '!' ? got.compare(0, want.size(), want) == 0 : got == want;
    EXPECT(std::string(cases[i].name) + " (got " + got + ")", ok);
  }
}

void _vorn_test_register_script_pixels() {
  vorn::test::register_test("script.pixels", "Pixels", [] {
    CoreVM vm;
    test::LogCapture quiet(spdlog::level::err);
    const PixelCase cases[] = {
        {"trim boxes the one opaque pixel",
         "var p = PX.make([0,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0, 9,8,7,255, 0,0,0,0])\n"
         "var t = Pixels.trim(p, 3, 2, 4)\nreturn [t[0], t[1], t[2], t[3], PX.list(t[4])]",
         "[1, 1, 1, 1, [9, 8, 7, 255]]"},
        {"trim with 3 channels is the whole image",
         "var t = Pixels.trim(PX.make([1,2,3, 4,5,6, 7,8,9, 10,11,12]), 2, 2, 3)\n"
         "return [t[0], t[1], t[2], t[3], PX.list(t[4])]",
         "[0, 0, 2, 2, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]]"},
        {"trim of a transparent image is the whole image",
         "var t = Pixels.trim(PX.make([5,5,5,0, 6,6,6,0]), 2, 1, 4)\nreturn [t[0], t[1], t[2], t[3], PX.list(t[4])]",
         "[0, 0, 2, 1, [5, 5, 5, 0, 6, 6, 6, 0]]"},
        {"crop at x = -1 leaves column 0 zero",
         "return PX.list(Pixels.crop(PX.make([1, 2, 3, 4]), 2, 2, -1, 0, 3, 2, 1))", "[0, 1, 2, 0, 3, 4]"},
        {"crop of two-byte pixels keeps pixels whole",
         "return PX.list(Pixels.crop(PX.make([1,2, 3,4, 5,6, 7,8]), 2, 2, 1, 0, 1, 2, 2))", "[3, 4, 7, 8]"},
        {"crop outside the source is zero", "return PX.list(Pixels.crop(PX.make([1, 2, 3, 4]), 2, 2, 5, 5, 2, 1, 1))",
         "[0, 0]"},
        {"blit copies at the offset",
         "var t = PX.make([0,0,0, 0,0,0])\nPixels.blit(t, 3, 2, PX.make([7, 8]), 2, 1, 1, 1, 1, false)\n"
         "return PX.list(t)",
         "[0, 0, 0, 0, 7, 8]"},
        {"blit turns the source clockwise",
         "var t = PX.make([0,0, 0,0])\nPixels.blit(t, 2, 2, PX.make([1, 2]), 2, 1, 1, 0, 1, true)\nreturn PX.list(t)",
         "[0, 1, 0, 2]"},
        {"a turned 2 x 3 source does not fit a target 2 wide",
         "var t = PX.make([0,0, 0,0, 0,0, 0,0])\n"
         "Pixels.blit(t, 2, 4, PX.make([1,2, 3,4, 5,6]), 2, 3, 0, 0, 1, true)\nreturn PX.list(t)",
         "[0, 0, 0, 0, 0, 0, 0, 0]"},
        {"blit at a negative offset does nothing",
         "var t = PX.make([0,0, 0,0])\nPixels.blit(t, 2, 2, PX.make([1]), 1, 1, -1, 0, 1, false)\nreturn PX.list(t)",
         "[0, 0, 0, 0]"},
        {"extrude fills the pad with the edge pixels",
         "var p = PX.make([0,0,0, 0,5,0, 0,0,0])\nPixels.extrude(p, 3, 3, 1, 1, 1, 1, 1, 1)\nreturn PX.list(p)",
         "[5, 5, 5, 5, 5, 5, 5, 5, 5]"},
        {"extrude stays inside the image",
         "var p = PX.make([1,2, 3,4])\nPixels.extrude(p, 2, 2, 0, 0, 1, 1, 3, 1)\nreturn PX.list(p)", "[1, 1, 1, 1]"},
        // Safety: sizes against Bytes lengths, checked integers.
        {"a short buffer aborts naming the method",
         "return Pixels.crop(PX.make([1, 2, 3]), 2, 2, 0, 0, 1, 1, 1)", "!Pixels.crop: pixels hold 3 bytes"},
        {"sizes past 32 bits do not wrap",
         "return Pixels.trim(PX.make([1, 2, 3, 4]), 65536, 65536, 4)", "!Pixels.trim: pixels hold 4 bytes"},
        {"a short source aborts the blit and writes nothing",
         "var f = Fiber.new { Pixels.blit(Target, 2, 2, PX.make([9, 9]), 2, 2, 0, 0, 1, false) }\n"
         "var e = f.try()\nreturn [e.startsWith(\"Pixels.blit: source\"), PX.list(Target)]",
         "[true, [1, 2, 3, 4]]"},
        {"a short target aborts the extrude", "Pixels.extrude(Target, 3, 3, 1, 1, 1, 1, 1, 1)",
         "!Pixels.extrude: pixels hold 4 bytes"},
        {"a NaN width aborts", "return Pixels.trim(Target, 0/0, 1, 4)", "!width must be an integer."},
        {"an infinite size aborts", "return Pixels.crop(Target, 2, 2, 0, 0, 1/0, 1, 1)", "!w must be an integer."},
        {"a negative size aborts", "return Pixels.crop(Target, 2, 2, 0, 0, -1, 1, 1)", "!Pixels.crop: w must not be negative."},
        {"pixels must be Bytes", "return Pixels.trim([1, 2], 1, 1, 1)", "!pixels must be a Bytes."},
    };
    run_pixel_cases(vm, cases, sizeof(cases) / sizeof(cases[0]));
  });

  vorn::test::register_test("script.pixels", "ImageShape and Simplify", [] {
    CoreVM vm;
    test::LogCapture quiet(spdlog::level::err);
    const PixelCase cases[] = {
        // Alpha 200 against threshold bytes 128, 199 (0.78 * 255 + 0.5 truncated), 201 and 255.
        {"alpha_mask threshold 0.5", "return PX.list(ImageShape.alpha_mask(PX.make([1,1,1,0, 1,1,1,200]), 2, 1, 4, 0.5))",
         "[0, 255]"},
        {"alpha_mask threshold rounds to 199",
         "return PX.list(ImageShape.alpha_mask(PX.make([1,1,1,0, 1,1,1,200]), 2, 1, 4, 0.78))", "[0, 255]"},
        {"alpha_mask threshold rounds to 201",
         "return PX.list(ImageShape.alpha_mask(PX.make([1,1,1,0, 1,1,1,200]), 2, 1, 4, 0.79))", "[0, 0]"},
        {"alpha_mask threshold above 1 clamps to 255",
         "return PX.list(ImageShape.alpha_mask(PX.make([1,1,1,255, 1,1,1,254]), 2, 1, 4, 7))", "[255, 0]"},
        {"alpha_mask threshold below 0 passes all",
         "return PX.list(ImageShape.alpha_mask(PX.make([1,1,1,0, 1,1,1,1]), 2, 1, 4, -3))", "[255, 255]"},
        {"alpha_mask short pixels abort", "return ImageShape.alpha_mask(PX.make([1,1,1]), 1, 1, 4, 0.5)",
         "!ImageShape.alpha_mask: pixels hold 3 bytes"},
        {"dilate grows by the radius",
         "return PX.list(ImageShape.dilate(PX.make([0,0,0,0, 0,0,0,0, 0,0,9,0, 0,0,0,0]), 4, 4, 1))",
         "[0, 0, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255, 0, 255, 255, 255]"},
        {"dilate of a short mask aborts", "return ImageShape.dilate(PX.make([0, 0, 0]), 2, 2, 1)",
         "!ImageShape.dilate: mask hold 3 bytes"},
        {"trace outlines a square", "return ImageShape.trace(PX.make([0,0,0,0, 0,1,1,0, 0,1,1,0, 0,0,0,0]), 4, 4)",
         "[[[1, 1], [3, 1], [3, 3], [1, 3]]]"},
        {"trace of a ring gives the outline and the hole",
         "return ImageShape.trace(PX.make([1,1,1, 1,0,1, 1,1,1]), 3, 3)",
         "[[[0, 0], [3, 0], [3, 3], [0, 3]], [[1, 1], [1, 2], [2, 2], [2, 1]]]"},
        {"trace of an empty mask", "return ImageShape.trace(PX.make([0, 0, 0, 0]), 2, 2)", "[]"},
        {"trace of a short mask aborts", "return ImageShape.trace(PX.make([1]), 2, 2)",
         "!ImageShape.trace: mask hold 1 bytes"},
        {"dp keeps the ends of a straight line", "return Simplify.dp([[0, 0], [1, 0.01], [2, 0], [3, 0]], 0.1, false)",
         "[[0, 0], [3, 0]]"},
        {"dp keeps a corner past the tolerance", "return Simplify.dp([[0, 0], [1, 1], [2, 0]], 0.5, false)",
         "[[0, 0], [1, 1], [2, 0]]"},
        {"dp_n with a target of 1 on an open outline gives 2 points",
         "return Simplify.dp_n([[0, 0], [1, 1], [2, 0], [3, 1], [4, 0]], 1, false).count", "2"},
        {"dp_n with a target of 1 on a closed outline gives 3 points",
         "return Simplify.dp_n([[0, 0], [4, 0], [4, 4], [2, 5], [0, 4]], 1, true).count", "3"},
        {"vis with target 0 and threshold 0 leaves the outline",
         "return Simplify.vis([[0, 0], [1, 0.5], [2, 0], [3, 1]], 0, 0, false)", "[[0, 0], [1, 0.5], [2, 0], [3, 1]]"},
        {"vis removes the smallest area first",
         "return Simplify.vis([[0, 0], [1, 0.1], [2, 0], [3, 3]], 0, 3, false)", "[[0, 0], [2, 0], [3, 3]]"},
        {"vis by threshold", "return Simplify.vis([[0, 0], [1, 0.1], [2, 0], [3, 3]], 0.5, 0, false)",
         "[[0, 0], [2, 0], [3, 3]]"},
        {"a short inner list is refused", "return Simplify.dp([[0, 0], [1]], 1, false)", "!"},
    };
    run_pixel_cases(vm, cases, sizeof(cases) / sizeof(cases[0]));
  });

  vorn::test::register_test("script.pixels", "Triangulate", [] {
    CoreVM vm;
    test::LogCapture quiet(spdlog::level::err);
    const PixelCase cases[] = {
        {"a square gives 4 points and 2 triangles",
         "var t = Triangulate.points([[0, 0], [1, 0], [1, 1], [0, 1]])\n"
         "return [t[\"verts\"].count, t[\"tris\"].count, PX.area(t)]",
         "[4, 2, 1]"},
        {"a repeated point is dropped",
         "var t = Triangulate.points([[0, 0], [1, 0], [1, 0], [1, 1], [0, 1], [0, 0]])\n"
         "return [t[\"verts\"], t[\"tris\"].count]",
         "[[[0, 0], [1, 0], [1, 1], [0, 1]], 2]"},
        {"a concave outline keeps its notch empty",
         "var t = Triangulate.points([[0, 0], [2, 0], [2, 1], [1, 1], [1, 2], [0, 2]])\n"
         "return [t[\"tris\"].count, PX.area(t)]",
         "[4, 3]"},
        {"polys fills between an outline and a hole",
         "var p = [[0, 0], [4, 0], [4, 4], [0, 4], [1, 1], [3, 1], [3, 3], [1, 3]]\n"
         "var e = [[0, 1], [2, 1], [2, 3], [3, 0], [4, 5], [6, 5], [6, 7], [7, 4]]\n"
         "var t = Triangulate.polys(p, e)\nreturn [t[\"verts\"].count, PX.area(t)]",
         "[8, 12]"},
        {"polys truncates edge numbers",
         "var t = Triangulate.polys([[0, 0], [1, 0], [0, 1]], [[0.7, 1.2], [2.9, 1], [0, 2]])\nreturn t[\"tris\"]",
         "[[0, 1, 2]]"},
        {"crossing constraints give an empty result",
         "var t = Triangulate.polys([[0, 0], [2, 0], [2, 2], [0, 2]], [[0, 2], [1, 3]])\n"
         "return [t[\"verts\"].count, t[\"tris\"].count]",
         "[0, 0]"},
        {"fewer than 3 points give nothing", "var t = Triangulate.points([[0, 0], [1, 1]])\nreturn [t[\"verts\"].count, t[\"tris\"].count]", "[0, 0]"},
        {"a non-finite point gives nothing",
         "var t = Triangulate.points([[0, 0], [1/0, 0], [1, 1]])\nreturn t[\"tris\"].count", "0"},
        {"an edge of one element is refused", "return Triangulate.polys([[0, 0], [1, 0], [0, 1]], [[0]])",
         "!edges expected a list of [a, b] lists"},
        {"an edge past the points is refused", "return Triangulate.polys([[0, 0], [1, 0], [0, 1]], [[0, 3]])",
         "!Triangulate.polys: an edge names a point that does not exist."},
        {"a NaN edge index is refused", "return Triangulate.polys([[0, 0], [1, 0], [0, 1]], [[0, 0/0]])", "!"},
        {"get_svg returns the class", "return Triangulate.get_svg(1, 2, 3, 4) == Triangulate", "true"},
    };
    run_pixel_cases(vm, cases, sizeof(cases) / sizeof(cases[0]));
  });

  vorn::test::register_test("script.pixels", "Triangulate.svg_to_image", [] {
    // A green unit square and a quarter-opaque white one beside it: bounds (0, 0, 2, 1), so a
    // 4 x 4 image is drawn at scale 4 / max(2, 1) = 2 and its lower half stays clear.
    const std::string prelude = std::string(kPixelModules) +
                                "var Drawing = \"<svg xmlns='http://www.w3.org/2000/svg' width='2' height='1'>"
                                "<rect width='1' height='1' fill='#00ff00'/>"
                                "<rect x='1' width='1' height='1' fill='#ffffff' fill-opacity='0.25'/></svg>\"\n"
                                "var DrawingBytes = PX.make(Drawing.bytes.toList)\n";
    CoreVM vm;
    {
      render::test::RecordingRenderer f;
      struct Case {
        const char* what;
        const char* call;
        std::vector<std::vector<int>> probes;  // x, y, r, g, b, a
      };
      const Case cases[] = {
          {"from a String, scaled by width / max(x1, y1)",
           "Triangulate.svg_to_image(Drawing, \"px\", 96, 4, 4)",
           {{0, 0, 0, 255, 0, 255}, {1, 1, 0, 255, 0, 255}, {2, 0, 255, 255, 255, 64}, {3, 1, 255, 255, 255, 64},
            {0, 2, 0, 0, 0, 0}, {3, 3, 0, 0, 0, 0}}},
          {"from Bytes", "Triangulate.svg_to_image(DrawingBytes, \"px\", 96, 4, 4)",
           {{1, 0, 0, 255, 0, 255}, {2, 1, 255, 255, 255, 64}, {1, 2, 0, 0, 0, 0}}},
          {"in inches the scale follows the units",
           "Triangulate.svg_to_image(Drawing, \"in\", 96, 4, 2)",
           {{0, 0, 0, 255, 0, 255}, {3, 1, 255, 255, 255, 64}}},
          {"a drawing that paints nothing is a clear image",
           "Triangulate.svg_to_image(\"<svg xmlns='http://www.w3.org/2000/svg'/>\", \"px\", 96, 2, 2)",
           {{0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}}},
      };
      for (const Case& c : cases) {
        std::string got = vm.eval(std::string("return ") + c.call, prelude);
        u64 tagged = (u64)std::strtod(got.c_str(), nullptr);
        render::Image image = (render::Image)(tagged & 0xffffffffu);
        EXPECT(std::string(c.what) + ": a tagged image handle (got " + got + ")",
               core::check_tag(tagged, core::Tag::image) && render::image::valid(image));
        i32 bytes = 0;
        char* data = render::image::get_bytes(image, &bytes, 0);
        i32 w = 0, h = 0;
        render::image::get_size(image, &w, &h);
        EXPECT(std::string(c.what) + ": RGBA8 of the size asked", data && bytes == w * h * 4);
        for (const std::vector<int>& p : c.probes) {
          bool inside = data && p[0] < w && p[1] < h;
          const u8* px = inside ? (const u8*)data + ((size_t)p[1] * w + p[0]) * 4 : nullptr;
          std::string seen = px ? std::to_string(px[0]) + " " + std::to_string(px[1]) + " " + std::to_string(px[2]) +
                                      " " + std::to_string(px[3])
                                : "none";
          EXPECT(std::string(c.what) + ": pixel " + std::to_string(p[0]) + "," + std::to_string(p[1]) + " is " + seen,
                 px && px[0] == p[2] && px[1] == p[3] && px[2] == p[4] && px[3] == p[5]);
        }
        free(data);
        render::image::destroy(image);
      }
    }
    // Headless: the image is still made (the CPU table keeps its description).
    std::string got = vm.eval("return Triangulate.svg_to_image(Drawing, \"px\", 96, 4, 4)", prelude);
    u64 tagged = (u64)std::strtod(got.c_str(), nullptr);
    render::Image image = (render::Image)(tagged & 0xffffffffu);
    EXPECT("without a renderer the image is made and uploaded once",
           core::check_tag(tagged, core::Tag::image) && render::image::revision(image) == 1);
    render::image::destroy(image);

    // Refusals: warnings and 0 for drawings and sizes; aborts for arguments of the wrong kind.
    {
      test::LogCapture log(spdlog::level::info);
      const PixelCase refused[] = {
          {"a drawing pointing outside gives 0",
           "return Triangulate.svg_to_image(\"<svg><image href='/etc/passwd'/></svg>\", \"px\", 96, 4, 4)", "0"},
          {"text that is not a drawing gives 0", "return Triangulate.svg_to_image(\"hello\", \"px\", 96, 4, 4)", "0"},
          {"unknown units give 0", "return Triangulate.svg_to_image(Drawing, \"furlong\", 96, 4, 4)", "0"},
          {"a NaN dpi gives 0", "return Triangulate.svg_to_image(Drawing, \"px\", 0/0, 4, 4)", "0"},
          {"a zero width gives 0", "return Triangulate.svg_to_image(Drawing, \"px\", 96, 0, 4)", "0"},
          {"a size past the cap gives 0", "return Triangulate.svg_to_image(Drawing, \"px\", 96, 100000, 100000)", "0"},
      };
      u32 before = render::image::count();
      for (const PixelCase& c : refused) {
        std::string out = vm.eval(c.body, prelude);
        EXPECT(std::string(c.name) + " (got " + out + ")", out == c.expect);
      }
      EXPECT("refused drawings make no image", render::image::count() == before);
      EXPECT("the refusal is warned with the method", log.has("svg_to_image / the drawing was refused"));
      EXPECT("the reason reaches the log", log.has("svg: <image> refers outside the drawing"));
      EXPECT("a size past the cap is warned", log.has("svg_to_image / refused a 100000 x 100000 image"));
    }
    test::LogCapture quiet(spdlog::level::err);
    const PixelCase aborts[] = {
        {"a NaN width aborts", "return Triangulate.svg_to_image(Drawing, \"px\", 96, 0/0, 4)",
         "!width must be an integer."},
        {"a negative height aborts", "return Triangulate.svg_to_image(Drawing, \"px\", 96, 4, -1)",
         "!Triangulate.svg_to_image: height must not be negative."},
        {"units must be text", "return Triangulate.svg_to_image(Drawing, 1, 96, 4, 4)", "!units must be a string."},
        {"the drawing must be text or Bytes", "return Triangulate.svg_to_image(7, \"px\", 96, 4, 4)",
         "!svg must be a Bytes."},
    };
    run_pixel_cases(vm, aborts, sizeof(aborts) / sizeof(aborts[0]), prelude);
  });
}

}  // namespace

VORN_TEST_REGISTRAR(_vorn_test_register_script_pixels);

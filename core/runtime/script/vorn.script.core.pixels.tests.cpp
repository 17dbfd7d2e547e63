// Script suites of Pixels, ImageShape, Simplify and Triangulate: each case is a fiber body and
// the text of its result.

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/io/vorn.svg.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/script/vorn.script.core.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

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

// One call per method with every argument valid, and the role and kind of each argument: 'n' an
// integer at least 0, 'i' any integer, 'r' a number, 'b' a bool, '-' not swept. Each swept
// argument is replaced in turn by a value of the wrong kind (and a negative one where refused),
// and the abort must name that argument, so a slot read under another role or a check dropped
// shows.
struct ArgSweep {
  vorn::test::ArgumentSweep call;
  const char* kinds;
  std::vector<std::string> roles;
};

void sweep_arguments(CoreVM& vm, const ArgSweep* sweeps, size_t count, const std::string& prelude = kPixelModules) {
  for (size_t s = 0; s < count; ++s) {
    const ArgSweep& w = sweeps[s];
    auto call_with = [&w](size_t a, const std::string& value) { return "return " + vorn::test::sweep_call(w.call, a, value); };
    for (size_t a = 0; a < w.call.args.size(); ++a) {
      char kind = w.kinds[a];
      if (kind == '-') continue;
      std::vector<std::pair<std::string, std::string>> bad;  // value, expected result start ("!" an abort)
      const std::string role = "!" + w.roles[a];
      if (kind == 'n' || kind == 'i') bad.push_back({"0/0", role + " must be an integer."});
      if (kind == 'n') bad.push_back({"-1", "!" + w.call.method + ": " + w.roles[a] + " must not be negative."});
      if (kind == 'n' || kind == 'i' || kind == 'r') bad.push_back({"\"7\"", role + " must be a number."});
      if (kind == 'b') bad.push_back({"1", role + " must be a bool."});
      for (const auto& [value, message] : bad) {
        std::string call = call_with(a, value);
        std::string got = vm.eval(call, prelude);
        EXPECT(call + " aborts with `" + message + "` (got " + got + ")", got.compare(0, message.size(), message) == 0);
      }
      if (kind == 'i') {  // a negative value is taken
        std::string call = call_with(a, "-1");
        std::string got = vm.eval(call, prelude);
        EXPECT(call + " takes a negative " + w.roles[a] + " (got " + got + ")",
               got.find(w.roles[a] + " must not be negative") == std::string::npos);
      }
    }
  }
}

void _vorn_test_register_script_pixels() {
  vorn::test::register_test("script.pixels", "Pixels", [] {
    CoreVM vm;
    test::LogCapture quiet(spdlog::level::err);
    const PixelCase cases[] = {
        // The opaque box is 2 x 1 at (1, 0), so a swapped x and y or width and height shows.
        {"trim boxes the opaque pixels",
         "var p = PX.make([0,0,0,0, 9,8,7,255, 6,5,4,255, 0,0,0,0, 0,0,0,0, 0,0,0,0])\n"
         "var t = Pixels.trim(p, 3, 2, 4)\nreturn [t[0], t[1], t[2], t[3], PX.list(t[4])]",
         "[1, 0, 2, 1, [9, 8, 7, 255, 6, 5, 4, 255]]"},
        {"trim boxes an opaque pixel in column 0",
         "var p = PX.make([0,0,0,0, 0,0,0,0, 0,0,0,0, 3,2,1,255, 0,0,0,0, 0,0,0,0])\n"
         "var t = Pixels.trim(p, 3, 2, 4)\nreturn [t[0], t[1], t[2], t[3], PX.list(t[4])]",
         "[0, 1, 1, 1, [3, 2, 1, 255]]"},
        {"trim with 3 channels is the whole image",
         "var t = Pixels.trim(PX.make([1,2,3, 4,5,6, 7,8,9, 10,11,12]), 2, 2, 3)\n"
         "return [t[0], t[1], t[2], t[3], PX.list(t[4])]",
         "[0, 0, 2, 2, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]]"},
        // The result list is handed over, not kept: 200 dropped results leave the heap as it was.
        {"trim's results are freed once dropped",
         "var p = PX.make([0, 0, 0, 0, 9, 9, 9, 255])\nPixels.trim(p, 2, 1, 4)\nSys.gc()\n"
         "var before = Sys.gcBytesAllocated()\nfor (i in 0...200) Pixels.trim(p, 2, 1, 4)\nSys.gc()\n"
         "return Sys.gcBytesAllocated() - before < 2000",
         "true"},
        {"trim of a transparent image is the whole image",
         "var t = Pixels.trim(PX.make([5,5,5,0, 6,6,6,0]), 2, 1, 4)\nreturn [t[0], t[1], t[2], t[3], PX.list(t[4])]",
         "[0, 0, 2, 1, [5, 5, 5, 0, 6, 6, 6, 0]]"},
        {"crop at x = -1 leaves column 0 zero",
         "return PX.list(Pixels.crop(PX.make([1, 2, 3, 4]), 2, 2, -1, 0, 3, 2, 1))", "[0, 1, 2, 0, 3, 4]"},
        {"crop of two-byte pixels keeps pixels whole",
         "return PX.list(Pixels.crop(PX.make([1,2, 3,4, 5,6, 7,8]), 2, 2, 1, 0, 1, 2, 2))", "[3, 4, 7, 8]"},
        // A 3 x 2 source: its width and height swapped, or the crop's x and y, read other bytes.
        {"crop of a 3 x 2 source at (1, 0)", "return PX.list(Pixels.crop(PX.make([1,2,3, 4,5,6]), 3, 2, 1, 0, 2, 2, 1))",
         "[2, 3, 5, 6]"},
        {"crop of a 3 x 2 source at (0, 1)", "return PX.list(Pixels.crop(PX.make([1,2,3, 4,5,6]), 3, 2, 0, 1, 2, 1, 1))",
         "[4, 5]"},
        {"crop outside the source is zero", "return PX.list(Pixels.crop(PX.make([1, 2, 3, 4]), 2, 2, 5, 5, 2, 1, 1))",
         "[0, 0]"},
        {"blit copies at the offset",
         "var t = PX.make([0,0,0, 0,0,0])\nPixels.blit(t, 3, 2, PX.make([7, 8]), 2, 1, 1, 1, 1, false)\n"
         "return PX.list(t)",
         "[0, 0, 0, 0, 7, 8]"},
        {"blit at (1, 0) lands on the first row",
         "var t = PX.make([0,0,0, 0,0,0])\nPixels.blit(t, 3, 2, PX.make([7, 8]), 2, 1, 1, 0, 1, false)\n"
         "return PX.list(t)",
         "[0, 7, 8, 0, 0, 0]"},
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
        {"a blit source must be Bytes", "return Pixels.blit(Target, 2, 2, [1], 1, 1, 0, 0, 1, false)",
         "!source must be a Bytes."},
    };
    run_pixel_cases(vm, cases, sizeof(cases) / sizeof(cases[0]));
    const ArgSweep sweeps[] = {
        {{"Pixels.trim", {"Target", "1", "1", "4"}}, "-nnn", {"", "width", "height", "channels"}},
        {{"Pixels.crop",
          {"Target", "2", "2", "0", "0", "1", "1", "1"}},
         "-nniinnn",
         {"", "width", "height", "x", "y", "w", "h", "bpp"}},
        {{"Pixels.blit",
          {"Target", "2", "2", "PX.make([1])", "1", "1", "0", "0", "1", "false"}},
         "-nn-nniinb",
         {"", "target width", "target height", "", "source width", "source height", "x", "y", "bpp", "rotate"}},
        {{"Pixels.extrude",
          {"Target", "2", "2", "0", "0", "1", "1", "0", "1"}},
         "-nniinnnn",
         {"", "width", "height", "x", "y", "w", "h", "pad", "bpp"}},
    };
    sweep_arguments(vm, sweeps, sizeof(sweeps) / sizeof(sweeps[0]));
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
        {"a NaN threshold aborts", "return ImageShape.alpha_mask(Target, 1, 1, 4, 0/0)",
         "!ImageShape.alpha_mask: threshold must be a number from 0 to 1."},
    };
    run_pixel_cases(vm, cases, sizeof(cases) / sizeof(cases[0]));
    const ArgSweep sweeps[] = {
        {{"ImageShape.alpha_mask", {"Target", "1", "1", "4", "0.5"}}, "-nnnr", {"", "width", "height", "channels", "threshold"}},
        {{"ImageShape.dilate", {"Target", "2", "2", "1"}}, "-nni", {"", "width", "height", "radius"}},
        {{"ImageShape.trace", {"Target", "2", "2"}}, "-nn", {"", "width", "height"}},
        {{"Simplify.dp", {"[[0, 0], [1, 1]]", "0.5", "false"}}, "-rb", {"", "epsilon", "closed"}},
        {{"Simplify.dp_n", {"[[0, 0], [1, 1]]", "2", "false"}}, "-ib", {"", "target", "closed"}},
        {{"Simplify.vis", {"[[0, 0], [1, 1]]", "0", "0", "false"}}, "-rib", {"", "area", "target", "closed"}},
    };
    sweep_arguments(vm, sweeps, sizeof(sweeps) / sizeof(sweeps[0]));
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
        {"edges must be a list", "return Triangulate.polys([[0, 0], [1, 0], [0, 1]], 5)",
         "!edges expected a list of [a, b] lists"},
        {"an edge must be a list", "return Triangulate.polys([[0, 0], [1, 0], [0, 1]], [[0, 1], 2])",
         "!edges expected a list of [a, b] lists"},
        {"an edge index must be a number", "return Triangulate.polys([[0, 0], [1, 0], [0, 1]], [[0, \"1\"]])",
         "!edge index must be a number."},
        {"an edge index below 0 is refused", "return Triangulate.polys([[0, 0], [1, 0], [0, 1]], [[-1, 1]])",
         "!Triangulate.polys: an edge names a point that does not exist."},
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
    // Headless the image is still made (the CPU table keeps its description and counts its
    // uploads); in a started project it is the device's, which does not count them.
    std::string got = vm.eval("return Triangulate.svg_to_image(Drawing, \"px\", 96, 4, 4)", prelude);
    u64 tagged = (u64)std::strtod(got.c_str(), nullptr);
    render::Image image = (render::Image)(tagged & 0xffffffffu);
    const bool headless = render::current() == nullptr;
    EXPECT(std::string(headless ? "without a renderer the image is made and uploaded once"
                                : "on the device the image is made, its uploads not counted") +
               " (got " + got + ", revision " + std::to_string(render::image::revision(image)) + ")",
           core::check_tag(tagged, core::Tag::image) && render::image::valid(image) &&
               render::image::revision(image) == (headless ? 1u : 0u));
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

  // Drawings whose filters pass the work bound, at both entry points: 200 full-size
  // rectangles each through a 10-octave turbulence (the cost in the elements: refused when
  // measured), and three of them on a 16 x 16 drawing drawn at 4096 x 4096 (the cost in the
  // pixels: measured, then refused when drawn). The same small drawing at 64 x 64 is made.
  vorn::test::register_test("script.pixels", "Triangulate refuses drawings past the filter work bound", [] {
    auto drawing = [](int rects, int side) {
      const std::string s = std::to_string(side);
      std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='" + s + "' height='" + s +
                         "'><filter id='t'><feTurbulence baseFrequency='0.05' numOctaves='10'/></filter>";
      for (int i = 0; i < rects; ++i) text += "<rect width='" + s + "' height='" + s + "' filter='url(#t)'/>";
      return text + "</svg>";
    };
    const std::string prelude = std::string(kPixelModules) + "var Many = \"" + drawing(200, 1024) + "\"\n" +
                                "var Few = \"" + drawing(3, 16) + "\"\nvar Basis = \"test: basis/geo_plain\"\n";
    const std::string bound = std::to_string(svg::kMaxFilterWork);
    const std::string measured =
        "svg: the drawing is refused: measured at its size of 1024 x 1024 pixels its filters would take 6920716800 "
        "steps (6600 a pixel and 192 for each of 600 passes), more than the bound of " + bound + "\n";
    CoreVM vm;
    render::test::GeoFixture fx;
    struct Case {
      const char* what;
      const char* call;
      std::string lines;  // the whole log of the call
    };
    const Case cases[] = {
        {"200 filtered rectangles as an image", "Triangulate.svg_to_image(Many, \"px\", 96, 1024, 1024)",
         measured + "vorn / triangulate / svg_to_image / the drawing was refused\n"},
        {"200 filtered rectangles as a geometry", "Triangulate.svg_to_geometry(Many, \"px\", 96, 0.5, 8, Basis)",
         measured + "vorn / triangulate / svg_to_geometry / the drawing was refused\n"},
        {"a small drawing as a large image", "Triangulate.svg_to_image(Few, \"px\", 96, 4096, 4096)",
         "svg: the drawing is refused: drawn at 4096 x 4096 pixels its filters would take 1660946112 steps (99 a "
         "pixel and 192 for each of 9 passes), more than the bound of " + bound +
             "\nvorn / triangulate / svg_to_image / the drawing could not be drawn\n"},
    };
    const u32 images = render::image::count(), buffers = fx.f.device.live_vertex_buffers();
    // The log of one call alone, taken before any check writes a line of its own, one message
    // a line (the capture ends each message with a line feed of its own).
    auto logged = [&](const std::string& call, std::string* out) {
      test::LogCapture log(spdlog::level::info);
      *out = vm.eval("return " + call, prelude);
      std::string text = log.text();
      for (size_t at; (at = text.find("\n\n")) != std::string::npos;) text.erase(at, 1);
      return text;
    };
    for (const Case& c : cases) {
      std::string got;
      const std::string lines = logged(c.call, &got);
      EXPECT(std::string(c.what) + " gives 0 (got " + got + ")", got == "0");
      EXPECT(std::string(c.what) + " logs its refusal: " + lines, lines == c.lines);
    }
    EXPECT("refused drawings make nothing",
           render::image::count() == images && fx.f.device.live_vertex_buffers() == buffers);
    std::string image, geo;
    const std::string lines = logged("Triangulate.svg_to_image(Few, \"px\", 96, 64, 64)", &image) +
                              logged("Triangulate.svg_to_geometry(Few, \"px\", 96, 0.5, 8, Basis)", &geo);
    const u64 i = (u64)std::strtod(image.c_str(), nullptr), g = (u64)std::strtod(geo.c_str(), nullptr);
    EXPECT("under the bound the image is made (got " + image + ")", core::check_tag(i, core::Tag::image));
    EXPECT("and the geometry (got " + geo + ")", core::check_tag(g, core::Tag::geo));
    EXPECT("without a word: " + lines, lines.empty());
    render::image::destroy((render::Image)(i & 0xffffffffu));
    render::geometry::destroy((render::Geometry)(g & 0xffffffffu));
  });

  vorn::test::register_test("script.pixels", "Triangulate.svg_to_geometry", [] {
    // A green 2 x 2 square and a half-opaque red triangle beside it: bounds (0, 0, 4, 2), so the
    // flip within them is y' = 2 - y.
    const std::string prelude = std::string(kPixelModules) +
                                "var Drawing = \"<svg xmlns='http://www.w3.org/2000/svg' width='4' height='2'>"
                                "<rect width='2' height='2' fill='#00ff00'/>"
                                "<polygon points='2,0 4,0 4,2' fill='red' fill-opacity='0.5'/></svg>\"\n"
                                "var DrawingBytes = PX.make(Drawing.bytes.toList)\n"
                                "var Basis = \"test: basis/geo_plain\"\n";
    CoreVM vm;
    {
      render::test::GeoFixture fx;
      const u32 buffers_before = fx.f.device.live_vertex_buffers();
      for (const char* source : {"Drawing", "DrawingBytes"}) {
        std::string what = std::string("from ") + source;
        std::string got = vm.eval(std::string("return Triangulate.svg_to_geometry(") + source +
                                      ", \"px\", 96, 0.01, 8, Basis)",
                                  prelude);
        u64 tagged = (u64)std::strtod(got.c_str(), nullptr);
        render::Geometry g = (render::Geometry)(tagged & 0xffffffffu);
        EXPECT(what + ": a tagged geometry handle (got " + got + ")",
               core::check_tag(tagged, core::Tag::geo) && render::geometry::valid(g));
        const render::GeometryData* d = render::geometry::data(g);
        render::Vertices bundle = render::geometry::get_vertices(g);
        render::IndexBuffer ib = render::vertices_get_index_buffer(bundle);
        EXPECT(what + ": indexed triangles of a material of the basis",
               d && d->primitive == render::PrimitiveType::triangles && render::material::valid(d->material) &&
                   d->basis == fx.plain_basis && render::vertices_get_index_type(bundle) == 2 && ib != 0);
        if (!d || !ib) continue;
        i32 index_bytes = fx.f.device.index_buffer_get_size(ib);
        std::vector<u32> idx((size_t)std::max(0, index_bytes) / 4);
        fx.f.device.index_buffer_get_data(ib, idx.data(), index_bytes, 0);
        u32 vb[2] = {render::vertices_get_buffer(bundle, 0), render::vertices_get_buffer(bundle, 1)};
        i32 vbytes[2] = {fx.f.device.vertex_buffer_get_size(vb[0]), fx.f.device.vertex_buffer_get_size(vb[1])};
        EXPECT(what + ": the count drawn is the index count, buffers of 16 bytes a vertex",
               d->vert_count == idx.size() && idx.size() % 3 == 0 && vbytes[0] > 0 && vbytes[0] == vbytes[1] &&
                   vbytes[0] % 16 == 0);
        u32 verts = (u32)(vbytes[0] / 16);
        std::vector<f32> pos((size_t)verts * 4), col((size_t)verts * 4);
        fx.f.device.vertex_buffer_get_data(vb[0], pos.data(), vbytes[0], 0);
        fx.f.device.vertex_buffer_get_data(vb[1], col.data(), vbytes[1], 0);
        // Area per colour with y up (counter-clockwise is positive); the red corners as drawn.
        std::map<std::vector<int>, double> area;
        std::vector<std::pair<int, int>> red_corners;
        bool sound = true;
        for (size_t i = 0; i + 2 < idx.size(); i += 3) {
          u32 a = idx[i], b = idx[i + 1], c = idx[i + 2];
          if (a >= verts || b >= verts || c >= verts) {
            sound = false;
            break;
          }
          double twice = (pos[4 * b] - pos[4 * a]) * (pos[4 * c + 1] - pos[4 * a + 1]) -
                         (pos[4 * c] - pos[4 * a]) * (pos[4 * b + 1] - pos[4 * a + 1]);
          std::vector<int> rgba;
          for (int k = 0; k < 4; ++k) rgba.push_back((int)std::lround(col[4 * a + k] * 255));
          area[rgba] += twice / 2;
          sound = sound && twice > 0;
          if (rgba[0] == 255)
            for (u32 v : {a, b, c}) red_corners.push_back({(int)std::lround(pos[4 * v]), (int)std::lround(pos[4 * v + 1])});
        }
        for (u32 v = 0; v < verts; ++v)
          sound = sound && pos[4 * v + 2] == 0 && pos[4 * v + 3] == 1 && pos[4 * v + 1] >= 0 && pos[4 * v + 1] <= 2;
        EXPECT(what + ": counter-clockwise with y up, z 0, w 1, inside the bounds", sound);
        const double green = area[std::vector<int>{0, 255, 0, 255}], red = area[std::vector<int>{255, 0, 0, 128}];
        EXPECT(what + ": green covers 4 (got " + std::to_string(green) + ")", std::fabs(green - 4) < 1e-6);
        EXPECT(what + ": half-opaque red covers 2 (got " + std::to_string(red) + ")", std::fabs(red - 2) < 1e-6);
        EXPECT(what + ": two colours only", area.size() == 2);
        std::sort(red_corners.begin(), red_corners.end());
        red_corners.erase(std::unique(red_corners.begin(), red_corners.end()), red_corners.end());
        const std::vector<std::pair<int, int>> flipped = {{2, 2}, {4, 0}, {4, 2}};
        EXPECT(what + ": the drawing is turned y-up within its bounds (red corners (2,2) (4,0) (4,2))",
               red_corners == flipped);
        render::Bounds box = render::geometry::get_aabb(g);
        EXPECT(what + ": bounds of the drawing", box.center[0] == 2 && box.center[1] == 1 && box.center[2] == 0 &&
                                                     box.radius[0] == 2 && box.radius[1] == 1 && box.radius[2] == 0);
        render::Material m = d->material;
        render::geometry::destroy(g);
        EXPECT(what + ": destroying the geometry frees its buffers and material",
               fx.f.device.live_vertex_buffers() == buffers_before && !fx.f.device.valid_index_buffer(ib) &&
                   !render::material::valid(m));
      }
      test::LogCapture log(spdlog::level::info);
      const PixelCase refused[] = {
          {"a basis that does not exist gives 0",
           "return Triangulate.svg_to_geometry(Drawing, \"px\", 96, 0.01, 8, \"test: basis/none\")", "0"},
          {"a drawing pointing outside gives 0",
           "return Triangulate.svg_to_geometry(\"<svg><image href='/etc/passwd'/></svg>\", \"px\", 96, 0.01, 8, Basis)",
           "0"},
          {"a zero tolerance gives 0", "return Triangulate.svg_to_geometry(Drawing, \"px\", 96, 0, 8, Basis)", "0"},
          {"a drawing that fills nothing gives 0",
           "return Triangulate.svg_to_geometry(\"<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'>"
           "<rect width='2' height='2' fill='none'/><text>hi</text></svg>\", \"px\", 96, 0.01, 8, Basis)",
           "0"},
      };
      const u32 before = fx.f.device.live_vertex_buffers();
      for (const PixelCase& c : refused) {
        std::string out = vm.eval(c.body, prelude);
        EXPECT(std::string(c.name) + " (got " + out + ")", out == c.expect);
      }
      EXPECT("refusals make no buffers", fx.f.device.live_vertex_buffers() == before);
      EXPECT("an unknown basis is warned", log.has("svg_to_geometry / no material from basis `test: basis/none`"));
      EXPECT("a refused drawing is warned with its reason",
             log.has("svg_to_geometry / the drawing was refused") && log.has("svg: <image> refers outside") &&
                 log.has("svg: the tolerance must be a number above 0"));
      EXPECT("an empty result is warned", log.has("svg_to_geometry / the drawing fills nothing"));
    }
    {
      // Without a renderer there is no material: 0, nothing made.
      test::LogCapture quiet(spdlog::level::critical);
      std::string got = vm.eval("return Triangulate.svg_to_geometry(Drawing, \"px\", 96, 0.01, 8, Basis)", prelude);
      EXPECT("without a renderer the result is 0 (got " + got + ")", got == "0");
    }
    test::LogCapture quiet(spdlog::level::err);
    const PixelCase aborts[] = {
        {"a NaN limit aborts", "return Triangulate.svg_to_geometry(Drawing, \"px\", 96, 0.01, 0/0, Basis)",
         "!limit must be an integer."},
        {"the basis must be text", "return Triangulate.svg_to_geometry(Drawing, \"px\", 96, 0.01, 8, 3)",
         "!basis must be a string."},
        {"the tolerance must be a number", "return Triangulate.svg_to_geometry(Drawing, \"px\", 96, \"x\", 8, Basis)",
         "!tolerance must be a number."},
    };
    run_pixel_cases(vm, aborts, sizeof(aborts) / sizeof(aborts[0]), prelude);
  });
}

}  // namespace

VORN_TEST_REGISTRAR(_vorn_test_register_script_pixels);

}}  // namespace VORN_UNIT

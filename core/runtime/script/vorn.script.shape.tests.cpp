// Suite "script.shape2D": `Shape2D`, `Ray2D` and `SAT2D` from scripts over the 2D shape store,
// with the engine's module files; results read back as the scripts see them.

#include <string>

#include "core/runtime/script/vorn.script.io.tests.h"
#include "core/runtime/shapes/vorn.shape2d.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.shape2D");

namespace {

using vorn::test::LogCapture;

constexpr const char* kImports =
    "import \"vorn: shape2D\" for Shape2D, Ray2D\n"
    "import \"vorn: sat2D\" for SAT2D\n";

struct ShapeScript {
  bool own_store = !vorn::shape2d::initialized();
  vorn::script::io::testing::ScriptVM script;
  bool module_ok = false;
  int cases = 0;
  ShapeScript() {
    if (own_store) vorn::shape2d::init();
    const std::string shape = vorn::test::blocks_fixture::read_source("modules/vorn/assets/shape2D.wren");
    const std::string sat = vorn::test::blocks_fixture::read_source("modules/vorn/assets/sat2D.wren");
    module_ok = !shape.empty() && !sat.empty() && script.interpret("vorn: shape2D", shape) && script.interpret("vorn: sat2D", sat);
  }
  ~ShapeScript() {
    script.free_vm();
    if (own_store) vorn::shape2d::shutdown();
  }
  std::string eval(const std::string& lines) {
    std::string module = "shape_case_" + std::to_string(cases++);
    if (!script.interpret(module, kImports + vorn::script::io::testing::eval_source(lines))) return "<compile error>";
    return script.text_of(module, "R");
  }
};

struct Case {
  const char* what;
  std::string lines;
  std::string expect;
};

void run_cases(ShapeScript& t, const std::string& setup, const Case* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    std::string got = t.eval(setup + cases[i].lines);
    EXPECT(std::string(cases[i].what) + " (got " + got + ")", got == cases[i].expect);
  }
}

const std::string kPoints8 = "[[0, 0], [1, 0], [2, 1], [2, 2], [1, 3], [0, 3], [-1, 2], [-1, 1]]";

void shapes() {
  ShapeScript t;
  if (!t.module_ok) return VORN_SKIP("script.shape2D", "shapes", "the shape modules did not compile");
  const std::string O = "var O = [0, 0]\nvar I = [1, 1]\n";
  const Case cases[] = {
      {"nine vertices are refused", "Shape2D.create_poly(O, 0, I, " + kPoints8.substr(0, kPoints8.size() - 1) + ", [0, 0]])",
       "<error: Shape2D poly has a limit of kMaxShape2DVertices>"},
      {"eight vertices make a polygon", "var s = Shape2D.create_poly(O, 0, I, " + kPoints8 + ")\n[s != 0, Shape2D.get_type(s), Shape2D.get_verts(s).count]",
       "[true, 0, 8]"},
      {"two vertices are refused", "Shape2D.create_poly(O, 0, I, [[0, 0], [1, 0]])", "<error: Shape2D poly requires at least 3 vertices!>"},
      {"vertices that are no list", "Shape2D.create_poly(O, 0, I, 3)", "<error: expected a list!>"},
      {"a vertex of one number", "Shape2D.create_poly(O, 0, I, [[0, 0], [1], [1, 1]])",
       "<error: float2 arguments require at least 2 elements (x,y)>"},
      {"an ngon of two sides is 0, of twelve an octagon",
       "[Shape2D.create_ngon(O, 0, I, 2, 1), Shape2D.get_verts(Shape2D.create_ngon(O, 0, I, 12, 1)).count]", "[0, 8]"},
      {"the centred rect's vertices", "Shape2D.get_verts(Shape2D.create_rect(O, 0, I, [2, 4], true))",
       "[[-1, -2], [-1, 2], [1, 2], [1, -2]]"},
      {"the corner rect moved and scaled", "Shape2D.get_verts(Shape2D.create_rect([10, 0], 0, [2, 1], [1, 1], false))",
       "[[10, 0], [10, 1], [12, 1], [12, 0]]"},
      {"rotation reads back in degrees",
       "var s = Shape2D.create_rect(O, 0, I, [1, 1], true)\nShape2D.set_rotation(s, 90)\n(Shape2D.get_rotation(s) - 90).abs < 0.001", "true"},
      {"a circle of radius 2 at scale [3, 1]",
       "var c = Shape2D.create_circle(O, 0, [3, 1], 2)\n[Shape2D.get_type(c), Shape2D.get_radius(c), Shape2D.get_bounds(c, [0, 0, 7]), Shape2D.get_verts(c)]",
       "[1, 6, [12, 12, 7], []]"},
      {"a rect's bounds, higher than wide", "Shape2D.get_bounds(Shape2D.create_rect([5, 5], 0, I, [2, 4], true), [0, 0])",
       "[2, 4]"},
      {"set_pos and set_scale move the world vertices",
       "var s = Shape2D.create_rect(O, 0, I, [1, 1], false)\nShape2D.set_pos(s, [5, 5])\nShape2D.set_scale(s, [2, 2])\n[Shape2D.get_pos(s), Shape2D.get_scale(s), Shape2D.get_verts(s)[2]]",
       "[[5, 5], [2, 2], [7, 7]]"},
      {"a bounds target shorter than 2", "Shape2D.get_bounds(Shape2D.create_circle(O, 0, I, 1), [0])", "<error: expected a float2>"},
      {"a destroyed shape answers the store's empty values",
       "var s = Shape2D.create_circle([4, 4], 0, I, 1)\nShape2D.destroy(s)\n[Shape2D.get_type(s), Shape2D.get_pos(s), Shape2D.get_verts(s), Shape2D.get_radius(s)]",
       "[0, [0, 0], [], 0]"},
      {"a ray handle is no shape", "Shape2D.get_type(Ray2D.create(O, I, 0))", "<error: invalid shape>"},
      {"handle 0 passes without a message", "[Shape2D.get_type(0), Shape2D.get_verts(0)]", "[0, []]"},
      {"rays keep their ends and kind",
       "var r = Ray2D.create(O, I, 1)\nRay2D.set_end(r, [3, 4])\nvar k = Ray2D.get_type(r)\nRay2D.set_type(r, 2)\n[Ray2D.get_start(r), Ray2D.get_end(r), k, Ray2D.get_type(r)]",
       "[[0, 0], [3, 4], 1, 2]"},
      {"a shape handle is no ray", "Ray2D.get_start(Shape2D.create_circle(O, 0, I, 1))", "<error: invalid ray>"},
      {"set takes both ends and the kind, set_start one end",
       "var r = Ray2D.create(O, I, 0)\nRay2D.set(r, [1, 2], [5, 6], 2)\nvar q = Ray2D.create(O, I, 1)\nRay2D.set_start(q, [7, 8])\n"
       "[Ray2D.get_start(r), Ray2D.get_end(r), Ray2D.get_type(r), Ray2D.get_start(q), Ray2D.get_end(q), Ray2D.get_type(q)]",
       "[[1, 2], [5, 6], 2, [7, 8], [1, 1], 1]"},
      {"a refused point leaves the ray and the shape as they were",
       "var r = Ray2D.create([1, 2], [3, 4], 1)\nvar f = Fiber.new { Ray2D.set(r, [9], [5, 6], 2) }\nf.try()\n"
       "var s = Shape2D.create_rect(O, 0, I, [1, 1], false)\nShape2D.set_pos(s, [5, 5])\n"
       "var g = Fiber.new { Shape2D.set_pos(s, [7]) }\ng.try()\n"
       "[f.error, Ray2D.get_start(r), Ray2D.get_end(r), Ray2D.get_type(r), g.error, Shape2D.get_pos(s)]",
       "[float2 arguments require at least 2 elements (x,y), [1, 2], [3, 4], 1, "
       "float2 arguments require at least 2 elements (x,y), [5, 5]]"},
  };
  run_cases(t, O, cases, sizeof(cases) / sizeof(cases[0]));
}

void tests() {
  ShapeScript t;
  if (!t.module_ok) return VORN_SKIP("script.shape2D", "tests", "the shape modules did not compile");
  const std::string setup =
      "var I = [1, 1]\nvar a = Shape2D.create_circle([0, 0], 0, I, 1)\nvar b = Shape2D.create_circle([1.5, 0], 0, I, 1)\n"
      "var far = Shape2D.create_circle([3, 0], 0, I, 1)\nvar box = Shape2D.create_rect([10, 10], 0, I, [2, 2], true)\n";
  const Case cases[] = {
      {"circles 1.5 apart overlap 0.5 along x",
       "var c = SAT2D.collide_shape(a, b)\n[c[0] == a, c[1] == b, c[2], c[3].abs, c[4], c[5].abs, c[6]]", "[true, true, 0.5, 0.5, 0, 1, 0]"},
      {"circles 3 apart give zeros past the handles", "SAT2D.collide_shape(a, far)[2..6]", "[0, 0, 0, 0, 0]"},
      {"collide_shape with 0 does not report", "SAT2D.collide_shape(a, 0)[2]", "0"},
      {"collide_shapes keeps the overlapping shapes in list order",
       "var l = SAT2D.collide_shapes(a, [far, b, box])\n[l.count, l[0][1] == b]", "[1, true]"},
      {"collide_shapes with 0 in the list", "SAT2D.collide_shapes(a, [b, 0])", "<error: invalid shape>"},
      {"collide_shapes of no list", "SAT2D.collide_shapes(a, b)", "<error: expected a list!>"},
      {"a missed sweep", "var s = SAT2D.sweep_shape(a, box, [0, 1])\n[s[0], s[1] == a, s[2] == box] + s[3..8]",
       "[false, true, true, -1, -1, 0, 0, 0, 0]"},
      {"a sweep into the box", "var s = SAT2D.sweep_shape(a, box, [10, 10])\n[s[0], s[3] > 0 && s[3] < 1]", "[true, true]"},
      {"contains: the rim counts, outside does not",
       "[SAT2D.contains(a, [1, 0]), SAT2D.contains(a, [1.1, 0]), SAT2D.contains(box, [10.5, 9.5]), SAT2D.contains(box, [12, 10])]",
       "[true, false, true, false]"},
      {"crossing segments give the fraction along each",
       "var r = Ray2D.create([0, 0], [4, 0], 0)\nvar q = Ray2D.create([1, -1], [1, 3], 0)\nSAT2D.raycast_ray(r, q)[2..3]", "[0.25, 0.25]"},
      {"a segment stopping short gives fractions 0 and is left out of raycast_rays",
       "var r = Ray2D.create([0, 0], [4, 0], 0)\nvar q = Ray2D.create([1, -2], [1, -1], 0)\nvar x = Ray2D.create([2, -1], [2, 1], 0)\n"
       "var l = SAT2D.raycast_rays(r, [q, x])\n[SAT2D.raycast_ray(r, q)[2..3], l.count, l[0][1] == x]",
       "[[0, 0], 1, true]"},
      {"raycast_rays with a shape in the list", "SAT2D.raycast_rays(Ray2D.create([0, 0], [1, 0], 0), [a])", "<error: invalid ray>"},
      {"a ray through the box enters and leaves with normals",
       "var h = SAT2D.raycast_shape(Ray2D.create([6, 10], [14, 10], 0), box)\n[h[1] == box, h[2], h[3], h[4], h[5]]",
       "[true, 0.375, 0.625, [-1, 0], [1, 0]]"},
      {"a missed ray", "SAT2D.raycast_shape(Ray2D.create([5, 0], [15, 0], 0), box)[2..5]", "[0, 0, [0, 0], [0, 0]]"},
      {"raycast_shapes keeps the hits", "SAT2D.raycast_shapes(Ray2D.create([-5, 0], [5, 0], 0), [box, a, b]).count", "2"},
      // The far one first in each list: hits stay in list order, not in order along the ray.
      {"the list calls give their hits in list order",
       "var r = Ray2D.create([0, 0], [4, 0], 0)\nvar x = Ray2D.create([2, -1], [2, 1], 0)\nvar y = Ray2D.create([3, -1], [3, 1], 0)\n"
       "var rays = SAT2D.raycast_rays(r, [y, x])\nvar shapes = SAT2D.raycast_shapes(Ray2D.create([-5, 0], [5, 0], 0), [b, a])\n"
       "var near = Shape2D.create_circle([0.5, 0], 0, I, 1)\nvar hits = SAT2D.collide_shapes(a, [b, near])\n"
       "[rays.map {|h| h[1] == y ? \"y\" : \"x\" }.toList, rays[0][2], rays[1][2], shapes.map {|h| h[1] == b ? \"b\" : \"a\" }.toList, "
       "hits.map {|h| h[1] == b ? \"b\" : \"near\" }.toList]",
       "[[y, x], 0.75, 0.5, [b, a], [b, near]]"},
  };
  run_cases(t, setup, cases, sizeof(cases) / sizeof(cases[0]));
}

// Every foreign method of the two modules binds.
void bound() {
  LogCapture log;
  ShapeScript t;
  EXPECT("both modules compile with every method bound", t.module_ok && !log.has("missing bind method"));
}

void register_script_shape_tests() {
  vorn::test::register_test("script.shape2D", "shapes and rays", shapes);
  vorn::test::register_test("script.shape2D", "separating-axis tests", tests);
  vorn::test::register_test("script.shape2D", "binding", bound);
}
VORN_TEST_REGISTRAR(register_script_shape_tests);

}  // namespace

}}  // namespace VORN_UNIT

#include <cmath>
#include <string>

#include "core/runtime/shapes/vorn.easing.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("easing");

using namespace vorn;
using namespace vorn::easing;

namespace {


void parsing() {
  struct Case {
    const char* description;
    const char* name;
    EasingShape shape;
    EasingDir dir;
  };
  const Case cases[] = {
      {"parse/back_in", "back_in", EasingShape::back, EasingDir::ease_in},
      {"parse/back_out", "back_out", EasingShape::back, EasingDir::ease_out},
      {"parse/bounce_out", "bounce_out", EasingShape::bounce, EasingDir::ease_out},
      {"parse/sine_in_out", "sine_in_out", EasingShape::sine, EasingDir::ease_in_out},
      {"parse/linear", "linear", EasingShape::linear, EasingDir::ease_out},
      {"parse/quad_in", "quad_in", EasingShape::quad, EasingDir::ease_in},
      {"parse/cubic_in_out", "cubic_in_out", EasingShape::cubic, EasingDir::ease_in_out},
      {"parse/circ_out", "circ_out", EasingShape::circ, EasingDir::ease_out},
      {"parse/expo_in", "expo_in", EasingShape::expo, EasingDir::ease_in},
      {"parse/elastic_in_out", "elastic_in_out", EasingShape::elastic, EasingDir::ease_in_out},
      {"parse/bare/sine", "sine", EasingShape::sine, EasingDir::ease_out},
      {"parse/bare/bounce", "bounce", EasingShape::bounce, EasingDir::ease_out},
      {"parse/unknown/name", "nope", EasingShape::linear, EasingDir::ease_out},
      {"parse/unknown/typo", "sine_in_ou", EasingShape::linear, EasingDir::ease_out},
      {"parse/unknown/empty", "", EasingShape::linear, EasingDir::ease_out},
      {"parse/unknown/only a direction", "_in_out", EasingShape::linear, EasingDir::ease_out},
      {"parse/unknown/null", nullptr, EasingShape::linear, EasingDir::ease_out},
  };
  for (const Case& c : cases) {
    Easing e = from_string(c.name);
    vorn::test::check("easing", c.description, "from_string(name) == (shape, dir)", e.shape == c.shape && e.dir == c.dir,
                      __FILE__, __LINE__);
  }
}

void values() {
  const EasingShape shapes[] = {EasingShape::linear, EasingShape::sine, EasingShape::quad,
                                EasingShape::cubic,  EasingShape::expo, EasingShape::circ,
                                EasingShape::back,   EasingShape::elastic, EasingShape::bounce};
  const EasingDir dirs[] = {EasingDir::ease_in, EasingDir::ease_out, EasingDir::ease_in_out};
  bool ends = true, exact = true;
  for (EasingShape s : shapes)
    for (EasingDir d : dirs) {
      ends = ends && std::fabs(eval(s, d, 0.0f)) < 1e-6f && std::fabs(eval(s, d, 1.0f) - 1.0f) < 1e-6f;
      if (s == EasingShape::expo || s == EasingShape::elastic) exact = exact && eval(s, d, 0.0f) == 0.0f && eval(s, d, 1.0f) == 1.0f;
    }
  EXPECT("every easing runs from 0 to 1", ends);
  EXPECT("expo and elastic hit their ends exactly", exact);

  struct Analytic {
    const char* description;
    EasingShape shape;
    EasingDir dir;
    f32 t;
    f64 expect;
  };
  const f64 pi = 3.14159265358979323846;
  const Analytic analytic[] = {
      {"quad in at 0.35 is 0.1225", EasingShape::quad, EasingDir::ease_in, 0.35f, 0.1225},
      {"sine out at 0.5 is sin(pi/4)", EasingShape::sine, EasingDir::ease_out, 0.5f, std::sin(pi / 4)},
      {"sine in-out at 0.25", EasingShape::sine, EasingDir::ease_in_out, 0.25f, (1 - std::cos(pi / 4)) / 2},
      {"cubic in-out at 0.75", EasingShape::cubic, EasingDir::ease_in_out, 0.75f, 1 - 0.5 * 0.125},
      {"circ out at 0.5", EasingShape::circ, EasingDir::ease_out, 0.5f, std::sqrt(0.75)},
      {"expo in at 0.5", EasingShape::expo, EasingDir::ease_in, 0.5f, std::pow(2.0, -5.0)},
      {"bounce out at 0.2", EasingShape::bounce, EasingDir::ease_out, 0.2f, 7.5625 * 0.04},
      {"bounce out at 0.5", EasingShape::bounce, EasingDir::ease_out, 0.5f, 7.5625 * std::pow(0.5 - 1.5 / 2.75, 2) + 0.75},
      {"bounce out at 0.85, its third arc", EasingShape::bounce, EasingDir::ease_out, 0.85f, 7.5625 * std::pow(0.85 - 2.25 / 2.75, 2) + 0.9375},
      {"bounce out at 0.95, its last arc", EasingShape::bounce, EasingDir::ease_out, 0.95f, 7.5625 * std::pow(0.95 - 2.625 / 2.75, 2) + 0.984375},
      {"an unknown shape gives t", (EasingShape)12345u, EasingDir::ease_in, 0.42f, 0.42},
      {"linear ignores the direction", EasingShape::linear, EasingDir::ease_in_out, 0.25f, 0.25},
  };
  for (const Analytic& a : analytic)
    vorn::test::check("easing", a.description, "fabs(eval(shape, dir, t) - expect) < 1e-6",
                      std::fabs((f64)eval(a.shape, a.dir, a.t) - a.expect) < 1e-6, __FILE__, __LINE__);

  // Parsed names at points, against the values the formulas give (within 0.0001).
  struct Named {
    const char* name;
    f32 t;
    f32 expect;
  };
  const Named named[] = {
      {"sine_in", 0.5f, 0.29289323f},  {"sine_in_out", 0.3f, 0.20610741f}, {"back_out", 0.7f, 1.0801996f},
      {"bounce_out", 0.4f, 0.91f},     {"elastic_in", 0.6f, -0.031249948f}, {"sine", 0.6f, 0.80901706f},
      {"nope", 0.42f, 0.42f},
  };
  for (const Named& n : named) {
    std::string description = std::string("eval/") + n.name + " at " + std::to_string(n.t);
    vorn::test::check("easing", description.c_str(), "fabs(eval(from_string(name), t) - expect) < 0.0001",
                      std::fabs(eval(from_string(n.name), n.t) - n.expect) < 0.0001f, __FILE__, __LINE__);
  }

  EXPECT("an unknown direction acts as ease_out",
         eval(EasingShape::quad, (EasingDir)7u, 0.3f) == eval(EasingShape::quad, EasingDir::ease_out, 0.3f));
  EXPECT("the parsed form evaluates like the pair",
         eval(from_string("elastic_in"), 0.6f) == elastic_in(0.6f) && eval(from_string("bounce_out"), 0.4f) == bounce_out(0.4f));
  bool dips = false, overshoots = false;
  for (i32 i = 1; i < 100; ++i) {
    dips = dips || eval(EasingShape::back, EasingDir::ease_in, i / 100.0f) < 0.0f;
    overshoots = overshoots || eval(EasingShape::back, EasingDir::ease_out, i / 100.0f) > 1.0f;
  }
  EXPECT("back in dips below 0 and back out overshoots 1", dips && overshoots);
  EXPECT("packing keeps the shape low and the direction high",
         pack(Easing{EasingShape::sine, EasingDir::ease_in}) ==
                 ((u64)(u32)EasingShape::sine | ((u64)(u32)EasingDir::ease_in << 32)) &&
             unpack(pack(Easing{EasingShape::back, EasingDir::ease_in_out})).dir == EasingDir::ease_in_out);
}

}  // namespace

static void register_easing() {
  vorn::test::register_test("easing", "names", parsing);
  vorn::test::register_test("easing", "values", values);
}
VORN_TEST_REGISTRAR(register_easing);

}}  // namespace VORN_UNIT

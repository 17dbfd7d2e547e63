// The emitter helpers every back end shares: float literal texts from the
// shortest round-trip digits, parentheses, gather components, function and
// input-block lookups, image type tests.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/front/emslc.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.emit");

namespace {

const emslc::Node& first_call(const emslc::Node& n) {
  // The initializer of the first declaration in the first stage function's body.
  for (const emslc::NodePtr& d : n.as<emslc::Module>().declarations)
    if (d->kind == emslc::NodeKind::stage_function)
      return *d->as<emslc::StageFunction>().body->as<emslc::Block>().statements[0]->as<emslc::Declaration>().init;
  return n;
}

void register_zede_emit() {
  vorn::test::register_test("zede.emit", "float literal texts", [] {
    struct Case {
      const char* shortest;
      const char* literal;
    };
    const Case cases[] = {
        {"1E0", "1.0"},         {"5E-1", "0.5"},          {"1E2", "100.0"},          {"1.25E1", "12.5"},
        {"-2.5E0", "-2.5"},     {"1.23456789E8", "123456789.0"}, {"1E8", "100000000.0"}, {"1E9", "1e9"},
        {"1.5E9", "1.5e9"},     {"1E-5", "0.00001"},      {"1E-6", "1e-6"},          {"1.25E-6", "1.25e-6"},
        {"1E-7", "1e-7"},       {"1.5E10", "1.5e10"},     {"0E0", "0.0"},            {"-0E0", "-0.0"},
        {"NaN", "NaN"},         {"Infinity", "Infinity"}, {"-Infinity", "-Infinity"}, {"42", "42.0"},
        {"-7", "-7.0"},         {"3.5", "3.5"},           {"", ""},                  {"1E", "1.0"},
        {"1E99999999999999", "1e999999"},
        // Several digits with small, large and negative exponents, and negative values.
        {"1.25E-3", "0.00125"}, {"-1.25E-3", "-0.00125"}, {"3.75E-1", "0.375"}, {"-4.5E-5", "-0.000045"},
        {"1.25E7", "12500000.0"}, {"-1.5E-6", "-1.5e-6"}, {"6.02E23", "6.02e23"}, {"-3.25E2", "-325.0"},
    };
    for (const Case& c : cases)
      EXPECT(std::string(c.shortest) + " gives " + c.literal + ", got " + emslc::format_float_literal(c.shortest),
             emslc::format_float_literal(c.shortest) == c.literal);
  });

  vorn::test::register_test("zede.emit", "shortest texts", [] {
    struct Case {
      float value;
      const char* text;
    };
    const Case floats[] = {{1.0f, "1E0"},     {0.0000001f, "1E-7"}, {1.5e10f, "1.5E10"}, {0.5f, "5E-1"},
                           {-2.5f, "-2.5E0"}, {0.0f, "0E0"},        {-0.0f, "-0E0"},     {0.1f, "1E-1"},
                           {std::numeric_limits<float>::infinity(), "Infinity"},
                           {-std::numeric_limits<float>::infinity(), "-Infinity"},
                           {std::numeric_limits<float>::quiet_NaN(), "NaN"}};
    for (const Case& c : floats)
      EXPECT(std::string("float ") + c.text + ", got " + emslc::shortest_float_text(c.value),
             emslc::shortest_float_text(c.value) == c.text);
    EXPECT("a double keeps its own digits", emslc::shortest_double_text(0.1) == "1E-1");
    EXPECT("a double's float-rounded value shows its extra digits",
           emslc::shortest_double_text(static_cast<double>(0.1f)) == "1.0000000149011612E-1");
    EXPECT("large double exponents", emslc::shortest_double_text(1e300) == "1E300");
    // Every float literal text reads back as the same float.
    const float samples[] = {3.14159274f, 1e-38f, 3.4e38f, 123456.789f, 7e-45f, 16777216.0f};
    for (float f : samples) {
      std::string literal = emslc::format_float_literal(emslc::shortest_float_text(f));
      EXPECT("round trip of " + literal, std::strtof(literal.c_str(), nullptr) == f);
    }
  });

  vorn::test::register_test("zede.emit", "outer parentheses", [] {
    const std::pair<const char*, const char*> cases[] = {
        {"(a)", "a"},         {"((a))", "(a)"}, {"(a) + (b)", "(a) + (b)"}, {"(a)(b)", "(a)(b)"},
        {"(a(b))", "a(b)"},   {"()", ""},       {"a", "a"},                 {"(", "("},
        {"", ""},             {"(a < b)", "a < b"}};
    for (auto [in, out] : cases)
      EXPECT(std::string(in) + " gives " + out, emslc::strip_parens(in) == out);
  });

  vorn::test::register_test("zede.emit", "gather components and lookups", [] {
    struct Case {
      const char* argument;
      int32_t component;
    };
    const Case cases[] = {{", 2", 2}, {", 2u", 2}, {", 3", 3}, {", 4", 0}, {", 4294967295u", 0},
                          {", -1", 0}, {", k", 0}, {"", 0}};
    for (const Case& c : cases) {
      auto p = emslc::testing::parse(std::string("stage fragment fs() { float4 r = textureGather(t, uv") + c.argument +
                                     "); }");
      EXPECT(std::string("parses: ") + c.argument, p.count == 0 && p.module);
      if (!p.module) continue;
      EXPECT(std::string("component of") + c.argument, emslc::gather_component(first_call(*p.module)) == c.component);
    }

    auto p = emslc::testing::parse(
        "float f(float a) { return a; }\nfloat f(float a, float b) { return a; }\n"
        "input Plain { float a }\n#buffer input Stored { float a }\n#instanced input Many { float a }\n"
        "#instanced=false input Few { float a }\ninput Plain { int b }\n");
    EXPECT("lookup module parses", p.count == 0 && p.module);
    if (!p.module) return;
    const emslc::NodeList& d = p.module->as<emslc::Module>().declarations;
    const emslc::FunctionDefinition* f = emslc::find_function(d.begin(), d.end(), "f");
    EXPECT("the first f", f && f->parameters.size() == 1);
    EXPECT("a later range finds the second f",
           emslc::find_function(d.begin() + 1, d.end(), "f")->parameters.size() == 2);
    EXPECT("no g", !emslc::find_function(d.begin(), d.end(), "g"));
    EXPECT("an empty range", !emslc::find_function(d.begin(), d.begin(), "f"));
    EXPECT("a plain block", emslc::is_uniform_block(d, "Plain"));
    EXPECT("a buffer block", !emslc::is_uniform_block(d, "Stored"));
    EXPECT("an instanced block", !emslc::is_uniform_block(d, "Many"));
    EXPECT("instanced=false is plain", emslc::is_uniform_block(d, "Few"));
    EXPECT("no such block", !emslc::is_uniform_block(d, "f"));
  });

  // The held module index is keyed by the declaration list itself: each live list gets its own
  // functions, a list not held is walked afresh, and a second holder of a list leaves the
  // first's index in place when it ends.
  vorn::test::register_test("zede.emit", "held module indexes, one per list", [] {
    auto a = emslc::testing::parse("float f(float a) { return a; }\ninput Plain { float a }\n");
    auto b = emslc::testing::parse("float g(float a) { return a; }\nfloat g(float a, float b) { return a; }\n");
    EXPECT("both modules parse", a.count == 0 && a.module && b.count == 0 && b.module);
    if (!a.module || !b.module) return;
    const emslc::NodeList& la = a.module->as<emslc::Module>().declarations;
    const emslc::NodeList& lb = b.module->as<emslc::Module>().declarations;
    auto names = [](const emslc::NodeList& l) {
      std::string out;
      const auto functions = emslc::module_functions(l);
      for (const auto& e : *functions) out += std::string(e.first) + std::to_string(e.second.size());
      return out;
    };
    EXPECT("nothing held: no index", !emslc::held_module_index(la) && !emslc::held_module_index(lb));
    {
      const emslc::HeldModuleIndex held_a(la);
      const auto index = emslc::held_module_index(la);
      EXPECT("a held list answers its own index", index && index->functions.count("f") && index->input_blocks.count("Plain"));
      EXPECT("another list is not served it", !emslc::held_module_index(lb) && names(lb) == "g2" && names(la) == "f1");
      {
        const emslc::HeldModuleIndex held_b(lb), again(la);
        const auto ib = emslc::held_module_index(lb);
        EXPECT("two held lists keep apart", ib && ib != emslc::held_module_index(la) && ib->functions.count("g") &&
                                                !ib->functions.count("f"));
      }
      EXPECT("a second holder's end leaves the first's index", emslc::held_module_index(la) == index &&
                                                                   !emslc::held_module_index(lb));
    }
    EXPECT("the holder's end takes its index", !emslc::held_module_index(la));
  });

  vorn::test::register_test("zede.emit", "image type tests", [] {
    for (const char* t : {"image1D", "image2D", "image3D", "imageCube", "image2DArray", "image2DShadow",
                          "imageCubeShadow", "image2DArrayShadow"})
      EXPECT(std::string("sampled: ") + t, emslc::is_sampled_image_type(t) && !emslc::is_storage_image_type(t));
    for (const char* t : {"imageStorage", "imageStorage3D", "imageStorageArray"})
      EXPECT(std::string("storage: ") + t, !emslc::is_sampled_image_type(t) && emslc::is_storage_image_type(t));
    for (const char* t : {"", "imageSampler", "imageSamplerCompare", "image2DMS", "imageCubeArray", "image2D ",
                          "Image2D", "float4", "imageStorage2"})
      EXPECT(std::string("neither: ") + t, !emslc::is_sampled_image_type(t) && !emslc::is_storage_image_type(t));
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_zede_emit);

}}  // namespace VORN_UNIT

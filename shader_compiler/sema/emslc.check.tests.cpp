// The check pass on parsed, linked and typed snippets: every report with its
// exact message, severity, tag and range, the order of the steps, and the
// collectors and meta tests the pass is built on.

#include <string>
#include <vector>

#include "core/runtime/vorn.test.h"
#include "shader_compiler/front/emslc.link.h"
#include "shader_compiler/front/emslc.testing.h"
#include "shader_compiler/sema/emslc.check.h"
#include "shader_compiler/sema/emslc.infer.h"
#include "shader_compiler/sema/emslc.metas.h"
#include "shader_compiler/sema/emslc.uses.h"

namespace {

constexpr const char* kSuite = "zede.check";

void check(const std::string& description, bool ok, const char* expression, int line) {
  vorn::test::check(kSuite, description.c_str(), expression, ok, __FILE__, line);
}
#define CHECK(description, expr) check((description), static_cast<bool>(expr), #expr, __LINE__)

struct Checked {
  emslc::testing::Parsed parsed;
  std::vector<emslc::Diagnostic> reports;
};

// Parses, links, types and checks `source` as one target does.
Checked checked(const std::string& source) {
  Checked c;
  c.parsed = emslc::testing::parse(source);
  CHECK("parses cleanly: " + source + " " + emslc::testing::reports(c.parsed.errors), c.parsed.count == 0);
  if (!c.parsed.module) return c;
  std::vector<emslc::Diagnostic> link;
  emslc::link_namespaces(*c.parsed.module, link);
  emslc::infer_types(*c.parsed.module, -1);
  c.reports = emslc::check_module(*c.parsed.module);
  return c;
}

// "E code: message @l:c-l:c"; W for warnings, H+u for an unnecessary hint.
std::string text(const std::vector<emslc::Diagnostic>& list) {
  std::string out;
  for (const emslc::Diagnostic& d : list) {
    if (!out.empty()) out += "; ";
    out += d.severity == emslc::Severity::error     ? "E "
           : d.severity == emslc::Severity::warning ? "W "
           : d.severity == emslc::Severity::hint    ? "H"
                                                    : "I ";
    if (d.severity == emslc::Severity::hint) out += d.tag == emslc::DiagnosticTag::unnecessary ? "+u " : " ";
    out += d.code + ": " + d.message + " @" + std::to_string(d.line) + ':' + std::to_string(d.column) + '-' +
           std::to_string(d.end_line) + ':' + std::to_string(d.end_column);
  }
  return out;
}

struct CheckCase {
  const char* name;
  std::string source;
  std::string reports;
};

void run_cases(const std::vector<CheckCase>& cases) {
  for (const CheckCase& c : cases) {
    std::string got = text(checked(c.source).reports);
    CHECK(std::string(c.name) + ":\n  got  " + got + "\n  want " + c.reports, got == c.reports);
  }
}

const emslc::Node* first_body(const emslc::Node& module) {
  for (const emslc::NodePtr& d : module.as<emslc::Module>().declarations) {
    if (d->kind == emslc::NodeKind::function_definition && d->as<emslc::FunctionDefinition>().body)
      return d->as<emslc::FunctionDefinition>().body.get();
    if (d->kind == emslc::NodeKind::stage_function) return d->as<emslc::StageFunction>().body.get();
  }
  return nullptr;
}

std::string sorted_names(const emslc::StringSet& set, const std::vector<std::string>& probe) {
  std::string out;
  for (const std::string& p : probe)
    if (set.contains(p)) out += (out.empty() ? "" : ",") + p;
  return out + "/" + std::to_string(set.size());
}

}  // namespace

static void register_zede_check() {
  vorn::test::register_test("zede.check", "barriers and shared locals", [] {
    run_cases({
        {"two barriers in a fragment stage: one error at the first",
         "stage fragment fs() {\n  barrier();\n  barrier();\n}",
         "E barrier-stage: barrier() is only valid in a compute stage, `fs` is a fragment stage @1:2-1:11"},
        {"a shared local with a barrier in a dead branch is ordered",
         "stage compute cs() {\n  #shared float tile[64];\n  if (false) { barrier(); }\n}", ""},
        {"a barrier only in a called helper does not count",
         "void sync() { barrier(); }\nstage compute cs() {\n  #shared float tile[64];\n  sync();\n}",
         "E shared-barrier: #shared `tile` has no barrier() to order access to it, which is a race @2:2-2:25"},
        {"two shared locals without a barrier: one error at the first",
         "stage compute cs() {\n  #shared float a[4];\n  { #shared int b; }\n}",
         "E shared-barrier: #shared `a` has no barrier() to order access to it, which is a race @1:2-1:21"},
        {"a shared local declared after the barrier in a vertex stage draws the stage error only",
         "stage vertex vs() {\n  barrier();\n  #shared float t;\n}",
         "E barrier-stage: barrier() is only valid in a compute stage, `vs` is a vertex stage @1:2-1:11"},
        {"a compute stage may call barrier", "stage compute cs() { barrier(); }", ""},
    });
  });

  vorn::test::register_test("zede.check", "read-only parameters and input-block locals", [] {
    const std::string light = "struct Light { float3 color, int count };\n";
    run_cases({
        {"a member write through a struct parameter",
         light + "void f(Light l, float3 v) { l.color = v; }\nstage vertex vs() { f(Light{}, float3(0.0)); }",
         "E param-read-only: parameter `l` of `f` is read only, mark it `ref` to write through it @1:28-1:39"},
        {"a ref parameter and a value-type parameter may be written",
         light + "void f(ref Light l, float4 c) { l.count = 1; c = float4(1.0); }\nstage vertex vs() { }",
         "H+u unused-function: function 'f' is declared but never used @1:0-1:63"},
        {"a local of the parameter's name in an inner block exempts it",
         light + "void f(Light l) { l.count = 2; { int l = 3; } }\nstage vertex vs() { f(Light{}); }", ""},
        {"an argument bound to a ref parameter, then compound and update writes in order",
         light + "void set(ref Light x) { }\nvoid f(Light l) {\n  set(l);\n  l.count += 1;\n  l.count++;\n}\n"
                 "stage vertex vs() { f(Light{}); }",
         "E param-read-only: parameter `l` of `f` is read only, mark it `ref` to write through it @3:6-3:7; "
         "E param-read-only: parameter `l` of `f` is read only, mark it `ref` to write through it @4:2-4:14; "
         "E param-read-only: parameter `l` of `f` is read only, mark it `ref` to write through it @5:2-5:11"},
        {"a by-value overload of the same arity removes the ref write; another arity does not count",
         light + "void set(ref Light x) { }\nvoid set(Light x) { }\nvoid set(ref Light x, int k) { }\n"
                 "void f(Light l) { set(l); }\nstage vertex vs() { f(Light{}); }",
         ""},
        {"a plain input block as a local in a helper and in a stage",
         "input Globals { float t }\nfloat g() { Globals a; return 1.0; }\nstage vertex vs() { Globals b; g(); }",
         "E input-block-local: `Globals` is an input block and names one binding, it cannot be declared as the local "
         "`a`, read the binding through `input` or take it as a parameter @1:12-1:22; "
         "E input-block-local: `Globals` is an input block and names one binding, it cannot be declared as the local "
         "`b`, read the binding through `input` or take it as a parameter @2:20-2:30"},
        {"buffer and enabled instanced blocks may be locals; instanced=false counts as absent",
         "#buffer input B { float t }\n#instanced input I { float t }\n#instanced=false input P { float t }\n"
         "stage vertex vs() { B b; I i; P p; }",
         "E input-block-local: `P` is an input block and names one binding, it cannot be declared as the local `p`, "
         "read the binding through `input` or take it as a parameter @3:30-3:34"},
    });
  });
}
VORN_TEST_REGISTRAR(register_zede_check);

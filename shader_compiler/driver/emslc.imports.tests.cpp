// Import lines: which lines are imports, how import strings resolve (whole files, namespaces
// kept inside their folder, relative paths) with their error texts, the expansion (hoisting,
// origins, carriage returns, each file taken in once whatever string reaches it, failures
// reported once) and the scan with its folded paths.

#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/driver/emslc.driver.testing.h"
#include "shader_compiler/driver/emslc.imports.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.driver");

namespace {

using emslc::testing::capture_output;
using emslc::testing::write_text_file;

const char* const kUnresolvedText =
    "unresolved import, use \"namespace: path\" for namespace imports or register the path explicitly";

// "name|line|path" for every origin, one per line.
std::string imports_origin_text(const emslc::ExpandedSource& e) {
  std::string out;
  for (const emslc::LineOrigin& o : e.origins) out += o.name + "|" + std::to_string(o.line) + "|" + o.path + "\n";
  return out;
}

struct ImportExpansion {
  emslc::ExpandedSource source;
  emslc::testing::CapturedOutput printed;
};

ImportExpansion imports_expand(const std::string& text, const std::string& path, const emslc::ImportRegistry& reg,
                               int verbosity = 0) {
  ImportExpansion e;
  e.printed = capture_output([&] { emslc::expand_imports(e.source, text, path, reg, verbosity); });
  return e;
}

}  // namespace

static void register_zede_driver_imports() {
  vorn::test::register_test("zede.driver", "import lines", [] {
    struct Case {
      const char* line;
      bool is_import;
      const char* name;
    };
    const Case cases[] = {
        {"import \"a\"", true, "a"},
        {" \t import \"ns: x/y\"", true, "ns: x/y"},
        {"import foo \"b\" bar", true, "b"},
        {"import \"a\" // say \"hi\"", true, "a\" // say \"hi"},
        {"import \"\"", true, ""},
        {"import 'a'", false, ""},
        {"import\"a\"", false, ""},
        {"import \"a", false, ""},
        {"x import \"a\"", false, ""},
        {"// import \"a\"", false, ""},
        {"\vimport \"a\"", false, ""},
        {"importer \"a\"", false, ""},
        {"import", false, ""},
        {" \t ", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
      std::string name = "untouched";
      bool got = emslc::parse_import_line(c.line, name);
      EXPECT(std::string("line '") + c.line + "' gives '" + name + "'",
             got == c.is_import && name == (c.is_import ? c.name : "untouched"));
    }
  });

  vorn::test::register_test("zede.driver", "resolving import strings", [] {
    const emslc::ImportRegistry reg = {{"lib: whole", "/reg/whole.zede"}, {"./b", "/reg/b-file"},
                                       {"ns", "/shaders/ns"}, {"win", "C:\\shaders"}};
    struct Case {
      const char* name;
      const char* importer;
      const char* path;
      const char* error;
    };
    const Case cases[] = {
        {"lib: whole", "a.zede", "/reg/whole.zede", ""},
        {"./b", "dir/a.zede", "/reg/b-file", ""},
        {"ns: util/math", "a.zede", "/shaders/ns/util/math.zede", ""},
        {"ns: a/..b", "a.zede", "/shaders/ns/a/..b.zede", ""},
        {"win: x", "a.zede", "C:\\shaders/x.zede", ""},
        {"ns:util", "a.zede", "", kUnresolvedText},
        {"bare", "a.zede", "", kUnresolvedText},
        {".b", "a.zede", "", kUnresolvedText},
        {"other: x", "a.zede", "", "unknown namespace 'other'"},
        {": x", "a.zede", "", "unknown namespace ''"},
        {"ns: ../etc/passwd", "a.zede", "", "import path leaves namespace 'ns'"},
        {"ns: a/../../b", "a.zede", "", "import path leaves namespace 'ns'"},
        {"ns: a\\..\\b", "a.zede", "", "import path leaves namespace 'ns'"},
        {"ns: ..", "a.zede", "", "import path leaves namespace 'ns'"},
        {"ns: /etc/passwd", "a.zede", "", "import path leaves namespace 'ns'"},
        {"ns: \\share\\x", "a.zede", "", "import path leaves namespace 'ns'"},
        {"ns: C:/x", "a.zede", "", "import path leaves namespace 'ns'"},
        {"./c", "dir/sub/a.zede", "dir/sub/./c.zede", ""},
        {"../up", "dir/sub/a.zede", "dir/sub/../up.zede", ""},
        {"./c", "dir\\win\\a.zede", "dir\\win/./c.zede", ""},
        {"./c", "a.zede", "././c.zede", ""},
        {"./c", "", "././c.zede", ""},
    };
    for (const Case& c : cases) {
      std::string path = "stale", error = "untouched";
      emslc::resolve_import(path, c.name, c.importer, reg, error);
      const std::string want_error = *c.error ? c.error : "untouched";
      EXPECT(std::string("'") + c.name + "' from '" + c.importer + "' gives '" + path + "' / '" + error + "'",
             path == c.path && error == want_error);
    }
    struct Fold {
      const char* in;
      const char* out;
    };
    for (const Fold& f : std::vector<Fold>{{"a/./b/../c.zede", "a/c.zede"},
                                           {"././c.zede", "c.zede"},
                                           {"dir\\win/./c.zede", "dir/win/c.zede"},
                                           {"/x/y/../../z.zede", "/z.zede"}})
      EXPECT(std::string("folds '") + f.in + "'", emslc::normalise_import_path(f.in) == f.out);
  });

  vorn::test::register_test("zede.driver", "expanding imports", [] {
    vorn::test::TempDir tmp;
    const std::string t = tmp.path;
    write_text_file(t + "/ns/util.zede", "float util() { return 1.0; }\r\nfloat util2() { return 2.0; }");
    write_text_file(t + "/ns/empty.zede", "");
    write_text_file(t + "/ns/only.zede", "import \"ns: util\"\n  import \"./sub/leaf\"\n");
    write_text_file(t + "/ns/sub/leaf.zede", "leaf line\n");
    write_text_file(t + "/whole.zede", "whole 1\nwhole 2\n");
    const emslc::ImportRegistry reg = {{"ns", t + "/ns"}, {"whole", t + "/whole.zede"}};
    const std::string main_path = t + "/main.zede";
    const std::string main_text =
        "line one\n"
        "import \"ns: util\"\n"
        "\t import \"whole\"\r\n"
        "line four\n"
        "import \"ns: util\"\n"
        "import \"./ns/util\"\n"
        "import \"ns: empty\"\n"
        "import \"ns: only\"\n"
        "import \"ns: missing\"\n"
        "import \"nope: x\"\n"
        "import \"ns: ../escape\"\n"
        "import 'x'\n"
        "import \"nope: x\"\n"
        "last line\r";
    {
      ImportExpansion e = imports_expand(main_text, main_path, reg);
      EXPECT("imports hoisted ahead of the file's own lines, depth first, each file once: " + e.source.text,
             e.source.text ==
                 "float util() { return 1.0; }\nfloat util2() { return 2.0; }\nwhole 1\nwhole 2\nleaf line\n"
                 "line one\nline four\nimport 'x'\nlast line\n");
      EXPECT("one origin per line with the import string, the 1-based line and the path read: " +
                 imports_origin_text(e.source),
             imports_origin_text(e.source) ==
                 "ns: util|1|" + t + "/ns/util.zede\nns: util|2|" + t + "/ns/util.zede\nwhole|1|" + t +
                     "/whole.zede\nwhole|2|" + t + "/whole.zede\n./sub/leaf|1|" + t + "/ns/./sub/leaf.zede\n" +
                     main_path + "|1|" + main_path + "\n" + main_path + "|4|" + main_path + "\n" + main_path +
                     "|12|" + main_path + "\n" + main_path + "|14|" + main_path + "\n");
      EXPECT("failures go to standard error once each, in order: " + e.printed.err,
             e.printed.err == "import: cannot open '" + t + "/ns/missing.zede' (import \"ns: missing\")\n"
                              "import: unknown namespace 'nope' (import \"nope: x\")\n"
                              "import: import path leaves namespace 'ns' (import \"ns: ../escape\")\n");
      EXPECT("verbosity 0 prints nothing on standard output", e.printed.out.empty());
    }
    {
      ImportExpansion e = imports_expand("import \"ns: only\"\nmain\n", main_path, reg, 1);
      EXPECT("verbose lines name each import and the file that imports it: " + e.printed.out,
             e.printed.out == "       - ns: only (from " + main_path + ")\n"
                              "       - ns: util (from ns: only)\n"
                              "       - ./sub/leaf (from ns: only)\n" &&
                 e.printed.err.empty());
    }
    {
      // Two files import "./common" from different folders: each gets its own.
      write_text_file(t + "/a/common.zede", "a common\n");
      write_text_file(t + "/b/common.zede", "b common\n");
      write_text_file(t + "/a/x.zede", "import \"./common\"\nx own\n");
      write_text_file(t + "/b/y.zede", "import \"./common\"\ny own\n");
      ImportExpansion e = imports_expand("import \"./a/x\"\nimport \"./b/y\"\nmain\n", main_path, reg);
      EXPECT("the same relative string from two folders expands both files: " + e.source.text,
             e.source.text == "a common\nx own\nb common\ny own\nmain\n" && e.printed.err.empty());
    }
    {
      // A imports B and B imports A back: A is taken in once, as the compiled file.
      write_text_file(t + "/c/a.zede", "import \"./b\"\nA line\n");
      write_text_file(t + "/c/b.zede", "import \"./a\"\nB line\n");
      for (const std::string& path : {t + "/c/a.zede", t + "/c/../c/./a.zede"}) {
        ImportExpansion e = imports_expand("import \"./b\"\nA line\n", path, reg);
        EXPECT("a cycle back to the compiled file ends at once (" + path + "): " + e.source.text,
               e.source.text == "B line\nA line\n" && e.source.origins.size() == 2 && e.printed.err.empty());
      }
      ImportExpansion e = imports_expand("import \"./c/b\"\nimport \"./c/a\"\nm\n", main_path, reg);
      EXPECT("a cycle between two imported files expands each once: " + e.source.text,
             e.source.text == "A line\nB line\nm\n" && e.printed.err.empty());
    }
    {
      ImportExpansion e = imports_expand("", main_path, reg);
      EXPECT("an empty source expands to nothing", e.source.text.empty() && e.source.origins.empty());
      ImportExpansion only = imports_expand("import \"ns: empty\"\nimport \"ns: empty\"", main_path, reg);
      EXPECT("a source of imports of an empty file gives no lines", only.source.text.empty() &&
                                                                    only.source.origins.empty() &&
                                                                    only.printed.err.empty());
    }
  });

  vorn::test::register_test("zede.driver", "scanning imports", [] {
    vorn::test::TempDir tmp;
    const std::string t = tmp.path;
    write_text_file(t + "/ns/util.zede", "u\n");
    write_text_file(t + "/ns/sub/other.zede", "o\n");
    const emslc::ImportRegistry reg = {{"ns", t + "/ns"}};
    const std::string source =
        "import \"ns: util\"\n"
        "x\n"
        "import \"ns: util\"\r\n"
        "import \"./ns/sub/../util\"\n"
        "import \"ns: missing\"\n"
        "import \"bare\"\n"
        "import \"ns: ../util\"\n";
    std::vector<emslc::ImportInfo> found;
    auto printed = capture_output([&] { found = emslc::scan_imports(source, t + "/main.zede", reg); });
    struct Want {
      const char* name;
      std::string path;
      std::string error;
      int line;
    };
    const std::vector<Want> want = {
        {"ns: util", t + "/ns/util.zede", "", 1},
        {"ns: util", t + "/ns/util.zede", "", 3},
        {"./ns/sub/../util", t + "/ns/util.zede", "", 4},
        {"ns: missing", "", "cannot open '" + t + "/ns/missing.zede'", 5},
        {"bare", "", kUnresolvedText, 6},
        {"ns: ../util", "", "import path leaves namespace 'ns'", 7},
    };
    EXPECT("one entry per import line, repeats included", found.size() == want.size());
    for (size_t i = 0; i < found.size() && i < want.size(); ++i)
      EXPECT("entry " + std::to_string(i) + ": " + found[i].name + " | " + found[i].path + " | " + found[i].error,
             found[i].name == want[i].name && found[i].path == want[i].path && found[i].error == want[i].error &&
                 found[i].line == want[i].line);
    EXPECT("the scan prints nothing", printed.out.empty() && printed.err.empty());
  });
}
VORN_TEST_REGISTRAR(register_zede_driver_imports);

}}  // namespace VORN_UNIT

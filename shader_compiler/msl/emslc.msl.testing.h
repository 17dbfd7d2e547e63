#pragma once
// Helpers of the Metal back end's suites: a typed module (the GLSL suites' helper), a
// context over its declarations, and the Metal source check:
// - clang in its C++ for OpenCL 2021 mode against our stub header tools/msl-check/metal_stdlib,
//   on texts written to a private temporary folder, one run for many texts, with a fixed
//   argument list and no shell (`check`); a table of cases goes into one text, one function
//   each, and each error is given to the case whose lines hold it (`CaseText`);
// - the structural check of attributes, slots and program-scope lines (`structure_problems`);
// - the native run: Metal functions compiled with the stub's bodies, wrapped, linked to a C++
//   driver and run in a child process (`run_native`);
// - spirv-cross, for an independent Metal translation of SPIR-V (`translate_spirv`).
// A missing tool gives its reason in `missing`; the cases skip on it, and CTest fails the
// "zede.msl*" jobs on that skip.

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runtime/io/vorn.process.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/driver/emslc.results.h"
#include "shader_compiler/glsl/emslc.glsl.testing.h"
#include "shader_compiler/msl/emslc.msl.names.h"

namespace emslc::msl::testing {

using emslc::glsl::testing::declaration;
using emslc::glsl::testing::Typed;
using emslc::glsl::testing::typed;
using vorn::test::find_on_path;

// A context over the module's declarations, in the given stage.
inline Context context_for(const Typed& t, std::string stage = "fragment") {
  Context c;
  c.module_decls = &t.declarations();
  c.stage_kind = std::move(stage);
  return c;
}

// The folder of our stub headers (metal_stdlib, simd/simd.h, metal_atomic).
inline std::string stub_folder() { return std::string(vorn::test::source_root()) + "tools/msl-check"; }

// One error or warning of clang on a text: the text's 1-based line (for a fault clang finds
// in the stub, the text's line that led there; 0 when none did) and the message.
struct CheckError {
  int32_t line = 0;
  std::string message;
};

// clang's verdict on one text: passed (no error, no warning), the errors and clang's output.
struct Verdict {
  bool passed = false;
  std::vector<CheckError> errors;
  std::string output;

  // Whether an error at `line` (any line when 0) says `text`.
  bool says(std::string_view text, int32_t line = 0) const {
    for (const CheckError& e : errors)
      if ((line == 0 || e.line == line) && e.message.find(text) != std::string::npos) return true;
    return false;
  }
  std::string shown() const {
    std::string out;
    for (const CheckError& e : errors) out += "  line " + std::to_string(e.line) + ": " + e.message + "\n";
    return out;
  }
};

// Runs a program with a fixed argument list (no shell) in `cwd`; gives its output, stderr
// included, and sets the exit code.
inline std::string run_tool(const std::string& program, const std::vector<std::string>& arguments, const char* cwd,
                            i32& code) {
  vn::Array<const char*> args(vn::default_allocator());
  vn::array::push(args, program.c_str());
  for (const std::string& a : arguments) vn::array::push(args, a.c_str());
  vn::array::push(args, static_cast<const char*>(nullptr));
  vorn::process::Options options;
  options.stdin = vorn::process::kNone;
  options.stderr_to_stdout = true;
  options.cwd = cwd;
  i64 size = 0;
  code = 0;
  char* raw = vorn::process::run(options, args, &size, &code);
  const std::string output = raw ? std::string(raw, static_cast<size_t>(size)) : std::string();
  vorn::process::free_output(raw);
  return output;
}

// Why clang cannot check here, or empty.
inline std::string clang_missing() {
  if (find_on_path("clang").empty()) return "clang is not installed: add `clang` (tools/debian-packages.txt)";
  return {};
}

// The check's own copy of a text: OpenCL's kernel marker has no attribute spelling, so each
// "[[kernel]]\n" becomes "__kernel "; `lines` gives each line of the copy its line in the text.
struct CheckCopy {
  std::string text;
  std::vector<int32_t> lines;
};
inline CheckCopy check_copy(std::string_view text) {
  CheckCopy copy;
  int32_t line = 1;
  copy.lines.push_back(0);  // lines count from 1
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view row = text.substr(at, end - at);
    if (row == "[[kernel]]" && end < text.size()) {
      copy.text += "__kernel ";
    } else {
      copy.text.append(row);
      if (end < text.size()) copy.text += '\n';
      copy.lines.push_back(line);
    }
    line += 1;
    at = end + 1;
  }
  return copy;
}

// The clang arguments of the check, the files last.
inline std::vector<std::string> clang_arguments(const std::vector<std::string>& files) {
  std::vector<std::string> args{"-fsyntax-only",
                                "-x",
                                "clcpp",
                                "-cl-std=clc++2021",
                                "-cl-no-stdinc",
                                "-cl-single-precision-constant",
                                "-Xclang",
                                "-cl-ext=-cl_khr_fp64,-__opencl_c_fp64",
                                "-Wno-unknown-attributes",
                                "-ferror-limit=0",
                                "-fno-caret-diagnostics",
                                "-fno-color-diagnostics",
                                "-I",
                                stub_folder()};
  args.insert(args.end(), files.begin(), files.end());
  return args;
}

// Checks each text as one Metal source with clang, in one run. When clang cannot run,
// `missing` gets the reason and the result is empty.
inline std::vector<Verdict> check(const std::vector<std::string>& texts, std::string& missing) {
  missing = clang_missing();
  vorn::test::TempDir dir;
  if (missing.empty() && dir.path.empty()) missing = "no temporary folder for the texts";
  if (!missing.empty()) return {};
  std::vector<std::string> files;
  std::vector<CheckCopy> copies;
  for (size_t i = 0; i < texts.size(); ++i) {
    files.push_back(dir.at("case" + std::to_string(i) + ".metal"));
    copies.push_back(check_copy(texts[i]));
    std::ofstream(files.back(), std::ios::binary) << copies.back().text;
  }
  i32 code = 0;
  const std::string output = run_tool(find_on_path("clang"), clang_arguments(files), dir.path.c_str(), code);

  std::vector<Verdict> verdicts(texts.size());
  for (Verdict& v : verdicts) v.passed = true;
  std::map<std::string, size_t> by_file;
  for (size_t i = 0; i < files.size(); ++i) by_file[files[i]] = i;
  // A diagnostic line: "<file>:<line>:<column>: <kind>: <message>".
  struct Line {
    std::string file;
    int32_t line = 0;
    std::string kind, message;
  };
  auto parse = [](std::string_view row, Line& out) {
    size_t a = row.find(':');
    if (a == std::string_view::npos) return false;
    size_t b = row.find(':', a + 1);
    if (b == std::string_view::npos) return false;
    size_t c = row.find(':', b + 1);
    if (c == std::string_view::npos) return false;
    const std::string_view number = row.substr(a + 1, b - a - 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const std::string_view rest = row.substr(c + 1);
    for (const char* kind : {" error: ", " warning: ", " note: "})
      if (rest.starts_with(kind)) {
        out.file = std::string(row.substr(0, a));
        out.line = std::stoi(std::string(number));
        out.kind = std::string(kind).substr(1, std::string(kind).size() - 3);
        out.message = std::string(rest.substr(std::string_view(kind).size()));
        return true;
      }
    return false;
  };
  std::vector<Line> rows;
  for (size_t at = 0; at < output.size();) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    Line l;
    if (parse(std::string_view(output).substr(at, end - at), l)) rows.push_back(std::move(l));
    at = end + 1;
  }
  // An error or warning starts a group; a fault in the stub belongs to the text whose line the
  // group's notes name first.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].kind == "note") continue;
    size_t owner = texts.size();
    int32_t line = 0;
    for (size_t k = i; k < rows.size() && (k == i || rows[k].kind == "note"); ++k) {
      auto found = by_file.find(rows[k].file);
      if (found == by_file.end()) continue;
      owner = found->second;
      const std::vector<int32_t>& lines = copies[owner].lines;
      line = rows[k].line > 0 && static_cast<size_t>(rows[k].line) < lines.size() ? lines[rows[k].line] : 0;
      break;
    }
    if (owner == texts.size()) {
      // A fault of the stub itself reaches every text.
      for (Verdict& v : verdicts) {
        v.passed = false;
        v.errors.push_back({0, rows[i].kind + ": " + rows[i].message});
      }
      continue;
    }
    verdicts[owner].passed = false;
    verdicts[owner].errors.push_back({line, rows[i].kind == "warning" ? "warning: " + rows[i].message : rows[i].message});
  }
  for (size_t i = 0; i < verdicts.size(); ++i) {
    verdicts[i].output = output;
    if (verdicts[i].passed && code != 0 && rows.empty()) {
      verdicts[i].passed = false;
      verdicts[i].errors.push_back({0, "clang exited with " + std::to_string(code) + ": " + output});
    }
  }
  return verdicts;
}

// A table's cases in one text: each case's code (a function, a struct) is added with its
// label, after a common prologue; an error belongs to the case whose lines hold it.
struct CaseText {
  std::string text = "#include <metal_stdlib>\nusing namespace metal;\n\n";
  std::vector<std::string> labels;
  std::vector<std::pair<int32_t, int32_t>> ranges;  // first and last line of each case

  static int32_t count_lines(std::string_view s) {
    int32_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
  }
  void add_prologue(std::string_view code) { text += std::string(code) + "\n"; }
  void add(std::string label, std::string_view code) {
    const int32_t first = count_lines(text) + 1;
    text += std::string(code);
    if (text.back() != '\n') text += '\n';
    ranges.emplace_back(first, count_lines(text));
    text += '\n';
    labels.push_back(std::move(label));
  }
  // The case holding `line`, or -1.
  int32_t case_at(int32_t line) const {
    for (size_t i = 0; i < ranges.size(); ++i)
      if (line >= ranges[i].first && line <= ranges[i].second) return static_cast<int32_t>(i);
    return -1;
  }
  // The errors of the verdict that fall in the case, one line each.
  std::string errors_of(const Verdict& v, size_t index) const {
    std::string out;
    for (const CheckError& e : v.errors)
      if (case_at(e.line) == static_cast<int32_t>(index)) out += e.message + "\n";
    return out;
  }
  // The errors outside every case (the prologue, the stub), one line each.
  std::string stray_errors(const Verdict& v) const {
    std::string out;
    for (const CheckError& e : v.errors)
      if (case_at(e.line) < 0) out += "line " + std::to_string(e.line) + ": " + e.message + "\n";
    return out;
  }
};

// ---- The structural check

// What the structural check finds wrong in a Metal text: an attribute the back end does not
// write, a buffer index outside 0-30, a slot used twice in one entry (or an id twice in one
// struct), a slot that differs from its record's binding (or a record whose resource is not
// bound), and a program-scope line that is not a struct, a constant, a prototype or a function.
inline std::vector<std::string> structure_problems(const std::string& text,
                                                    const std::vector<emslc::FunctionInput>& records = {}) {
  std::vector<std::string> problems;
  // Comments out, so that what they show is not read as code.
  std::string code;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i);
      if (i == std::string::npos) break;
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 2;
      code += ' ';
    } else {
      code += text[i++];
    }
  }

  static const std::set<std::string> kWords{
      "position",       "stage_in",        "vertex_id",  "instance_id",           "front_facing",
      "flat",           "centroid_perspective", "center_no_perspective", "depth(any)",
      "thread_position_in_grid", "threadgroup_position_in_grid", "thread_position_in_threadgroup",
      "thread_index_in_threadgroup", "threadgroups_per_grid", "kernel", "vertex", "fragment"};
  auto numbered = [](std::string_view item, std::string_view head, std::string_view tail, int32_t& n) {
    if (!item.starts_with(head) || !item.ends_with(tail) || item.size() <= head.size() + tail.size()) return false;
    const std::string_view digits = item.substr(head.size(), item.size() - head.size() - tail.size());
    if (digits.find_first_not_of("0123456789") != std::string_view::npos || digits.size() > 4) return false;
    n = std::stoi(std::string(digits));
    return true;
  };
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  // The identifier right before position `at` (skipping blanks).
  auto name_before = [&](size_t at) {
    size_t end = at;
    while (end > 0 && (code[end - 1] == ' ' || code[end - 1] == '\n')) --end;
    size_t start = end;
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(code[start - 1])) || code[start - 1] == '_')) --start;
    return code.substr(start, end - start);
  };

  // Slots by name: "texture" and "buffer" parameters, "id" members.
  std::map<std::string, std::pair<std::string, int32_t>> slots;
  // Scopes where a slot must be used once: an entry's parameter list or a struct.
  std::set<std::string> used;
  int32_t depth = 0;
  bool in_struct = false;
  std::string statement;  // program-scope text since the last ';' or '}' at depth 0
  for (size_t i = 0; i < code.size(); ++i) {
    const char ch = code[i];
    if (code.compare(i, 2, "[[") == 0) {
      const size_t end = code.find("]]", i + 2);
      if (end == std::string::npos) {
        problems.push_back("an attribute that is not closed");
        break;
      }
      const std::string inner = code.substr(i + 2, end - i - 2);
      const std::string owner = name_before(i);
      size_t from = 0;
      while (from <= inner.size()) {
        size_t comma = inner.find(',', from);
        if (comma == std::string::npos) comma = inner.size();
        const std::string item(trim(std::string_view(inner).substr(from, comma - from)));
        from = comma + 1;
        int32_t n = 0;
        std::string kind;
        if (kWords.contains(item)) {
        } else if (numbered(item, "buffer(", ")", n)) {
          kind = "buffer";
          if (n > 30) problems.push_back("`" + owner + "`: buffer index " + std::to_string(n) + " is above 30");
        } else if (numbered(item, "texture(", ")", n)) {
          kind = "texture";
        } else if (numbered(item, "id(", ")", n)) {
          kind = "id";
        } else if (numbered(item, "attribute(", ")", n) || numbered(item, "user(loc", ")", n) ||
                   numbered(item, "color(", ")", n)) {
        } else {
          problems.push_back("an attribute the back end does not write: [[" + item + "]]");
        }
        if (!kind.empty()) {
          const std::string key = kind + " " + std::to_string(n);
          if (!used.insert(key).second) problems.push_back("`" + owner + "`: " + kind + "(" + std::to_string(n) + ") is used twice");
          slots[owner] = {kind, n};
        }
      }
      statement += ' ';
      i = end + 1;
      continue;
    }
    if (depth == 0) statement += ch;
    if (ch == '{') {
      if (depth == 0) {
        const std::string head(trim(statement.substr(0, statement.size() - 1)));
        const bool is_struct = head.starts_with("struct ");
        const bool is_function = !head.empty() && head.back() == ')';
        if (is_struct) {
          in_struct = true;
        } else if (!is_function) {
          problems.push_back("a program-scope line that is neither a struct nor a function: " + head);
        }
        statement.clear();
        // Slots are counted per entry: the parameters just read, or the struct that opens.
        if (!is_struct) used.clear();
      }
      depth += 1;
      continue;
    }
    if (ch == '}') {
      depth -= 1;
      if (depth == 0) {
        if (in_struct) used.clear();
        in_struct = false;
        statement.clear();
      }
      continue;
    }
    if (ch == ';' && depth == 0) {
      std::string head(trim(statement.substr(0, statement.size() - 1)));
      statement.clear();
      if (head.empty() || head == "}") continue;
      const bool directive = head.starts_with("using namespace ");
      const bool constant = head.starts_with("constant ");
      const bool prototype = head.back() == ')' && head.find('=') == std::string::npos;
      if (!directive && !constant && !prototype)
        problems.push_back("a program-scope line that is not a struct, a constant, a prototype or a function: " + head);
      used.clear();
    }
    if (ch == '\n' && depth == 0) {
      const std::string row(trim(statement));
      if (row.starts_with("#include ") || row.starts_with("#pragma ")) statement.clear();
    }
  }

  // Each record's slot is the one the text gives its resource.
  for (const emslc::FunctionInput& input : records) {
    for (const auto& [kind, list] : input.resources) {
      for (const emslc::Resource& r : list) {
        const bool uniform = kind == emslc::ResourceKind::Uniform;
        const std::string& name = uniform ? r.container : r.target;
        auto found = slots.find(name);
        if (found == slots.end()) {
          problems.push_back("the record of `" + r.input + "` names `" + name + "`, which has no slot in the text");
          continue;
        }
        if (found->second.second != r.binding)
          problems.push_back("`" + name + "` is bound at " + found->second.first + "(" +
                             std::to_string(found->second.second) + ") but its record of `" + r.input + "` says " +
                             std::to_string(r.binding));
        if (kind == emslc::ResourceKind::ImageAndSampler) {
          auto sampler = slots.find(r.target + "_sampler");
          if (sampler != slots.end() && sampler->second.second != r.binding)
            problems.push_back("`" + r.target + "_sampler` is bound at " + std::to_string(sampler->second.second) +
                               " but its record of `" + r.input + "` says " + std::to_string(r.binding));
        }
      }
    }
  }
  return problems;
}

// ---- The native run

// Why a native run cannot happen here, or empty.
inline std::string native_missing() {
  if (std::string m = clang_missing(); !m.empty()) return m;
  if (find_on_path("clang++").empty()) return "clang++ is not installed: add `clang` (tools/debian-packages.txt)";
  return {};
}

// What a native run gave: the program's output (one value a line), or why it failed.
struct NativeRun {
  bool ran = false;
  std::string output;
  std::string failure;
};

// Compiles the Metal text (with our stub, in the check's mode) and the harness's `wrappers`
// (extern "C" functions over the text's functions) to an object, links it with the C++
// `driver` and runs the program in a child process, all in a private temporary folder with
// fixed argument lists and no shell. A crash or a non-zero exit is a failure with the
// program's output; `missing` says why nothing could run.
inline NativeRun run_native(const std::string& text, const std::string& wrappers, const std::string& driver,
                            std::string& missing) {
  NativeRun out;
  missing = native_missing();
  vorn::test::TempDir dir;
  if (missing.empty() && dir.path.empty()) missing = "no temporary folder for the native run";
  if (!missing.empty()) return out;
  const std::string source = dir.at("functions.metal"), object = dir.at("functions.o");
  const std::string main_source = dir.at("driver.cpp"), program = dir.at("driver");
  std::ofstream(source, std::ios::binary) << "#include <metal_stdlib>\nusing namespace metal;\n\n" << text << "\n"
                                          << wrappers;
  std::ofstream(main_source, std::ios::binary) << driver;
  std::vector<std::string> compile = clang_arguments({source});
  compile.erase(compile.begin());  // no -fsyntax-only
  compile.insert(compile.begin(), {"-c", "-O1", "-o", object});
  i32 code = 0;
  std::string log = run_tool(find_on_path("clang"), compile, dir.path.c_str(), code);
  if (code != 0) {
    out.failure = "the Metal text did not compile:\n" + log;
    return out;
  }
  log = run_tool(find_on_path("clang++"), {"-o", program, main_source, object}, dir.path.c_str(), code);
  if (code != 0) {
    out.failure = "the driver did not link:\n" + log;
    return out;
  }
  out.output = run_tool(program, {}, dir.path.c_str(), code);
  out.ran = code == 0;
  if (!out.ran) out.failure = "the program exited with " + std::to_string(code) + ":\n" + out.output;
  return out;
}

// ---- spirv-cross

// Why spirv-cross cannot run here, or empty.
inline std::string spirv_cross_missing() {
  if (find_on_path("spirv-cross").empty())
    return "spirv-cross is not installed: add `spirv-cross` (tools/debian-packages.txt)";
  return {};
}

// spirv-cross's Metal translation of the SPIR-V words, or empty with `missing` (cannot run
// here) or `failure` (the translation failed) set.
inline std::string translate_spirv(const std::vector<uint32_t>& words, std::string& missing, std::string& failure) {
  missing = spirv_cross_missing();
  vorn::test::TempDir dir;
  if (missing.empty() && dir.path.empty()) missing = "no temporary folder for the files";
  if (!missing.empty()) return {};
  const std::string in = dir.at("in.spv"), out = dir.at("out.metal");
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
  i32 code = 0;
  const std::string output =
      run_tool(find_on_path("spirv-cross"), {in, "--msl", "--msl-version", "20100", "--output", out}, dir.path.c_str(), code);
  std::ifstream read(out, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
  if (code != 0 || text.empty()) failure = "exit code " + std::to_string(code) + ": " + output;
  return code == 0 ? text : std::string();
}

}  // namespace emslc::msl::testing

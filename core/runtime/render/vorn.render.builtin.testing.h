#pragma once

// The engine's shader libraries compiled in-process as the build step compiles them (the built-in
// library, the mipmap library, the render test project's "tests" library and tests.fx): the same sources, import key
// and targets; and the engine module's basis rows and vertex formats as written. For the suites
// "render.builtin" and "render.tests_library" and the benchmarks of the step and of the bases'
// render states, whose sources CMakeLists.txt gives VORN_SHADER_TARGETS (the build's target list);
// and the texts a library file's section holds, as the renderer's loader reads them.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.library.h"
#include "core/runtime/vn/vorn.vn.h"
#include "core/runtime/test/vorn.test.h"
#include "shader_compiler/driver/emslc.driver.h"

namespace vorn::render::test {

inline std::string builtin_source_folder() {
  return std::string(vorn::test::source_root()) + "core/runtime/render/shaders";
}

// The targets the build compiles the library for.
inline std::vector<std::string> builtin_targets() {
  std::vector<std::string> out;
  const std::string list = VORN_SHADER_TARGETS;
  for (size_t start = 0; start < list.size();) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (comma > start) out.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// The compile request the build step makes for a ZEDE source file: its text, the build's targets
// (or `targets`) and the engine's import key.
inline emslc::CompileRequest zede_file_request(const std::string& path, std::vector<std::string> targets = {}) {
  emslc::CompileRequest request;
  request.path = path;
  std::ifstream in(request.path, std::ios::binary);
  request.source.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  request.targets = targets.empty() ? builtin_targets() : std::move(targets);
  request.imports["vorn"] = builtin_source_folder();
  return request;
}

// The compile request of one form ("builtin" or "builtin_full").
inline emslc::CompileRequest builtin_request(const char* form) {
  return zede_file_request(builtin_source_folder() + "/" + form + ".zede");
}

// The render test project's "tests" library and the VFX self-tests' fx library, as the build
// compiles them.
inline emslc::CompileRequest tests_library_request() {
  return zede_file_request(std::string(vorn::test::source_root()) + "samples/render_tests/shaders/tests.zede");
}
// The engine's mipmap library "vorn: shader/mipmap", as the build compiles it.
inline emslc::CompileRequest mipmap_request(std::vector<std::string> targets = {}) {
  return zede_file_request(builtin_source_folder() + "/mipmap.zede", std::move(targets));
}
inline emslc::CompileRequest tests_fx_request() { return zede_file_request(builtin_source_folder() + "/tests.fx.zede", {"fx"}); }
inline emslc::CompileResult builtin_compile(const char* form) { return emslc::compile_targets(builtin_request(form)); }

// "builtin" or "builtin_full" compiled from the sources with the build's import key and
// targets, once per process.
inline const emslc::CompileResult& builtin_compiled(const char* form) {
  static std::map<std::string, emslc::CompileResult> done;
  auto it = done.find(form);
  if (it == done.end()) it = done.emplace(form, builtin_compile(form)).first;
  return it->second;
}

// The library bytes of a form; empty (with an error line) when it did not compile.
inline std::vector<uint8_t> builtin_form_bytes(const char* form) {
  const emslc::CompileResult& result = builtin_compiled(form);
  if (result.status != 0 || result.library.empty())
    spdlog::error("vorn / render / tests / the {} library does not compile (status {})\n", form, result.status);
  return result.library;
}

inline std::string builtin_read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string builtin_assets_folder() { return std::string(vorn::test::source_root()) + "modules/vorn/assets"; }

// One basis row of the engine module: its file, stage functions and vertex format.
struct BuiltinBasisRow {
  std::string file, vertex, fragment, format;
};

inline std::vector<BuiltinBasisRow> builtin_basis_rows() {
  std::vector<BuiltinBasisRow> rows;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(builtin_assets_folder() + "/material_basis", ec)) {
    const std::string path = entry.path().string();
    if (!path.ends_with(".basis.vn")) continue;
    const std::string text = builtin_read_file(path);
    VNParser vn(core::id32("builtin basis row"), text.c_str(), text.size());
    const VNNode& shaders = vn.root["shaders"];
    auto text_of = [](const VNNode& n) { return std::string(n.is_string() ? n.as_string() : ""); };
    rows.push_back({entry.path().filename().string(), text_of(shaders["vertex"]["function"]),
                    text_of(shaders["fragment"]["function"]), text_of(vn.root["vertex_format"])});
  }
  std::sort(rows.begin(), rows.end(), [](const BuiltinBasisRow& a, const BuiltinBasisRow& b) { return a.file < b.file; });
  return rows;
}

// The attribute names of every vertex format of the engine's render setup row, in slot order.
inline std::map<std::string, std::vector<std::string>> builtin_format_attributes() {
  std::map<std::string, std::vector<std::string>> out;
  const std::string text = builtin_read_file(builtin_assets_folder() + "/render/engine.render_setup.vn");
  VNParser vn(core::id32("builtin render setup"), text.c_str(), text.size());
  const VNNode& formats = vn.root["vertex_formats"];
  for (i32 i = 0; formats.is_list() && i < formats.list_count(); ++i) {
    std::vector<std::string>& names = out[formats[i]["name"].as_string()];
    const VNNode& attributes = formats[i]["attributes"];
    for (i32 k = 0; attributes.is_list() && k < attributes.list_count(); ++k)
      names.push_back(attributes[k]["name"].as_string());
  }
  return out;
}

// The program a target of the run gave for the function, or null.
inline const emslc::FunctionOutput* builtin_function(const emslc::CompileResult& result, const char* target,
                                                      const std::string& name) {
  for (const emslc::TargetResult& t : result.targets)
    if (t.target == target)
      for (const emslc::FunctionOutput& f : t.functions)
        if (f.name == name) return &f;
  return nullptr;
}

// The code of each named function in the `section` ("wgsl", "msl") of the shader library file
// `bytes` (library `name`), read back by the renderer's loader; a missing function gives an empty
// text. `functions` gets the section's function count and `error` the loader's refusal.
inline std::vector<std::string> library_section_texts(const std::string& bytes, const std::string& name,
                                                      const std::string& section,
                                                      const std::vector<std::string>& functions_named,
                                                      size_t& functions, std::string& error) {
  using vorn::core::hash_32;
  std::vector<std::string> out(functions_named.size());
  functions = 0;
  ZedeReadResult read = zede_library_read(vn::default_allocator(), hash_32(name.data(), (u32)name.size()),
                                          reinterpret_cast<const u8*>(bytes.data()), (i64)bytes.size());
  error = read.error;
  if (!read.library) return out;
  const ZEDEBackend* backend =
      vn::hash::get(read.library->backends, hash_32(section.data(), (u32)section.size()), (ZEDEBackend*)nullptr);
  if (backend) {
    functions = static_cast<size_t>(vn::hash::size(backend->functions));
    for (size_t i = 0; i < functions_named.size(); ++i) {
      const std::string& f = functions_named[i];
      const ZEDEFunction* found =
          vn::hash::get(backend->functions, hash_32(f.data(), (u32)f.size()), (ZEDEFunction*)nullptr);
      if (found) out[i].assign(found->code, static_cast<size_t>(found->code_size));
    }
  }
  zede_library_free(vn::default_allocator(), read.library);
  return out;
}

}  // namespace vorn::render::test

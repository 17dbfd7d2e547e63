// The GLSL library manifest reader (see emslc.manifest.h).

#include "shader_compiler/driver/emslc.manifest.h"

#include <fstream>
#include <sstream>

#include "shader_compiler/driver/emslc.library.h"

namespace emslc {

namespace {

struct GlslLibraryInput {
  std::string folder;
  NodePtr module = make_node(NodeKind::module, make_payload(Module{}), {});
  TargetResult target{"glsl.450", {}, {}};
};

NodePtr glsl_library_meta(const std::string& word) {
  Meta m;
  size_t eq = word.find('=');
  m.name = word.substr(0, eq);
  if (eq != std::string::npos) m.value = word.substr(eq + 1);
  return make_node(NodeKind::meta, make_payload(std::move(m)), {});
}

bool glsl_library_read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

// One manifest line into the library; false with a reason.
bool glsl_library_line(GlslLibraryInput& lib, const std::vector<std::string>& w, std::string& error) {
  const std::string& verb = w[0];
  auto& decls = lib.module->as<Module>().declarations;
  if (verb == "block" && w.size() >= 2) {
    InputBlock block;
    block.name = w[1];
    for (size_t i = 2; i < w.size(); ++i) block.metas.push_back(glsl_library_meta(w[i]));
    decls.push_back(make_node(NodeKind::input_block, make_payload(std::move(block)), {}));
    return true;
  }
  if (verb == "field" && (w.size() == 3 || w.size() == 4)) {
    if (decls.empty()) return (error = "a field before any block", false);
    Variable v;
    v.type = w[1];
    v.name = w[2];
    v.array_size = w.size() == 4 ? std::stoi(w[3]) : 0;
    decls.back()->as<InputBlock>().fields.push_back(
        make_node(NodeKind::variable, make_payload(std::move(v)), {}));
    return true;
  }
  if (verb == "function" && w.size() >= 4) {
    FunctionOutput fn;
    fn.name = w[1];
    fn.stage = w[2];
    if (!glsl_library_read_file(lib.folder + "/" + w[3], fn.code)) return (error = "cannot read " + w[3], false);
    for (size_t i = 4; i < w.size(); ++i) {
      Meta m;
      size_t eq = w[i].find('=');
      m.name = w[i].substr(0, eq);
      if (eq != std::string::npos) m.value = w[i].substr(eq + 1);
      fn.metas.push_back(std::move(m));
    }
    lib.target.functions.push_back(std::move(fn));
    return true;
  }
  if (verb == "input" && w.size() == 4) {
    if (lib.target.functions.empty()) return (error = "an input before any function", false);
    if (w[3] != "uniform" && w[3] != "storage" && w[3] != "none")
      return (error = "an input is uniform, storage or none", false);
    FunctionInput in;
    in.name = w[1];
    in.type = w[2];
    in.is_buffer = w[3] == "uniform" ? 1 : w[3] == "storage" ? 2 : 0;
    lib.target.functions.back().inputs.push_back(std::move(in));
    return true;
  }
  if (verb == "resource" && w.size() >= 4 && w.size() <= 6) {
    if (lib.target.functions.empty() || lib.target.functions.back().inputs.empty())
      return (error = "a resource before any input", false);
    for (int k = 0; k < kResourceKindCount; ++k) {
      auto kind = (ResourceKind)k;
      if (w[1] != resource_kind_name(kind)) continue;
      FunctionInput& in = lib.target.functions.back().inputs.back();
      Resource r;
      r.name = w[2];
      r.type = w[3];
      r.input = in.name;
      r.container = in.type;
      if (w.size() >= 5) r.target = w[4];
      if (w.size() == 6) r.array = std::stoi(w[5]);
      in.resources[kind].push_back(std::move(r));
      return true;
    }
    return (error = "unknown resource kind " + w[1], false);
  }
  error = "unknown or short line";
  return false;
}

// Every line of one manifest into the library, includes read in place (at most 8 deep, which
// also ends an include cycle); false with the file, line and reason in `error`.
bool glsl_library_manifest(GlslLibraryInput& lib, const std::string& path, int depth, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read `" + path + "`";
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    std::string reason;
    bool ok = false;
    if (w[0] == "include" && w.size() == 2) {
      const std::string included = lib.folder + "/" + w[1];
      if (depth >= 8) {
        reason = "includes nested deeper than 8";
      } else if (!std::ifstream(included)) {
        reason = "cannot read " + w[1];
      } else {
        if (!glsl_library_manifest(lib, included, depth + 1, error)) return false;
        ok = true;
      }
    } else {
      try {
        ok = glsl_library_line(lib, w, reason);
      } catch (const std::exception& e) {
        reason = e.what();
      }
    }
    if (!ok) {
      error = path + ":" + std::to_string(number) + ": " + reason;
      return false;
    }
  }
  return true;
}

}  // namespace

bool glsl_library_from_manifest(const std::string& manifest, std::vector<uint8_t>& out, std::string& error) {
  GlslLibraryInput lib;
  size_t slash = manifest.find_last_of('/');
  lib.folder = slash == std::string::npos ? "." : manifest.substr(0, slash);
  if (!glsl_library_manifest(lib, manifest, 0, error)) return false;
  out = write_library(*lib.module, {lib.target});
  return true;
}

}  // namespace emslc

// vorn_glsl_library: stores hand-written GLSL 4.50 stage functions and the input blocks they
// read as a shader library file ("EMSLMETA", through the shader compiler's library writer).
//
//   vorn_glsl_library <manifest> <output>
//
// The manifest is line based ('#' starts a comment); function and included files are read from
// its folder:
//   include <file.library>                 the lines of another manifest, in place
//   block <Name> [meta[=value] ...]        an input block; its fields follow
//   field <type> <name> [array count]
//   function <name> <stage> <file.glsl> [meta[=value] ...]
//   input <name> <block type> uniform|storage|none   an input the last function reads
//   resource <kind> <name> <type> [<GLSL name>]      a resource of the last input ("ImageStorage",
//                                                     "ImageAndSampler", ...), e.g. an image field
// Exit status 0 when the file was written, 1 with one line on stderr otherwise.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shader_compiler/driver/emslc.library.h"

namespace {

struct GlslLibraryInput {
  std::string folder;
  emslc::NodePtr module = emslc::make_node(emslc::NodeKind::module, emslc::make_payload(emslc::Module{}), {});
  emslc::TargetResult target{"glsl.450", {}, {}};
};

emslc::NodePtr glsl_library_meta(const std::string& word) {
  emslc::Meta m;
  size_t eq = word.find('=');
  m.name = word.substr(0, eq);
  if (eq != std::string::npos) m.value = word.substr(eq + 1);
  return emslc::make_node(emslc::NodeKind::meta, emslc::make_payload(std::move(m)), {});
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
  auto& decls = lib.module->as<emslc::Module>().declarations;
  if (verb == "block" && w.size() >= 2) {
    emslc::InputBlock block;
    block.name = w[1];
    for (size_t i = 2; i < w.size(); ++i) block.metas.push_back(glsl_library_meta(w[i]));
    decls.push_back(emslc::make_node(emslc::NodeKind::input_block, emslc::make_payload(std::move(block)), {}));
    return true;
  }
  if (verb == "field" && (w.size() == 3 || w.size() == 4)) {
    if (decls.empty()) return (error = "a field before any block", false);
    emslc::Variable v;
    v.type = w[1];
    v.name = w[2];
    v.array_size = w.size() == 4 ? std::stoi(w[3]) : 0;
    decls.back()->as<emslc::InputBlock>().fields.push_back(
        emslc::make_node(emslc::NodeKind::variable, emslc::make_payload(std::move(v)), {}));
    return true;
  }
  if (verb == "function" && w.size() >= 4) {
    emslc::FunctionOutput fn;
    fn.name = w[1];
    fn.stage = w[2];
    if (!glsl_library_read_file(lib.folder + "/" + w[3], fn.code)) return (error = "cannot read " + w[3], false);
    for (size_t i = 4; i < w.size(); ++i) {
      emslc::Meta m;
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
    emslc::FunctionInput in;
    in.name = w[1];
    in.type = w[2];
    in.is_buffer = w[3] == "uniform" ? 1 : w[3] == "storage" ? 2 : 0;
    lib.target.functions.back().inputs.push_back(std::move(in));
    return true;
  }
  if (verb == "resource" && (w.size() == 4 || w.size() == 5)) {
    if (lib.target.functions.empty() || lib.target.functions.back().inputs.empty())
      return (error = "a resource before any input", false);
    for (int k = 0; k < emslc::kResourceKindCount; ++k) {
      auto kind = (emslc::ResourceKind)k;
      if (w[1] != emslc::resource_kind_name(kind)) continue;
      emslc::FunctionInput& in = lib.target.functions.back().inputs.back();
      emslc::Resource r;
      r.name = w[2];
      r.type = w[3];
      r.input = in.name;
      r.container = in.type;
      if (w.size() == 5) r.target = w[4];
      in.resources[kind].push_back(std::move(r));
      return true;
    }
    return (error = "unknown resource kind " + w[1], false);
  }
  error = "unknown or short line";
  return false;
}

// Every line of one manifest into the library, includes read in place (at most 8 deep, which
// also ends an include cycle); false after one line on stderr.
bool glsl_library_manifest(GlslLibraryInput& lib, const std::string& path, int depth) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "vorn_glsl_library: cannot read `%s`\n", path.c_str());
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
    std::string error;
    bool ok = false;
    if (w[0] == "include" && w.size() == 2) {
      if (depth >= 8) {
        error = "includes nested deeper than 8";
      } else {
        if (!glsl_library_manifest(lib, lib.folder + "/" + w[1], depth + 1)) return false;
        ok = true;
      }
    } else {
      try {
        ok = glsl_library_line(lib, w, error);
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    if (!ok) {
      std::fprintf(stderr, "vorn_glsl_library: %s:%d: %s\n", path.c_str(), number, error.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vorn_glsl_library <manifest> <output>\n");
    return 1;
  }
  std::string manifest = argv[1];
  GlslLibraryInput lib;
  size_t slash = manifest.find_last_of('/');
  lib.folder = slash == std::string::npos ? "." : manifest.substr(0, slash);
  if (!glsl_library_manifest(lib, manifest, 0)) return 1;
  std::vector<uint8_t> bytes = emslc::write_library(*lib.module, {lib.target});
  std::string temp = std::string(argv[2]) + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f) written = std::fclose(f) == 0 && written;
  if (!written || std::rename(temp.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "vorn_glsl_library: cannot write `%s`\n", argv[2]);
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}

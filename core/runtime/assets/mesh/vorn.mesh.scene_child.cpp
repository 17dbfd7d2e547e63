// Scene files read in a child process: the result file's form (every record of a SceneFile,
// little-endian as the engine writes memory, checked on the way back), the child mode's entry
// and the parent's side (a private temporary folder, the engine's executable started with an
// argument vector, a bounded wait, the stop turned into the read's reason).

#include "core/runtime/assets/mesh/vorn.mesh.scene_child.h"

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>

#include "core/runtime/core/vorn.byte_reader.h"
#include "core/runtime/io/vorn.process.h"

namespace vorn::mesh {
namespace {

namespace fs = std::filesystem;

constexpr char kSceneResultMagic[] = "vorn scene result 1\n";
// The shader types the reader gives, kept as the reader's own texts.
// The reader logs a line per refusal and per dropped mesh or take; past this many the first
// ones are dropped.
constexpr u64 kSceneChildMaxLines = 4096;
constexpr const char* kSceneShaderTypes[] = {"unknown", "wavefront_mtl", "lambert", "phong", "gltf"};

struct SceneOut {
  std::string b;
  template <class T>
  void pod(const T& v) {
    b.append((const char*)&v, sizeof v);
  }
  void u8v(bool v) { pod((u8)(v ? 1 : 0)); }
  void str(const std::string& s) {
    pod((u32)s.size());
    b += s;
  }
  template <class T>
  void pods(const std::vector<T>& v) {
    pod((u32)v.size());
    if (!v.empty()) b.append((const char*)v.data(), v.size() * sizeof(T));
  }
  void props(const std::vector<SceneProp>& ps) {
    pod((u32)ps.size());
    for (const SceneProp& p : ps) {
      str(p.name);
      pod(p.kind);
      pod(p.value);
      str(p.text);
    }
  }
  void texture(const SceneTexture& t) {
    str(t.path);
    pod(t.embedded);
  }
};

// The result read back through a bounded reader: every count and length held to the bytes
// left; a value past the end reads as zeros, and after the first failure every read fails.
struct SceneIn {
  ByteReader r;
  bool ok() const { return r.ok(); }
  u64 left() const { return r.remaining(); }
  void refuse() { r.fail("a value out of its range"); }
  template <class T>
  void pod(T& v) {
    if (!r.read(v)) memset((void*)&v, 0, sizeof v);
  }
  bool flag() {
    u8 v = 0;
    pod(v);
    if (v > 1) refuse();
    return v == 1;
  }
  // A count of records at least `each` bytes long that the bytes left can hold.
  u32 count(u64 each) {
    u32 n = 0;
    return r.count(n, each, "record") ? n : 0;
  }
  void str(std::string& s) {
    std::string_view text;
    if (r.sized_text<u32>(text)) s.assign(text);
    else s.clear();
  }
  template <class T>
  void pods(std::vector<T>& v) {
    v.resize(count(sizeof(T)));
    r.read_array(v.data(), v.size());
  }
  void props(std::vector<SceneProp>& ps) {
    ps.resize(count(4 + 1 + 24 + 4));
    for (SceneProp& prop : ps) {
      str(prop.name);
      pod(prop.kind);
      pod(prop.value);
      str(prop.text);
    }
  }
  void texture(SceneTexture& t) {
    str(t.path);
    pod(t.embedded);
  }
};

void scene_encode_map(SceneOut& o, const SceneMaterialMap& m) {
  o.u8v(m.param && m.param[0]);
  o.u8v(m.has_texture);
  o.texture(m.texture);
  o.pod(m.components);
  o.pod(m.value);
}

void scene_decode_map(SceneIn& in, SceneMaterialMap& m, bool& named) {
  named = in.flag();
  m.has_texture = in.flag();
  in.texture(m.texture);
  in.pod(m.components);
  in.pod(m.value);
  if (m.components > 4) in.refuse();
}

template <class K>
void scene_encode_keys(SceneOut& o, const std::vector<K>& keys) {
  o.pod((u32)keys.size());
  for (const K& k : keys) {
    o.pod(k.time);
    o.pod(k.value);
  }
}

template <class K>
void scene_decode_keys(SceneIn& in, std::vector<K>& keys) {
  keys.resize(in.count(sizeof(double) + sizeof(K::value)));
  for (K& k : keys) {
    in.pod(k.time);
    in.pod(k.value);
  }
}

bool scene_index_in(i64 i, u64 n) { return i >= 0 && (u64)i < n; }

// The indices the importers follow, each inside its list.
bool scene_result_sound(const SceneFile& s) {
  if (s.nodes.empty()) return false;
  for (u64 i = 0; i < s.nodes.size(); ++i) {
    const SceneNode& n = s.nodes[i];
    if ((i == 0) != (n.parent < 0) || (i > 0 && (u64)n.parent >= i)) return false;
    for (u32 m : n.meshes)
      if (m >= s.meshes.size()) return false;
    for (u32 c : n.children)
      if (c >= s.nodes.size() || c <= i) return false;
  }
  auto texture_sound = [&](const SceneTexture& t) { return t.embedded == -1 || scene_index_in(t.embedded, s.embedded.size()); };
  for (const SceneMesh& m : s.meshes) {
    const u64 v = m.positions.size();
    if ((!m.normals.empty() && m.normals.size() != v) || (!m.colors.empty() && m.colors.size() != v)) return false;
    for (const auto& uv : m.uvs)
      if (!uv.empty() && uv.size() != v) return false;
    if (m.indices.size() % 3) return false;
    for (u32 i : m.indices)
      if (i >= v) return false;
    for (const SceneBone& b : m.bones)
      for (const SceneBoneWeight& w : b.weights)
        if (w.vertex >= v) return false;
    for (u32 n : m.instances)
      if (n >= s.nodes.size()) return false;
  }
  for (const SceneMaterial& m : s.materials) {
    for (const SceneMaterialMap& map : m.pbr)
      if (!texture_sound(map.texture)) return false;
    for (const SceneMaterialMap& map : m.legacy)
      if (!texture_sound(map.texture)) return false;
    for (const auto& t : m.textures)
      if (!texture_sound(t.second)) return false;
  }
  for (const SceneTake& t : s.takes)
    for (const SceneChannel& c : t.channels)
      if (!scene_index_in(c.node, s.nodes.size())) return false;
  return true;
}

std::string g_scene_child_exe;

}  // namespace

std::string scene_result_encode(const SceneResult& r) {
  const SceneFile& s = r.scene;
  SceneOut o;
  o.b.append(kSceneResultMagic, sizeof kSceneResultMagic - 1);
  o.u8v(r.ok);
  o.str(r.why);
  o.pod((u32)r.lines.size());
  for (const auto& line : r.lines) o.pod(line.first), o.str(line.second);
  if (!r.ok) return std::move(o.b);
  o.str(s.path);
  o.u8v(s.obj);
  o.pod(s.unit_meters);
  o.u8v(s.has_axes);
  o.pod(s.up_axis), o.pod(s.up_sign), o.pod(s.coord_axis), o.pod(s.coord_sign);
  o.props(s.props);
  o.pod((u32)s.nodes.size());
  for (const SceneNode& n : s.nodes) {
    o.str(n.name);
    o.pod(n.parent);
    o.u8v(n.bone);
    o.pod(n.local), o.pod(n.world);
    o.pods(n.meshes), o.pods(n.children);
    o.props(n.props);
  }
  o.pod((u32)s.meshes.size());
  for (const SceneMesh& m : s.meshes) {
    o.str(m.name);
    o.pod(m.material);
    o.pods(m.positions), o.pods(m.normals), o.pods(m.colors);
    for (u32 i = 0; i < kSceneMaxUvSets; ++i) o.pods(m.uvs[i]), o.str(m.uv_names[i]);
    o.pods(m.indices);
    o.pod((u32)m.bones.size());
    for (const SceneBone& b : m.bones) {
      o.str(b.name);
      o.pod(b.offset);
      o.pods(b.weights);
    }
    o.pods(m.instances);
    o.pod(m.morph_targets);
    o.u8v(m.has_tangents);
  }
  o.pod((u32)s.materials.size());
  for (const SceneMaterial& m : s.materials) {
    o.str(m.name);
    for (const SceneMaterialMap& map : m.pbr) scene_encode_map(o, map);
    for (const SceneMaterialMap& map : m.legacy) scene_encode_map(o, map);
    o.pod((u32)m.textures.size());
    for (const auto& t : m.textures) o.str(t.first), o.texture(t.second);
    o.str(m.shader_type ? m.shader_type : "unknown");
    o.u8v(m.double_sided), o.u8v(m.unlit);
    o.props(m.props);
  }
  o.pod((u32)s.embedded.size());
  for (const SceneEmbedded& e : s.embedded) o.str(e.name), o.str(e.bytes);
  o.pod((u32)s.takes.size());
  for (const SceneTake& t : s.takes) {
    o.str(t.name);
    o.pod(t.duration);
    o.pod((u32)t.channels.size());
    for (const SceneChannel& c : t.channels) {
      o.pod(c.node);
      scene_encode_keys(o, c.positions), scene_encode_keys(o, c.scales), scene_encode_keys(o, c.rotations);
    }
  }
  return std::move(o.b);
}

bool scene_result_decode(const void* bytes, u64 size, SceneResult& r) {
  r = SceneResult{};
  SceneFile& s = r.scene;
  const u64 magic = sizeof kSceneResultMagic - 1;
  if (!bytes || size < magic || memcmp(bytes, kSceneResultMagic, magic) != 0) return false;
  SceneIn in{ByteReader((const u8*)bytes + magic, size - magic)};
  const bool read_ok = in.flag();
  in.str(r.why);
  r.lines.resize(in.count(1 + 4));
  for (auto& line : r.lines) {
    in.pod(line.first);
    in.str(line.second);
    if (line.first > SPDLOG_LEVEL_CRITICAL) in.refuse();
  }
  if (!read_ok) {
    if (in.ok() && in.left() == 0) return true;
    r = SceneResult{};
    return false;
  }
  in.str(s.path);
  s.obj = in.flag();
  in.pod(s.unit_meters);
  s.has_axes = in.flag();
  in.pod(s.up_axis), in.pod(s.up_sign), in.pod(s.coord_axis), in.pod(s.coord_sign);
  in.props(s.props);
  s.nodes.resize(in.count(4 + 4 + 1 + 128 + 4 + 4 + 4));
  for (u64 i = 0; i < s.nodes.size() && in.ok(); ++i) {
    SceneNode& n = s.nodes[i];
    in.str(n.name);
    in.pod(n.parent);
    n.bone = in.flag();
    in.pod(n.local), in.pod(n.world);
    in.pods(n.meshes), in.pods(n.children);
    in.props(n.props);
    s.first_node.emplace(n.name, (i32)i);
  }
  s.meshes.resize(in.count(4 + 4 + 12 + kSceneMaxUvSets * 8 + 4 + 4 + 4 + 4 + 1));
  for (SceneMesh& m : s.meshes) {
    if (!in.ok()) break;
    in.str(m.name);
    in.pod(m.material);
    in.pods(m.positions), in.pods(m.normals), in.pods(m.colors);
    for (u32 i = 0; i < kSceneMaxUvSets; ++i) in.pods(m.uvs[i]), in.str(m.uv_names[i]);
    in.pods(m.indices);
    m.bones.resize(in.count(4 + 64 + 4));
    for (SceneBone& b : m.bones) {
      in.str(b.name);
      in.pod(b.offset);
      in.pods(b.weights);
    }
    in.pods(m.instances);
    in.pod(m.morph_targets);
    m.has_tangents = in.flag();
  }
  constexpr u64 kMapBytes = 1 + 1 + 4 + 4 + 4 + 32;
  s.materials.resize(in.count(4 + (kScenePbrMaps + kSceneLegacyMaps) * kMapBytes + 4 + 4 + 2 + 4));
  for (SceneMaterial& m : s.materials) {
    if (!in.ok()) break;
    in.str(m.name);
    bool named[kScenePbrMaps + kSceneLegacyMaps] = {};
    for (u32 i = 0; i < kScenePbrMaps; ++i) scene_decode_map(in, m.pbr[i], named[i]);
    for (u32 i = 0; i < kSceneLegacyMaps; ++i) scene_decode_map(in, m.legacy[i], named[kScenePbrMaps + i]);
    // The reader names every map of a material it copies, or none (materials left out).
    for (bool n : named)
      if (n != named[0]) in.refuse();
    if (named[0]) scene_material_name_maps(m);
    m.textures.resize(in.count(4 + 4 + 4));
    for (auto& t : m.textures) in.str(t.first), in.texture(t.second);
    std::string shader;
    in.str(shader);
    m.shader_type = nullptr;
    for (const char* known : kSceneShaderTypes)
      if (shader == known) m.shader_type = known;
    if (!m.shader_type) in.refuse(), m.shader_type = kSceneShaderTypes[0];
    m.double_sided = in.flag();
    m.unlit = in.flag();
    in.props(m.props);
  }
  s.embedded.resize(in.count(8));
  for (SceneEmbedded& e : s.embedded) in.str(e.name), in.str(e.bytes);
  s.takes.resize(in.count(4 + 8 + 4));
  for (SceneTake& t : s.takes) {
    if (!in.ok()) break;
    in.str(t.name);
    in.pod(t.duration);
    t.channels.resize(in.count(4 + 12));
    for (SceneChannel& c : t.channels) {
      in.pod(c.node);
      scene_decode_keys(in, c.positions), scene_decode_keys(in, c.scales), scene_decode_keys(in, c.rotations);
    }
  }
  if (!in.ok() || in.left() != 0 || !scene_result_sound(s)) {
    r = SceneResult{};
    return false;
  }
  r.ok = true;
  return true;
}

namespace {

// Caps the address space at what the process holds now plus `bytes` (the executable and its
// libraries, and a sanitizer's shadow, are mapped already); an allocation past it ends the
// process with kSceneChildOutOfMemory rather than throwing into the library.
void scene_child_bound_memory(u64 bytes) {
  if (bytes == 0) return;
  u64 pages = 0;
  if (FILE* f = fopen("/proc/self/statm", "r")) {
    if (fscanf(f, "%lu", &pages) != 1) pages = 0;
    fclose(f);
  }
  const u64 held = pages * (u64)sysconf(_SC_PAGESIZE);
  if (bytes >= RLIM_INFINITY - held) return;  // past any address space
  const rlimit limit{held + bytes, held + bytes};
  if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) {
    fprintf(stderr, "vorn: the importer's memory bound could not be set\n");
    _exit(2);
  }
  std::set_new_handler([] {
    static const char kLine[] = "vorn: the importer passed its memory bound\n";
    (void)!write(2, kLine, sizeof kLine - 1);
    _exit(kSceneChildOutOfMemory);
  });
}

}  // namespace

bool scene_child_command(int argc, char** argv) { return argc >= 2 && argv[1] && strcmp(argv[1], kSceneChildFlag) == 0; }

// argv: exe, flag, source, result file, materials (0/1), animations (0/1), largest file,
// memory bound.
int scene_child_main(int argc, char** argv) {
  if (argc != 8) {
    fprintf(stderr, "vorn: %s takes a source, a result file and four settings\n", kSceneChildFlag);
    return 2;
  }
  SceneReadOptions options;
  options.materials = strcmp(argv[4], "1") == 0;
  options.animations = strcmp(argv[5], "1") == 0;
  options.max_bytes = strtoull(argv[6], nullptr, 10);
  options.child_memory_bytes = strtoull(argv[7], nullptr, 10);
  scene_child_bound_memory(options.child_memory_bytes);
  // The reader's lines go back in the result; the parent logs them as its own.
  auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(kSceneChildMaxLines);
  auto logger = std::make_shared<spdlog::logger>("scene", lines);
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(logger);
  SceneResult result;
  result.ok = scene_file_read_here(argv[2], result.scene, options, &result.why);
  for (const auto& line : lines->last_raw())
    result.lines.emplace_back((u8)line.level, std::string(line.payload.data(), line.payload.size()));
  const std::string bytes = scene_result_encode(result);
  std::ofstream f(argv[3], std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), (std::streamsize)bytes.size());
  f.close();
  // Nothing is left to do: no exit handlers (a sanitizer's leak check of the library's own
  // leaks would turn a read into a stop) and no static destructors.
  fflush(nullptr);
  _exit(f.good() ? 0 : 3);
}

bool scene_file_read_in_child(const char* exe, const char* path, SceneFile& out, const SceneReadOptions& options,
                              std::string* why) {
  out = SceneFile{};
  if (why) why->clear();
  auto fail = [&](const std::string& reason) {
    spdlog::error("vorn / mesh / import / `{}`: failed to read scene: {}\n", path ? path : "", reason);
    if (why) *why = reason;
    return false;
  };
  if (!path || !path[0]) return scene_file_read_here(path, out, options, why);
  std::error_code ec;
  std::string folder = (fs::temp_directory_path(ec) / "vorn-scene-XXXXXX").string();
  if (ec || !mkdtemp(folder.data())) return fail("no temporary folder for the importer");
  const std::string result = folder + "/result";
  const std::string max_bytes = std::to_string(options.max_bytes), memory = std::to_string(options.child_memory_bytes);
  const char* argv[] = {exe, kSceneChildFlag, path, result.c_str(), options.materials ? "1" : "0",
                        options.animations ? "1" : "0", max_bytes.c_str(), memory.c_str(), nullptr};
  bool timed_out = false;
  const i32 code = process::run_bounded(argv, options.child_seconds, &timed_out);
  std::string bytes;
  if (!timed_out && code == 0) {
    std::ifstream f(result, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  fs::remove_all(folder, ec);
  if (timed_out) return fail(fmt::format("the importer ran past {:g} s and was stopped", options.child_seconds));
  if (code == process::kNoExitCode) return fail("the importer could not be started");
  if (code == kSceneChildOutOfMemory)
    return fail(fmt::format("the importer passed its memory bound of {} bytes and was stopped", options.child_memory_bytes));
  if (code < 0) return fail(fmt::format("the importer stopped (signal {})", -code));
  if (code != 0) return fail(fmt::format("the importer stopped (exit code {})", code));
  SceneResult r;
  if (!scene_result_decode(bytes.data(), bytes.size(), r)) return fail("the importer's result is malformed");
  for (const auto& line : r.lines) spdlog::default_logger_raw()->log((spdlog::level::level_enum)line.first, line.second);
  out = std::move(r.scene);
  if (why) *why = std::move(r.why);
  return r.ok;
}

namespace {
bool scene_read_through_child(const char* path, SceneFile& out, const SceneReadOptions& options, std::string* why) {
  return scene_file_read_in_child(g_scene_child_exe.c_str(), path, out, options, why);
}
}  // namespace

bool scene_child_install() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0 || (u64)n >= sizeof buf - 1) return false;
  g_scene_child_exe.assign(buf, (u64)n);
  scene_file_set_reader(scene_read_through_child);
  return true;
}

const std::string& scene_child_exe() { return g_scene_child_exe; }

}  // namespace vorn::mesh

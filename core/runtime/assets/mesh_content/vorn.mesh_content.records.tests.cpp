// Mesh content records: create's refusals and its failed and unknown loads (live handles that
// say so), formats and mimes by name, stale handles, texture bytes and texture_save's path
// rules (and links out on its way), and shutdown with records alive.

#include <filesystem>
#include <string>

#include "core/runtime/assets/mesh_content/vorn.mesh_content.internal.h"
#include "core/runtime/assets/mesh_content/vorn.mesh_content.tests.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("mesh_content.records");

namespace {

using namespace vorn;
using namespace vorn::assets::mesh_content;
using namespace vorn::assets::mesh_content::testing;
using vorn::assets::MeshContent;
using vorn::test::LogCapture;
using vorn::test::TempDir;
namespace fs = std::filesystem;

void create_rules() {
  if (!schema_ready(kSuite, "create rules")) return;
  shutdown();
  EXPECT("create(null) gives 0 and still sets the pool up", create(nullptr) == 0 && running());
  EXPECT("create(\"\") gives 0", create("") == 0);
  {
    set_schema_name("test: mesh_content/absent.block");
    LogCapture log;
    const MeshContent h = create("a.gltf");
    set_schema_name(nullptr);
    EXPECT("create before the schema exists gives 0 with the schema line",
           h == 0 && log.has("vorn / mesh_content / create / schema `test: mesh_content/absent.block` is not registered"));
  }
  {
    LogCapture log;
    const MeshContent h = create("does/not/exist.fbx");
    const assets::AssetView root = root_of(h);
    EXPECT("a missing file gives a live record after the load error and the populator warning",
           valid(h) && log.has("vorn / mesh_content / fbx / failed to load `does/not/exist.fbx`") &&
               log.has("vorn / mesh_content / create / populator failed for `does/not/exist.fbx`"));
    EXPECT("it says so: format fbx, status failed, the reason in warnings, no content",
           idf(root, "format") == kFormatFbx && idf(root, "status") == kStatusFailed && count(root, "warnings") == 1 &&
               count(root, "nodes") == 0 && idf(root, "path") == strings::add("does/not/exist.fbx"));
    destroy(h);
    destroy(h);
    EXPECT("destroy twice: the handle is stale and nothing else happens", !valid(h) && block(h) == 0 && instance(h) == 0);
  }
  {
    LogCapture log;
    const MeshContent h = create("model.Fbx");
    EXPECT("a mixed-case extension gives format unknown, a live record and the unknown-format warning",
           valid(h) && idf(root_of(h), "format") == kFormatUnknown && idf(root_of(h), "status") == kStatusFailed &&
               log.has("vorn / mesh_content / create / unknown format for `model.Fbx`"));
    destroy(h);
  }
  EXPECT("valid(0) is false and destroy(0) does nothing", (destroy(0), !valid(0)));
}

void names() {
  if (!schema_ready(kSuite, "names")) return;
  struct Case {
    const char* path;
    const char* format;
  } const formats[] = {{"a.fbx", "fbx"},   {"a.FBX", "fbx"},  {"a.Fbx", "unknown"},   {"x/y.obj", "obj"},
                       {"a.OBJ", "obj"},   {"a.gltf", "gltf"}, {"a.GLTF", "gltf"},    {"a.glb", "glb"},
                       {"a.GLB", "glb"},   {"a", "unknown"},  {"d.fbx/a", "unknown"}, {"a.fbx.bak", "unknown"}};
  std::string wrong;
  for (const Case& c : formats)
    if (format_from_path(c.path) != core::id32(c.format)) wrong += std::string(c.path) + " ";
  EXPECT("formats by extension, whole and case-true", wrong.empty());
  struct Mime {
    const char* path;
    const char* mime;
  } const mimes[] = {{"a.jpg", "image/jpeg"}, {"a.JPEG", "image/jpeg"}, {"a.png", "image/png"}, {"b/a.PNG", "image/png"},
                     {"a.ktx", "image/ktx"},  {"a.tga", "image/x-tga"}, {"a.Png", ""},          {"a", ""}};
  wrong.clear();
  for (const Mime& m : mimes)
    if (mime_from_extension(m.path) != (*m.mime ? strings::add(m.mime) : 0)) wrong += std::string(m.path) + " ";
  EXPECT("mimes by extension", wrong.empty());
  // Texts from a file are cut to the limit, never inside a character.
  const std::string split = std::string(kTextMaxBytes - 1, 'a') + "\xc3\xa9tail", whole(kTextMaxBytes + 9, 'b');
  u32 split_len = 0, whole_len = 0;
  strings::find(write::text(split), &split_len);
  strings::find(write::text(whole), &whole_len);
  EXPECT("long texts are cut to the limit on a UTF-8 boundary; empty texts are 0 or the empty text",
         split_len == kTextMaxBytes - 1 && whole_len == kTextMaxBytes && write::text("", 0) == 0 &&
             write::text("", 0, false) == strings::add("", 0) && write::text(std::string("short")) == strings::add("short"));
  const u8 png[] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0}, ktx[] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB};
  EXPECT("mimes by signature; short or unknown bytes give 0",
         mime_from_bytes(png, 8) == strings::add("image/png") && mime_from_bytes(png, 4) == 0 &&
             mime_from_bytes(jpeg, 4) == strings::add("image/jpeg") && mime_from_bytes(ktx, 8) == strings::add("image/ktx") &&
             mime_from_bytes(jpeg, 3) == 0 && mime_from_bytes((const u8*)"GIF8", 4) == 0);
}

void textures() {
  if (!schema_ready(kSuite, "textures")) return;
  TempDir tmp;
  const std::string path = gltf_quad(86).write_glb(tmp.path, "tex");
  const MeshContent h = create(path.c_str());
  u64 size = 77;
  EXPECT("texture_bytes of an invalid handle: null and size 0", !texture_bytes(0, 0, &size) && size == 0);
  size = 77;
  const bool low = !texture_bytes(h, -1, &size) && size == 0;
  size = 77;
  const bool high = !texture_bytes(h, 1, &size) && size == 0;
  EXPECT("texture_bytes at -1 and at the count: null and size 0", valid(h) && low && high);
  const u8* bytes = texture_bytes(h, 0, &size);
  EXPECT("texture 0 is the stored PNG", bytes && size == 86 && bytes[0] == 0x89 && bytes[1] == 'P');

  const std::string saved_root = config::project_root() ? config::project_root() : "";
  const std::string root = tmp.at("project");
  io::make_directory(root.c_str());
  config::set_project_root(root.c_str());
  const bool escape = texture_save(h, 0, "../escape.png") || texture_save(h, 0, "a/../../escape.png");
  const bool relative = texture_save(h, 0, "out/tex.png");
  const bool invalid = texture_save(0, 0, "out/none.png") || texture_save(h, 1, "out/none.png") || texture_save(h, 0, "");
  config::set_project_root(saved_root.c_str());
  EXPECT("a relative path that leaves the project root answers false and writes nothing",
         !escape && !fs::exists(tmp.at("escape.png")));
  EXPECT("a relative path lands under the project root with the bytes",
         relative && fs::exists(root + "/out/tex.png") && fs::file_size(root + "/out/tex.png") == 86);
  EXPECT("an invalid handle, a texture past the list or an empty path answers false and writes nothing",
         !invalid && !fs::exists(root + "/out/none.png"));
  const std::string absolute = tmp.at("abs/t.png");
  EXPECT("an absolute path is written with its folders", texture_save(h, 0, absolute.c_str()) && fs::file_size(absolute) == 86);
  destroy(h);
  EXPECT("after destroy the texture is gone", !texture_bytes(h, 0, &size) && size == 0);
}

// A texture saved into the project goes by descriptor: with a link out on its way (its folder
// swapped right before its open, or a link from the start) nothing lands where it leads, the
// save answers false and the refusal has its line.
void texture_save_past_links() {
  if (!schema_ready(kSuite, "texture_save past a link out")) return;
  TempDir tmp;
  const MeshContent h = create(gltf_quad(86).write_glb(tmp.path, "tex").c_str());
  const std::string saved_root = config::project_root() ? config::project_root() : "";
  for (const assets::testing::LinkOnTheWay& way : assets::testing::links_on_the_way("out/tex.png")) {
    assets::testing::OwnFilesProject p;
    config::set_project_root(p.project.c_str());
    bool saved = true;
    LogCapture log(spdlog::level::warn);
    const std::string fault = p.past_link(way, [&] { saved = texture_save(h, 0, "out/tex.png"); });
    config::set_project_root(saved_root.c_str());
    EXPECT(way.name() + ": nothing lands outside" + (fault.empty() ? "" : " (" + fault + ")"), fault.empty());
    EXPECT(way.name() + ": the save answers false, the refusal in its line",
           !saved && log.count("vorn / mesh_content / texture_save / `") == 1 && log.count("is not written through it") == 1);
  }
  destroy(h);
}

void shutdown_alive() {
  if (!schema_ready(kSuite, "shutdown")) return;
  TempDir tmp;
  const std::string path = gltf_quad(40).write_glb(tmp.path, "s");
  const MeshContent a = create(path.c_str()), b = create("does/not/exist.glb");
  const blocks::BlockStruct held = block(a);
  shutdown();
  EXPECT("shutdown with records alive frees their blocks and the pool", !running() && !valid(a) && !valid(b) &&
                                                                             !blocks::valid_block(held));
  const MeshContent c = create(path.c_str());
  EXPECT("a create after shutdown sets up a new pool", running() && valid(c));
  destroy(c);
}

}  // namespace

static void register_mesh_content_records() {
  vorn::test::register_test("mesh_content.records", "create rules", create_rules);
  vorn::test::register_test("mesh_content.records", "names", names);
  vorn::test::register_test("mesh_content.records", "textures", textures);
  vorn::test::register_test("mesh_content.records", "texture_save past a link out", texture_save_past_links);
  vorn::test::register_test("mesh_content.records", "shutdown", shutdown_alive);
}
VORN_TEST_REGISTRAR(register_mesh_content_records);

}}  // namespace VORN_UNIT

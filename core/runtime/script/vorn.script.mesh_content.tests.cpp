// Suite "script.mesh_content": MeshContent and the mesh methods of Assets from scripts, on the
// engine module's mesh fixtures and the null device: every method binds, records and their
// refusals, texture bytes and saves, preview material checks, mesh compiles read back by the
// mesh loader, skeleton and clip compiles read back as archives, list queries (with a name that
// has no text), unwritable and climbing outputs, and a game that opens, compiles and destroys a
// fixture from its own folder.

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/runtime/assets/mesh/vorn.mesh.fbx.h"
#include "core/runtime/assets/mesh/vorn.mesh.gltf.h"
#include "core/runtime/assets/mesh_content/vorn.mesh_content.tests.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.mesh.compile.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/render/vorn.skeletal.h"
#include "core/runtime/script/vorn.script.assets.tests.h"
#include "core/runtime/script/vorn.script.project.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.mesh_content");

namespace {

using namespace vorn;
using vorn::test::LogCapture;
using vorn::test::TempDir;
namespace mc = vorn::assets::mesh_content;
using vorn::script::assets::testing::wren_string;

constexpr const char* kImport =
    "import \"vorn: mesh_content\" for MeshContent\nimport \"vorn: assets\" for Assets\nimport \"vorn: blocks\" for Block\n";

// The engine module's fixture of that name ("embedded_texture.gltf"); empty when it was not built.
std::string fixture(const std::string& name) {
  std::string path = vorn::script::project_testing::engine_module_folder() + "/assets/mesh_content/fixtures/" + name;
  return io::exists(path.c_str()) ? path : std::string();
}

// The modules "vorn: blocks", "vorn: assets" and "vorn: mesh_content" in a test VM, with the
// mesh content schema defined.
struct MeshScript : vorn::script::assets::testing::AssetsScript {
  bool loaded = false;
  bool schema = false;
  bool unbound = false;  // the host logged a foreign method it could not bind
  MeshScript() : AssetsScript(kImport) {
    LogCapture log;
    std::string source = test::blocks_fixture::read_source("modules/vorn/assets/mesh_content.wren");
    loaded = modules_ok && !source.empty() && script.interpret("vorn: mesh_content", source);
    unbound = log.has("missing bind method");
    schema = mc::testing::schema_ready(kSuite, "mesh content from scripts");
  }
};


// A row of an engine asset block type (defined from its module file) with the fields of `vn`.
struct Row {
  blocks::BlockStruct block = 0;
  blocks::BlockInstance row = 0;
  Row(const char* type, const std::string& vn) {
    const std::string file = std::string("modules/vorn/assets/asset/") + (type + strlen("vorn: asset/")) + ".vn";
    assets::testing::define_once(type, assets::testing::read_text(assets::testing::source_path(file.c_str())));
    if (!blocks::has_block(strings::add(type))) return;
    block = blocks::create(strings::add(type));
    row = blocks::add(block, strings::add("test: script.mesh_content/row"));
    blocks::parse_fields_vn_text(block, row, vn.c_str(), vn.size());
  }
  ~Row() {
    if (block) blocks::destroy(block);
  }
  std::string args() const { return std::to_string(block) + ", " + std::to_string(row); }
};

// A mesh asset row of one level importing `from` whole.
struct MeshRow : Row {
  explicit MeshRow(const std::string& from)
      : Row("vorn: asset/mesh.block", "levels = [ { id = \"lod0\" from = \"" + from + "\" node = \"<root>\" } ]") {}
};

void register_bindings() {
  vorn::test::register_test("script.mesh_content", "every method of both modules binds", [] {
    MeshScript t;
    EXPECT("vorn: blocks, vorn: assets and vorn: mesh_content load", t.loaded);
    EXPECT("no foreign method is left unbound", !t.unbound);
    // A signature the table does not hold is refused, so a typo in the module would fail to load.
    LogCapture log;
    bool typo = t.script.interpret("vorn: mesh_content_typo", "class MeshContent {\n  foreign static creat(path)\n}\n");
    EXPECT("an unknown MeshContent signature is not bound", !typo && log.has("missing bind method"));
    // In the module's own name, in VMs of their own: the signature binds on MeshContent, a typo
    // does not, and neither does the signature on a class of another name.
    vorn::script::io::testing::ScriptVM right, typo_vm, other;
    EXPECT("create(_) on MeshContent binds", right.interpret("vorn: mesh_content", "class MeshContent {\n  foreign static create(path)\n}\n"));
    EXPECT("creat(_) does not", !typo_vm.interpret("vorn: mesh_content", "class MeshContent {\n  foreign static creat(path)\n}\n"));
    EXPECT("create(_) on another class does not",
           !other.interpret("vorn: mesh_content", "class Other {\n  foreign static create(path)\n}\n"));
  });

  vorn::test::register_test("script.mesh_content", "records, textures and their refusals", [] {
    MeshScript t;
    if (!t.schema) return;
    const std::string gltf = fixture("embedded_texture.gltf");
    EXPECT("create(\"\") is 0 and valid(0) false",
           t.eval("[MeshContent.create(\"\"), MeshContent.valid(0), MeshContent.create(7)]") == "[0, false, 0]");
    EXPECT("an invalid record answers 0 and null",
           t.eval("[MeshContent.block(12345), MeshContent.instance(12345), MeshContent.texture_bytes(12345, 0), "
                  "MeshContent.destroy(12345)]") == "[0, 0, null, null]");
    if (gltf.empty()) {
      VORN_SKIP(kSuite, "embedded texture fixture", "the engine module's mesh fixtures were not built");
      return;
    }
    TempDir dir;
    const std::string saved = dir.at("out/tex.png");
    std::string got = t.eval("var h = MeshContent.create(" + wren_string(gltf) +
                             ")\nvar b = MeshContent.block(h)\nvar x = MeshContent.instance(h)\n"
                             "var n = Block.field_array_count(b, x, Block.field_index(b, \"embedded_textures\"))\n"
                             "var bytes = MeshContent.texture_bytes(h, 0)\n"
                             "[MeshContent.valid(h), n, bytes.bytes.count, bytes.bytes[1], MeshContent.texture_bytes(h, -1), "
                             "MeshContent.texture_bytes(h, n), MeshContent.texture_save(h, 0, \"../outside.png\"), "
                             "MeshContent.texture_save(h, 1, " + wren_string(saved) + "), MeshContent.texture_save(h, 0, \"\"), "
                             "MeshContent.texture_save(h, 0, " + wren_string(saved) + "), MeshContent.destroy(h), MeshContent.valid(h), "
                             "MeshContent.texture_bytes(h, 0), MeshContent.destroy(h)]");
    EXPECT("the fixture's one texture is its 86-byte PNG; -1 and the count are null (got " + got + ")",
           got.starts_with("[true, 1, 86, 80, null, null, "));
    EXPECT("a save to ../outside.png, of a texture past the count or to an empty path is refused; a save "
           "under the temporary folder writes",
           got.find("null, null, false, false, false, true, ") != std::string::npos);
    EXPECT("destroy answers null, then the record is gone; a second destroy is null too",
           got.ends_with("true, null, false, null, null]"));
    // An index that is no Num or out of the i32 range names no texture, not texture 0.
    std::string indices = t.eval("var h = MeshContent.create(" + wren_string(gltf) + ")\n"
                                 "var r = [MeshContent.texture_bytes(h, \"0\"), MeshContent.texture_bytes(h, 1e12), "
                                 "MeshContent.texture_bytes(h, null), MeshContent.texture_save(h, \"0\", " + wren_string(dir.at("x.png")) +
                                 "), MeshContent.texture_bytes(h, 0.5) != null]\nMeshContent.destroy(h)\nr");
    EXPECT("indices that are no Num or too large answer null and false; 0.5 is texture 0 (got " + indices + ")",
           indices == "[null, null, null, false, true]" && !io::exists(dir.at("x.png").c_str()));
    EXPECT("nothing climbed out; the saved file holds the 86 bytes",
           !io::exists("../outside.png") && io::testing::get(saved).size() == 86 && io::testing::get(saved).starts_with("\x89PNG"));
  });

  vorn::test::register_test("script.mesh_content", "previews check their material first", [] {
    MeshScript t;
    if (!t.schema) return;
    const std::string gltf = fixture("single_quad.gltf");
    if (gltf.empty()) {
      VORN_SKIP(kSuite, "previews", "the engine module's mesh fixtures were not built");
      return;
    }
    render::test::GeoFixture fx;
    MeshRow settings("unused");
    const vorn::assets::MeshContent h = mc::create(gltf.c_str());
    const std::string call = "MeshContent.build_preview_geometries(" + std::to_string((u32)h) + ", " +
                             std::to_string(settings.block) + ", 0, ";
    const std::string tagged = t.eval(call + "0)");
    const u64 value = strtoull(tagged.c_str(), nullptr, 10);
    const u32 set = (u32)value;
    const render::MeshLevel* level = mc::data(h) ? mc::data(h)->preview : nullptr;
    // The renderer makes no geometry without a live material, so that set stays empty.
    EXPECT("material 0 builds the preview level; its set is live and tagged set (25) (got " + tagged + ")",
           (value >> 32) == 25 && set::valid(set) && set::count(set) == 0 && level && level->elements.count == 1);
    const u64 material = core::tag(fx.plain, core::Tag::mat);
    const std::string with = t.eval(call + std::to_string(material) + ")");
    const u32 second = (u32)strtoull(with.c_str(), nullptr, 10);
    level = mc::data(h)->preview;
    EXPECT("a material tagged mat builds with it",
           set::valid(second) && set::count(second) == 1 && render::geometry::get_material(set::at(second, 0)) == fx.plain);
    const std::string image_tagged = std::to_string(core::tag(fx.plain, core::Tag::image));
    const std::pair<std::string, const char*> cases[] = {{"null", "<error: invalid material (null)>"},
                                                         {image_tagged, "<error: invalid material>"},
                                                         {"\"mat\"", "<error: invalid material>"}};
    for (const auto& [material, error] : cases) {
      std::string got = t.eval(call + material + ")");
      EXPECT(material + " aborts with " + error + " (got " + got + ")", got == error);
    }
    EXPECT("an aborted call builds nothing: the preview level stays", mc::data(h)->preview == level);
    EXPECT("skin, skeleton and clip previews out of range are 0",
           t.eval("[MeshContent.build_skin_preview(0, 0), MeshContent.build_skeleton_preview(" + std::to_string((u32)h) +
                  ", 3), MeshContent.build_clip_preview(" + std::to_string((u32)h) + ", 3, 0)]") == "[0, 0, 0]");
    for (u32 s : {set, second}) {
      for (u32 i = 0; i < set::count(s); ++i) render::geometry::destroy(set::at(s, (i32)i));
      set::destroy(s);
    }
    mc::destroy(h);
  });
}

// The default database over a folder for one case, with the engine's importers registered; both
// are put back afterwards.
struct SourceDb {
  u32 saved = assets::db::get_default();
  render::MeshImporter fbx = render::mesh_importer(render::kMeshSourceFbx);
  render::MeshImporter gltf = render::mesh_importer(render::kMeshSourceGltf);
  u32 db = 0;
  std::string root;
  explicit SourceDb(const std::string& folder) : root(folder) {
    db = assets::db::init();
    assets::db::set_default(db);
    assets::db::define_root(db, root.c_str(), "", "");
    vorn::mesh::mesh_register_fbx_importer();
    vorn::mesh::mesh_register_gltf_importer();
  }
  ~SourceDb() {
    render::mesh_set_importer(render::kMeshSourceFbx, fbx);
    render::mesh_set_importer(render::kMeshSourceGltf, gltf);
    assets::db::set_default(saved);
    assets::db::destroy(db);
  }
  // Adds the file under the root: its asset text.
  std::string add(const std::string& path) {
    assets::db::add_item(db, root.c_str(), path.c_str(), false);
    assets::DBItem item = assets::db::make_item(db, root.c_str(), path.c_str(), false);
    std::string asset = item.asset ? item.asset : "";
    assets::db_free_item(item);
    return asset;
  }
};

// Levels and elements of a mesh file as "levels/elements of the first", or "refused: why".
std::string mesh_counts(const std::string& path) {
  std::string bytes = io::testing::get(path);
  vn::Array<render::MeshLevel*> levels(vn::default_allocator());
  std::string why;
  if (!render::mesh_read((const u8*)bytes.data(), bytes.size(), vn::default_allocator(), levels, &why)) return "refused: " + why;
  std::string out = std::to_string(levels.count) + "/" + (levels.count ? std::to_string(levels.items[0]->elements.count) : "-");
  render::mesh_levels_release(levels);
  return out;
}

bool fake_clip_list(const char*, vn::Array<ID32>& out) {
  vn::array::push(out, strings::add("walk"));
  vn::array::push(out, (ID32)0x5eed1234u);  // never interned
  vn::array::push(out, strings::add("run"));
  return true;
}

void register_compiles() {
  vorn::test::register_test("script.mesh_content", "mesh compiles and source queries", [] {
    MeshScript t;
    if (!t.schema) return;
    const std::string quad = fixture("two_mats.gltf"), fbx = fixture("two_mats.fbx"), clips = fixture("with_clips.gltf");
    if (quad.empty() || fbx.empty() || clips.empty()) {
      VORN_SKIP(kSuite, "mesh compiles", "the engine module's mesh fixtures were not built");
      return;
    }
    TempDir dir;
    const std::string source = dir.at("art/two_mats.gltf");
    vorn::script::project_testing::put(source, io::testing::get(quad));
    SourceDb db(dir.path);
    const std::string asset = db.add(source);
    MeshRow row(asset);
    const vorn::assets::MeshContent content = mc::create(source.c_str());
    const i32 primitives = mc::testing::count(mc::testing::root_of(content), "primitives");
    mc::destroy(content);
    const std::string out = dir.at("two_mats.mesh");
    const std::string compile = "Assets.compile_mesh(\"test: mesh/two_mats\", " + row.args() + ", ";
    std::string got = t.eval(compile + wren_string(out) + ")");
    EXPECT("the glTF fixture compiles (got " + got + ")", got == "true");
    EXPECT("the mesh loader reads one level with an element per primitive (" + std::to_string(primitives) + ", got " +
               mesh_counts(out) + ")",
           primitives > 0 && mesh_counts(out) == "1/" + std::to_string(primitives));

    // Outputs that cannot be written: a folder in the way, and a path that climbs out.
    io::make_directory(dir.at("taken.mesh").c_str());
    {
      LogCapture log;
      std::string taken = t.eval(compile + wren_string(dir.at("taken.mesh")) + ")");
      std::string climbing = t.eval(compile + "\"../two_mats.mesh\")");
      EXPECT("an unwritable output answers false and the folder stays (got " + taken + ")",
             taken == "false" && io::is_directory(dir.at("taken.mesh").c_str()));
      EXPECT("a relative output with .. out of the project is refused (got " + climbing + ")",
             climbing == "false" && log.has("compile_mesh / `../two_mats.mesh` leaves the project folder") &&
                 !io::exists("../two_mats.mesh"));
    }
    EXPECT("a skeleton row without from and root is false",
           t.eval("Assets.compile_mesh_skeleton(\"test: mesh/skel\", " + row.args() + ", " + wren_string(dir.at("s.skeleton")) + ")") ==
                   "false" &&
               !io::exists(dir.at("s.skeleton").c_str()));

    EXPECT("clip names of the fixture, in order",
           t.eval("Assets.get_mesh_clip_list(" + wren_string(clips) + ")").starts_with("[") &&
               t.eval("Assets.get_mesh_clip_list(" + wren_string(clips) + ").count") != "0");
    EXPECT("skeleton roots of a skinned fixture", t.eval("Assets.get_mesh_skeleton_roots(" + wren_string(clips) + ").count") == "1");
    EXPECT("an extension no importer takes, and a missing file, answer null",
           t.eval("[Assets.get_mesh_clip_list(" + wren_string(dir.at("a.unknown")) + "), Assets.get_mesh_skeleton_roots(" +
                  wren_string(dir.at("none.gltf")) + "), Assets.get_mesh_materials(\"../x.fbx\")]") == "[null, null, null]");
    std::string materials = t.eval("var m = Assets.get_mesh_materials(" + wren_string(fbx) +
                                   ")\n[m.count, m[0][\"name\"], m[1][\"name\"], m[0][\"metallic_factor\"], m[0][\"base_color\"].count, m[0][\"shader_type\"]]");
    EXPECT("the FBX fixture's two materials as Maps: names and ids as texts, a real, three reals as a List (got " + materials + ")",
           materials == "[2, left, right, 0.25, 3, phong]");
    std::string colour = t.eval("Assets.get_mesh_materials(" + wren_string(fbx) + ")[0][\"base_color\"].map {|v| (v * 10).round }.toList");
    EXPECT("a colour's three reals in order (got " + colour + ")", colour == "[8, 6, 4]");
    EXPECT("node animations: none in the FBX fixture, null for a missing file",
           t.eval("[Assets.get_mesh_node_anim_list(" + wren_string(fbx) + "), Assets.get_mesh_node_anim_list(" + wren_string(dir.at("none.fbx")) +
                  ")]") == "[[], null]");
    std::string gltf_materials =
        t.eval("var m = Assets.get_mesh_materials(" + wren_string(quad) +
               ")\n[m.count, m[0][\"name\"], m[1][\"name\"], m[0][\"metallic_factor\"] is Num, m[0][\"base_color\"] is List]");
    EXPECT("the glTF fixture's two materials with the same fields (got " + gltf_materials + ")",
           gltf_materials == "[2, left, right, true, true]");

    render::MeshImporter fake = render::mesh_importer(render::kMeshSourceGltf);
    fake.clip_list = fake_clip_list;
    render::mesh_set_importer(render::kMeshSourceGltf, fake);
    LogCapture log;
    std::string names = t.eval("Assets.get_mesh_clip_list(" + wren_string(quad) + ")");
    EXPECT("a clip name without text is skipped with its warning (got " + names + ")",
           names == "[walk, run]" &&
               log.has("mesh anim list / get anim list is missing a string? return list is incomplete - missing name `" +
                       std::to_string(0x5eed1234u) + "` for `" + quad + "`"));
    // The build log names the asset the script compiles.
    LogCapture building(spdlog::level::info);
    got = t.eval(compile + wren_string(dir.at("again.mesh")) + ")");
    EXPECT("the compile's log line names its asset (got " + got + ")",
           got == "true" && building.has("compile mesh for `test: mesh/two_mats`"));
  });
}

void register_skeletal_compiles() {
  vorn::test::register_test("script.mesh_content", "skeleton and clip compiles of a skinned fixture", [] {
    MeshScript t;
    const std::string clips = fixture("with_clips.gltf");
    if (!t.schema || clips.empty()) {
      if (clips.empty()) VORN_SKIP(kSuite, "skeletal compiles", "the engine module's mesh fixtures were not built");
      return;
    }
    TempDir dir;
    const std::string source = dir.at("art/with_clips.gltf");
    vorn::script::project_testing::put(source, io::testing::get(clips));
    SourceDb db(dir.path);
    const std::string asset = db.add(source);
    const std::string root = t.eval("Assets.get_mesh_skeleton_roots(" + wren_string(source) + ")[0]");
    const std::string clip = t.eval("Assets.get_mesh_clip_list(" + wren_string(source) + ")[0]");
    EXPECT("the fixture names a skeleton root and a clip (got " + root + ", " + clip + ")",
           !root.empty() && !clip.empty() && root[0] != '<' && clip[0] != '<');
    Row skeleton_row("vorn: asset/skeleton.block", "from = \"" + asset + "\" root = \"" + root + "\"");
    Row clip_row("vorn: asset/clip.block", "from = \"" + asset + "\" name = \"" + clip + "\"");
    const std::string skeleton_out = dir.at("rig.skeleton"), clip_out = dir.at("walk.clip");
    LogCapture clip_log(spdlog::level::info);
    std::string got = t.eval("[Assets.compile_mesh_skeleton(\"test: skeleton/rig\", " + skeleton_row.args() + ", " +
                             wren_string(skeleton_out) + "), Assets.compile_mesh_clip(\"test: clip/walk\", " + clip_row.args() +
                             ", " + wren_string(asset) + ", " + wren_string(root) + ", " + wren_string(clip_out) + ")]");
    EXPECT("both compile (got " + got + ")", got == "[true, true]");
    EXPECT("the clip compile names its asset", clip_log.has("compile mesh clip for `test: clip/walk`"));
    std::string bytes = io::testing::get(skeleton_out);
    skeletal::Skeleton skeleton(vn::default_allocator());
    const bool skeleton_read =
        skeletal::read_skeleton((const u8*)bytes.data(), bytes.size(), skeleton) == skeletal::ArchiveResult::ok;
    bytes = io::testing::get(clip_out);
    skeletal::Animation animation(vn::default_allocator());
    const bool clip_read = skeletal::read_animation((const u8*)bytes.data(), bytes.size(), animation) == skeletal::ArchiveResult::ok;
    EXPECT("the skeleton archive reads back with its joints, the clip with a track per joint",
           skeleton_read && skeleton.joint_count() > 0 && clip_read && animation.track_count() == skeleton.joint_count());
    LogCapture log;
    std::string refused = t.eval("[Assets.compile_mesh_clip(\"test: clip/walk\", " + clip_row.args() + ", " + wren_string(asset) +
                                 ", " + wren_string(root) + ", \"../walk.clip\"), Assets.compile_mesh_node_anim(" +
                                 wren_string(source) + ", \"none\", " + wren_string(dir.at("none.anim")) + ")]");
    EXPECT("a clip output out of the project is refused; glTF has no node animation compile (got " + refused + ")",
           refused == "[false, false]" && log.has("compile_mesh_clip / `../walk.clip` leaves the project folder") &&
               !io::exists(dir.at("none.anim").c_str()));
  });
}

void register_game() {
  vorn::test::register_test("script.mesh_content", "a game opens, compiles and destroys a fixture glTF", [] {
    using namespace vorn::script::project_testing;
    const std::string quad = fixture("two_mats.gltf");
    if (!dev_runtime_runs_projects() || quad.empty()) {
      VORN_SKIP(kSuite, "a game compiles a mesh", quad.empty() ? "the engine module's mesh fixtures were not built"
                                                                 : "the stored development runtime does not run projects yet");
      return;
    }
    TempDir t;
    std::string project = copy_sample(t);
    put(project + "/art/two_mats.gltf", io::testing::get(quad));
    io::testing::put(project + "/game.wren", R"GAME(import "vorn/io" for IO
import "vorn: assets" for Assets
import "vorn: blocks" for Block
import "vorn: mesh_content" for MeshContent

class Game {
  construct new(handler) {}

  count(b, x, name) { Block.field_array_count(b, x, Block.field_index(b, name)) }

  ready() {
    var h = MeshContent.create("art/two_mats.gltf")
    var b = MeshContent.block(h)
    var x = MeshContent.instance(h)
    Sys.print("fixture / mesh_content / nodes %(count(b, x, "nodes")) materials %(count(b, x, "materials"))")
    var item = Assets.db_asset_from_path(Assets.db_default(), IO.cwd() + "/art/two_mats.gltf")
    var row = Block.create("vorn: asset/mesh.block")
    var level = Block.add(row, 1)
    Block.parse_fields_vn(row, level, "levels = [ { id = \"lod0\" from = \"%(item["asset"])\" node = \"<root>\" } ]")
    var compiled = Assets.compile_mesh("art/two_mats", row, level, "two_mats.mesh")
    MeshContent.destroy(h)
    Sys.print("fixture / mesh_content / compiled %(compiled) valid %(MeshContent.valid(h))")
  }

  tick(delta) { IO.shutdown() }

  destroy() {}
}
)GAME");
    ChildRun r = run_engine(project, {"run", "--quit_after", "2"});
    EXPECT("the game quits by itself with 0 (got " + std::to_string(r.exit_code) + ")", r.exit_code == 0 && !r.timed_out);
    EXPECT("it logs the fixture's node and material counts", has(r, "fixture / mesh_content / nodes 1 materials 2"));
    EXPECT("it compiled the mesh and destroyed the record", has(r, "fixture / mesh_content / compiled true valid false"));
    EXPECT("the mesh loader reads the compiled file (got " + mesh_counts(project + "/two_mats.mesh") + ")",
           mesh_counts(project + "/two_mats.mesh").starts_with("1/"));
    if (r.exit_code != 0 || !has(r, "compiled true")) spdlog::info("{}\n", r.out);
  });
}

VORN_TEST_REGISTRAR(register_bindings);
VORN_TEST_REGISTRAR(register_compiles);
VORN_TEST_REGISTRAR(register_skeletal_compiles);
VORN_TEST_REGISTRAR(register_game);

}  // namespace

}}  // namespace VORN_UNIT

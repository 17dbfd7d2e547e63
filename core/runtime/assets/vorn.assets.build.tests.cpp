// The development build: block definitions of two roots compiled, committed and loaded; a
// second build reloading with its tag; changed sources, missing outputs and broken files;
// a registered compiler with its version; row compilers gathering VN rows into a block file;
// settings files and shape2D rows; a bytes-only compiler compiling files of the same bytes once;
// a module root's prebuilt store, written by one build and taken or refused by fresh projects;
// a project's outputs of a module file that another project rebuilt or compiled anew; every file
// a build writes opened by descriptor, with links swapped in right before an open and in a loop;
// whole starts of the sample project: one with nothing changed writes no file, one on a full
// disk loads every asset, and a second start of 20,000 files peaks no higher than the first.

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/assets/vorn.assets.build.h"
#include "core/runtime/assets/vorn.assets.parcel.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/geometry/vorn.geometry.h"
#include "core/runtime/geometry/vorn.geometry.slice.h"
#include "core/runtime/script/vorn.script.project.tests.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("assets.build");

namespace {

using namespace vorn;
using namespace vorn::assets;
using blocks::BlockStruct;

ID32 id(const char* text) { return strings::add(text); }

void put(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  io::write_file(path.c_str(), text.data(), text.size());
}

// Moves a file's modification time on, so that the next scan sees it.
void touch_later(const std::string& path) {
  auto t = std::filesystem::last_write_time(path);
  std::filesystem::last_write_time(path, t + std::chrono::seconds(5));
}

using testing::append_loaded;

std::string block_def(const char* field) {
  return std::string("block = { fields = [ { name = \"") + field + "\" type = \"number\" } ] }";
}

bool has_field(const char* type, const char* field) {
  if (!blocks::has_block(id(type))) return false;
  BlockStruct b = blocks::create(id(type));
  bool found = blocks::get_field_index(b, id(field)) >= 0;
  blocks::destroy(b);
  return found;
}

// The asset texts and reasons of the pending reload batch, sorted.
std::vector<std::string> reloaded_rows() {
  std::vector<std::string> out;
  BlockStruct batch = reloaded_block();
  if (!batch) return out;
  i32 asset = blocks::get_field_index(batch, id("asset")), reason = blocks::get_field_index(batch, id("reason"));
  for (i32 k = 0; k < blocks::instance_count(batch); ++k) {
    blocks::BlockInstance r = blocks::get_instance_at(batch, k);
    const char* a = strings::find_text(blocks::field_get<u32>(batch, r, asset));
    const char* why = strings::find_text(blocks::field_get<u32>(batch, r, reason));
    out.push_back(std::string(a ? a : "?") + " " + (why ? why : "?"));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A compiler of ".txt" files whose output names its version: "<VERSION>:<BYTES>" upper-cased,
// so that an output of another version or of older bytes shows. Counts its calls in `calls`.
AssetCompiler version_compiler(const char* type, const std::string& version, bool bytes_only, i32& calls) {
  AssetCompiler c;
  c.type = type;
  c.version = version;
  c.extensions = "txt";
  c.output_type = std::string("vorn: type/") + type + ".asset";
  c.bytes_only = bytes_only;
  c.compile = [&calls, version](const DBItem& item, vn::Array<u8>& out, std::string&) {
    ++calls;
    u64 size = 0;
    u8* bytes = io::read_file(item.path, &size);
    std::string text = version + ":" + std::string(bytes ? (const char*)bytes : "", bytes ? size : 0);
    free(bytes);
    for (char ch : text) vn::array::push(out, (u8)toupper(ch));
    return true;
  };
  return c;
}

// One build of a fresh database over `project` and the module root `module` (prefix `prefix`)
// with the one compiler `c`: its report, and the outputs loaded, "<id>=<bytes>" sorted.
std::vector<std::string> build_with_module(const std::string& project, const std::string& module, const char* prefix,
                                           AssetCompiler c, bool write_prebuilt, DevBuildReport& report) {
  testing::TestDb t;
  testing::ScopedRegistry registry;
  db::define_root(t.handle, project.c_str(), "", "");
  db::define_root(t.handle, module.c_str(), "assets", prefix);
  ID32 type = id(c.output_type.c_str());
  u32 handle = register_compiler(std::move(c));
  std::vector<std::string> loaded;
  register_loader(type, [&](ID32 ty, const vn::Array<ID32>&, const vn::Array<ID32>& data, ID32) {
    append_loaded(loaded, ty, data);
  });
  report = dev_build(t.handle, id("with module"), write_prebuilt);
  unregister_compiler(handle);
  std::sort(loaded.begin(), loaded.end());
  clear_reloaded();
  vorn::frame::flush_tick_queue();
  return loaded;
}

// Each kind of the engine's own files one development build writes: a project with a text file,
// a row of a row compiler's type and that type's definition, and a module root with a text file
// whose prebuilt store the build writes; "elsewhere" beside them (empty) for links out to lead to.
struct OwnBuild {
  // The source files, below the TempDir, and their texts.
  static constexpr const char* kSources[][2] = {
      {"project/art/real.txt", "real"},
      {"project/ownrows/kind.block.vn", "block = { fields = [ { name = \"speed\" type = \"number\" } ] }"},
      {"project/ownrows/a.thing.vn", "speed = 3"},
      {"module/assets/m.txt", "module text"},
  };
  vorn::test::TempDir temp;
  std::string project = temp.at("project"), module = temp.at("module"), elsewhere = temp.at("elsewhere");
  OwnBuild() {
    for (const auto& [rel, text] : kSources) put(temp.at(rel), text);
    std::filesystem::create_directories(elsewhere);
  }
  // A source, below the TempDir: what a build did not write.
  static bool source(const std::string& rel) {
    for (const auto& [path, text] : kSources)
      if (rel == path) return true;
    return false;
  }
  // One build of a fresh database over both roots (the times folders made as the roots are
  // defined), writing the module's prebuilt store; `then` runs with its report while the
  // database lives.
  DevBuildReport build(const std::function<void(const DevBuildReport&)>& then = {}) {
    testing::TestDb t;
    testing::ScopedRegistry registry;
    db::define_root(t.handle, project.c_str(), "", "");
    db::define_root(t.handle, module.c_str(), "assets", "m: ");
    i32 calls = 0;
    // The row type's definition comes from the engine's own definitions compiler (kept, as the
    // row compilers' case keeps it).
    register_builtin_compilers();
    const u32 handles[] = {
        register_compiler(version_compiler("test_own_txt", "1", true, calls)),
        register_row_compiler("ownrows", "thing", "vorn: type/ownrows.asset", "ownrows/kind.block", nullptr)};
    DevBuildReport r = dev_build(t.handle, id("own build"), true);
    if (then) then(r);
    for (u32 h : handles) unregister_compiler(h);
    clear_reloaded();
    blocks::reset_defined_block();
    vorn::frame::flush_tick_queue();
    return r;
  }
};

void register_build() {
  vorn::test::register_test("assets.build", "development build: compile, commit, load, then reload with the new tag", [] {
    testing::TestDb t;
    testing::ScopedRegistry registry;
    register_builtin_loaders();
    register_builtin_compilers();
    if (!testing::define_change_block()) {
      EXPECT("the batch type is defined", false);
      return;
    }
    clear_reloaded();
    vorn::test::TempDir temp;
    std::string project = temp.at("project"), module = temp.at("modules/game");
    put(project + "/test52/thing.block.vn", block_def("speed"));
    put(project + "/test52/broken.block.vn", "block = { fields = [ ");
    put(project + "/test52/notes.vn", "not = \"a block\"");
    put(module + "/assets/test52/more.block.vn", block_def("size"));
    db::define_root(t.handle, project.c_str(), "", "");
    db::define_root(t.handle, module.c_str(), "assets", "game: ");

    DevBuildReport first;
    {
      vorn::test::LogCapture log(spdlog::level::err);
      first = dev_build(t.handle, id("first"));
      EXPECT("a broken definition is logged with its reason",
             log.has("`block_def` failed to compile `test52/broken.block.vn`: not VN text"));
    }
    EXPECT("two compiled, one failed, two loaded", first.ok && first.compiled == 2 && first.failed == 1 && first.loaded == 2);
    EXPECT("the definitions of both roots are block types",
           has_field("test52/thing.block", "speed") && has_field("game: test52/more.block", "size"));
    EXPECT("compiled records are up to date, the broken one is not",
           !db::is_modified(t.handle, "block_def", "1", id("test52/thing.block.vn")) &&
               db::is_modified(t.handle, "block_def", "1", id("test52/broken.block.vn")));
    EXPECT("the commit wrote the asset memory and the times",
           io::exists((project + "/vorn.project/assets.vn").c_str()) &&
               io::exists((project + "/.vorn/.vorn.assets.times.vn").c_str()));
    EXPECT("a first load reloads nothing", reloaded_rows().empty());

    DevBuildReport second = dev_build(t.handle, id("second"));
    EXPECT("a second build compiles nothing new and loads again",
           second.ok && second.compiled == 0 && second.failed == 1 && second.loaded == 2);
    EXPECT("every loaded definition has a reloaded row with the second tag",
           reloaded_rows() == std::vector<std::string>({"game: test52/more.block second", "test52/thing.block second"}));
    clear_reloaded();

    // A changed source compiles again and redefines its type; a lost output is rebuilt.
    put(project + "/test52/thing.block.vn", block_def("weight"));
    touch_later(project + "/test52/thing.block.vn");
    DevBuildReport third = dev_build(t.handle, id("third"));
    EXPECT("the changed definition compiles and redefines its type",
           third.compiled == 1 && has_field("test52/thing.block", "weight") && !has_field("test52/thing.block", "speed"));
    std::filesystem::remove_all(project + "/.vorn/build/block_def");
    DevBuildReport fourth = dev_build(t.handle, id("fourth"));
    EXPECT("missing outputs compile again", fourth.compiled == 2 && fourth.loaded == 2);
    clear_reloaded();
    blocks::reset_defined_block();
    vorn::frame::flush_tick_queue();
  });

  // The links of the project lead out of it (a folder holding an image, an image, the folder
  // above, a loop) and into it: only what lies inside the roots compiles.
  vorn::test::register_test("assets.build", "links out of the roots: nothing there compiles or is written", [] {
    vorn::test::LinkedProject p;
    if (!p.ok) return (void)VORN_SKIP(kSuite, "links out of the roots", "symbolic links cannot be made here");
    testing::TestDb t;
    testing::ScopedRegistry registry;
    db::define_root(t.handle, p.project.c_str(), "", "");
    std::vector<std::string> compiled;
    AssetCompiler c;
    c.type = "test_linked_png";
    c.version = "1";
    c.extensions = "png";
    c.output_type = "vorn: type/test_linked_png.asset";
    c.compile = [&compiled](const DBItem& item, vn::Array<u8>& out, std::string&) {
      compiled.push_back(item.asset);
      u64 size = 0;
      u8* bytes = io::read_file(item.path, &size);
      vn::array::append(out, bytes, size);
      free(bytes);
      return true;
    };
    u32 handle = register_compiler(std::move(c));
    std::vector<std::string> loaded;
    register_loader(id("vorn: type/test_linked_png.asset"),
                    [&](ID32 ty, const vn::Array<ID32>&, const vn::Array<ID32>& data, ID32) {
                      append_loaded(loaded, ty, data);
                    });
    vorn::test::LogCapture log(spdlog::level::warn);
    DevBuildReport r = dev_build(t.handle, id("linked"));
    unregister_compiler(handle);
    std::sort(compiled.begin(), compiled.end());
    i32 outputs = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(p.project + "/.vorn/build/test_linked_png", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      outputs += it->is_regular_file(ec);
    EXPECT("the project's own image compiles, once (not again under the link inside), none from outside",
           r.ok && compiled == std::vector<std::string>({"art/real.png"}));
    EXPECT("only its output is written and loaded (" + std::to_string(outputs) + " written)",
           loaded == std::vector<std::string>({"art/real=inside picture"}) && outputs == 1);
    EXPECT("nothing was written where the links lead",
           p.elsewhere_files() == std::vector<std::string>({"a.txt", "pic.png", "sub/c.txt"}));
    EXPECT("each link out is named once in the build",
           log.count("`" + p.project + "/outside` links to `" + p.elsewhere + "`") == 1 &&
               log.count("`" + p.project + "/far.png` links to `" + p.elsewhere + "/pic.png`") == 1 &&
               log.count("` links to `") == 4);
    clear_reloaded();
    vorn::frame::flush_tick_queue();
  });

  // The engine's own files (the asset list, the build folder and what it holds, meta files)
  // behind links: one out of the roots is refused with a line and left as it is, and the start
  // goes on; one inside is written through as before.
  vorn::test::register_test("assets.build", "the engine's own files are never written through a link out", [] {
    struct Setup {
      const char* name;
      bool out;  // the links lead out of the roots, else to files and folders inside them
    };
    for (const Setup s : {Setup{"links out", true}, Setup{"links inside", false}}) {
      vorn::test::LinkedProject p;
      if (!p.ok) return (void)VORN_SKIP(kSuite, "own files through links", "symbolic links cannot be made here");
      const std::string& pr = p.project;
      const std::string& el = p.elsewhere;
      const char* kept_uuid = "7d1c3a52-9e0f-4b6a-8c2d-3f4e5a6b7c8d";
      std::filesystem::create_directories(pr + "/vorn.project");
      std::filesystem::create_directories(pr + "/.metas");
      std::filesystem::create_directories(pr + "/.vorn-real");
      put(pr + "/vorn.project/.list.vn", "[\n]\n");
      put(pr + "/.metas/real.meta.vn", testing::meta_text(kept_uuid));
      put(pr + "/README.md", "read me");
      put(pr + "/NOTES.md", "notes");
      const std::string list = pr + "/vorn.project/assets.vn", build = pr + "/.vorn";
      const std::string readme_meta = pr + "/README.md.meta.vn", notes_meta = pr + "/NOTES.md.meta.vn";
      bool made = true;
      if (s.out) {
        made = symlink((el + "/a.txt").c_str(), list.c_str()) == 0 && symlink((el + "/sub").c_str(), build.c_str()) == 0 &&
               symlink((el + "/pic.png").c_str(), readme_meta.c_str()) == 0 &&
               symlink((el + "/sub/c.txt").c_str(), notes_meta.c_str()) == 0;
      } else {
        made = symlink(".list.vn", list.c_str()) == 0 && symlink(".vorn-real", build.c_str()) == 0 &&
               symlink("../.metas/real.meta.vn", (pr + "/art/real.png.meta.vn").c_str()) == 0;
      }
      EXPECT(std::string(s.name) + ": the fixture's links are made", made);
      testing::TestDb t;
      testing::ScopedRegistry registry;
      vorn::test::LogCapture log(spdlog::level::warn);
      db::define_root(t.handle, pr.c_str(), "", "");
      AssetCompiler c;
      c.type = "test_own_png";
      c.version = "1";
      c.extensions = "png";
      c.output_type = "vorn: type/test_own_png.asset";
      c.compile = [](const DBItem& item, vn::Array<u8>& out, std::string&) {
        vn::array::append(out, (const u8*)item.asset, (u64)item.asset_len);
        return true;
      };
      u32 handle = register_compiler(std::move(c));
      DevBuildReport r = dev_build(t.handle, id("own files"));
      unregister_compiler(handle);
      DBData& d = t.data();
      const std::string when = std::string(s.name) + ": ";
      bool nil = false;
      for (const DBItem& item : d.items) nil |= !core::uuid_valid(item.uuid);
      EXPECT(when + "no record has the nil UUID (" + testing::asset_list(d) + ")", !nil);
      EXPECT(when + "the project's image is indexed with a meta file of its own",
             vn::hash::has(d.asset_index, id("art/real.png")) && io::exists((pr + "/art/real.png.meta.vn").c_str()));
      EXPECT(when + "nothing where the links lead was written or replaced",
             p.elsewhere_files() == std::vector<std::string>({"a.txt", "pic.png", "sub/c.txt"}) &&
                 vorn::test::get_file(el + "/a.txt") == "a" && vorn::test::get_file(el + "/pic.png") == "outside picture" &&
                 vorn::test::get_file(el + "/sub/c.txt") == "c");
      EXPECT(when + "every link is left a link",
             vorn::test::is_link(list) && vorn::test::is_link(build) &&
                 (s.out ? vorn::test::is_link(readme_meta) && vorn::test::is_link(notes_meta)
                        : vorn::test::is_link(pr + "/art/real.png.meta.vn")));
      auto refused = [&](const std::string& link, const std::string& target, const std::string& file) {
        return log.count("`" + link + "` links to `" + target + "`, outside every asset root: `" + file +
                         "` is not written through it, the link stays. Remove the link");
      };
      if (s.out) {
        // The build folder's first write is the times folder, made when the root is defined.
        EXPECT("links out: the asset list and the build folder are each refused in one line naming the link",
               refused(list, el + "/a.txt", list) == 1 && refused(build, el + "/sub", build) == 1 &&
                   log.count("is not written through it") == 2);
        EXPECT("links out: the assets whose meta files link out are left out of the index, with the link's line",
               !vn::hash::has(d.asset_index, id("README.md")) && !vn::hash::has(d.asset_index, id("NOTES.md")) &&
                   log.count("`" + readme_meta + "` links to `" + el + "/pic.png`, outside every asset root: not "
                             "followed") == 1 &&
                   log.count("`" + notes_meta + "` links to `" + el + "/sub/c.txt`") == 1);
        EXPECT("links out: nothing is built, and nothing claims to be", !r.ok && r.compiled == 0 && r.parcel.empty());
      } else {
        EXPECT("links inside: no write is refused", log.count("is not written through it") == 0);
        EXPECT("links inside: the build writes into the folder the link names",
               r.ok && r.compiled == 1 && io::exists((pr + "/.vorn-real/build/startup.parcel").c_str()) &&
                   io::exists((pr + "/.vorn-real/.vorn.assets.times.vn").c_str()));
        EXPECT("links inside: the asset list is written to the file the link names",
               vorn::test::get_file(pr + "/vorn.project/.list.vn").find("art/real.png") != std::string::npos);
        const DBItem* real = nullptr;
        for (const DBItem& item : d.items)
          if (std::string(item.asset, (size_t)item.asset_len) == "art/real.png") real = &item;
        char uuid[37] = "";
        if (real) core::uuid_to_string(real->uuid, uuid);
        EXPECT(std::string("links inside: a meta file through a link inside is read (") + uuid + ")",
               std::string(uuid) == kept_uuid);
        EXPECT("links inside: the assets with meta files of their own are indexed",
               vn::hash::has(d.asset_index, id("README.md")) && vn::hash::has(d.asset_index, id("NOTES.md")));
      }
      clear_reloaded();
      vorn::frame::flush_tick_queue();
    }
  });

  // Every file a build writes in its roots (outputs, their list, the rows' block, the start-up
  // parcel, times, meta files, the asset list, the module's prebuilt store) is written through
  // the walk that opens each folder by descriptor, which is what keeps a swapped link from
  // leading it out: none is written by path.
  vorn::test::register_test("assets.build", "every file of a build is written by descriptor below the roots", [] {
    if (engine_build_id().empty()) return (void)VORN_SKIP(kSuite, "own files by descriptor", "no build id: no store");
    OwnBuild b;
    std::vector<std::string> seen;
    DevBuildReport r;
    {
      vorn::test::SwapAtOpen watch("", "");
      r = b.build();
      seen = watch.seen;
    }
    std::vector<std::string> written, missed;
    for (const std::string& e : vorn::test::tree_entries(b.temp.path)) {
      if (e.back() == '/' || OwnBuild::source(e)) continue;
      written.push_back(e);
      if (std::find(seen.begin(), seen.end(), b.temp.at(e)) == seen.end()) missed.push_back(e);
    }
    std::string kinds_missing;
    for (const char* kind : {"project/.vorn/.vorn.assets.times.vn", "module/.vorn/.vorn.assets.times.vn",
                             "project/.vorn/build/outputs.txt", "project/.vorn/build/startup.parcel",
                             "project/.vorn/build/ownrows/rows.block", "project/.vorn/build/test_own_txt/",
                             "project/vorn.project/assets.vn", "project/art/real.txt.meta.vn", "module/.vorn/prebuilt.store"})
      if (std::none_of(written.begin(), written.end(), [&](const std::string& w) { return w.rfind(kind, 0) == 0; }))
        kinds_missing += std::string(" ") + kind;
    EXPECT("the build wrote each kind of its files (missing:" + kinds_missing + ")", r.ok && kinds_missing.empty());
    std::string names;
    for (const std::string& m : missed) names += " " + m;
    EXPECT("each of the " + std::to_string(written.size()) + " files was written below the roots by descriptor (not:" +
               names + ")",
           missed.empty());
  });

  // A link out put in the place of one folder of a build right before the walk opens it (after
  // any look at the path): nothing lands where it leads.
  vorn::test::register_test("assets.build", "a folder swapped for a link out right before its open takes nothing", [] {
    const struct {
      const char* name;
      const char* swap;  // below the TempDir
    } rows[] = {
        {"the project's engine folder (the times folder)", "project/.vorn"},
        {"the build folder", "project/.vorn/build"},
        {"an output folder", "project/.vorn/build/test_own_txt"},
        {"the rows' folder", "project/.vorn/build/ownrows"},
        {"the project settings folder (the asset list)", "project/vorn.project"},
        {"a source folder (its meta files)", "project/art"},
        {"the module's engine folder (its store)", "module/.vorn"},
    };
    for (const auto& row : rows) {
      OwnBuild b;
      const bool swapped = vorn::test::write_past_link(b.temp.at(row.swap), b.elsewhere, true, [&] { b.build(); });
      const std::vector<std::string> outside = vorn::test::tree_entries(b.elsewhere);
      EXPECT(std::string(row.name) + ": swapped right before its open, nothing lands outside (" +
                 std::to_string(outside.size()) + " entries there)",
             swapped && outside.empty());
    }
  });

  // The release parcel (`vorn build` writes it into the project) is one of the engine's own
  // files: written where no link stands, and with its folder a link out (from the start, or
  // swapped in right before its open) it is refused and nothing lands where the link leads.
  vorn::test::register_test("assets.build", "the release parcel is written by descriptor below the roots", [] {
    const struct {
      const char* name;
      bool link, at_open;
    } rows[] = {
        {"no link", false, false},
        {"its folder a link out", true, false},
        {"its folder swapped for a link out right before its open", true, true},
    };
    for (const auto& row : rows) {
      OwnBuild b;
      const std::string parcel = b.project + "/parcels/assets.parcel";
      bool built = false, written = !row.link, in_place = !row.link;
      vorn::test::LogCapture log(spdlog::level::warn);
      b.build([&](const DevBuildReport& r) {
        built = r.ok && r.failed == 0;
        auto write = [&] { written = write_release_parcel(r, parcel.c_str()); };
        if (row.link)
          in_place = vorn::test::write_past_link(b.project + "/parcels", b.elsewhere, row.at_open, write);
        else
          write();
      });
      const std::vector<std::string> outside = vorn::test::tree_entries(b.elsewhere);
      EXPECT(std::string(row.name) + ": the build is whole" + (row.link ? ", the link in place as it wrote" : ""),
             built && in_place);
      EXPECT(std::string(row.name) + (row.link ? ": refused in its line, nothing lands outside (" : ": written (") +
                 std::to_string(outside.size()) + " entries outside)",
             written == !row.link && io::exists(parcel.c_str()) == !row.link && outside.empty() &&
                 log.count("vorn / assets / build / `" + b.project + "/parcels` links to `") == (row.link ? 1u : 0u));
    }
  });

  // A release parcel that cannot be made says why, each reason alone; the start that loaded its
  // outputs without writing its parcel (a full disk) is not one that loaded nothing.
  vorn::test::register_test("assets.build", "the release parcel's refusals name their reason", [] {
    DevBuildReport loaded;
    loaded.ok = true;
    loaded.parcel = "unused.parcel";
    DevBuildReport unwritten = loaded, none = loaded, failing = loaded;
    unwritten.parcel.clear();
    none.ok = false;
    failing.failed = 3;
    const struct {
      const char* name;
      const DevBuildReport& report;
      bool path;
      const char* why;
    } rows[] = {
        {"no path", loaded, false, "no path"},
        {"no outputs loaded", none, true, "no start-up build loaded its outputs"},
        {"loaded without its parcel", unwritten, true, "the start-up parcel could not be written"},
        {"failed compiles", failing, true, "the start-up build failed to compile 3 assets"},
    };
    vorn::test::TempDir temp;
    const std::string path = temp.at("assets.parcel");
    for (const auto& row : rows) {
      vorn::test::LogCapture log(spdlog::level::err);
      const bool written = write_release_parcel(row.report, row.path ? path.c_str() : "");
      const std::string line = std::string("vorn / assets / build / the release parcel `") + (row.path ? path : "") +
                               "` was not written: " + row.why + "\n";
      EXPECT(std::string(row.name) + ": refused with its reason", !written && log.count(line) == 1u);
    }
  });

  // The folders a build writes into exchanged with links out over and over (another thread)
  // while builds run: however the exchanges fall, nothing lands outside in any build.
  vorn::test::register_test("assets.build", "folders swapped for links out in a loop during builds: nothing lands outside", [] {
    OwnBuild b;
    const std::vector<std::string> folders = {b.project + "/.vorn", b.project + "/.vorn/build",
                                              b.project + "/vorn.project", b.module + "/.vorn"};
    std::vector<std::string> links;
    bool made = true;
    for (size_t i = 0; i < folders.size(); ++i) {
      links.push_back(b.temp.at("swap" + std::to_string(i)));
      std::filesystem::create_directories(folders[i]);
      made = made && symlink(b.elsewhere.c_str(), links[i].c_str()) == 0;
    }
    auto exchange = [&](size_t i) {
      return renameat2(AT_FDCWD, folders[i].c_str(), AT_FDCWD, links[i].c_str(), RENAME_EXCHANGE) == 0;
    };
    if (!made || !exchange(0) || !exchange(0))
      return (void)VORN_SKIP(kSuite, "swaps in a loop", "links cannot be made or names exchanged here");
    std::atomic<bool> stop{false};
    std::atomic<u64> swaps{0};
    std::thread swapper([&] {
      for (size_t k = 0; !stop.load(); ++k)
        if (exchange(k % folders.size()) && exchange(k % folders.size())) swaps.fetch_add(1);
    });
    constexpr int kBuilds = 24;
    for (int i = 0; i < kBuilds; ++i) {
      // New bytes each time, so that the outputs are written again.
      put(b.project + "/art/real.txt", "real " + std::to_string(i));
      touch_later(b.project + "/art/real.txt");
      b.build();
    }
    stop = true;
    swapper.join();
    const std::vector<std::string> outside = vorn::test::tree_entries(b.elsewhere);
    EXPECT("nothing lands outside in " + std::to_string(kBuilds) + " builds (" + std::to_string(swaps.load()) +
               " swaps; " + std::to_string(outside.size()) + " entries outside)",
           outside.empty());
  });

  vorn::test::register_test("assets.build", "a registered compiler, its version and its loader", [] {
    testing::TestDb t;
    testing::ScopedRegistry registry;
    vorn::test::TempDir temp;
    put(temp.at("root/a.txt"), "alpha");
    put(temp.at("root/b.txt"), "beta");
    put(temp.at("root/c.png"), "not text");
    db::define_root(t.handle, temp.at("root").c_str(), "", "");
    i32 runs = 0;
    auto make = [&](const char* version) {
      AssetCompiler c;
      c.type = "test_upper";
      c.version = version;
      c.extensions = "txt";
      c.output_type = "vorn: type/test_upper.asset";
      c.compile = [&runs](const DBItem& item, vn::Array<u8>& out, std::string&) {
        ++runs;
        u64 size = 0;
        u8* bytes = io::read_file(item.path, &size);
        for (u64 i = 0; i < size; ++i) vn::array::push(out, (u8)toupper(bytes[i]));
        free(bytes);
        return true;
      };
      return register_compiler(std::move(c));
    };
    std::vector<std::string> loaded;
    ID32 type = id("vorn: type/test_upper.asset");
    register_loader(type, [&](ID32 ty, const vn::Array<ID32>&, const vn::Array<ID32>& data, ID32) {
      for (ID32 a : data) {
        u64 size = 0;
        bool owned = false;
        const u8* bytes = get_data(ty, a, &size, &owned);
        loaded.push_back(std::string(strings::find_text(a)) + "=" + std::string((const char*)bytes, size));
        if (owned) free((void*)bytes);
      }
    });
    u32 handle = make("1");
    DevBuildReport r = dev_build(t.handle, id("one"));
    EXPECT("only the compiler's extension compiles", r.ok && runs == 2 && r.loaded == 2);
    EXPECT("the loader reads each compiled output under the record's id",
           loaded == std::vector<std::string>({"a=ALPHA", "b=BETA"}));
    dev_build(t.handle, id("two"));
    EXPECT("up-to-date records do not compile again", runs == 2 && loaded.size() == 4);
    unregister_compiler(handle);
    handle = make("2");
    dev_build(t.handle, id("three"));
    EXPECT("a new version compiles every record again", runs == 4);
    EXPECT("an unregistered compiler is gone", unregister_compiler(handle) && !unregister_compiler(handle));
    EXPECT("a dead database is refused", !dev_build(0xdead, id("x")).ok);
  });

  vorn::test::register_test("assets.build", "row compilers: rows read onto one block file and loaded as rows", [] {
    testing::TestDb t;
    testing::ScopedRegistry registry;
    register_builtin_loaders();
    register_builtin_compilers();
    vorn::test::TempDir temp;
    std::string root = temp.at("root");
    // The row type comes from the build's own definition, with a nested object.
    put(root + "/rows87/kind.block.vn",
        "block = { types = [ { name = \"Size\" fields = [ { name = \"w\" type = \"number\" default = 1 } ] } ]\n"
        "  fields = [ { name = \"speed\" type = \"number\" } { name = \"label\" type = \"id32\" }\n"
        "    { name = \"size\" type = \".Size\" } ] }");
    put(root + "/rows87/a.thing.vn", "speed = 3 label = \"fast\" size = { w = 5 }");
    put(root + "/rows87/b.thing.vn", "speed = 4");
    put(root + "/rows87/bad.thing.vn", "speed = \"three\"");
    put(root + "/rows87/broken.thing.vn", "speed = [");
    db::define_root(t.handle, root.c_str(), "", "");
    AssetCompiler c;
    c.type = "rows87";
    c.version = "1";
    c.extensions = "vn";
    c.subtype = "thing";
    c.output_type = "vorn: type/rows87.asset";
    c.row_block = "rows87/kind.block";
    register_compiler(c);
    ID32 type = id("vorn: type/rows87.asset");
    std::vector<std::string> with_rows;
    i32 with_data = 0;
    register_loader(type, [&](ID32, const vn::Array<ID32>& rows, const vn::Array<ID32>& data, ID32) {
      for (ID32 a : rows) with_rows.push_back(strings::find_text(a));
      with_data += (i32)data.count;
    });
    auto number = [&](const char* asset, const char* key) {
      BlockStruct b = get_block(type);
      blocks::BlockInstance x = blocks::get_instance(b, id(asset));
      return x ? blocks::field_get<f64>(b, x, blocks::get_field_index(b, id(key))) : -1.0;
    };

    DevBuildReport first;
    {
      vorn::test::LogCapture log(spdlog::level::err);
      first = dev_build(t.handle, id("first"));
      EXPECT("a row whose keys do not read is left out with a line",
             log.has("`rows87` row `rows87/bad` does not read onto `rows87/kind.block`, left out"));
      EXPECT("a row file that is not VN fails to compile", log.has("`rows87` failed to compile `rows87/broken.thing.vn`"));
    }
    std::sort(with_rows.begin(), with_rows.end());
    EXPECT("the good rows reach the loader as rows, not as artifacts",
           with_rows == std::vector<std::string>({"rows87/a", "rows87/b"}) && with_data == 0);
    EXPECT("the report counts the definition and both rows loaded, the bad row and the broken file failed",
           first.ok && first.loaded == 3 && first.failed == 2);
    EXPECT("the rows are the registered block of the type with their values",
           number("rows87/a", "speed") == 3 && number("rows87/b", "speed") == 4);
    BlockStruct registered = get_block(type);
    blocks::BlockInstance a = blocks::get_instance(registered, id("rows87/a"));
    blocks::BlockInstance b = blocks::get_instance(registered, id("rows87/b"));
    i32 label = blocks::get_field_index(registered, id("label"));
    EXPECT("keys a file names count as authored, the others do not",
           blocks::field_get_modified(registered, a, label) != blocks::BlockFieldModified::none &&
               blocks::field_get_modified(registered, b, label) == blocks::BlockFieldModified::none);
    AssetView size = AssetView(registered, a).object(id("size"), 0);
    EXPECT("a nested object reads onto its child row",
           size.valid && blocks::field_get<f64>(size.block, size.instance, blocks::get_field_index(size.block, id("w"))) == 5);

    // An edited row file is merged into the same block on the next build.
    put(root + "/rows87/b.thing.vn", "speed = 9");
    touch_later(root + "/rows87/b.thing.vn");
    with_rows.clear();
    DevBuildReport second = dev_build(t.handle, id("second"));
    EXPECT("the edit reaches the same registered block", second.ok && get_block(type) == registered &&
                                                              number("rows87/b", "speed") == 9 &&
                                                              number("rows87/a", "speed") == 3);
    EXPECT("both rows load again", with_rows.size() == 2);

    // Rows whose block cannot be written (a folder in its place) are counted failed, with a line.
    const std::string rows_block = root + "/.vorn/build/rows87/rows.block";
    std::filesystem::remove(rows_block);
    std::filesystem::create_directories(rows_block + "/held");
    put(root + "/rows87/b.thing.vn", "speed = 10");
    touch_later(root + "/rows87/b.thing.vn");
    {
      vorn::test::LogCapture log(spdlog::level::err);
      DevBuildReport unwritten = dev_build(t.handle, id("unwritten"));
      EXPECT("rows whose block cannot be written are counted failed, with a line",
             log.has("the rows of `rows87` could not be written to `" + rows_block + "`") && unwritten.failed == 4);
    }
    std::filesystem::remove_all(rows_block);

    // A row type nothing defines fails its rows.
    c.type = "rows87_lost";
    c.subtype = "lost";
    c.output_type = "vorn: type/rows87_lost.asset";
    c.row_block = "rows87/none.block";
    register_compiler(c);
    put(root + "/rows87/x.lost.vn", "speed = 1");
    vorn::test::LogCapture log(spdlog::level::err);
    DevBuildReport third = dev_build(t.handle, id("third"));
    // The broken file and the bad row fail again beside it.
    EXPECT("rows of an undefined type fail with a line",
           log.has("`rows87_lost` rows need the block type `rows87/none.block`, which is not defined") &&
               third.failed == 3 && !get_block(id("vorn: type/rows87_lost.asset")));
    clear_reloaded();
    blocks::reset_defined_block();
    vorn::frame::flush_tick_queue();
  });

  vorn::test::register_test("assets.build", "settings files: remembered under their asset, applied, an edit applied again", [] {
    if (!settings::initialized())
      return VORN_SKIP(kSuite, "settings files", "the settings module is not running");
    testing::TestDb t;
    testing::ScopedRegistry registry;
    register_builtin_loaders();
    register_builtin_compilers();
    vorn::test::TempDir temp;
    std::string root = temp.at("root");
    put(root + "/cfg91/game.settings.vn", "test91 = { speed = 3 }");
    put(root + "/cfg91/broken.settings.vn", "test91 = [");
    db::define_root(t.handle, root.c_str(), "", "");
    const ID32 type = id("vorn: type/settings.asset"), speed = id("test91.speed");
    {
      vorn::test::LogCapture log(spdlog::level::err);
      dev_build(t.handle, id("first"));
      EXPECT("a settings file that is not VN fails to compile",
             log.has("`settings` failed to compile `cfg91/broken.settings.vn`"));
    }
    const u32 handle = get_handle(type, id("cfg91/game"));
    const char* text = settings::text_of(handle);
    EXPECT("the file's text is remembered under its asset's handle",
           handle != 0 && text && std::string(text) == "test91 = { speed = 3 }" && !get_handle(type, id("cfg91/broken")));
    EXPECT("loading alone applies nothing", settings::get_number(speed, -1) == -1);
    settings::apply(handle);
    EXPECT("applying the asset sets its keys", settings::get_number(speed, -1) == 3);
    put(root + "/cfg91/game.settings.vn", "test91 = { speed = 5 }");
    touch_later(root + "/cfg91/game.settings.vn");
    dev_build(t.handle, id("second"));
    EXPECT("an edit keeps the handle and, the asset being applied, applies at once",
           get_handle(type, id("cfg91/game")) == handle && settings::get_number(speed, -1) == 5);
    settings::remove(speed);
    clear_reloaded();
    vorn::frame::flush_tick_queue();
  });

  vorn::test::register_test("assets.build", "a shape2D file is a row under its whole file name", [] {
    testing::TestDb t;
    testing::ScopedRegistry registry;
    register_builtin_loaders();
    register_builtin_compilers();
    geometry::register_shape2D_compiler();
    vorn::test::TempDir temp;
    std::string root = temp.at("root");
    put(root + "/asset/shape2D.block.vn", vorn::test::blocks_fixture::read_source("modules/vorn/assets/asset/shape2D.block.vn"));
    put(root + "/curve/corner.shape2D.vn", "paths = [ { points = [ [0 0] [0.5 0] [0 0.5] ] } ]");
    db::define_root(t.handle, root.c_str(), "", "vorn: ");
    dev_build(t.handle, id("shapes"));
    vn::Array<glm::vec2> points(vn::default_allocator());
    vn::Array<u32> starts(vn::default_allocator());
    EXPECT("the shape's outline reads back under \"vorn: curve/corner.shape2D.vn\"",
           geometry::shape2D_paths(id("vorn: curve/corner.shape2D.vn"), points, starts) == 1 && points.count == 3 &&
               points.items[1] == glm::vec2(0.5f, 0));
    EXPECT("and not under the id without its name's ending",
           geometry::shape2D_paths(id("vorn: curve/corner"), points, starts) == 0);
    clear_reloaded();
    blocks::reset_defined_block();
    vorn::frame::flush_tick_queue();
  });

  // The curve and slice row compilers: "<id>.curve.vn" and "<id>.slice.vn" files read back
  // through their readers under the root's prefix and the id.
  vorn::test::register_test("assets.build", "curve and slice files are rows their readers find", [] {
    testing::TestDb t;
    testing::ScopedRegistry registry;
    register_builtin_loaders();
    register_builtin_compilers();
    curve::register_asset_loader();
    geometry::register_slice_compiler();
    vorn::test::TempDir temp;
    std::string root = temp.at("root");
    for (const char* block : {"curve", "slice"})
      put(root + "/asset/" + block + ".block.vn",
          vorn::test::blocks_fixture::read_source((std::string("modules/vorn/assets/asset/") + block + ".block.vn").c_str()));
    put(root + "/fx/ramp.curve.vn",
        R"(default_interp = "linear" keys = [ { time = 0 value = 2 } { time = 1 value = 6 } ])");
    put(root + "/ui/frame.slice.vn",
        R"(columns = [ { size = 0.25 fill = "fixed" } { size = 0.5 } { size = 0.25 fill = "fixed" } ] rows = [ { size = 1 } ] scale = 2)");
    db::define_root(t.handle, root.c_str(), "", "vorn: ");
    dev_build(t.handle, id("rows"));
    const curve::Curve ramp{get_handle(curve::kCurveAssetType, id("vorn: fx/ramp"))};
    EXPECT("the curve file loads as a curve under \"vorn: fx/ramp\", halfway at 4",
           curve::valid(ramp) && curve::key_count(ramp) == 2 && std::fabs(curve::evaluate(ramp, 0.5) - 4.0) < 1e-9);
    vn::Array<geometry::SliceSegment> columns(vn::default_allocator()), rows(vn::default_allocator());
    f32 scale = 0;
    EXPECT("the slice file reads back under \"vorn: ui/frame\": three columns, one row, scale 2",
           geometry::slice_asset(id("vorn: ui/frame"), columns, rows, &scale) && columns.count == 3 && rows.count == 1 &&
               scale == 2.0f && columns.items[0].size == 0.25f && columns.items[0].mode == id("fixed"));
    clear_reloaded();
    blocks::reset_defined_block();
    vorn::frame::flush_tick_queue();
  });

  // Two files of the same bytes, one of other bytes and two of the same bytes that fail, under
  // a compiler with and without `bytes_only`: each file keeps its own output and record.
  vorn::test::register_test("assets.build", "a bytes-only compiler compiles files of the same bytes once", [] {
    const struct {
      bool bytes_only;
      i32 first_calls;
      const char* name;
    } cases[] = {{true, 4, "bytes-only"}, {false, 5, "not bytes-only"}};
    for (const auto& k : cases) {
      testing::TestDb t;
      testing::ScopedRegistry registry;
      vorn::test::TempDir temp;
      std::string root = temp.at("root");
      put(root + "/a.txt", "alpha");
      put(root + "/b.txt", "alpha");
      put(root + "/c.txt", "gamma");
      put(root + "/bad1.txt", "broken");
      put(root + "/bad2.txt", "broken");
      db::define_root(t.handle, root.c_str(), "", "");
      i32 calls = 0;
      AssetCompiler c;
      c.type = "test_same";
      c.version = "1";
      c.extensions = "txt";
      c.output_type = "vorn: type/test_same.asset";
      c.bytes_only = k.bytes_only;
      c.compile = [&calls](const DBItem& item, vn::Array<u8>& out, std::string& error) {
        ++calls;
        u64 size = 0;
        u8* bytes = io::read_file(item.path, &size);
        std::string text(bytes ? (const char*)bytes : "", bytes ? size : 0);
        free(bytes);
        if (text == "broken") {
          error = "broken on purpose";
          return false;
        }
        for (char ch : text) vn::array::push(out, (u8)toupper(ch));
        return true;
      };
      u32 compiler = register_compiler(std::move(c));
      std::vector<std::string> loaded;
      register_loader(id("vorn: type/test_same.asset"),
                      [&](ID32 ty, const vn::Array<ID32>&, const vn::Array<ID32>& data, ID32) {
                        append_loaded(loaded, ty, data);
                        std::sort(loaded.begin(), loaded.end());
                      });
      auto up_to_date = [&](const char* asset) { return !db::is_modified(t.handle, "test_same", "1", id(asset)); };
      std::string label = std::string(k.name) + ": ";

      DevBuildReport first;
      {
        vorn::test::LogCapture log(spdlog::level::err);
        first = dev_build(t.handle, id("one"));
        EXPECT(label + "each failing file is logged with its own reason",
               log.has("`test_same` failed to compile `bad1.txt`: broken on purpose") &&
                   log.has("`test_same` failed to compile `bad2.txt`: broken on purpose"));
      }
      EXPECT(label + "compile calls", calls == k.first_calls);
      EXPECT(label + "every file counts as compiled or failed",
             first.ok && first.compiled == 3 && first.failed == 2 && first.loaded == 3);
      EXPECT(label + "each output has its own file's bytes",
             loaded == std::vector<std::string>({"a=ALPHA", "b=ALPHA", "c=GAMMA"}));
      EXPECT(label + "the compiled records are up to date, the failed ones are not",
             up_to_date("a.txt") && up_to_date("b.txt") && up_to_date("c.txt") && !up_to_date("bad1.txt") &&
                 !up_to_date("bad2.txt"));

      // The copy is a record of its own: editing it compiles it again, and the file it
      // matched keeps its output.
      put(root + "/b.txt", "beta");
      touch_later(root + "/b.txt");
      loaded.clear();
      calls = 0;
      DevBuildReport second = dev_build(t.handle, id("two"));
      EXPECT(label + "the edited copy and the failed files compile again", calls == 3 && second.compiled == 1);
      EXPECT(label + "the edited copy has its own output, the others keep theirs",
             loaded == std::vector<std::string>({"a=ALPHA", "b=BETA", "c=GAMMA"}));
      // Lost outputs of files of the same bytes are made again, once under bytes-only.
      put(root + "/b.txt", "gamma");
      touch_later(root + "/b.txt");
      std::filesystem::remove_all(root + "/.vorn/build/test_same");
      loaded.clear();
      calls = 0;
      DevBuildReport third = dev_build(t.handle, id("three"));
      EXPECT(label + "lost outputs of the same bytes", calls == (k.bytes_only ? 4 : 5) && third.compiled == 3);
      EXPECT(label + "and each output is there again",
             loaded == std::vector<std::string>({"a=ALPHA", "b=GAMMA", "c=GAMMA"}));
      unregister_compiler(compiler);
      clear_reloaded();
      vorn::frame::flush_tick_queue();
    }
  });

  // A maker project's build writes the module root's store; fresh projects then build against
  // it. Each case changes one thing (the store, a source, the compiler) and the fresh build
  // must compile exactly the files the store cannot answer, with the bytes a compile gives.
  // A module root's store written under one compiler type: a compiler of another type and the
  // same version, over the same bytes, compiles them itself (its output ends in "!").
  // The engine's build id, by which a prebuilt store names the build that made it, is the
  // executable's own build-id note as readelf reads it (none would make every build one maker).
  vorn::test::register_test("assets.build", "the engine's build id is the executable's build-id note", [] {
    char* exe = io::process_path();
    const std::string path = exe ? exe : "";
    free(exe);
    std::string out;
    if (!path.empty() && path.find('\'') == std::string::npos)
      if (FILE* pipe = popen(("readelf -n '" + path + "' 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        size_t n = 0;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
        pclose(pipe);
      }
    const size_t at = out.find("Build ID: ");
    if (at == std::string::npos)
      return (void)VORN_SKIP(kSuite, "build id", "readelf shows no build id of the executable");
    const std::string want = out.substr(at + 10, out.find_first_of("\r\n", at) - at - 10);
    EXPECT("the build id is readelf's (" + engine_build_id() + ")", !want.empty() && engine_build_id() == want);
  });

  vorn::test::register_test("assets.build", "a prebuilt store's entries are taken by their compiler type only", [] {
    if (engine_build_id().empty()) {
      VORN_SKIP(kSuite, "prebuilt store by type", "the executable has no build id");
      return;
    }
    vorn::test::TempDir temp;
    std::string module = temp.at("module");
    put(module + "/assets/a.txt", "alpha");
    i32 calls = 0;
    DevBuildReport made, fresh;
    build_with_module(temp.at("maker"), module, "m: ", version_compiler("test_prebuilt_a", "1", true, calls), true, made);
    AssetCompiler other = version_compiler("test_prebuilt_b", "1", true, calls);
    other.compile = [inner = other.compile](const DBItem& item, vn::Array<u8>& out, std::string& error) {
      const bool ok = inner(item, out, error);
      vn::array::push(out, (u8)'!');
      return ok;
    };
    calls = 0;
    const std::vector<std::string> outputs = build_with_module(temp.at("fresh"), module, "m: ", std::move(other), false, fresh);
    EXPECT("another compiler type of the same version compiles the module's file itself",
           io::exists(prebuilt_store_path(module.c_str()).c_str()) && calls == 1 && fresh.prebuilt == 0 &&
               outputs == std::vector<std::string>({"m: a=1:ALPHA!"}));
  });

  // Texts and outputs of every length against the 4-byte padding, empty entries the least a
  // count allows: each store reads back whole.
  vorn::test::register_test("assets.build", "a prebuilt store reads back its entries at every text and output length", [] {
    for (size_t n = 0; n <= 9; ++n) {
      const std::string engine(n, 'e');
      std::vector<PrebuiltEntry> entries(3);
      for (size_t k = 0; k < entries.size(); ++k) {
        PrebuiltEntry& e = entries[k];
        e.type.assign(n, char('t' + k));
        e.version.assign(n ? (n + k) % 10 : 0, char('0' + k));
        e.source = UUID{0x1111 * (k + 1), 0x2222 * (k + 1)};
        e.source_size = 33 + k;
        for (size_t b = 0; b < (n ? (n + 2 * k) % 10 : 0); ++b) e.output.push_back(u8(b * 7 + k));
      }
      vn::Array<u8> store(vn::default_allocator());
      write_prebuilt_store(store, engine, entries);
      std::vector<PrebuiltEntry> back;
      std::string why;
      const bool ok = read_prebuilt_store(store.items, store.count, engine, back, why);
      bool same = ok && back.size() == entries.size();
      for (size_t k = 0; same && k < entries.size(); ++k)
        same = back[k].type == entries[k].type && back[k].version == entries[k].version &&
               back[k].source == entries[k].source && back[k].source_size == entries[k].source_size &&
               back[k].output == entries[k].output;
      EXPECT("texts of " + std::to_string(n) + " bytes: the store reads back whole (" + why + ")", same);
    }
  });

  vorn::test::register_test("assets.build", "a module root's prebuilt store is taken only when it matches", [] {
    if (engine_build_id().empty()) {
      VORN_SKIP(kSuite, "prebuilt store", "the executable has no build id");
      return;
    }
    vorn::test::TempDir temp;
    std::string module = temp.at("module");
    std::string store = prebuilt_store_path(module.c_str());
    put(module + "/assets/a.txt", "alpha");
    put(module + "/assets/b.txt", "beta");
    i32 calls = 0;
    // One project's build against the module: its report and its outputs, "<id>=<bytes>" sorted.
    auto build = [&](const std::string& project, const char* version, bool write, DevBuildReport& report) {
      put(project + "/c.txt", "gamma");
      return build_with_module(project, module, "m: ", version_compiler("test_prebuilt", version, true, calls), write,
                               report);
    };
    const std::vector<std::string> v1 = {"c=1:GAMMA", "m: a=1:ALPHA", "m: b=1:BETA"};

    DevBuildReport made;
    calls = 0;
    build(temp.at("maker"), "1", false, made);
    EXPECT("without writing, no store is made", calls == 3 && !io::exists(store.c_str()));
    calls = 0;
    std::vector<std::string> maker = build(temp.at("maker"), "1", true, made);
    EXPECT("writing compiles the module's files again though they are up to date",
           calls == 2 && made.prebuilt == 0 && maker == v1 && io::exists(store.c_str()));
    const std::string good = vorn::test::get_file(store);
    {
      std::vector<PrebuiltEntry> entries;
      std::string why;
      EXPECT("the store holds one entry per module file",
             read_prebuilt_store((const u8*)good.data(), good.size(), engine_build_id(), entries, why) &&
                 entries.size() == 2);
      bool every_cut_refused = true;
      for (size_t n = 0; n < good.size(); ++n)
        every_cut_refused = every_cut_refused &&
                            !read_prebuilt_store((const u8*)good.data(), n, engine_build_id(), entries, why);
      EXPECT("every truncation of it is refused", every_cut_refused && entries.empty());
    }

    const struct {
      const char* name;
      std::function<void()> change;
      const char* version;
      i32 compiled;
      i32 prebuilt;
      std::vector<std::string> outputs;
    } cases[] = {
        {"a matching store", [] {}, "1", 1, 2, v1},
        {"an edited module file", [&] { put(module + "/assets/b.txt", "delta"); }, "1", 2, 1,
         {"c=1:GAMMA", "m: a=1:ALPHA", "m: b=1:DELTA"}},
        {"another compiler version", [] {}, "2", 3, 0, {"c=2:GAMMA", "m: a=2:ALPHA", "m: b=2:BETA"}},
        {"another engine build",
         [&] {
           std::vector<PrebuiltEntry> entries;
           std::string why;
           read_prebuilt_store((const u8*)good.data(), good.size(), engine_build_id(), entries, why);
           vn::Array<u8> other(vn::default_allocator());
           write_prebuilt_store(other, "another build", entries);
           io::write_file(store.c_str(), other.items, other.count);
         },
         "1", 3, 0, v1},
        {"a truncated store", [&] { vorn::test::put_file(store, good.substr(0, good.size() / 2)); }, "1", 3, 0, v1},
        {"a flipped output byte",
         [&] {
           std::string bad = good;
           bad[bad.size() - 24] ^= 0x20;
           vorn::test::put_file(store, bad);
         },
         "1", 3, 0, v1},
        {"not a store", [&] { vorn::test::put_file(store, "junk"); }, "1", 3, 0, v1},
        {"no store", [&] { std::filesystem::remove(store); }, "1", 3, 0, v1},
    };
    i32 n = 0;
    for (const auto& k : cases) {
      vorn::test::put_file(store, good);
      put(module + "/assets/b.txt", "beta");
      k.change();
      std::string label = std::string(k.name) + ": ";
      DevBuildReport report;
      std::vector<std::string> outputs;
      calls = 0;
      i32 problems = vorn::test::count_problem_lines("", [&] {
        outputs = build(temp.at("fresh" + std::to_string(n++)), k.version, false, report);
      });
      EXPECT(label + "compiles only what the store cannot answer",
             calls == k.compiled && report.prebuilt == k.prebuilt && report.compiled == 3 && report.failed == 0);
      EXPECT(label + "the outputs are those of a compile", outputs == k.outputs);
      EXPECT(label + "no warning or error line", problems == 0);
    }
  });

  // Two projects build against one module root and share its times records; each project's
  // outputs must still follow the module's file and the compiler version, whichever project
  // built since.
  vorn::test::register_test("assets.build", "a project's cached output follows a module file another project rebuilt", [] {
    i32 calls = 0;
    // One build of `project` against `module`: its report, and the module file's output as loaded.
    auto build = [&](const std::string& project, const std::string& module, const std::string& version,
                     DevBuildReport& report) {
      std::vector<std::string> loaded =
          build_with_module(project, module, "engine: ", version_compiler("test_library", version, false, calls),
                            false, report);
      return loaded.size() == 1 ? loaded[0] : "loaded " + std::to_string(loaded.size());
    };
    struct Folders {
      std::string game, other, module;
    };
    const struct {
      const char* name;
      // Runs between the game's first build (version "1" over "old") and its last.
      std::function<void(Folders&, DevBuildReport&)> between;
      const char* version;
      i32 compiled;
      const char* output;
    } cases[] = {
        {"nothing changed", [&](Folders& f, DevBuildReport& r) { build(f.other, f.module, "1", r); }, "1", 0,
         "engine: lib=1:OLD"},
        {"the module file changed, the game built next",
         [&](Folders& f, DevBuildReport&) {
           put(f.module + "/assets/lib.txt", "new");
           touch_later(f.module + "/assets/lib.txt");
         },
         "1", 1, "engine: lib=1:NEW"},
        {"the module file changed, another project built first",
         [&](Folders& f, DevBuildReport& r) {
           put(f.module + "/assets/lib.txt", "new");
           touch_later(f.module + "/assets/lib.txt");
           build(f.other, f.module, "1", r);
         },
         "1", 1, "engine: lib=1:NEW"},
        {"another compiler version, another project built first",
         [&](Folders& f, DevBuildReport& r) { build(f.other, f.module, "2", r); }, "2", 1, "engine: lib=2:OLD"},
        {"the output's entry lost (an older build folder)",
         [&](Folders& f, DevBuildReport&) { std::filesystem::remove(f.game + "/.vorn/build/outputs.txt"); }, "1", 1,
         "engine: lib=1:OLD"},
        {"the output's entries unreadable",
         [&](Folders& f, DevBuildReport&) { vorn::test::put_file(f.game + "/.vorn/build/outputs.txt", "junk\nmore"); },
         "1", 1, "engine: lib=1:OLD"},
        {"an entry with a byte that is no hex digit before the output's own",
         [&](Folders& f, DevBuildReport&) {
           const std::string file = f.game + "/.vorn/build/outputs.txt", text = vorn::test::get_file(file);
           const size_t head = text.find('\n') + 1;
           vorn::test::put_file(file, text.substr(0, head) + "test_library/0 000000000000000G " +
                                          std::string(32, '0') + "\n" + text.substr(head));
         },
         "1", 1, "engine: lib=1:OLD"},
    };
    for (const auto& k : cases) {
      vorn::test::TempDir temp;
      Folders f{temp.at("game"), temp.at("other"), temp.at("modules/engine")};
      put(f.game + "/notes.md", "no assets of its own");
      put(f.other + "/notes.md", "no assets of its own");
      put(f.module + "/assets/lib.txt", "old");
      std::string label = std::string(k.name) + ": ";
      DevBuildReport first, between, last;
      EXPECT(label + "the first build compiles the module file",
             build(f.game, f.module, "1", first) == "engine: lib=1:OLD" && first.compiled == 1);
      const std::string cached = f.game + "/.vorn/build/test_library/" + [] {
        char name[17];
        snprintf(name, sizeof name, "%016llx", (unsigned long long)compile_hash("engine: lib.txt"));
        return std::string(name);
      }();
      k.between(f, between);
      calls = 0;
      std::string output = build(f.game, f.module, k.version, last);
      EXPECT(label + "compiles", last.ok && last.compiled == k.compiled && calls == k.compiled && last.failed == 0);
      EXPECT(label + "loads the output of the current file and compiler", output == k.output);
      EXPECT(label + "the cached output is that output",
             "engine: lib=" + vorn::test::get_file(cached) == std::string(k.output));
      DevBuildReport again;
      calls = 0;
      build(f.game, f.module, k.version, again);
      EXPECT(label + "then the output is up to date", again.ok && again.compiled == 0 && calls == 0);
    }
  });
}
VORN_TEST_REGISTRAR(register_build);

namespace pt = vorn::script::project_testing;

// The sample project, started as a user starts it (no log file, so that only the engine's own
// files are written), and what each start said of its build.
const std::vector<std::string> kStartArgs = {"run", "--quit_after", "3", "--no-log-file"};

// "<n> compiled, <n> failed, <n> loaded" of a start's build line, or "".
std::string build_counts(const std::string& out) {
  const std::string head = "vorn / assets / build / ";
  for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at + head.size(), end - at - head.size());
    if (line.find(" compiled, ") != std::string::npos && line.size() > 7 && line.ends_with(" loaded"))
      return line;
  }
  return {};
}

// What a start of a project with every asset shows, and what one without them shows.
bool loads_everything(const std::string& out, const std::string& counts) {
  return build_counts(out) == counts && out.find("failed to find library requested") == std::string::npos &&
         out.find("isn't found?") == std::string::npos;
}

// Every file below a folder (dot folders too): its inode, modification time and size.
std::map<std::string, std::string> file_states(const std::string& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    out[it->path().string()] = std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                               std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_size);
  }
  return out;
}

// The sample project copied to `project`, its "vorn.project/vorn.vn" naming this executable's folder.
void copy_sample_to(const std::string& project) {
  io::copy_path((std::string(vorn::test::source_root()) + "samples/hello").c_str(), project.c_str(), true);
  const char* app = io::app_directory();
  pt::put(project + "/vorn.project/vorn.vn", "path = " + pt::quoted(app ? app : "") + "\n");
}

void register_build_starts() {
  vorn::test::register_test("assets.build", "a start with nothing changed writes no file", [] {
    vorn::test::TempDir t;
    const std::string project = t.at("hello");
    copy_sample_to(project);
    // The first start writes the asset list, the second gives it its meta file: then nothing changes.
    const pt::ChildRun first = pt::run_engine(project, kStartArgs), second = pt::run_engine(project, kStartArgs);
    EXPECT("two starts build", first.exit_code == 0 && second.exit_code == 0 &&
                                   build_counts(second.out).starts_with("0 compiled, 0 failed, "));
    const auto before = file_states(project);
    const pt::ChildRun third = pt::run_engine(project, kStartArgs);
    const auto after = file_states(project);
    std::string changed;
    for (const auto& [path, state] : after) {
      auto it = before.find(path);
      if (it == before.end() || it->second != state) changed += " " + path.substr(project.size() + 1);
    }
    for (const auto& [path, state] : before)
      if (!after.count(path)) changed += " (gone) " + path.substr(project.size() + 1);
    EXPECT("the third start loads what the second did", loads_everything(third.out, build_counts(second.out)));
    EXPECT("and writes no file of the project or its build folder:" + changed, changed.empty() && before.size() > 20);
  });

  vorn::test::register_test("assets.build", "a start on a full disk loads every asset", [] {
    vorn::test::TempDir t;
    // In a mount namespace of its own the child puts the project on a tmpfs of 96 MiB and fills
    // it; where it may not mount one, the starts on the "full disk" run under a file size limit
    // of 0 bytes instead (every write of a byte fails, with EFBIG).
    const vorn::test::ChildResult c = vorn::test::run_child([&] {
      const std::string disk = t.at("disk"), project = disk + "/hello";
      std::filesystem::create_directories(disk);
      const bool tmpfs = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                         mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=96m") == 0;
      printf("disk: %s\n", tmpfs ? "a full tmpfs" : "a file size limit of 0 bytes");
      copy_sample_to(project);
      const pt::ChildRun first = pt::run_engine(project, kStartArgs), second = pt::run_engine(project, kStartArgs);
      const std::string counts = build_counts(second.out);
      printf("two starts: %d %d `%s`\n", first.exit_code, second.exit_code, counts.c_str());
      // Fills the tmpfs to its last byte: what a removed file gave back is taken again.
      auto fill = [&] {
        const int fd = open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        std::vector<char> chunk(1 << 16, 'x');
        while (fd >= 0 && write(fd, chunk.data(), chunk.size()) > 0) {
        }
        for (char byte = 'x'; fd >= 0 && write(fd, &byte, 1) == 1;) {
        }
        const bool full = fd >= 0 && errno == ENOSPC && !vorn::test::put_file(disk + "/one.more", "x");
        if (fd >= 0) close(fd);
        return full;
      };
      std::function<void()> limit = [] {};
      if (!tmpfs)
        limit = [] {
          signal(SIGXFSZ, SIG_IGN);
          struct rlimit none = {0, 0};
          setrlimit(RLIMIT_FSIZE, &none);
        };
      printf("full: %d\n", tmpfs ? fill() : 1);
      const pt::ChildRun unchanged = pt::run_engine(project, kStartArgs, nullptr, pt::kChildHangSeconds, nullptr, limit);
      printf("unchanged: %d\n", unchanged.exit_code == 0 && !counts.empty() && loads_everything(unchanged.out, counts));
      // Without its parcel file the start still loads every output, from the parcel's bytes.
      std::filesystem::remove(project + "/.vorn/build/startup.parcel");
      if (tmpfs && !fill()) printf("not full again\n");
      const pt::ChildRun without = pt::run_engine(project, kStartArgs, nullptr, pt::kChildHangSeconds, nullptr, limit);
      printf("without its parcel: %d %d\n", without.exit_code == 0 && loads_everything(without.out, counts),
             vorn::test::count_of(without.out, "the parcel there stays old") == 1);
      printf("--- the unchanged start\n%s--- the start without its parcel\n%s", unchanged.out.c_str(), without.out.c_str());
      fflush(stdout);
    });
    const auto said = [&](const char* line) { return c.out.find(std::string("\n") + line + "\n") != std::string::npos; };
    EXPECT("two starts on the disk build", c.out.find("two starts: 0 0 `0 compiled, 0 failed, ") != std::string::npos);
    EXPECT("the disk is full", said("full: 1"));
    const size_t mode = c.out.find("disk: ");
    EXPECT("an unchanged project loads every asset (" + c.out.substr(mode, c.out.find('\n', mode) - mode) + ")",
           said("unchanged: 1"));
    EXPECT("without its parcel file too, with the one line that it stays old", said("without its parcel: 1 1"));
  });

  vorn::test::register_test("assets.build", "a second start of 20,000 files holds no more than the first", [] {
#if defined(VORN_TEST_ASAN) || defined(VORN_TEST_TSAN)
    VORN_SKIP("assets.build", "a second start of 20,000 files holds no more than the first",
              "a sanitizer's peak memory counts its own shadow and freed blocks, not what a start holds");
#else
    vorn::test::TempDir t;
    const std::string project = t.at("hello");
    copy_sample_to(project);
    for (int f = 0; f < 100; ++f)
      for (int i = 0; i < 200; ++i)
        put(project + "/d" + std::to_string(f) + "/f" + std::to_string(i) + ".txt", "x");
    // Each start in a child of its own, whose children's peak is the engine's. A forked child
    // starts with the pages of the process it came from and keeps that peak across its exec:
    // a peak near those pages ("base") hides the engine's own (a long run of many suites).
    bool hidden = false;
    auto peak_kb = [&] {
      const vorn::test::ChildResult c = vorn::test::run_child([&] {
        const long base = (long)(vorn::test::resident_bytes() / 1024);
        const pt::ChildRun r = pt::run_engine(project, kStartArgs);
        struct rusage usage = {};
        getrusage(RUSAGE_CHILDREN, &usage);
        printf("peak %ld base %ld\n", r.exit_code == 0 && !build_counts(r.out).empty() ? (long)usage.ru_maxrss : -1L,
               base);
        fflush(stdout);
      });
      const size_t at = c.out.rfind("peak ");
      if (at == std::string::npos) return -1L;
      const long peak = atol(c.out.c_str() + at + 5);
      const size_t b = c.out.find(" base ", at);
      if (b != std::string::npos && peak <= atol(c.out.c_str() + b + 6) + 4 * 1024) hidden = true;
      return peak;
    };
    const long first = peak_kb(), second = peak_kb();
    if (hidden && first > 0 && second > 0) {
      VORN_SKIP("assets.build", "a second start of 20,000 files holds no more than the first",
                "this process holds more than a start: a child's peak counts the pages it was forked with");
      return;
    }
    // The second start lists and reads the meta files the first wrote, and reads the asset list.
    EXPECT("both starts ran over the files",
           first > 0 && second > 0 && io::exists((project + "/d99/f199.txt.meta.vn").c_str()));
    EXPECT("the second start's peak is within 16 MiB of the first's (" + std::to_string(first / 1024) + " MiB, then " +
               std::to_string(second / 1024) + " MiB)",
           second <= first + 16 * 1024);
#endif
  });
}
VORN_TEST_REGISTRAR(register_build_starts);

}  // namespace

}}  // namespace VORN_UNIT

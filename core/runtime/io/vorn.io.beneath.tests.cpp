// Writes below bounded folders by descriptor (io::write_file_beneath, open_folder_beneath): a
// link put in the place of each folder and of the file right before it is opened leads nothing
// outside; links met on the way are followed inside the bounds and refused out of them, nowhere
// or round a loop, as the link check of the bounds judges them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/runtime/io/vorn.io.beneath.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

namespace {

using namespace vorn;

VORN_TEST_SUITE("io.beneath");

// Under a TempDir: "project/a/b/file.txt" ("old") and, beside it, "elsewhere/a/b/file.txt"
// ("outside"), so that a write led out through a link lands in a folder that exists and shows.
// The bounds are the project folder.
struct Tree {
  test::TempDir temp;
  std::string top = temp.path, project = top + "/project", elsewhere = top + "/elsewhere";
  io::LinkBounds bounds;
  bool ok = false;
  Tree() {
    ok = io::make_directory((project + "/a/b").c_str()) == 0 && io::make_directory((elsewhere + "/a/b").c_str()) == 0 &&
         test::put_file(project + "/a/b/file.txt", "old") && test::put_file(elsewhere + "/a/b/file.txt", "outside");
    bounds.add(project.c_str());
  }
};

const char* result_name(io::Beneath b) {
  return b == io::Beneath::done ? "done" : b == io::Beneath::link_out ? "link_out" : "failed";
}

void register_beneath() {
  // Each row puts a link out in the place of one step of the walk right before it is opened:
  // before, a look at the path and an open by path were two steps, and a link swapped in
  // between led the write outside.
  test::register_test("io.beneath", "a link put at a step right before its open leads nothing outside", [] {
    struct Row {
      const char* name;
      const char* swap;    // the step swapped, below the top folder
      const char* target;  // where its link leads, below the top folder
      const char* path;    // what is written (or, for a folder, opened with its parents made)
      bool folder;
      bool make;
      int sighting;  // swapped at the walk's first look at the step, or its second (the write)
    };
    const Row rows[] = {
        {"the project folder itself", "project", "elsewhere", "project/a/b/file.txt", false, false, 1},
        {"the first folder", "project/a", "elsewhere/a", "project/a/b/file.txt", false, false, 1},
        {"the folder holding the file", "project/a/b", "elsewhere/a/b", "project/a/b/file.txt", false, false, 1},
        {"the file itself", "project/a/b/file.txt", "elsewhere/a/b/file.txt", "project/a/b/file.txt", false, false, 1},
        {"the file once looked at", "project/a/b/file.txt", "elsewhere/a/b/file.txt", "project/a/b/file.txt", false,
         false, 2},
        {"the file once looked at, for a link to a folder", "project/a/b/file.txt", "elsewhere/a",
         "project/a/b/file.txt", false, false, 2},
        {"a folder made on the way", "project/a/new", "elsewhere/a", "project/a/new/file.txt", false, true, 1},
        {"a folder opened with its parents made", "project/a/b/c", "elsewhere/a", "project/a/b/c/d", true, true, 1},
    };
    for (const Row& r : rows) {
      Tree t;
      if (!t.ok) return (void)VORN_SKIP("io.beneath", "swapped steps", "the fixture cannot be made here");
      const std::vector<std::string> before = test::tree_entries(t.elsewhere);
      io::LinkOut link;
      io::Beneath got;
      const std::string swap = t.top + "/" + r.swap, path = t.top + "/" + r.path;
      bool swapped = false;
      std::string there;  // what the swapped step holds right after the call
      {
        test::SwapAtOpen at(swap, t.top + "/" + r.target, r.sighting);
        io::BeneathFolder folder;
        got = r.folder ? io::open_folder_beneath(path.c_str(), t.bounds, r.make, folder, &link)
                       : io::write_file_beneath(path.c_str(), t.bounds, "new", 3, r.make, &link);
        swapped = at.swapped;
        there = test::is_link(swap) ? "a link" : test::get_file(swap);
      }
      const std::string what = std::string(r.name) + ": ";
      EXPECT(what + "the link is put there right before the open", swapped);
      if (r.sighting == 1)
        EXPECT(what + "refused as a link out (" + result_name(got) + ", `" + link.path + "` to `" + link.target + "`)",
               got == io::Beneath::link_out && link.path == swap && link.resolved &&
                   link.target == t.top + "/" + r.target);
      else  // past the look the new file is renamed into the link's place in the project's folder
        EXPECT(what + "written in the link's place (" + result_name(got) + ", it holds " + there + ")",
               got == io::Beneath::done && there == "new");
      EXPECT(what + "nothing lands where the link leads", test::tree_entries(t.elsewhere) == before &&
                                                              test::get_file(t.elsewhere + "/a/b/file.txt") == "outside");
      EXPECT(what + "the project's file is as it was after", test::get_file(t.project + "/a/b/file.txt") == "old");
    }
  });

  // Links that stand on the way: followed where the folder (or file) they lead to lies inside
  // the bounds, the link kept; refused, naming the link and where it leads, when that lies
  // outside, nowhere or round a loop; a path outside the bounds is written as write_file writes.
  test::register_test("io.beneath", "links on the way: inside followed, out, nowhere and loops refused", [] {
    Tree t;
    const std::string& p = t.project;
    const bool made = t.ok && symlink("a", (p + "/alias").c_str()) == 0 &&
                      symlink("a/b/file.txt", (p + "/name.txt").c_str()) == 0 &&
                      symlink("../elsewhere", (p + "/out").c_str()) == 0 &&
                      symlink("../elsewhere/a/b/file.txt", (p + "/far.txt").c_str()) == 0 &&
                      symlink("missing", (p + "/dangling").c_str()) == 0 &&
                      symlink("missing.txt", (p + "/gone.txt").c_str()) == 0 &&
                      symlink("loop", (p + "/loop").c_str()) == 0 &&
                      symlink("../elsewhere/home", (p + "/back").c_str()) == 0 &&
                      symlink("../project/a", (t.elsewhere + "/home").c_str()) == 0 &&
                      symlink("..", (p + "/up").c_str()) == 0 && symlink("project", (t.top + "/plink").c_str()) == 0;
    if (!made) return (void)VORN_SKIP("io.beneath", "links on the way", "symbolic links cannot be made here");
    struct Row {
      const char* path;  // below the top folder
      io::Beneath want;
      const char* link;    // the link named (below the top folder), for a refusal
      const char* target;  // where it leads: below the top folder when resolved, else its text
      bool resolved;
      const char* landed;  // where the bytes are, below the top folder, when written
    };
    const Row rows[] = {
        {"project/alias/b/x.txt", io::Beneath::done, "", "", false, "project/a/b/x.txt"},
        {"project/name.txt", io::Beneath::done, "", "", false, "project/a/b/file.txt"},
        {"project/back/y.txt", io::Beneath::done, "", "", false, "project/a/y.txt"},  // out, and back in
        {"plink/a/z.txt", io::Beneath::done, "", "", false, "project/a/z.txt"},      // a link above the bounds
        {"elsewhere/free.txt", io::Beneath::done, "", "", false, "elsewhere/free.txt"},  // never enters them
        {"project/out/x.txt", io::Beneath::link_out, "project/out", "elsewhere", true, ""},
        {"project/far.txt", io::Beneath::link_out, "project/far.txt", "elsewhere/a/b/file.txt", true, ""},
        {"project/up/elsewhere/x.txt", io::Beneath::link_out, "project/up", "", true, ""},
        {"project/dangling/x.txt", io::Beneath::link_out, "project/dangling", "missing", false, ""},
        {"project/gone.txt", io::Beneath::link_out, "project/gone.txt", "missing.txt", false, ""},
        {"project/loop/x.txt", io::Beneath::link_out, "project/loop", "loop", false, ""},
    };
    test::LogCapture log(spdlog::level::warn);
    for (const Row& r : rows) {
      const std::vector<std::string> before = test::tree_entries(t.elsewhere);
      io::LinkOut link;
      const std::string path = t.top + "/" + r.path;
      const io::Beneath got = io::write_file_beneath(path.c_str(), t.bounds, "new", 3, false, &link);
      const std::string what = std::string("`") + r.path + "`: ";
      if (r.want == io::Beneath::done) {
        EXPECT(what + "written where the links lead (" + result_name(got) + ")",
               got == io::Beneath::done && test::get_file(t.top + "/" + r.landed) == "new");
        continue;
      }
      const std::string target = r.resolved ? (r.target[0] ? t.top + "/" + r.target : t.top) : r.target;
      EXPECT(what + "refused, naming `" + link.path + "` to `" + link.target + "` (" + result_name(got) + ")",
             got == r.want && link.path == t.top + "/" + r.link && link.target == target && link.resolved == r.resolved);
      EXPECT(what + "nothing written where it leads",
             test::tree_entries(t.elsewhere) == before && test::get_file(t.elsewhere + "/a/b/file.txt") == "outside");
    }
    EXPECT("a refusal is the caller's to say: no failure line", !log.has("failed"));
    EXPECT("every link is left a link",
           test::is_link(p + "/alias") && test::is_link(p + "/name.txt") && test::is_link(p + "/far.txt") &&
               test::is_link(p + "/gone.txt"));
  });

  // The walk's plain cases, from a working folder of its own: a relative path, folders made on
  // the way or missing, paths that name no file, a file outside the bounds opened as it stands;
  // no descriptor is left open by any of them.
  test::register_test("io.beneath", "relative paths, folders made or missing, no file named, outside the bounds", [] {
    test::TempWorkingDir wd;
    const std::string top = wd.dir.path;
    io::LinkBounds bounds;
    const bool made = io::make_directory("project/a") == 0 && io::make_directory("elsewhere") == 0 &&
                      symlink("../elsewhere", "project/out") == 0 && symlink("project", "plink") == 0;
    bounds.add("project");
    if (!made) return (void)VORN_SKIP("io.beneath", "plain cases", "the fixture cannot be made here");
    const int descriptors = test::open_descriptors();
    struct Row {
      const char* name;
      std::string path;
      bool make;
      io::Beneath want;
      const char* landed;  // below the top folder, when written
    };
    const Row rows[] = {
        {"a path relative to the working folder", "project/a/rel.txt", false, io::Beneath::done, "project/a/rel.txt"},
        {"a relative path through a link out", "project/out/rel.txt", false, io::Beneath::link_out, nullptr},
        {"folders made on the way", top + "/project/n/m/made.txt", true, io::Beneath::done, "project/n/m/made.txt"},
        {"a missing folder, none made", top + "/project/none/x.txt", false, io::Beneath::failed, nullptr},
        {"an empty path", "", true, io::Beneath::failed, nullptr},
        {"the top folder", "/", true, io::Beneath::failed, nullptr},
        {"a file outside the bounds", top + "/elsewhere/free.txt", false, io::Beneath::done, "elsewhere/free.txt"},
    };
    for (const Row& r : rows) {
      const io::Beneath got = io::write_file_beneath(r.path.c_str(), bounds, "new", 3, r.make, nullptr);
      EXPECT(std::string(r.name) + ": " + result_name(got),
             got == r.want && (!r.landed || test::get_file(top + "/" + r.landed) == "new"));
    }
    EXPECT("nothing is made for a missing folder, nothing where the link leads",
           !io::exists((top + "/project/none").c_str()) && test::tree_entries(top + "/elsewhere").size() == 1);
    io::BeneathFolder folder;
    std::string name;
    for (const char* none : {"", "/"})
      EXPECT(std::string("`") + none + "` names no file to open",
             io::open_file_beneath(none, bounds, false, folder, name, nullptr) == io::Beneath::failed);
    // Through a link above the bounds the folder is the one the walk opened, named by its real path.
    EXPECT("a file inside: its folder as the walk opened it",
           io::open_file_beneath("plink/a/z.txt", bounds, false, folder, name, nullptr) == io::Beneath::done &&
               folder.path == top + "/project/a" && name == "z.txt");
    const io::Beneath outside =
        io::open_file_beneath((top + "/elsewhere/free.txt").c_str(), bounds, false, folder, name, nullptr);
    struct stat st;
    EXPECT("a file outside the bounds: its folder opened as it stands",
           outside == io::Beneath::done && name == "free.txt" && folder.fd >= 0 &&
               fstatat(folder.fd, name.c_str(), &st, 0) == 0 && st.st_size == 3);
    EXPECT("a file outside the bounds: the folders made on the way as they stand",
           io::open_file_beneath("elsewhere/j/k.txt", bounds, true, folder, name, nullptr) == io::Beneath::done &&
               io::is_directory((top + "/elsewhere/j").c_str()) && name == "k.txt");
    // Folders opened (and made with their parents) inside the bounds and outside them.
    const struct {
      const char* path;
      bool make;
      io::Beneath want;
      const char* opened;  // the folder's path after, below the top folder
    } folders[] = {
        {"project/f/g", true, io::Beneath::done, "project/f/g"},
        {"project/missing", false, io::Beneath::failed, nullptr},
        {"elsewhere/h/i", true, io::Beneath::done, "elsewhere/h/i"},
        {"elsewhere/missing", false, io::Beneath::failed, nullptr},
    };
    for (const auto& f : folders) {
      const io::Beneath got = io::open_folder_beneath(f.path, bounds, f.make, folder, nullptr);
      EXPECT(std::string("the folder `") + f.path + "`: " + result_name(got),
             got == f.want && (f.opened ? folder.fd >= 0 && io::is_directory((top + "/" + f.opened).c_str())
                                        : !io::exists((top + "/" + f.path).c_str())));
    }
    EXPECT("a folder inside is named by its real path", io::open_folder_beneath("plink/f", bounds, false, folder, nullptr) ==
                                                            io::Beneath::done && folder.path == top + "/project/f");
    folder = io::BeneathFolder();
    EXPECT("no descriptor is left open", test::open_descriptors() == descriptors);
  });

  // A file that already holds the bytes is left as it is (its inode and time stay); one that
  // differs anywhere, by one byte in any read chunk (16 KiB) or by its length, is written. Inside
  // the bounds and outside them.
  test::register_test("io.beneath", "a write of the bytes a file holds leaves it, any other is written", [] {
    Tree tree;
    std::string old(40000, 'o');
    for (size_t i = 0; i < old.size(); ++i) old[i] = (char)('a' + (i * 7 + i / 100) % 26);
    auto changed_at = [&](size_t at) {
      std::string s = old;
      s[at] = '#';
      return s;
    };
    struct Row {
      const char* what;
      std::string before, bytes;
      bool kept;
    };
    const Row rows[] = {
        {"the same bytes", old, old, true},
        {"the first byte changed", old, changed_at(0), false},
        {"the last byte of the first chunk changed", old, changed_at(16383), false},
        {"the first byte of the second chunk changed", old, changed_at(16384), false},
        {"the last byte changed", old, changed_at(old.size() - 1), false},
        {"one byte shorter", old, old.substr(0, old.size() - 1), false},
        {"one byte longer", old, old + "z", false},
        {"an empty file, no bytes", "", "", true},
        {"an empty file, one byte", "", "z", false},
    };
    for (const std::string& top : {tree.project, tree.elsewhere}) {
      for (const Row& r : rows) {
        const std::string path = top + "/a/b/same.bin", what = std::string(r.what) + (top == tree.project ? "" : ", outside") + ": ";
        struct stat was {}, now {};
        const bool put = test::put_file(path, r.before) && stat(path.c_str(), &was) == 0;
        // Moves the file's time back, so that a rewrite shows in it whatever the clock's grain.
        const timespec old_time[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, path.c_str(), old_time, 0);
        const io::Beneath got = io::write_file_beneath(path.c_str(), tree.bounds, r.bytes.data(), r.bytes.size(), false, nullptr);
        stat(path.c_str(), &now);
        EXPECT(what + "done, the file holds the bytes", put && got == io::Beneath::done && test::get_file(path) == r.bytes);
        EXPECT(what + (r.kept ? "left as it was" : "written"),
               (now.st_mtim.tv_sec == 1000000000 && now.st_ino == was.st_ino) == r.kept);
      }
    }
  });
}
VORN_TEST_REGISTRAR(register_beneath);

}  // namespace

}}  // namespace ::VORN_UNIT

// Path bounds: whole-component containment (io::path_below), real-path bounds (LinkBounds),
// where a link leads (link_leads_out) and links met on the way to a write (link_out_on_path),
// each against a sibling sharing the folder's prefix, trailing slashes, "..", links and the
// folder itself.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/runtime/io/vorn.io.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

namespace {

using namespace vorn;

VORN_TEST_SUITE("io.bounds");

// Under a working folder of its own: "game/" (with "sub/"), its prefix-sharing sibling
// "game-art/" (with "x.txt") and the links game/art -> ../game-art, game/inner -> sub,
// game/self -> ., game/up -> .., game/dangling -> missing, game/sub/back -> ../../game-art/x.txt
// and game/sub/home -> ../sub (inside, spelt with ".."); beside them outer -> game-art (a link
// outside the game folder, between two places outside it) and game/z -> y (dangling, one letter).
struct BoundsTree {
  test::TempWorkingDir wd;
  std::string top = wd.dir.path, game = top + "/game", art = top + "/game-art";
  bool ok = false;
  BoundsTree() {
    ok = mkdir(game.c_str(), 0755) == 0 && mkdir((game + "/sub").c_str(), 0755) == 0 && mkdir(art.c_str(), 0755) == 0 &&
         test::put_file(art + "/x.txt", "x") && symlink("../game-art", (game + "/art").c_str()) == 0 &&
         symlink("sub", (game + "/inner").c_str()) == 0 && symlink(".", (game + "/self").c_str()) == 0 &&
         symlink("..", (game + "/up").c_str()) == 0 && symlink("missing", (game + "/dangling").c_str()) == 0 &&
         symlink("../../game-art/x.txt", (game + "/sub/back").c_str()) == 0 &&
         symlink("../sub", (game + "/sub/home").c_str()) == 0 && symlink("game-art", (top + "/outer").c_str()) == 0 &&
         symlink("y", (game + "/z").c_str()) == 0;
  }
};

void register_bounds() {
  test::register_test("io.bounds", "path_below: whole components, trailing slashes, dot segments", [] {
    struct Row {
      const char* folder;
      const char* path;
      bool below;
    };
    const Row rows[] = {
        {"/p/game", "/p/game", true},  // the folder itself
        {"/p/game", "/p/game/a", true},
        {"/p/game", "/p/game/a/b.txt", true},
        {"/p/game", "/p/game-art", false},  // a sibling sharing the prefix
        {"/p/game", "/p/game-art/a", false},
        {"/p/game", "/p/gamex", false},
        {"/p/game", "/p/gam", false},
        {"/p/game", "/p", false},
        {"/p/game/", "/p/game", true},  // trailing slashes
        {"/p/game/", "/p/game/a", true},
        {"/p/game/", "/p/game-art", false},
        {"/p/game", "/p/game/", true},
        {"/p/game//", "/p/game-art/", false},
        {"/p/game", "/p/game/../game-art", false},  // dot segments
        {"/p/game", "/p/game/sub/../a", true},
        {"/p/game", "/p/game/..", false},
        {"/p/game", "/p/game/./a", true},
        {"/p/game/./", "/p/game/a", true},
        {"/p/game/sub/..", "/p/game-art", false},
        {"/p/game/sub/..", "/p/game/a", true},
        {"/", "/p/game", true},  // the top folder
        {"/", "/", true},
        {"game", "game/a", true},  // relative forms
        {"game", "game-art/a", false},
        {"./game", "game/a", true},
        {"g/", "g/a", true},  // a one-letter folder and its trailing slash
        {"", "/p", false},  // no folder, no path
        {"/", "", false},
        {nullptr, "/p", false},
        {"/p", nullptr, false},
    };
    const std::string simplified_past = "/p/game/./" + std::string(4096, 'a');  // too long to simplify
    for (const Row& r : rows)
      EXPECT(std::string("`") + (r.path ? r.path : "(null)") + "` below `" + (r.folder ? r.folder : "(null)") +
                 "`: " + (r.below ? "yes" : "no"),
             io::path_below(r.folder, r.path) == r.below);
    EXPECT("a path too long to simplify is not below", !io::path_below("/p/game", simplified_past.c_str()));
  });

  test::register_test("io.bounds", "LinkBounds: real folders however they are spelt, a sibling sharing the prefix", [] {
    BoundsTree t;
    if (!t.ok) return (void)VORN_SKIP("io.bounds", "LinkBounds", "symbolic links cannot be made here");
    struct Row {
      std::string added;  // how the folder is given
      std::string path;   // a real path asked about
      bool holds;
    };
    const std::vector<Row> rows = {
        {t.game, t.game, true},
        {t.game, t.game + "/sub", true},
        {t.game, t.art, false},
        {t.game, t.art + "/x.txt", false},
        {t.game + "/", t.art, false},
        {t.game + "/", t.game + "/sub", true},
        {t.game + "/sub/..", t.art, false},
        {t.game + "/sub/..", t.game, true},
        {"game", t.game + "/sub", true},  // relative, from the working folder
        {"game", t.art, false},
        {t.game + "/self", t.game, true},  // through a link to the folder itself
        {t.game + "/inner", t.game + "/sub", true},
        {t.game + "/inner", t.game, false},
        {t.game + "/art", t.art, true},  // a link's folder is its target
        {t.game + "/art", t.game, false},
        {t.top + "/nowhere", t.top + "/nowhere", false},  // a missing folder adds nothing
    };
    for (const Row& r : rows) {
      io::LinkBounds b;
      b.add(r.added.c_str());
      EXPECT("bounds `" + r.added + "` hold `" + r.path + "`: " + (r.holds ? "yes" : "no"),
             b.holds(r.path.c_str()) == r.holds);
    }
  });

  test::register_test("io.bounds", "real_path: the real folder, none for a null, empty or missing path", [] {
    BoundsTree t;
    if (!t.ok) return (void)VORN_SKIP("io.bounds", "real_path", "symbolic links cannot be made here");
    struct Row {
      const char* path;
      std::string real;  // "" when there is none
    };
    const std::vector<Row> rows = {
        {"game/self/inner", t.game + "/sub"}, {"outer", t.art}, {".", t.top},
        {"game/dangling", ""}, {"", ""}, {nullptr, ""},
    };
    for (const Row& r : rows) {
      std::string got = "(unset)";
      const bool found = io::real_path(r.path, got);
      EXPECT(std::string("`") + (r.path ? r.path : "(null)") + "` is " + (r.real.empty() ? "nowhere" : r.real) +
                 " (got " + got + ")",
             found == !r.real.empty() && got == (found ? r.real : "(unset)"));
    }
  });

  test::register_test("io.bounds", "link_leads_out and link_out_on_path: links out, inside, to the root, dangling", [] {
    BoundsTree t;
    if (!t.ok) return (void)VORN_SKIP("io.bounds", "link_out_on_path", "symbolic links cannot be made here");
    io::LinkBounds bounds;
    bounds.add(t.game.c_str());
    // A dangling link of the longest text a link holds: named whole.
    const std::string longest(4095, 'm');
    EXPECT("a link of 4,095 bytes is made", symlink(longest.c_str(), (t.game + "/long").c_str()) == 0);
    struct Leads {
      const char* link;
      bool out;
      std::string target;  // named when out
    };
    const std::vector<Leads> leads = {
        {"art", true, t.art}, {"up", true, t.top}, {"dangling", true, "missing"}, {"sub/back", true, t.art + "/x.txt"},
        {"z", true, "y"}, {"long", true, longest},
        {"inner", false, ""}, {"self", false, ""}, {"sub/home", false, ""},
    };
    for (const Leads& l : leads) {
      io::LinkOut out;
      const std::string path = t.game + "/" + l.link;
      const bool got = io::link_leads_out(path.c_str(), bounds, &out);
      EXPECT(std::string("game/") + l.link + (l.out ? " leads out, named with its target" : " leads inside"),
             got == l.out && (!l.out || (out.path == path && out.target == l.target)));
    }

    struct Write {
      std::string path;  // where a write would go
      std::string link;  // the link named, "" when the write may go there
    };
    const std::vector<Write> writes = {
        {t.game + "/new.txt", ""},
        {t.game, ""},  // the root itself
        {t.game + "/", ""},
        {t.game + "/sub/new/deeper.txt", ""},  // folders not made yet
        {t.game + "/inner/new.txt", ""},       // a link inside
        {t.game + "/self/sub/new.txt", ""},    // a link to the root itself
        {t.game + "/sub/home/new.txt", ""},
        {t.game + "/art", t.game + "/art"},        // the link is the file written
        {t.game + "/art/x.txt", t.game + "/art"},  // into the sibling sharing the prefix
        {t.game + "/art/new/deeper.txt", t.game + "/art"},
        {t.game + "/art//x.txt", t.game + "/art"},  // a run of '/' after the link
        {t.game + "/up/game-art/x.txt", t.game + "/up"},
        {t.game + "/up/game/new.txt", t.game + "/up"},  // out and back in is still out
        {t.game + "/dangling", t.game + "/dangling"},
        {t.game + "/sub/back", t.game + "/sub/back"},
        {t.game + "/sub/../art/x.txt", t.game + "/sub/../art"},
        {t.game + "-art/x.txt", ""},  // never inside the bounds: not a link's business
        {t.top + "/elsewhere.txt", ""},
        {t.top + "/outer/x.txt", ""},  // a link met before the bounds are entered
        {"game/art/x.txt", t.game + "/art"},  // relative, from the working folder
        {"game/new.txt", ""},
    };
    for (const Write& w : writes) {
      io::LinkOut out;
      const bool refused = io::link_out_on_path(w.path.c_str(), bounds, &out);
      EXPECT("a write at `" + w.path + "` " + (w.link.empty() ? "may go" : "is stopped at `" + w.link + "`") +
                 " (got " + (refused ? out.path : "none") + ")",
             refused == !w.link.empty() && (!refused || out.path == w.link));
    }
    // A name of one letter, from a working folder that is the bounds.
    io::LinkBounds here;
    here.add(".");
    EXPECT("a one-letter link out of the working folder is stopped",
           symlink("..", "o") == 0 && io::link_out_on_path("o", here, nullptr) &&
               !io::link_out_on_path("game", here, nullptr));
    EXPECT("a null path is no write through a link", !io::link_out_on_path(nullptr, bounds, nullptr));
    // A relative path from a working folder that was removed: it resolves nowhere, so no link is named.
    const std::string gone = t.top + "/gone";
    const bool left = mkdir(gone.c_str(), 0755) == 0 && chdir(gone.c_str()) == 0 && rmdir(gone.c_str()) == 0;
    const bool stopped = io::link_out_on_path("new.txt", bounds, nullptr);
    EXPECT("a relative write from a removed working folder is not stopped",
           chdir(t.top.c_str()) == 0 && left && !stopped);
    io::LinkBounds none;
    EXPECT("no bounds: no write is stopped", !io::link_out_on_path((t.game + "/art/x.txt").c_str(), none, nullptr));
  });
}
VORN_TEST_REGISTRAR(register_bounds);

}  // namespace

}}  // namespace ::VORN_UNIT

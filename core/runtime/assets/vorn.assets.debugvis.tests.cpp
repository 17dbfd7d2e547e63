// "debugvis.panels": the assets panel over a fixture database indexed from a temporary folder:
// the filter and toggle rules, statuses and relation counts, "refs" sorting with its header,
// relation lists open or closed by size, database changes and the selection, and the shown
// lists drawn on the panel frame fixture.

#include <algorithm>
#include <cstring>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/runtime/assets/vorn.assets.debugvis.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("debugvis.panels");

using namespace vorn;
using namespace vorn::assets;
namespace ad = vorn::assets::debugvis;
using Frame = vorn::imgui::test::Frame;

namespace {

void set_filter(const char* text) {
  ImGuiTextFilter& f = ad::state().filter;
  std::snprintf(f.InputBuf, sizeof f.InputBuf, "%s", text);
  f.Build();
}

// The panel back at its start values, showing `handle`.
void reset_panel(u32 handle) {
  ad::shutdown();
  ad::PanelState& s = ad::state();
  set_filter("");
  s.show_folders = false;
  s.show_scripts = true;
  s.only_problems = false;
  s.live = true;
  s.sort_column = 0;
  s.sort_descending = false;
  s.db = handle;
}

// A root "t: " over a temporary folder of files and folders, indexed.
struct Fixture : testing::TestDb {
  test::TempDir dir;
  Fixture() {
    testing::make_tree(dir.path, {"a.png", "b.png", "c.png", "wrench.png", "tools/run.wren", "docs/readme.txt", "sub/"});
    db::add_root_path(handle, dir.path.c_str(), "", "t: ");
    reset_panel(handle);
  }
  ~Fixture() { reset_panel(0); }
  ID32 key(const char* asset) const { return strings::add(asset); }
  const DBItem& item(const char* asset) {
    return data().items.items[vn::hash::get(data().asset_index, key(asset), (u64)0)];
  }
  // The shown asset texts joined by '|'.
  std::string shown() {
    std::string out;
    for (i32 i : ad::state().shown) out += (out.empty() ? "" : "|") + std::string(data().items.items[i].asset);
    return out;
  }
  // The shown assets among `names`, in shown order.
  std::string shown_of(std::initializer_list<const char*> names) {
    std::string out;
    for (i32 i : ad::state().shown) {
      const char* a = data().items.items[i].asset;
      for (const char* n : names)
        if (std::strcmp(a, n) == 0) out += (out.empty() ? "" : "|") + std::string(a);
    }
    return out;
  }
};

const char* const kFiles = "t: a.png|t: b.png|t: c.png|t: docs/readme.txt|t: tools/run.wren|t: wrench.png";

void filters_and_toggles() {
  Fixture fx;
  db::add_broken(fx.handle, fx.key("t: c.png"), "t: gone.png", false);
  const struct Case {
    const char* filter;
    bool folders, scripts, problems;
    const char* want;
    const char* what;
  } cases[] = {
      {"", false, true, false, kFiles, "no filter shows every file, folders hidden"},
      {" , ,  ", false, true, false, kFiles, "a filter of blanks and commas has no terms"},
      {"-tmp", false, true, false, kFiles, "an exclusion found only in the paths keeps every item (its asset text passes)"},
      {"-png", false, true, false, "t: docs/readme.txt|t: tools/run.wren", "an exclusion alone drops what holds it"},
      {"A.PNG, README", false, true, false, "t: a.png|t: docs/readme.txt", "either plain term, any case"},
      {"a.png,-png", false, true, false, "t: a.png", "a plain term before the exclusion accepts a text with both"},
      {"-png,a.png", false, true, false, "", "the exclusion first rejects the same text"},
      {"", false, false, false, "t: a.png|t: b.png|t: c.png|t: docs/readme.txt|t: wrench.png",
       "scripts off hides the wren file, not a name holding the word"},
      {"", true, true, false, "t: a.png|t: b.png|t: c.png|t: docs|t: docs/readme.txt|t: sub|t: tools|t: tools/run.wren|t: wrench.png",
       "folders on lists the folders"},
      {"", false, true, true, "t: c.png", "problems without times or a view keeps the broken references only"},
  };
  for (const Case& c : cases) {
    set_filter(c.filter);
    ad::state().show_folders = c.folders;
    ad::state().show_scripts = c.scripts;
    ad::state().only_problems = c.problems;
    ad::rebuild_list();
    VORN_CHECK(kSuite, c.what, fx.shown() == c.want);
  }
  EXPECT("a rebuild records the item count and the broken counts",
         ad::state().seen_count == (i32)fx.data().items.count && ad::state().list_valid &&
             ad::state().broken_counts.size() == 1);
}

void statuses_and_relations() {
  Fixture fx;
  const ID32 a = fx.key("t: a.png"), b = fx.key("t: b.png"), c = fx.key("t: c.png");
  DBData& d = fx.data();
  EXPECT("without times every status is '-' in the disabled colour",
         std::strcmp(ad::status_style(db::asset_state(d, fx.item("t: a.png"))).label, "-") == 0 &&
             ad::status_style(db::asset_state(d, fx.item("t: a.png"))).colour == nullptr &&
             ad::not_up_to_date_count(d) == 0);
  db_unmodified(d, "image", "v1", a);
  db_unmodified(d, "image", "v1", b);
  db::modify(fx.handle, b);
  db::add_reference(fx.handle, a, b);
  db::add_dependency(fx.handle, a, c);
  db::add_broken(fx.handle, c, "t: gone.png", true);
  ad::rebuild_list();
  const struct {
    const char* asset;
    const char* label;
    i32 counts[5];
  } want[] = {{"t: a.png", "up to date", {2, 0, 1, 0, 0}},
              {"t: b.png", "dirty", {0, 1, 0, 0, 0}},
              {"t: c.png", "never compiled", {0, 1, 0, 1, 1}}};
  for (const auto& w : want) {
    const DBItem& item = fx.item(w.asset);
    const ad::RelationCounts r = ad::relation_counts(d, item);
    VORN_CHECK(kSuite, (std::string("status and relation counts of ") + w.asset).c_str(),
                std::strcmp(ad::status_style(db::asset_state(d, item)).label, w.label) == 0 &&
                    std::equal(r.counts, r.counts + 5, w.counts));
  }
  // Every file but a.png is not up to date: b dirty, the rest without a record.
  EXPECT("the not up to date count skips folders and up to date files", ad::not_up_to_date_count(d) == 5);
  ad::state().only_problems = true;
  ad::rebuild_list();
  EXPECT("problems with times keeps what is not up to date",
         fx.shown() == "t: b.png|t: c.png|t: docs/readme.txt|t: tools/run.wren|t: wrench.png");
  // The rebuild's sort agrees with compare_items on every column and in both directions, equal
  // items in database order.
  ad::state().only_problems = false;
  ad::state().show_folders = true;
  bool agrees = true;
  for (int column = -1; column <= 13; ++column)
    for (bool descending : {false, true}) {
      ad::state().sort_column = column;
      ad::state().sort_descending = descending;
      ad::rebuild_list();
      const std::vector<i32>& shown = ad::state().shown;
      agrees = agrees && shown.size() == d.items.count;
      for (u64 k = 1; agrees && k < shown.size(); ++k) {
        const int c = ad::compare_items(d, d.items.items[shown[k - 1]], d.items.items[shown[k]], column);
        agrees = (descending ? c > 0 : c < 0) || (c == 0 && shown[k - 1] < shown[k]);
      }
    }
  EXPECT("the list is sorted as compare_items orders, on every column both ways", agrees);
  db::begin_modified_view(fx.handle);
  db::modify(fx.handle, a);
  EXPECT("a mark of the open view shows as marked", db::asset_state(d, fx.item("t: a.png")) == db::AssetState::marked &&
                                                        ad::status_style(db::AssetState::marked).colour->z == 1.0f);
  db::end_modified_view(fx.handle);
}

// The centre of a header cell of the table with `columns` columns drawn last; (-1, -1) if none.
ImVec2 header_centre(int columns, int column) {
  ImGuiContext& g = *GImGui;
  for (int n = 0; n < g.Tables.GetMapSize(); ++n)
    if (ImGuiTable* t = g.Tables.TryGetMapData(n))
      if (t->ColumnsCount == columns && t->OuterWindow && t->OuterWindow->Active) {
        const ImGuiTableColumn& c = t->Columns[column];
        return ImVec2((c.MinX + c.MaxX) / 2, t->OuterRect.Min.y + ImGui::GetTextLineHeight() / 2 + 2);
      }
  return ImVec2(-1, -1);
}

void refs_sorting() {
  Fixture fx;
  const ID32 a = fx.key("t: a.png"), b = fx.key("t: b.png"), c = fx.key("t: c.png"), w = fx.key("t: wrench.png");
  db::add_reference(fx.handle, a, b);
  db::add_reference(fx.handle, a, c);
  db::add_reference(fx.handle, w, c);
  db::add_reference(fx.handle, b, c);
  const auto files = {"t: a.png", "t: b.png", "t: c.png", "t: wrench.png", "t: docs/readme.txt"};
  // Equal counts keep the database's item order, whichever direction.
  std::string zeros;
  for (const DBItem& item : fx.data().items)
    if (std::strcmp(item.asset, "t: c.png") == 0 || std::strcmp(item.asset, "t: docs/readme.txt") == 0)
      zeros += (zeros.empty() ? "" : "|") + std::string(item.asset);
  std::string ones;
  for (const DBItem& item : fx.data().items)
    if (std::strcmp(item.asset, "t: b.png") == 0 || std::strcmp(item.asset, "t: wrench.png") == 0)
      ones += (ones.empty() ? "" : "|") + std::string(item.asset);

  Frame f(2048, ImVec2(2000, 700));
  auto body = [] { ad::draw(); };
  f.frame(body);
  f.frame(body);
  const ImVec2 refs = header_centre(13, 6);
  EXPECT("the list's table is drawn", refs.x > 0);
  f.click(refs.x, refs.y, body);
  f.frame(body);
  EXPECT("a first click on \"refs\" sorts descending", ad::state().sort_column == 6 && ad::state().sort_descending);
  EXPECT("descending: the larger counts first, equal ones in database order",
         fx.shown_of(files) == "t: a.png|" + ones + "|" + zeros);
  ad::state().sort_descending = false;
  ad::rebuild_list();
  EXPECT("ascending reverses the unequal ones only", fx.shown_of(files) == zeros + "|" + ones + "|t: a.png");
}

void relation_lists() {
  Fixture fx;
  struct Case {
    i32 count;
    bool open;
    const char* what;
  } cases[] = {{25, false, "a relation list of 25 ids starts closed"},
               {24, true, "a relation list of 24 ids starts open"},
               {0, false, "an empty relation list starts closed"}};
  for (const Case& c : cases) {
    vn::Array<ID32> ids(vn::default_allocator());
    for (i32 i = 0; i < c.count; ++i) vn::array::push(ids, fx.key("t: a.png"));
    Frame f;
    bool open = !c.open;
    f.frame([&] { open = ad::id_list("references", ids, "tip"); });
    VORN_CHECK(kSuite, c.what, open == c.open);
  }
  // A link clicked where it is drawn selects its asset and asks the list to scroll.
  vn::Array<ID32> one(vn::default_allocator());
  vn::array::push(one, fx.key("t: b.png"));
  Frame f;
  ImVec2 link(-1, -1);
  auto body = [&] {
    ad::id_list("used by", one, "tip");
    link = ImGui::GetItemRectMin();
  };
  f.frame(body);
  f.click(link.x + 4, link.y + 4, body);
  EXPECT("clicking a link selects it and asks for the scroll",
         ad::state().selected == fx.key("t: b.png") && ad::state().scroll_to_selected);
}

void selection_and_databases() {
  Fixture fx;
  Frame f(1024, ImVec2(1000, 700));
  auto body = [] { ad::draw(); };
  f.frame(body);
  set_filter("wrench");
  ad::state().list_valid = false;
  ad::select_link(fx.key("t: a.png"));
  f.frame(body);
  EXPECT("a link to an asset the filter hides shows its details and drops the scroll request",
         ad::selected_index() >= 0 && !ad::state().scroll_to_selected && fx.shown() == "t: wrench.png");
  f.clipboard.clear();
  ad::select_row(fx.key("t: b.png"));
  EXPECT("a row click selects without scrolling", ad::selected_index() >= 0 && !ad::state().scroll_to_selected);

  // Another database by the selector clears the selection; a fallback to the default does not.
  const u32 other = db::init();
  ad::choose_database(other);
  EXPECT("choosing a database clears the selection and the list", ad::state().selected == 0 && !ad::state().list_valid);
  ad::select_link(fx.key("t: a.png"));
  const u32 saved = db::get_default();
  db::set_default(fx.handle);
  db::destroy(other);
  ad::state().list_valid = true;
  ad::check_database();
  EXPECT("a database gone falls back to the default, keeping the selection",
         ad::state().db == fx.handle && !ad::state().list_valid && ad::state().selected == fx.key("t: a.png"));
  db::set_default(saved);
  f.frame(body);
  EXPECT("the details show again", ad::selected_index() == (i32)vn::hash::get(fx.data().asset_index, fx.key("t: a.png"), (u64)0));
  ad::state().only_problems = true;
  ad::state().sort_column = 6;
  ad::shutdown();
  EXPECT("shutdown forgets the run but keeps filter, toggles and sort",
         ad::state().db == 0 && ad::state().selected == 0 && ad::state().shown.empty() && ad::state().seen_count == -1 &&
             ad::state().only_problems && ad::state().sort_column == 6 && std::strcmp(ad::state().filter.InputBuf, "wrench") == 0);
  // No database: the messages, nothing listed.
  ad::state().db = 0;
  db::set_default(0);
  f.frame(body);
  EXPECT("without a database nothing is listed or selected", ad::shown_db() == nullptr && ad::selected_index() == -1);
  db::set_default(saved);
}

}  // namespace

static void register_assets_debugvis() {
  test::register_test("debugvis.panels", "assets filter and toggles", filters_and_toggles);
  test::register_test("debugvis.panels", "assets statuses and relations", statuses_and_relations);
  test::register_test("debugvis.panels", "assets refs sorting", refs_sorting);
  test::register_test("debugvis.panels", "assets relation lists", relation_lists);
  test::register_test("debugvis.panels", "assets selection and databases", selection_and_databases);
}
VORN_TEST_REGISTRAR(register_assets_debugvis);

}}  // namespace VORN_UNIT

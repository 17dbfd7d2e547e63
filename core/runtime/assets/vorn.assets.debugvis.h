#pragma once

// The "Assets" debug panel: one asset database at a time, its items in a filtered, sorted
// table with their compile status and relation counts, the selected item's details (fields,
// compile record, relations, broken references) and a tab of the roots and ignored paths.
// It only reads the database. Main thread only. See docs/debugvis.md.

#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "core/runtime/imgui/vorn.imgui.compat.h"
#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::assets::debugvis {

using db::AssetState;

constexpr const char* kPanelName = "Assets";
constexpr f64 kLiveSeconds = 1.0;  // "live" rebuilds at most this often
// Texts drawn by the panel are cut to this many bytes, at a UTF-8 boundary.
constexpr u64 kTextCap = 1024;

struct PanelState {
  u32 db = 0;          // the database shown; 0 until the selector picks one
  ID32 selected = 0;   // the selected item's asset id; 0 none
  bool scroll_to_selected = false;
  bool list_valid = false;
  std::vector<i32> shown;  // item indices in display order
  i32 sort_column = 0;
  bool sort_descending = false;
  f64 last_rebuild = -1.0;
  i32 seen_count = -1;  // the item count at the last rebuild, -1 without a database
  std::unordered_map<u64, i32> broken_counts;  // by the referring asset's UUID hash
  imgui::TextFilter filter;
  bool show_folders = false;
  bool show_scripts = true;
  bool only_problems = false;
  bool live = true;
};
PanelState& state();

// Registers the panel once.
void init();
// Forgets the run (list, selection, database); sort, filter and toggles stay.
void shutdown();
void draw();

// A status code's label, colour (null: the disabled-text colour) and tooltip; codes other than
// 1 to 5 are "-".
struct StatusStyle {
  const char* label;
  const ImVec4* colour;
  const char* tooltip;
};
StatusStyle status_style(AssetState status);
// Codes 2 to 5.
bool not_up_to_date(AssetState status);

// References, used by, dependencies, dependents (from the relation maps) and broken (from the
// last rebuild's counts) of one item.
struct RelationCounts {
  i32 counts[5] = {};
};
RelationCounts relation_counts(const DBData& d, const DBItem& item);
i32 relation_count(const vn::Hash<vn::Array<u64>*>& map, u64 key);

// Three-way comparison on a list column (0 asset, 1 id, 2 root, 3 subtype, 4 ext, 5 status,
// 6-10 relation counts, 11 tag count, 12 UUID hash; any other id the asset text).
int compare_items(const DBData& d, const DBItem& a, const DBItem& b, int column);
// Refills `shown` from the database: toggles, filter (asset or path text), then the stable sort.
void rebuild_list();
// The shown database, null when it has no record.
DBData* shown_db();
// Falls back to the default database when `db` is not live (the list is rebuilt, the
// selection kept).
void check_database();
// The selector's choice: another database, the selection cleared.
void choose_database(u32 handle);
// A list row's click (no scroll) and a detail link's click (scrolls the list to it).
void select_row(ID32 asset);
void select_link(ID32 asset);
// The item index the detail pane shows, -1 when none.
i32 selected_index();
// Items that are not folders with a status of 2 to 5.
i32 not_up_to_date_count(const DBData& d);

void toolbar();
void database_selector();
void asset_list();
void asset_detail();
void roots_tab();
void field_row(const char* label, const char* value);
// A collapsing header "name (count)" over links to the ids (open at first when 1 to 24 ids);
// true when it is open.
bool id_list(const char* name, const vn::Array<ID32>& ids, const char* tooltip);

}  // namespace vorn::assets::debugvis

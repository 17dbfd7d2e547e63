#pragma once

// Test support for the asset suites: a private registry for one test, the test data under
// core/runtime/assets/fixtures, fixture pieces of the database suites, and a project for the
// writers of the engine's own files with a link out put on their way.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/assets/vorn.assets.internal.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::assets::testing {

// Sets the live registry (and its loaders) aside for an empty one, and puts it back at the
// end: handles, marks and loaders made by the test go with the private registry. Starts
// the module when the runtime has not.
struct ScopedRegistry {
  bool owned_module = !initialized();
  detail::Registry* saved = nullptr;

  ScopedRegistry() {
    if (owned_module) init();
    saved = detail::swap_registry(detail::create_registry(allocator()));
  }
  ~ScopedRegistry() {
    detail::destroy_registry(allocator(), detail::swap_registry(saved));
    if (owned_module) shutdown();
  }
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;
};

// Runs the loaders of `type` on one asset's compiled bytes (which the caller keeps alive) and
// answers the asset's handle afterwards.
inline u32 load_bytes(ID32 type, ID32 asset, const u8* bytes, u64 size) {
  set_parcel_data(type, asset, bytes, size);
  vn::Array<ID32> rows(vn::default_allocator()), data(vn::default_allocator());
  vn::array::push(data, asset);
  run_loaders(type, rows, data, 0);
  return get_handle(type, asset);
}

// A file of the source tree by its path from the root: from the working folder when it is
// the tree, else from the tree's root.
inline std::string source_path(const char* relative) {
  if (std::filesystem::exists(relative)) return std::filesystem::absolute(relative).string();
  return (std::filesystem::path(vorn::test::source_root()) / relative).string();
}

// What a test loader was given: "<id>=<bytes>" of each asset, appended to `loaded`.
inline void append_loaded(std::vector<std::string>& loaded, ID32 type, const vn::Array<ID32>& data) {
  for (ID32 a : data) {
    u64 size = 0;
    bool owned = false;
    const u8* bytes = get_data(type, a, &size, &owned);
    loaded.push_back(std::string(strings::find_text(a)) + "=" + std::string((const char*)bytes, size));
    if (owned) free((void*)bytes);
  }
}

// A file's text, or "<missing>".
inline std::string read_text(const std::string& path) {
  u64 size = 0;
  u8* bytes = io::read_file(path.c_str(), &size);
  std::string out = bytes ? std::string((const char*)bytes, size) : std::string("<missing>");
  free(bytes);
  return out;
}

// The text of a test data file under core/runtime/assets/fixtures ("" when missing).
inline std::string fixture_text(const char* name) {
  std::string text = read_text(source_path((std::string("core/runtime/assets/fixtures/") + name).c_str()));
  return text == "<missing>" ? std::string() : text;
}

// Defines a block type from a text unless it is defined already; true when it is defined.
inline bool define_once(const char* name, const std::string& text) {
  ID32 type = strings::add(name);
  if (!blocks::has_block(type)) blocks::define(type, text.data(), text.size());
  return blocks::has_block(type);
}

// The type of the change and reload batches, from its fixture.
inline bool define_change_block() { return define_once("vorn: asset/change.block", fixture_text("change.block.vn")); }

// Starts the string table and the asset module when nothing else has, and puts the default
// database back at the end.
struct Scope {
  bool owned_strings = !strings::initialized();
  bool owned_assets = !initialized();
  u32 saved_default = 0;
  Scope() {
    if (owned_strings) strings::init();
    if (owned_assets) init();
    saved_default = db::get_default();
  }
  ~Scope() {
    db::set_default(saved_default);
    if (owned_assets) shutdown();
    if (owned_strings) strings::shutdown();
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

// A record named `asset` appended to the database (its name owned by the record).
inline DBItem& push_item(DBData& d, const char* asset) {
  DBItem item;
  item.asset_len = (i32)strlen(asset);
  item.asset = (char*)malloc((size_t)item.asset_len + 1);
  memcpy(item.asset, asset, (size_t)item.asset_len + 1);
  vn::array::push(d.items, item);
  return d.items.items[d.items.count - 1];
}

// A database for one test (module and string table started by Scope), destroyed at the end.
struct TestDb : Scope {
  u32 handle = db::init();
  ~TestDb() { db::destroy(handle); }
  DBData& data() { return *db::data(handle); }
};

// Makes files and folders under `base`: an entry ending in '/' is a folder, any other a file
// holding its own name. Missing parents are made.
inline void make_tree(const std::string& base, std::initializer_list<const char*> entries) {
  for (const char* e : entries) {
    std::filesystem::path p = std::filesystem::path(base) / e;
    if (e[0] && e[strlen(e) - 1] == '/') {
      std::filesystem::create_directories(p);
      continue;
    }
    std::filesystem::create_directories(p.parent_path());
    io::write_file(p.string().c_str(), e, strlen(e));
  }
}

// A meta file text with a UUID and tags.
inline std::string meta_text(const char* uuid, std::initializer_list<const char*> tags = {}) {
  std::string out = "tags = [";
  for (const char* t : tags) out += std::string(" \"") + t + "\"";
  return out + " ]\nuuid = \"" + uuid + "\"\n";
}

// The asset texts of the records in item order, joined by '|'.
inline std::string asset_list(const DBData& d) {
  std::string out;
  for (const DBItem& item : d.items) out += (out.empty() ? "" : "|") + std::string(item.asset, (size_t)item.asset_len);
  return out;
}

// The lookups of every record name it: path, asset and (valid) UUID.
inline bool lookups_agree(DBData& d) {
  for (u64 i = 0; i < d.items.count; ++i) {
    const DBItem& item = d.items.items[i];
    if (vn::hash::get(d.path_index, item.path_key, (u64)~0ull) != i) return false;
    if (vn::hash::get(d.asset_index, item.asset_key, (u64)~0ull) != i) return false;
    if (!core::uuid_valid(item.uuid)) continue;
    u64 at = vn::hash::get(d.uuid_index, core::uuid_hash(item.uuid), (u64)~0ull);
    if (at >= d.items.count || !(d.items.items[at].uuid == item.uuid)) return false;
  }
  return vn::hash::size(d.asset_index) == d.items.count;
}

// A link out put on the way to one of the engine's own files: at `folder` (below the project),
// swapped in right before the walk opens it or standing there from the start.
struct LinkOnTheWay {
  std::string folder;
  bool at_open;
  std::string name() const { return "`" + folder + (at_open ? "` swapped for a link out right before its open" : "` a link out"); }
};

// The ways for `file` (below the project): each folder above it swapped right before its open,
// and the folder holding it a link out from the start.
inline std::vector<LinkOnTheWay> links_on_the_way(const std::string& file) {
  std::vector<LinkOnTheWay> out;
  for (size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1))
    out.push_back({file.substr(0, slash), true});
  if (!out.empty()) out.push_back({out.back().folder, false});
  return out;
}

// A project folder, the only root of a fresh database, and a folder elsewhere beside it.
struct OwnFilesProject {
  vorn::test::TempDir temp;
  std::string project = temp.at("project"), elsewhere = temp.at("elsewhere");
  TestDb db;
  OwnFilesProject() {
    std::filesystem::create_directories(project);
    std::filesystem::create_directories(elsewhere);
    db::define_root(db.handle, project.c_str(), "", "");
  }
  // Runs write with the link of `way` leading to elsewhere: empty when it was in place as the
  // write went by and nothing landed elsewhere, else what went wrong.
  std::string past_link(const LinkOnTheWay& way, const std::function<void()>& write) const {
    const bool in_place = vorn::test::write_past_link(project + "/" + way.folder, elsewhere, way.at_open, write);
    std::string outside;
    for (const std::string& e : vorn::test::tree_entries(elsewhere)) outside += " " + e;
    if (!in_place) return "the link was never in place (the write took no walk by descriptor)";
    return outside.empty() ? std::string() : "landed outside:" + outside;
  }
};

}  // namespace vorn::assets::testing

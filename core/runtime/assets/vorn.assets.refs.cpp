// References between assets (by UUID hash) and the references file "vorn.project/refs.vn".

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::assets {

namespace {

// A load of the references file: every pair of the four maps and every broken reference
// already there, so that adding one is a lookup rather than a scan of its list.
struct RefsLoad {
  struct Pair {
    u64 key, value;
    u32 map;
    bool operator==(const Pair& o) const { return key == o.key && value == o.value && map == o.map; }
  };
  struct PairHash {
    size_t operator()(const Pair& p) const {
      return (size_t)((p.key * 0x9e3779b97f4a7c15ull) ^ (p.value + 0x632be59bd9b4e019ull + (p.key << 6)) ^ p.map);
    }
  };
  std::unordered_set<Pair, PairHash> pairs;
  std::unordered_map<std::string, size_t> broken;  // uuid key bytes + text -> index in d.broken

  static std::string broken_key(u64 key, const char* text) {
    std::string k((const char*)&key, sizeof key);
    return k.append(text);
  }
};

// Adds the pair once: a pair already there is not added again.
void insert(vn::Hash<vn::Array<u64>*>& map, u64 key, u64 value, RefsLoad* load = nullptr, u32 tag = 0) {
  vn::Array<u64>* list = vn::hash::get(map, key, (vn::Array<u64>*)nullptr);
  if (load && !load->pairs.insert(RefsLoad::Pair{key, value, tag}).second) return;
  if (!list) {
    list = VN_NEW(allocator(), vn::Array<u64>, allocator());
    vn::hash::set(map, key, list);
  }
  if (load)
    vn::array::push(*list, value);
  else
    vn::array::push_unique(*list, value);
}

void clear_lists(vn::Hash<vn::Array<u64>*>& map) {
  for (auto& e : map) VN_DELETE(allocator(), e.value);
  vn::hash::clear(map);
}

const DBItem* item_of(const DBData& d, u64 key) {
  const u64* at = vn::hash::get_ptr(const_cast<vn::Hash<u64>&>(d.uuid_index), key);
  if (!at || *at >= d.items.count) return nullptr;
  const DBItem& item = d.items.items[*at];
  return uuid_key(item.uuid) == key ? &item : nullptr;
}

// Texts the file cannot hold between plain double quotes, or that would end a comment line.
bool writable(const char* text) {
  for (const char* p = text; p && *p; ++p) {
    unsigned char c = (unsigned char)*p;
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return text != nullptr;
}

void text(vn::Array<char>& out, const char* t) { vn::array::append(out, t, strlen(t)); }

// `<indent>"<uuid>" // <asset>` for a key: the record's UUID and asset text, or, for an asset
// without a record, the UUID remembered by the reference maps and no comment. False when the
// key's UUID is unknown.
bool uuid_line(vn::Array<char>& out, const char* indent, const DBData& d, u64 key) {
  const DBItem* item = item_of(d, key);
  const UUID* known = item ? &item->uuid : vn::hash::get_ptr(const_cast<vn::Hash<UUID>&>(d.ref_uuids), key);
  if (!known) return false;
  char uuid[37];
  core::uuid_to_string(*known, uuid);
  text(out, indent);
  text(out, "\"");
  text(out, uuid);
  text(out, "\"");
  if (item && item->asset && writable(item->asset)) {
    text(out, " // ");
    text(out, item->asset);
  }
  text(out, "\n");
  return true;
}

std::vector<u64> sorted_values(vn::Hash<vn::Array<u64>*>& map, u64 key) {
  std::vector<u64> out;
  vn::Array<u64>* list = vn::hash::get(map, key, (vn::Array<u64>*)nullptr);
  if (list) out.assign(list->items, list->items + list->count);
  std::sort(out.begin(), out.end());
  return out;
}

void refs_add_pair(DBData& d, const UUID& from, const UUID& to, bool is_dependency, RefsLoad* load);
void refs_add_broken(DBData& d, const UUID& uuid, const char* text, bool is_dependency, RefsLoad* load);

void load_reference(DBData& d, const VNNode& e, i32 i, RefsLoad& load) {
  if (!e.is_node()) {
    spdlog::warn("vorn / assets / db / references / skipped loading index {}, expected a node containing ref properties\n", i);
    return;
  }
  const VNNode& uuid = e["uuid"];
  if (!uuid.is_string() || strlen(uuid.as_string()) != 36) {
    spdlog::warn("vorn / assets / db / references / skipped loading index {}, expected a uuid string for the reference!\n", i);
    return;
  }
  const VNNode& refs = e["references"];
  if (!refs.is_list()) {
    spdlog::warn("vorn / assets / db / references / skipped loading index {}, no references found\n", i);
    return;
  }
  UUID from = core::uuid_parse(uuid.as_string());
  std::unordered_set<u64> deps;
  const VNNode& dependencies = e["dependencies"];
  if (dependencies.is_list())
    for (i32 k = 0; k < dependencies.list_count(); ++k)
      if (dependencies[k].is_string() && strlen(dependencies[k].as_string()) <= 36)
        deps.insert(uuid_key(core::uuid_parse(dependencies[k].as_string())));
  for (i32 k = 0; k < refs.list_count(); ++k) {
    if (!refs[k].is_string() || strlen(refs[k].as_string()) > 36) continue;
    UUID to = core::uuid_parse(refs[k].as_string());
    refs_add_pair(d, from, to, deps.count(uuid_key(to)) != 0, &load);
  }
}

void load_broken(DBData& d, const VNNode& e, i32 i, RefsLoad& load) {
  if (!e.is_node()) return;
  const VNNode& uuid = e["uuid"];
  const VNNode& refs = e["references"];
  if (!uuid.is_string() || strlen(uuid.as_string()) != 36 || !refs.is_list()) {
    spdlog::warn("vorn / assets / db / references / skipped loading broken index {}, expected a uuid and references\n", i);
    return;
  }
  UUID from = core::uuid_parse(uuid.as_string());
  const VNNode& dependencies = e["dependencies"];
  std::unordered_set<std::string_view> deps;
  if (dependencies.is_list())
    for (i32 j = 0; j < dependencies.list_count(); ++j)
      if (dependencies[j].is_string()) deps.insert(dependencies[j].as_string());
  for (i32 k = 0; k < refs.list_count(); ++k) {
    if (!refs[k].is_string()) continue;
    const char* t = refs[k].as_string();
    refs_add_broken(d, from, t, deps.count(t) != 0, &load);
  }
}

// What the maps and the broken list hold before a load adds to them.
void refs_seed_load(DBData& d, RefsLoad& load) {
  u32 tag = 0;
  for (vn::Hash<vn::Array<u64>*>* map : {&d.references, &d.referenced_by, &d.dependencies, &d.dependents}) {
    for (const auto& e : *map)
      if (e.value)
        for (u64 v : *e.value) load.pairs.insert(RefsLoad::Pair{e.key, v, tag});
    tag += 1;
  }
  for (u64 i = 0; i < d.broken.count; ++i)
    if (d.broken.items[i].text)
      load.broken.emplace(RefsLoad::broken_key(uuid_key(d.broken.items[i].uuid), d.broken.items[i].text), (size_t)i);
}

}  // namespace

void db_clear_refs(DBData& d) {
  clear_lists(d.references);
  clear_lists(d.referenced_by);
  clear_lists(d.dependencies);
  clear_lists(d.dependents);
  vn::hash::clear(d.ref_uuids);
  for (DBBrokenRef& b : d.broken) free(b.text);
  vn::array::clear(d.broken);
}

void db_references_add(DBData& d, const UUID& from, const UUID& to, bool is_dependency) {
  refs_add_pair(d, from, to, is_dependency, nullptr);
}

void db_add_broken(DBData& d, const UUID& uuid, const char* text, bool is_dependency) {
  refs_add_broken(d, uuid, text, is_dependency, nullptr);
}

namespace {

void refs_add_pair(DBData& d, const UUID& from, const UUID& to, bool is_dependency, RefsLoad* load) {
  if (!core::uuid_valid(from) || !core::uuid_valid(to)) return;
  u64 f = uuid_key(from), t = uuid_key(to);
  const DBItem* a = item_of(d, f);
  const DBItem* b = item_of(d, t);
  spdlog::debug("vorn / assets / db / references / add from `{}` -> `{}`\n", a && a->asset ? a->asset : "<unknown>",
                b && b->asset ? b->asset : "<unknown>");
  vn::hash::set(d.ref_uuids, f, from);
  vn::hash::set(d.ref_uuids, t, to);
  insert(d.references, f, t, load, 0);
  insert(d.referenced_by, t, f, load, 1);
  if (is_dependency) {
    insert(d.dependencies, f, t, load, 2);
    insert(d.dependents, t, f, load, 3);
  }
}

void refs_add_broken(DBData& d, const UUID& uuid, const char* text, bool is_dependency, RefsLoad* load) {
  if (!core::uuid_valid(uuid) || !text) return;
  u64 key = uuid_key(uuid);
  if (load) {
    auto [at, added] = load->broken.emplace(RefsLoad::broken_key(key, text), (size_t)d.broken.count);
    if (!added) {
      d.broken.items[at->second].flags |= is_dependency ? 1 : 0;
      return;
    }
  } else {
    for (DBBrokenRef& b : d.broken)
      if (uuid_key(b.uuid) == key && strcmp(b.text, text) == 0) {
        b.flags |= is_dependency ? 1 : 0;
        return;
      }
  }
  DBBrokenRef entry;
  entry.uuid = uuid;
  size_t n = strlen(text);
  entry.text = (char*)malloc(n + 1);
  memcpy(entry.text, text, n + 1);
  entry.flags = is_dependency ? 1 : 0;
  vn::array::push(d.broken, entry);
}

}  // namespace

bool db_save_refs(DBData& d) {
  f64 start = runtime::now();
  vn::Array<char> out(vn::default_allocator());
  text(out, "refs = [\n");
  std::vector<u64> keys;
  for (const auto& e : d.references) keys.push_back(e.key);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (u64 key : keys) {
    std::vector<u64> refs = sorted_values(d.references, key);
    if (refs.empty() || (!item_of(d, key) && !vn::hash::has(d.ref_uuids, key))) continue;
    text(out, "  {\n    references = [\n");
    for (u64 v : refs) uuid_line(out, "      ", d, v);
    text(out, "    ]\n    dependencies = [\n");
    for (u64 v : sorted_values(d.dependencies, key)) uuid_line(out, "      ", d, v);
    text(out, "    ]\n");
    uuid_line(out, "    uuid = ", d, key);
    text(out, "  }\n");
  }
  text(out, "]\nbroken = [\n");
  std::vector<const DBBrokenRef*> broken;
  for (const DBBrokenRef& b : d.broken)
    if (b.text) {
      if (writable(b.text))
        broken.push_back(&b);
      else
        spdlog::error("vorn / assets / db / references / broken text `{}` cannot be written, left out\n", b.text);
    }
  std::sort(broken.begin(), broken.end(), [](const DBBrokenRef* a, const DBBrokenRef* b) {
    u64 ka = uuid_key(a->uuid), kb = uuid_key(b->uuid);
    return ka != kb ? ka < kb : strcmp(a->text, b->text) < 0;
  });
  for (size_t i = 0; i < broken.size();) {
    size_t j = i;
    u64 key = uuid_key(broken[i]->uuid);
    while (j < broken.size() && uuid_key(broken[j]->uuid) == key) ++j;
    text(out, "  {\n    references = [\n");
    for (size_t k = i; k < j; ++k) {
      text(out, "      \"");
      text(out, broken[k]->text);
      text(out, "\"\n");
    }
    text(out, "    ]\n    dependencies = [\n");
    for (size_t k = i; k < j; ++k)
      if (broken[k]->flags & 1) {
        text(out, "      \"");
        text(out, broken[k]->text);
        text(out, "\"\n");
      }
    text(out, "    ]\n");
    char uuid[37];
    core::uuid_to_string(broken[i]->uuid, uuid);
    const DBItem* from = item_of(d, key);
    text(out, "    uuid = \"");
    text(out, uuid);
    text(out, "\"");
    if (from && from->asset && writable(from->asset)) {
      text(out, " // ");
      text(out, from->asset);
    }
    text(out, "\n  }\n");
    i = j;
  }
  text(out, "]\n");
  vn::Array<char> path(vn::default_allocator());
  bool ok = db_project_path(d, "vorn.project/refs.vn", path);
  vn::array::push(path, '\0');
  const io::Beneath written = ok ? db::write_own(path.items, out.items, out.count, "assets / db", true) : io::Beneath::failed;
  if (io::refused(written)) return false;
  ok = written == io::Beneath::done;
  if (!ok) spdlog::error("vorn / assets / db / references / failed to save `{}`, the old file stays\n", path.items);
  spdlog::debug("vorn / assets / db / saving refs took {:.3f}ms\n", (runtime::now() - start) * 1000.0);
  return ok;
}

void db_load_refs_root(DBData& d, const VNNode& root, const char* path) {
  RefsLoad load;
  refs_seed_load(d, load);
  if (root.is_node()) {
    const VNNode& refs = root["refs"];
    if (refs.is_list())
      for (i32 i = 0; i < refs.list_count(); ++i) load_reference(d, refs[i], i, load);
    const VNNode& broken = root["broken"];
    if (broken.is_list())
      for (i32 i = 0; i < broken.list_count(); ++i) load_broken(d, broken[i], i, load);
    return;
  }
  if (!root.is_list()) return;
  for (i32 i = 0; i < root.list_count(); ++i) load_reference(d, root[i], i, load);
  if (d.mode != 1) {
    spdlog::info("vorn / assets / db / references / `{}` is in the old list form, saving it in the new form\n", path);
    db_save_refs(d);
  }
}

void db_load_refs(const char* path, DBData& d) {
  f64 start = runtime::now();
  // A load replaces what an earlier one brought, so a second commit does not double every pair.
  db_clear_refs(d);
  if (!path || !path[0] || !io::exists(path)) {
    spdlog::debug("vorn / assets / db / references / not found, skipped `{}`\n", path ? path : "");
    return;
  }
  u64 size = 0;
  u8* bytes = io::read_file(path, &size);
  if (!bytes || size == 0 || bytes[0] == 0) {
    free(bytes);
    spdlog::debug("vorn / assets / db / references / found invalid file, skipped `{}`\n", path);
    return;
  }
  {
    VNParser parse(core::hash_32(path, strlen(path)), (const char*)bytes, size);
    if (parse.errors.count > 0)
      spdlog::debug("vorn / assets / db / references / failed vn parsing, skipped `{}`\n", path);
    else if (!parse.root.is_node() && !parse.root.is_list())
      spdlog::debug("vorn / assets / db / references / failed vn parsing, expected a node or a list at the root. skipped `{}`\n",
                    path);
    else
      db_load_refs_root(d, parse.root, path);
  }
  free(bytes);
  spdlog::debug("vorn / assets / db / loading refs took {:.3f}ms\n", (runtime::now() - start) * 1000.0);
}

}  // namespace vorn::assets

// The registered asset compilers and the development build of a database: index, compile,
// commit, then load the outputs through a dev parcel written beside them; the prebuilt stores
// of module roots that spare a fresh project compiling the module's files again.

#include "core/runtime/assets/vorn.assets.build.h"

#include <link.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.internal.h"
#include "core/runtime/assets/vorn.assets.parcel.h"
#include "core/runtime/assets/vorn.assets.sources.h"
#include "core/runtime/core/vorn.byte_reader.h"
#include "core/runtime/io/vorn.io.beneath.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::assets {

namespace {

struct CompilerEntry {
  u32 handle = 0;
  AssetCompiler compiler;
};

std::vector<CompilerEntry> g_compilers;
u32 g_next_compiler = 1;
DevBuildReport g_startup_report;

std::string item_text(const char* text, i32 length) { return text ? std::string(text, (size_t)length) : std::string(); }

// The output file of a record for a compiler: named by the FNV-1a 64 of the asset text.
std::string output_path(const std::string& folder, const AssetCompiler& c, const DBItem& item) {
  char name[17];
  snprintf(name, sizeof(name), "%016llx", (unsigned long long)compile_hash(item_text(item.asset, item.asset_len).c_str()));
  return folder + "/" + c.type + "/" + name;
}

// What each output of the build folder was made from: the compiler version's FNV-1a 64 and
// the source's content hash as its times record held it right after the compile. A module
// root's times record is shared by every project built against that root, so a record that is
// up to date (another project compiled the new bytes) says nothing about this project's output:
// an output whose entry differs from the record now, or has none, compiles again.
// "<build folder>/outputs.txt": a first line "vorn build outputs 1", then per output
// "<type>/<name> <version hash, 16 hex> <source hash hi, 16 hex><lo, 16 hex>".
struct OutputSources {
  struct Made {
    u64 version = 0;
    UUID source{};
    bool operator==(const Made& o) const { return version == o.version && source == o.source; }
  };
  static constexpr const char* kHead = "vorn build outputs 1";
  std::string path;
  std::unordered_map<std::string, Made> made, kept;

  // The entry an output of `c` for `item` gets now: its source's hash from the times record.
  static Made now(const DBData& d, const AssetCompiler& c, const DBItem& item) {
    Made m;
    m.version = core::hash_64(c.version.data(), c.version.size());
    DBTimes t;
    if (db::get_times(d, item.asset_key, t)) m.source = t.hash;
    return m;
  }
  // Another head or a line that does not read leaves the entries read before it; the outputs
  // without one compile again.
  void load(const std::string& file) {
    path = file;
    u64 size = 0;
    u8* bytes = io::exists(file.c_str()) ? io::read_file(file.c_str(), &size) : nullptr;
    if (!bytes) return;
    std::string_view text((const char*)bytes, size);
    size_t at = text.find('\n');
    if (text.substr(0, at) == kHead) {
      while (at != std::string_view::npos && at + 1 < text.size()) {
        size_t start = at + 1;
        at = text.find('\n', start);
        std::string_view line = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        size_t sep = line.rfind(' ');
        size_t sep2 = sep == std::string_view::npos || sep == 0 ? std::string_view::npos : line.rfind(' ', sep - 1);
        if (sep2 == std::string_view::npos || sep2 == 0 || line.size() - sep - 1 != 32 || sep - sep2 - 1 != 16) break;
        Made m;
        if (!hex(line.substr(sep2 + 1, 16), m.version) || !hex(line.substr(sep + 1, 16), m.source.hi) ||
            !hex(line.substr(sep + 17, 16), m.source.lo))
          break;
        made[std::string(line.substr(0, sep2))] = m;
      }
    }
    free(bytes);
  }
  static bool hex(std::string_view digits, u64& out) {
    out = 0;
    for (char ch : digits) {
      u64 v = ch >= '0' && ch <= '9' ? (u64)(ch - '0') : ch >= 'a' && ch <= 'f' ? (u64)(ch - 'a' + 10) : 16;
      if (v == 16) return false;
      out = out << 4 | v;
    }
    return true;
  }
  bool fresh(const std::string& output, const Made& m) const {
    auto it = made.find(output);
    return it != made.end() && it->second == m;
  }
  // Writes the entries of the outputs this build listed; false when the file cannot be written.
  bool save() const {
    std::vector<std::string> names;
    for (const auto& [name, m] : kept) names.push_back(name);
    std::sort(names.begin(), names.end());
    std::string text = std::string(kHead) + "\n";
    for (const std::string& name : names) {
      const Made& m = kept.at(name);
      char line[64];
      snprintf(line, sizeof line, " %016llx %016llx%016llx\n", (unsigned long long)m.version,
               (unsigned long long)m.source.hi, (unsigned long long)m.source.lo);
      text += name + line;
    }
    return db::write_own(path.c_str(), text.data(), text.size(), "assets / build", true) == io::Beneath::done;
  }
};

// The sources a `bytes_only` compiler compiled in one build, with their outputs: a file is
// looked up by its size and 128-bit SpookyHash (the prebuilt stores' key), so that only a file of
// the same bytes takes another's output; no copy of a source is kept.
struct SameBytes {
  struct Compiled {
    u64 size = 0;
    UUID content{};
    std::string asset;
    std::vector<u8> output;
  };
  std::vector<Compiled> compiled;

  const Compiled* find(u64 size, const UUID& content) const {
    for (const Compiled& e : compiled)
      if (e.size == size && e.content == content) return &e;
    return nullptr;
  }
};

// Why `c` may not compile the record's file, or "": past the cap of its kind (seen from its size,
// nothing read), or its first bytes (at most `head_bytes` read) refused by the compiler's check.
std::string refused_source(const AssetCompiler& c, const DBItem& item) {
  if (!item.path) return {};
  std::string why = source_past_cap(c.source, item.path);
  if (!why.empty() || !c.head) return why;
  io::FileReader file;
  if (!file.open(item.path)) return "the file cannot be read";
  std::vector<u8> head((size_t)std::min<u64>(c.head_bytes, file.size()));
  head.resize((size_t)file.read(head.data(), head.size()));
  const char* refused = c.head(head.data(), head.size(), file.size());
  if (!refused) return {};
  return "`" + std::string(item.path) + "`: " + refused + " (from its first " + std::to_string(head.size()) + " bytes)";
}

constexpr char kStoreMagic[8] = {'V', 'O', 'R', 'N', 'P', 'B', 'S', 'T'};
constexpr u32 kStoreFormat = 1;

// The prebuilt stores of one build, per root: loaded when a record of the root first asks, and
// with `write`, the entries of this build's outputs for the root's store.
struct Stores {
  struct Root {
    bool tried = false;
    std::vector<PrebuiltEntry> entries;
    std::vector<PrebuiltEntry> made;
  };
  const DBData* d = nullptr;
  bool write = false;
  std::vector<Root> roots;

  static bool same_key(const PrebuiltEntry& e, const AssetCompiler& c, const UUID& source, u64 size) {
    return e.source == source && e.source_size == size && e.type == c.type && e.version == c.version;
  }
  Root* root(i32 index) {
    if (index <= 0 || index >= (i32)roots.size()) return nullptr;
    Root& r = roots[(size_t)index];
    if (!r.tried) {
      r.tried = true;
      std::string path = prebuilt_store_path(d->roots.items[index].path);
      u64 size = 0;
      u8* bytes = io::exists(path.c_str()) ? io::read_file(path.c_str(), &size) : nullptr;
      std::string why;
      if (!bytes)
        spdlog::debug("vorn / assets / build / no prebuilt store `{}`\n", path);
      else if (!read_prebuilt_store(bytes, size, engine_build_id(), r.entries, why))
        spdlog::debug("vorn / assets / build / the prebuilt store `{}` is not used: {}\n", path, why);
      free(bytes);
    }
    return &r;
  }
  const PrebuiltEntry* find(i32 index, const AssetCompiler& c, const UUID& source, u64 size) {
    Root* r = root(index);
    if (!r) return nullptr;
    for (const PrebuiltEntry& e : r->entries)
      if (same_key(e, c, source, size)) return &e;
    return nullptr;
  }
  void keep(i32 index, const AssetCompiler& c, const UUID& source, u64 size, const vn::Array<u8>& out) {
    Root* r = write ? root(index) : nullptr;
    if (!r) return;
    for (const PrebuiltEntry& e : r->made)
      if (same_key(e, c, source, size)) return;
    r->made.push_back({c.type, c.version, source, size, std::vector<u8>(out.items, out.items + out.count)});
  }
};

// Compiles one record into its output file and marks it up to date; with `same` (a bytes-only
// compiler), a file of the bytes of one compiled before takes a copy of its output, and a module
// root's file the output its root's prebuilt store holds for those bytes.
bool compile_one(DBData& d, const AssetCompiler& c, const DBItem& item, const std::string& out_path,
                 SameBytes* same, Stores* stores, DevBuildReport& report) {
  vn::Array<u8> out(allocator());
  std::string asset = item_text(item.asset, item.asset_len);
  std::string error = refused_source(c, item);
  bool ok = error.empty();
  u64 size = 0;
  UUID content{};
  const SameBytes::Compiled* match = nullptr;
  const PrebuiltEntry* prebuilt = nullptr;
  if (ok && same && item.path) {
    // Hashed from one buffer, freed before the compile reads the file itself.
    u8* bytes = read_source(c.source, item.path, &size, &error);
    ok = bytes != nullptr;
    if (size > 0) core::hash_128(bytes, size, &content.hi, &content.lo);
    free(bytes);
    if (size > 0) match = same->find(size, content);
    if (size > 0 && !match && stores && item.root_index > 0) prebuilt = stores->find(item.root_index, c, content, size);
  }
  if (match)
    vn::array::append(out, match->output.data(), match->output.size());
  else if (prebuilt)
    vn::array::append(out, prebuilt->output.data(), prebuilt->output.size());
  else if (ok)
    ok = c.compile && c.compile(item, out, error);
  if (ok) {
    const io::Beneath written = db::write_own(out_path.c_str(), out.items, out.count, "assets / build", true);
    if (io::refused(written)) return false;
    if (written != io::Beneath::done) {
      ok = false;
      error = "its output `" + out_path + "` could not be written";
    }
  }
  if (!ok) {
    spdlog::error("vorn / assets / build / `{}` failed to compile `{}`: {}\n", c.type, asset, error);
    return false;
  }
  db_unmodified(d, c.type.c_str(), c.version.c_str(), item.asset_key);
  if (stores && item.root_index > 0 && size > 0) stores->keep(item.root_index, c, content, size, out);
  if (match) {
    spdlog::debug("vorn / assets / build / `{}` gave `{}` the output of `{}` (the same bytes)\n", c.type, asset,
                  match->asset);
  } else if (prebuilt) {
    ++report.prebuilt;
    spdlog::debug("vorn / assets / build / `{}` took the prebuilt output of `{}`\n", c.type, asset);
  } else {
    if (same && size > 0) same->compiled.push_back({size, content, asset, std::vector<u8>(out.items, out.items + out.count)});
    spdlog::debug("vorn / assets / build / `{}` compiled `{}`\n", c.type, asset);
  }
  return true;
}

// A record whose file parses as VN text is its own compiled form, unless `rejects` names a
// reason in its root.
bool compile_vn_file(const DBItem& item, vn::Array<u8>& out, std::string& error,
                     const char* (*rejects)(const VNNode& root)) {
  u64 size = 0;
  u8* bytes = read_source(SourceKind::vn_text, item.path, &size, &error);
  if (!bytes) return false;
  bool ok = false;
  {
    VNParser parser(item.asset_key, (const char*)bytes, size);
    if (parser.errors.count > 0) {
      vn::Array<char> message(allocator());
      vn_error_message(message, parser.errors.items[0]);
      error = "not VN text: " + std::string(message.items, message.count);
    } else if (const char* why = rejects(parser.root)) {
      error = why;
    } else {
      ok = true;
    }
  }
  if (ok) vn::array::append(out, bytes, size);
  free(bytes);
  return ok;
}

// Block type definitions: the VN text once it reads as a `block`.
bool compile_block_definition(const DBItem& item, vn::Array<u8>& out, std::string& error) {
  return compile_vn_file(item, out, error,
                         [](const VNNode& root) { return root["block"].is_node() ? nullptr : "no `block` node"; });
}

// Asset rows: the VN text once its root is an object of keys.
bool compile_row_text(const DBItem& item, vn::Array<u8>& out, std::string& error) {
  return compile_vn_file(item, out, error,
                         [](const VNNode& root) { return root.is_node() ? nullptr : "not an object of keys"; });
}

ID32 intern_text(const std::string& text) {
  return strings::initialized() ? strings::add(text.c_str()) : core::hash_32(text.data(), text.size());
}

struct BuildOutput {
  std::string type;
  std::string id;
  std::string path;
};

constexpr const char* kBlockDefOutputType = "vorn: type/block_def.asset";

// Defines a row block type from the build's own definition of that id (read from its output);
// false when there is none or it does not define.
bool define_row_block(ID32 type, const std::string& name, const std::vector<BuildOutput>& outputs) {
  if (blocks::has_block(type)) return true;
  for (const BuildOutput& o : outputs) {
    if (o.type != kBlockDefOutputType || o.id != name) continue;
    u64 size = 0;
    u8* bytes = io::read_file(o.path.c_str(), &size);
    if (!bytes) return false;
    bool ok = blocks::define(type, (const char*)bytes, size) != 0;
    free(bytes);
    return ok;
  }
  return false;
}

// Reads every row output of a compiler onto one block of its row block type and writes that
// block to "<folder>/<compiler type>/rows.block". The path, or "" when no row was kept.
std::string build_rows(const AssetCompiler& c, const std::vector<BuildOutput>& rows,
                       const std::vector<BuildOutput>& outputs, const std::string& folder, DevBuildReport& report) {
  ID32 type = intern_text(c.row_block);
  if (!define_row_block(type, c.row_block, outputs)) {
    spdlog::error("vorn / assets / build / `{}` rows need the block type `{}`, which is not defined\n", c.type,
                  c.row_block);
    report.failed += (i32)rows.size();
    return {};
  }
  blocks::BlockStruct block = blocks::create(type);
  if (!block) return {};
  // Every key a row file names counts as authored.
  blocks::BlockFieldModifiedKind kind = blocks::current_write_kind();
  blocks::set_write_kind(blocks::BlockFieldModifiedKind::set);
  i32 kept = 0;
  for (const BuildOutput& o : rows) {
    u64 size = 0;
    u8* bytes = io::read_file(o.path.c_str(), &size);
    bool ok = false;
    if (bytes) {
      ID32 asset = intern_text(o.id);
      VNParser parser(asset, (const char*)bytes, size);
      blocks::BlockInstance row = blocks::add(block, asset);
      ok = parser.errors.count == 0 && row && blocks::parse_fields_vn(block, row, parser.root, 0);
      if (!ok && row) blocks::remove(block, row);
      free(bytes);
    }
    if (ok) {
      ++kept;
      continue;
    }
    spdlog::error("vorn / assets / build / `{}` row `{}` does not read onto `{}`, left out\n", c.type, o.id,
                  c.row_block);
    ++report.failed;
  }
  blocks::set_write_kind(kind);
  std::string path = folder + "/" + c.type + "/rows.block";
  bool written = false;
  if (kept > 0) {
    u64 size = 0;
    u8* bytes = blocks::compile_to_bytes(block, size);
    written = bytes && db::write_own(path.c_str(), bytes, size, "assets / build", true) == io::Beneath::done;
    blocks::free_bytes(bytes);
  }
  if (kept > 0 && !written) {
    spdlog::error("vorn / assets / build / the rows of `{}` could not be written to `{}`\n", c.type, path);
    report.failed += kept;
  }
  if (written) report.loaded += kept;
  blocks::destroy(block);
  return written ? path : std::string();
}

}  // namespace

namespace detail {

void clear_compilers() { g_compilers.clear(); }

}  // namespace detail

u32 register_compiler(AssetCompiler compiler) {
  if (!initialized()) return 0;
  u32 handle = g_next_compiler++;
  g_compilers.push_back({handle, std::move(compiler)});
  return handle;
}

bool unregister_compiler(u32 handle) {
  for (size_t i = 0; i < g_compilers.size(); ++i)
    if (g_compilers[i].handle == handle) {
      g_compilers.erase(g_compilers.begin() + (i64)i);
      return true;
    }
  return false;
}

bool has_compiler(const std::string& type) {
  for (const CompilerEntry& e : g_compilers)
    if (e.compiler.type == type) return true;
  return false;
}

u32 register_row_compiler(const char* type, const char* subtype, const char* output_type, const char* row_block,
                          std::function<std::string(const DBItem& item)> artifact_id) {
  if (!initialized() || has_compiler(type)) return 0;
  AssetCompiler c;
  c.type = type;
  c.version = "1";
  c.extensions = "vn";
  c.subtype = subtype;
  c.output_type = output_type;
  c.row_block = row_block;
  c.artifact_id = std::move(artifact_id);
  return register_compiler(std::move(c));
}

void register_builtin_compilers() {
  if (has_compiler("block_def")) return;
  AssetCompiler c;
  c.type = "block_def";
  c.version = "1";
  c.extensions = "vn";
  c.subtype = "block";
  c.output_type = "vorn: type/block_def.asset";
  // The block type's id is the asset text without the ".vn": "<id>.block".
  c.artifact_id = [](const DBItem& item) { return item_text(item.id, item.id_len) + ".block"; };
  c.compile = compile_block_definition;
  register_compiler(std::move(c));
  // Settings files ("<id>.settings.vn"): the text itself once it reads as an object of keys.
  AssetCompiler settings;
  settings.type = "settings";
  settings.version = "1";
  settings.extensions = "vn";
  settings.subtype = "settings";
  settings.output_type = "vorn: type/settings.asset";
  settings.compile = compile_row_text;
  register_compiler(std::move(settings));
}

DevBuildReport dev_build(u32 handle, ID32 tag, bool write_prebuilt) {
  DevBuildReport report;
  report.db = handle;
  DBData* d = detail::db_live(handle, "dev build");
  if (!d) return report;
  if (d->roots.count == 0) {
    spdlog::info("vorn / assets / build / database {} has no roots, nothing to build\n", handle);
    report.ok = true;
    return report;
  }
  for (i32 r = 0; r < (i32)d->roots.count; ++r) db::index_root(handle, r);
  std::string folder = std::string(d->roots.items[0].path) + "/.vorn/build";
  if (!db::may_write(folder.c_str(), "assets / build")) {
    // The build folder leads out of the roots: nothing is compiled or written there; the
    // database still commits its own files.
    spdlog::info("vorn / assets / build / nothing built: the build folder `{}` is refused\n", folder);
    db::commit(handle);
    db::commit_post(handle);
    return report;
  }

  // The compilers may change while they run: work on a copy.
  std::vector<CompilerEntry> compilers = g_compilers;
  std::vector<BuildOutput> outputs;
  // Per asset type with rows, the block file of its rows.
  std::vector<std::pair<std::string, std::string>> row_files;
  vn::Allocator* a = allocator();
  Stores stores;
  stores.d = d;
  stores.write = write_prebuilt && !engine_build_id().empty();
  stores.roots.resize(d->roots.count);
  OutputSources sources;
  sources.load(folder + "/outputs.txt");
  for (const CompilerEntry& e : compilers) {
    AssetCompiler c = e.compiler;
    if (!c.row_block.empty() && !c.compile) c.compile = compile_row_text;
    const char* subtype = c.subtype.empty() ? nullptr : c.subtype.c_str();
    vn::Array<DBItem> todo(a), all(a);
    db_modified_filtered(*d, c.type.c_str(), c.version.c_str(), c.extensions.c_str(), subtype, todo);
    db::list(handle, c.extensions.c_str(), subtype, nullptr, all);
    vn::Hash<bool> failed(a), done(a);
    SameBytes same_bytes;
    SameBytes* same = c.bytes_only ? &same_bytes : nullptr;
    Stores* from = c.bytes_only ? &stores : nullptr;
    auto compile = [&](const DBItem& item, const std::string& path) {
      std::string name = path.substr(folder.size() + 1);
      sources.made.erase(name);
      if (compile_one(*d, c, item, path, same, from, report)) {
        sources.made[name] = OutputSources::now(*d, c, item);
        ++report.compiled;
      } else {
        vn::hash::set(failed, item.asset_key, true), ++report.failed;
      }
    };
    for (const DBItem& item : todo) {
      if (item.is_folder) continue;
      vn::hash::set(done, item.asset_key, true);
      compile(item, output_path(folder, c, item));
    }
    // Records up to date whose output went missing, or was made from other bytes or by another
    // compiler version, compile again; so do a module root's records when its store is written.
    for (const DBItem& item : all) {
      if (item.is_folder || vn::hash::has(done, item.asset_key)) continue;
      std::string path = output_path(folder, c, item);
      if (io::exists(path.c_str()) && sources.fresh(path.substr(folder.size() + 1), OutputSources::now(*d, c, item)) &&
          !(from && stores.write && item.root_index > 0))
        continue;
      compile(item, path);
    }
    std::vector<BuildOutput> rows;
    for (const DBItem& item : all) {
      if (item.is_folder || vn::hash::has(failed, item.asset_key)) continue;
      std::string path = output_path(folder, c, item);
      if (!io::exists(path.c_str())) continue;
      auto entry = sources.made.find(path.substr(folder.size() + 1));
      if (entry != sources.made.end()) sources.kept.insert(*entry);
      std::string id = c.artifact_id ? c.artifact_id(item) : item_text(item.id, item.id_len);
      (c.row_block.empty() ? outputs : rows).push_back({c.output_type, id, path});
    }
    if (!rows.empty()) {
      std::string file = build_rows(c, rows, outputs, folder, report);
      if (!file.empty()) row_files.emplace_back(c.output_type, file);
    }
  }
  if (!sources.save())
    spdlog::error("vorn / assets / build / `{}` could not be written: its outputs may compile again next build\n",
                  sources.path);
  db::commit(handle);
  db::commit_post(handle);

  // One dev parcel of every output, grouped by type in first-seen order; a type with rows
  // names its block file.
  std::vector<std::string> types;
  auto add_type = [&types](const std::string& type) {
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  };
  for (const BuildOutput& o : outputs) add_type(o.type);
  for (const auto& [type, file] : row_files) add_type(type);
  vn::Array<u8> bytes(a);
  ParcelWriter w{bytes};
  w.dev_head(types.size());
  for (const std::string& type : types) {
    u64 count = 0;
    for (const BuildOutput& o : outputs) count += o.type == type;
    w.text(type);
    std::string block_file;
    for (const auto& [t, file] : row_files)
      if (t == type) block_file = file;
    w.u32_((u32)block_file.size());
    if (!block_file.empty()) w.bytes(block_file.data(), block_file.size(), true);
    w.u64_(count);
    for (const BuildOutput& o : outputs)
      if (o.type == type) {
        w.text(o.id);
        w.text(o.path);
      }
  }
  std::string parcel = folder + "/startup.parcel";
  const io::Beneath written = db::write_own(parcel.c_str(), bytes.items, bytes.count, "assets / build", true);
  if (written == io::Beneath::link_out) return report;
  if (written == io::Beneath::done) {
    report.parcel = parcel;
    report.ok = dev_load_parcel(parcel.c_str(), tag);
  } else {
    // A full disk, say: every output the parcel names is on disk (written now, or unchanged), so
    // the start loads them from the parcel's bytes; the file there is left as it was.
    spdlog::warn("vorn / assets / build / the start-up parcel `{}` could not be written: this start loads the "
                 "build's outputs without it, the parcel there stays old\n",
                 parcel);
    report.ok = dev_load_parcel_bytes(bytes.items, bytes.count, parcel.c_str(), tag);
  }
  if (report.ok)
    report.loaded += (i32)outputs.size();
  else
    report.loaded = 0;
  spdlog::info("vorn / assets / build / {} compiled, {} failed, {} loaded\n", report.compiled, report.failed,
               report.loaded);
  for (i32 r = 1; stores.write && r < (i32)stores.roots.size(); ++r) {
    const std::vector<PrebuiltEntry>& made = stores.roots[(size_t)r].made;
    if (made.empty()) continue;
    std::string path = prebuilt_store_path(d->roots.items[r].path);
    vn::Array<u8> store(a);
    write_prebuilt_store(store, engine_build_id(), made);
    const io::Beneath written = db::write_own(path.c_str(), store.items, store.count, "assets / build", true);
    if (written == io::Beneath::done)
      spdlog::info("vorn / assets / build / wrote the prebuilt store `{}` ({} outputs)\n", path, made.size());
    else if (written == io::Beneath::failed)
      spdlog::error("vorn / assets / build / the prebuilt store `{}` could not be written\n", path);
  }
  return report;
}

void startup_build() {
  if (!initialized()) return;
  u32 handle = db::get_default();
  if (!db::data(handle)) {
    spdlog::debug("vorn / assets / build / no default database, nothing to build\n");
    return;
  }
  char* write = io::env_get("VORN_WRITE_PREBUILT_STORES");
  g_startup_report = dev_build(handle, kStartupTag, write != nullptr);
  free(write);
}

const DevBuildReport& startup_report() { return g_startup_report; }

bool write_release_parcel(const char* path) { return write_release_parcel(g_startup_report, path); }

bool write_release_parcel(const DevBuildReport& r, const char* path) {
  std::string why;
  vn::Array<u8> bytes(allocator());
  if (!path || !path[0])
    why = "no path";
  else if (!r.ok)
    why = "no start-up build loaded its outputs";
  else if (r.parcel.empty())
    why = "the start-up parcel could not be written";
  else if (r.failed > 0)
    why = "the start-up build failed to compile " + std::to_string(r.failed) + " assets";
  else if (release_parcel_from_dev(r.db, r.parcel.c_str(), bytes, why)) {
    const io::Beneath written = db::write_own(path, bytes.items, bytes.count, "assets / build", true);
    if (io::refused(written)) return false;
    if (written == io::Beneath::done) {
      spdlog::info("vorn / assets / build / wrote the release parcel `{}` ({} bytes)\n", path, bytes.count);
      return true;
    }
    why = "the file cannot be written";
  }
  // The parcel is written whole to a temporary name and renamed: a failed build leaves the old one.
  const bool kept = path && path[0] && io::exists(path);
  spdlog::error("vorn / assets / build / the release parcel `{}` was not written: {}{}\n", path ? path : "", why,
                kept ? "; the parcel there is untouched" : "");
  return false;
}

namespace {

int note_build_id(dl_phdr_info* info, size_t, void* data) {
  // The first object is the executable itself.
  std::string& out = *(std::string*)data;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const u8* at = (const u8*)(info->dlpi_addr + ph.p_vaddr);
    const u8* end = at + ph.p_memsz;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) note;
      memcpy(&note, at, sizeof note);
      const u8* name = at + sizeof note;
      const u8* desc = name + ((note.n_namesz + 3u) & ~3u);
      if (desc + note.n_descsz > end) break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && memcmp(name, "GNU", 4) == 0) {
        static const char digits[] = "0123456789abcdef";
        for (u32 k = 0; k < note.n_descsz; ++k) {
          out.push_back(digits[desc[k] >> 4]);
          out.push_back(digits[desc[k] & 15]);
        }
        return 1;
      }
      at = desc + ((note.n_descsz + 3u) & ~3u);
    }
  }
  return 1;
}

}  // namespace

const std::string& engine_build_id() {
  static const std::string id = [] {
    std::string out;
    dl_iterate_phdr(note_build_id, &out);
    return out;
  }();
  return id;
}

std::string prebuilt_store_path(const char* root_path) {
  return std::string(root_path ? root_path : "") + "/.vorn/prebuilt.store";
}

void write_prebuilt_store(vn::Array<u8>& out, const std::string& engine, const std::vector<PrebuiltEntry>& entries) {
  u64 start = out.count;
  ParcelWriter w{out};
  w.bytes(kStoreMagic, sizeof kStoreMagic, false);
  w.u32_(kStoreFormat);
  w.text(engine);
  w.u64_(entries.size());
  for (const PrebuiltEntry& e : entries) {
    w.text(e.type);
    w.text(e.version);
    w.u64_(e.source.hi);
    w.u64_(e.source.lo);
    w.u64_(e.source_size);
    w.u64_(e.output.size());
    w.bytes(e.output.data(), e.output.size(), true);
  }
  UUID sum{};
  core::hash_128(out.items + start, out.count - start, &sum.hi, &sum.lo);
  w.u64_(sum.hi);
  w.u64_(sum.lo);
}

bool read_prebuilt_store(const u8* bytes, u64 size, const std::string& engine, std::vector<PrebuiltEntry>& out,
                         std::string& why) {
  out.clear();
  if (!bytes || size < sizeof kStoreMagic + 16 || memcmp(bytes, kStoreMagic, sizeof kStoreMagic) != 0) {
    why = "not a prebuilt store";
    return false;
  }
  UUID sum{}, want{};
  core::hash_128(bytes, size - 16, &sum.hi, &sum.lo);
  memcpy(&want.hi, bytes + size - 16, 8);
  memcpy(&want.lo, bytes + size - 8, 8);
  if (!(sum == want)) {
    why = "its checksum does not match";
    return false;
  }
  ByteReader r(bytes + sizeof kStoreMagic, size - sizeof kStoreMagic - 16);
  u32 format = 0;
  std::string_view made_by;
  u64 count = 0;
  if (r.u32_(format) && format != kStoreFormat) {
    why = "format " + std::to_string(format);
    return false;
  }
  if (r.sized_text<u64>(made_by, 4) && made_by != engine) {
    why = "made by another engine build";
    return false;
  }
  r.count(count, 48, "entry");
  std::vector<PrebuiltEntry> entries;
  for (u64 i = 0; i < count && r.ok(); ++i) {
    PrebuiltEntry e;
    std::string_view type, version;
    const u8* output = nullptr;
    u64 length = 0;
    if (!r.sized_text<u64>(type, 4) || !r.sized_text<u64>(version, 4) || !r.u64_(e.source.hi) ||
        !r.u64_(e.source.lo) || !r.u64_(e.source_size) || !r.sized<u64>(output, length, 4))
      break;
    e.type.assign(type);
    e.version.assign(version);
    e.output.assign(output, output + length);
    entries.push_back(std::move(e));
  }
  if (r.ok() && !r.at_end()) r.fail("bytes after the last entry");
  if (!r.ok()) {
    why = r.error();
    return false;
  }
  out = std::move(entries);
  return true;
}

}  // namespace vorn::assets

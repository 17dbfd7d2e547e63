#pragma once

// The development build of a database: the registered asset compilers, and the start-up steps
// that index the roots, compile what needs compiling, commit, and load the outputs through the
// registry's loaders (by way of a dev parcel), so that the assets are there before the game's
// ready step. A release run loads its parcels instead. Main thread only.

#include <functional>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.sources.h"
#include "core/runtime/core/vn/array.h"

namespace vorn::assets {

// Compiles the source records of some extensions into the bytes of one asset each.
struct AssetCompiler {
  // Handler type and version texts of the needs-compile decisions: a new version compiles
  // every record again.
  std::string type;
  std::string version;
  // The records it takes: extensions (split at ',' and ' ') and, when not empty, the subtype.
  std::string extensions;
  std::string subtype;
  // The text of the asset type its outputs load as ("vorn: type/<name>.asset").
  std::string output_type;
  // The output's asset id text (default: the record's id text).
  std::function<std::string(const DBItem& item)> artifact_id;
  // Compiles the record's file; false with a reason when it cannot.
  std::function<bool(const DBItem& item, vn::Array<u8>& out, std::string& error)> compile;
  // What the file is, for its size cap (vorn.assets.sources.h): a file past the cap is refused
  // before anything reads it.
  SourceKind source = SourceKind::vn_text;
  // With `head`, the first bytes (at most `head_bytes`) are read before anything else and the
  // file is refused when `head`, given them and the file's size, names a reason.
  u32 head_bytes = 0;
  const char* (*head)(const u8* bytes, u64 length, u64 size) = nullptr;
  // Set when `compile`'s output depends on nothing but the file's bytes (not its name, path or
  // other files): within one build, a record whose file has the bytes of one compiled before
  // gets a copy of that output instead of a compile of its own, recorded as compiled; a
  // module root's record may take its output from the root's prebuilt store.
  bool bytes_only = false;
  // When set, the records are data rows rather than artifacts: each output is VN text whose
  // keys are read onto one row (under the asset id) of a block of this block type, and the
  // type's rows reach the runtime as one block file. Without `compile` the record's own text
  // is the output once it parses as VN. A block type that is not defined yet is defined from
  // the build's own block definition of that id.
  std::string row_block;
};

// Adds a compiler (its handle, 0 when the module is not running); later builds use it.
u32 register_compiler(AssetCompiler compiler);
bool unregister_compiler(u32 handle);
// A compiler of this handler type is registered.
bool has_compiler(const std::string& type);
// A row compiler ("<id>.<subtype>.vn" onto rows of `row_block`, loading as `output_type`),
// registered once per registry under the handler type `type` (with `artifact_id`, the rows' ids
// are its texts); its handle, 0 when it was there.
u32 register_row_compiler(const char* type, const char* subtype, const char* output_type, const char* row_block,
                          std::function<std::string(const DBItem& item)> artifact_id = {});
// Registers the module's own compilers once: block type definitions ("*.block.vn") and
// settings files ("*.settings.vn").
void register_builtin_compilers();

struct DevBuildReport {
  // `compiled` counts the outputs taken from a prebuilt store too (`prebuilt`).
  i32 compiled = 0;
  i32 prebuilt = 0;
  i32 failed = 0;
  i32 loaded = 0;
  bool ok = false;
  // The database built and the dev parcel written ("" when none was).
  u32 db = 0;
  std::string parcel;
};

// One development build of a database: indexes every root again, compiles with each compiler
// the records that need it (in compile order, and those whose output is missing), commits,
// and loads every compiled output through "<first root>/.vorn/build/startup.parcel" with
// `tag`. Before anything reads a record's file, a compile checks its size against the source
// cap of the compiler's kind, then its first bytes with the compiler's `head`: a file refused
// fails that compile with one line naming it. Outputs live in "<first root>/.vorn/build/<type>/",
// and "outputs.txt" beside them records each one's compiler version and source hash: an
// up-to-date record whose output was made from other bytes (another project rebuilt a shared
// module file) or by another version, or has no entry, compiles again. A row compiler's rows are
// gathered into "<type>/rows.block", the block file of its asset type in the parcel. A failed
// compile is logged and its record stays modified; a row whose keys do not read is logged and
// left out; the rest goes on. Under a `bytes_only` compiler, files of the same bytes compile
// once (a failed compile is not shared: the next such file compiles itself). A record of a
// root other than the first takes its output from that root's prebuilt store when the store
// holds one for its bytes under this compiler and engine build. With `write_prebuilt`, those
// records never count as up to date (each output comes from this build or a matching store)
// and every such root's store is written again from them.
DevBuildReport dev_build(u32 handle, ID32 tag, bool write_prebuilt = false);

// The start-up step of a development run: dev_build of the default database (nothing when
// there is none), with the tag "vorn: assets/startup"; it writes the prebuilt stores when the
// environment sets VORN_WRITE_PREBUILT_STORES (the build does, for the engine's module).
constexpr ID32 kStartupTag = core::id32("vorn: assets/startup");
void startup_build();
// The report of this process's last start-up build (a default report before one ran).
const DevBuildReport& startup_report();

// Writes the release parcel of the last start-up build to `path` (its folder made): every
// output it loaded and the image of its database (`release_parcel_from_dev`). False, logged
// with the reason and nothing written, when no start-up build ran, it failed or a compile in
// it failed, or the parcel cannot be made or written. It is one of the engine's own files
// (db::write_own): a link out of the roots on its way refuses it.
bool write_release_parcel(const char* path);
// The same of the build `build` reports (its database still live).
bool write_release_parcel(const DevBuildReport& build, const char* path);

// Prebuilt stores: "<root path>/.vorn/prebuilt.store" holds outputs of `bytes_only` compilers
// for the root's files, each keyed by the compiler's type and version texts, the 128-bit
// content hash and size of the source file, under the build identity of the engine that made
// them. A store that is missing, of another engine build or refused is not used (logged at
// debug); a record without a matching entry compiles.
struct PrebuiltEntry {
  std::string type;
  std::string version;
  UUID source{};
  u64 source_size = 0;
  std::vector<u8> output;
};
// The running executable's GNU build id as hex ("" when it has none: no store is used or written).
const std::string& engine_build_id();
std::string prebuilt_store_path(const char* root_path);
// "VORNPBST", u32 format, the engine text, u64 entry count, per entry: type and version
// texts, the source's hash (hi, lo) and size, u64 output length and the bytes padded to 4;
// then the SpookyHash 128 of everything before it (hi, lo).
void write_prebuilt_store(vn::Array<u8>& out, const std::string& engine, const std::vector<PrebuiltEntry>& entries);
// The entries of a store made by `engine`; false with `why` (nothing kept) when it is refused.
bool read_prebuilt_store(const u8* bytes, u64 size, const std::string& engine, std::vector<PrebuiltEntry>& out,
                         std::string& why);

}  // namespace vorn::assets

#pragma once

// The development build of a database: the registered asset compilers, and the start-up steps
// that index the roots, compile what needs compiling, commit, and load the outputs through the
// registry's loaders (by way of a dev parcel), so that the assets are there before the game's
// ready step. A release run loads its parcels instead. Main thread only.

#include <functional>
#include <string>

#include "core/runtime/assets/vorn.assets.db.h"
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
  // Set when `compile`'s output depends on nothing but the file's bytes (not its name, path or
  // other files): within one build, a record whose file has the bytes of one compiled before
  // gets a copy of that output instead of a compile of its own, recorded as compiled.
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
  i32 compiled = 0;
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
// `tag`. Outputs live in "<first root>/.vorn/build/<type>/"; a row compiler's rows are
// gathered into "<type>/rows.block", the block file of its asset type in the parcel. A failed
// compile is logged and its record stays modified; a row whose keys do not read is logged and
// left out; the rest goes on. Under a `bytes_only` compiler, files of the same bytes compile
// once (a failed compile is not shared: the next such file compiles itself).
DevBuildReport dev_build(u32 handle, ID32 tag);

// The start-up step of a development run: dev_build of the default database (nothing when
// there is none), with the tag "vorn: assets/startup".
constexpr ID32 kStartupTag = core::id32("vorn: assets/startup");
void startup_build();
// The report of this process's last start-up build (a default report before one ran).
const DevBuildReport& startup_report();

// Writes the release parcel of the last start-up build to `path` (its folder made): every
// output it loaded and the image of its database (`release_parcel_from_dev`). False, logged
// with the reason and nothing written, when no start-up build ran, it failed or a compile in
// it failed, or the parcel cannot be made or written.
bool write_release_parcel(const char* path);

}  // namespace vorn::assets

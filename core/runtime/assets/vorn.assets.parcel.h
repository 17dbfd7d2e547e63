#pragma once

// Parcels: how compiled assets reach the runtime registry, and the module's own loaders.
//
// A release parcel ("VORNPRCR") is one buffer held by the caller: a database image, then per
// asset type its asset block (binary block form, rows under the asset ids) and its artifacts,
// whose bytes stay in the buffer (zero copy). A dev parcel ("VORNPRCD") is a small index
// file: per type the path of a block file and the path of each artifact's compiled file.
// Both readers check the whole parcel before they change anything: a bad magic, a count or
// length past the end refuses it with a logged reason and nothing loaded. Layouts in
// docs/assets.md. Main thread only.

#include <functional>
#include <string>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vorn.byte_reader.h"

namespace vorn::assets {

constexpr char kReleaseParcelMagic[9] = "VORNPRCR";
constexpr char kDevParcelMagic[9] = "VORNPRCD";
// The tag with which scripts reload scripts through a dev parcel.
constexpr ID32 kScriptReloadTag = core::id32("vorn: script/reload");
// What a unit's `libs` element must name for this build.
constexpr const char* kUnitOs = "linux";
constexpr const char* kUnitArch = "x64";

// Reads a release parcel from the reader's offset: the database image into a new database,
// each type's block merged into the registry, each artifact recorded as a pointer into the
// buffer, the callback and then the type's loaders run (tag 0). The buffer must outlive the
// module. False (logged, nothing loaded) for a refused parcel.
bool release_load_parcel(ByteReader& in, const LoaderFn& callback = {});
// Reads a dev parcel file: blocks merged (their edits recorded as changes), artifact files
// recorded, the callback and the loaders run with `tag`. False when the file cannot be read or
// is refused (logged, nothing loaded).
bool dev_load_parcel(const char* path, ID32 tag, const LoaderFn& callback = {});
// The same of a dev parcel's bytes in memory (`name` for the lines): what a start-up build
// loads when its parcel cannot be written.
bool dev_load_parcel_bytes(const u8* bytes, u64 size, const char* name, ID32 tag, const LoaderFn& callback = {});

// Built-in loaders, registered at init.
void block_def_loader(ID32 type, const vn::Array<ID32>& rows, const vn::Array<ID32>& data, ID32 tag);
void asset_meta_loader(ID32 type, const vn::Array<ID32>& rows, const vn::Array<ID32>& data, ID32 tag);
void unit_loader(ID32 type, const vn::Array<ID32>& rows, const vn::Array<ID32>& data, ID32 tag);
void script_loader(ID32 type, const vn::Array<ID32>& rows, const vn::Array<ID32>& data, ID32 tag);
// Settings assets: each text is remembered by the settings module under the asset's handle
// (a reload replaces the text, and an applied one applies again).
void settings_loader(ID32 type, const vn::Array<ID32>& rows, const vn::Array<ID32>& data, ID32 tag);
// Registers the five loaders above on the current registry (each once).
void register_builtin_loaders();
// The block the asset meta loader read last (0 before).
blocks::BlockStruct asset_meta_block();

// Loads a native plugin library (absolute path) for a unit; set by the plugin host. Without
// one, a unit's library is resolved and logged but not loaded. Returns the hook it replaces.
using PluginLoadFn = std::function<bool(const char* path, ID32 unit, ID32 module)>;
PluginLoadFn set_plugin_loader(PluginLoadFn fn);
// The absolute path of a unit library named by its asset text: "<executable folder>/bin/x64/"
// and the text after the last '/', which must be "lib*.so" without '\\' or "..". Empty (with
// `why` set) when refused.
std::string unit_library_path(const char* asset_text, std::string* why = nullptr);

// Writes the parcel forms (tools, tests, the development start-up). Texts are u64 lengths
// padded to 4; the writer pads the database image and blocks as the readers expect.
struct ParcelWriter {
  vn::Array<u8>& out;
  void u32_(u32 v);
  void u64_(u64 v);
  void text(const char* text, u64 length);
  void text(const std::string& s) { text(s.data(), s.size()); }
  // Bytes, then zero bytes up to the next multiple of 4 when `pad`.
  void bytes(const void* data, u64 length, bool pad);
  // A release parcel's head: magic, the image's length and bytes (padded), the type count.
  void release_head(const vn::Array<u8>& image, u64 types);
  // A dev parcel's head: magic and the type count.
  void dev_head(u64 types);
};

// Appends the release parcel of a dev parcel's assets to `out`: the image of the database
// (its records), then per type, in the dev parcel's order, the bytes of its block file and of
// each artifact's compiled file. False with `why` (nothing appended) when the dev parcel cannot
// be read or is refused, the database is not live, or a file it names cannot be read.
bool release_parcel_from_dev(u32 db, const char* dev_parcel, vn::Array<u8>& out, std::string& why);

}  // namespace vorn::assets

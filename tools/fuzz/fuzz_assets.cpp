// No asset registry runs in the fuzz programs that read blocks: no asset is loaded (a curve
// field naming a curve asset shares no curve) and no loader registers, so the loaders that
// read asset rows are never called, and no row compiler registers. No assets allocator either:
// its users take the default.
#include <functional>
#include <string>

#include "core/runtime/assets/vorn.assets.build.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::assets {
bool initialized() { return false; }
vn::Allocator* allocator() { return nullptr; }
ID32 asset_type(const char* name) {
  std::string text = std::string("vorn: type/") + (name ? name : "") + ".asset";
  return strings::add(text.c_str());
}
bool has_loader(ID32) { return false; }
u32 register_loader(ID32, LoaderFn) { return 0; }
blocks::BlockStruct get_block(ID32) { return 0; }
bool is_loaded(ID32, ID32) { return false; }
u32 get_handle(ID32, ID32) { return 0; }
void set_handle(ID32, ID32, u32) { __builtin_trap(); }
AssetView::AssetView(blocks::BlockStruct, blocks::BlockInstance) { __builtin_trap(); }
AssetView AssetView::object(ID32, u32) const { __builtin_trap(); }
u32 register_row_compiler(const char*, const char*, const char*, const char*,
                          std::function<std::string(const DBItem& item)>) {
  return 0;
}
}  // namespace vorn::assets

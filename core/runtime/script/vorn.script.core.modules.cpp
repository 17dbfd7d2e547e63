// Wren declarations of the core-module classes, stored in the executable, and the install
// step of their binding tables.

#include <cstring>

#include "core/runtime/script/vorn.script.core.h"

namespace vorn::script {

namespace {

constexpr const char kFrameSource[] = {
#include "core/runtime/script/stored/core/frame.wren.inc"
};

constexpr const char kSettingsSource[] = {
#include "core/runtime/script/stored/core/settings.wren.inc"
};

constexpr const char kConfigSource[] = {
#include "core/runtime/script/stored/core/config.wren.inc"
};

constexpr const char kIdSource[] = {
#include "core/runtime/script/stored/core/id.wren.inc"
};

constexpr const char kBytesSource[] = {
#include "core/runtime/script/stored/core/bytes.wren.inc"
};

constexpr const char kMathSource[] = {
#include "core/runtime/script/stored/core/math.wren.inc"
};

constexpr const char kStringSource[] = {
#include "core/runtime/script/stored/core/string.wren.inc"
};

constexpr const char kPaletteSource[] = {
#include "core/runtime/script/stored/core/palette.wren.inc"
};

constexpr const char kCurveSource[] = {
#include "core/runtime/script/stored/core/curve.wren.inc"
};

constexpr const char kToggleSource[] = {
#include "core/runtime/script/stored/core/toggle.wren.inc"
};

constexpr const char kBvhSource[] = {
#include "core/runtime/script/stored/core/bvh.wren.inc"
};

constexpr const char kPixelsSource[] = {
#include "core/runtime/script/stored/core/pixels.wren.inc"
};

constexpr const char kImageShapeSource[] = {
#include "core/runtime/script/stored/core/image_shape.wren.inc"
};

constexpr const char kTriangulateSource[] = {
#include "core/runtime/script/stored/core/triangulate.wren.inc"
};

constexpr const char kNoiseSource[] = {
#include "core/runtime/script/stored/core/noise.wren.inc"
};

constexpr const char kVideoSource[] = {
#include "core/runtime/script/stored/core/video.wren.inc"
};

constexpr const char kProfilerSource[] = {
#include "core/runtime/script/stored/core/profiler.wren.inc"
};

constexpr const char kVnSource[] = {
#include "core/runtime/script/stored/core/vn.wren.inc"
};

struct CoreModule {
  const char* name;
  const char* source;
  u64 size;
};

#define ROW(name, text) {name, text, sizeof(text) - 1}
constexpr CoreModule kModules[] = {
    ROW("vorn: frame", kFrameSource),   ROW("vorn: settings", kSettingsSource), ROW("vorn: config", kConfigSource),
    ROW("vorn: id", kIdSource),         ROW("vorn: bytes", kBytesSource),       ROW("vorn: math", kMathSource),
    ROW("vorn: string", kStringSource), ROW("vorn: palette", kPaletteSource), ROW("vorn: curve", kCurveSource),
    ROW("vorn: toggle", kToggleSource), ROW("vorn: bvh", kBvhSource),
    ROW("vorn: asset/pixels", kPixelsSource), ROW("vorn: asset/image_shape", kImageShapeSource),
    ROW("vorn: triangulate", kTriangulateSource), ROW("vorn: noise", kNoiseSource), ROW("vorn: video", kVideoSource),
    ROW("vorn: profiler", kProfilerSource), ROW("vorn: vn", kVnSource),
};
#undef ROW

}  // namespace

const char* core_module_source(const char* module, u64* out_size) {
  for (const CoreModule& m : kModules)
    if (module && strcmp(m.name, module) == 0) {
      if (out_size) *out_size = m.size;
      return m.source;
    }
  if (out_size) *out_size = 0;
  return nullptr;
}

void add_core_classes() {
  using namespace core_classes;
  for (Table t : {frame_table(), settings_table(), bytes_table(), math_table(), resources_table(), bvh_table(),
                  pixels_table(), media_table(), profiler_table()}) add_core_bindings(t.rows, t.count);
  set_class_binder(Binder::bytes, bytes_class);
}

}  // namespace vorn::script

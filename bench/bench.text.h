#pragma once

// Texts in Lato for the text benchmarks: the face bytes of fonts-lato and the engine font
// compiled from them (printable ASCII), made once, and a recording renderer with that font
// loaded whose texts draw with the geometry fixture's plain material.

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench.world.h"
#include "core/runtime/assets/fonts/vorn.assets.fontcompiler.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.fontlib.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/vorn.render.font.h"
#include "core/runtime/render/vorn.render.font.testing.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::bench {

using namespace vorn::render;

inline constexpr const char* kLatoFile = render::test::kLatoFile;
inline const ID32 kBenchFont = core::id32("bench: font/lato");

// Lato's face bytes and the font compiled from them (printable ASCII), made once: the
// renderer's faces read the face bytes in place.
struct LatoBytes {
  std::vector<u8> face, font;
  bool ok = false;
  LatoBytes() {
    if (!vn::default_allocator()) vn::memory_init(1u << 24);
    if (!strings::initialized()) strings::init();
    // The font compiler allocates from "core" when no asset module runs.
    if (!vorn::core::alloc()) vorn::core::g_core_alloc = vn::create_scoped("core", __FILE__, __LINE__);
    u64 size = 0;
    u8* bytes = io::exists(kLatoFile) ? io::read_file(kLatoFile, &size) : nullptr;
    if (!bytes) return;
    face.assign(bytes, bytes + size);
    free(bytes);
    assets::fontcompiler::FontSettings settings;
    settings.page_size = 256;
    settings.glyph_size = 32;
    settings.sdf_radius = 4;
    const assets::fontcompiler::GlyphRange ranges[] = {{0x20, 0x7e}};
    vn::Array<u8> out(vn::default_allocator());
    render::test::Quiet quiet;
    ok = assets::fontcompiler::compile_bytes(kLatoFile, settings, ranges, 1, out);
    font.assign(out.items, out.items + out.count);
  }
};

// `bytes` characters of English words and spaces.
inline std::string plain_text(size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += "The quick brown fox jumps over the lazy dog. ";
  s.resize(bytes);
  return s;
}

inline const LatoBytes& lato_bytes() {
  static LatoBytes bytes;
  return bytes;
}

// A recording renderer with Lato loaded; texts draw with the geometry fixture's plain material.
struct LatoScene {
  // First: memory and strings run before the registry and the renderer are made.
  const LatoBytes& bytes = lato_bytes();
  assets::testing::ScopedRegistry registry;
  render::test::GeoFixture geo;
  Font font = 0;
  LatoScene() {
    const LatoBytes& b = bytes;
    if (!b.ok) return;
    ready(geo.f.r);
    render::test::load_face(kBenchFont, b.face);
    font = render::test::load_font(kBenchFont, b.font);
  }
  bool ok() const { return font::valid(font) && fontlib::api() != nullptr; }
  // Size 14, word-wrapped in a 600-wide box.
  Text make(const std::string& s) {
    Text t = text::create(geo.plain, 14, font, glm::vec4(1, 1, 1, 1), 0);
    text::set_wrap(t, core::id32("word"));
    text::set_align(t, TextAlign::left, TextAlign::top);
    text::set_bounds(t, glm::vec4(0, 0, 600, 100000));
    text::set_text_buffer(t, s.data(), (i32)s.size());
    return t;
  }
};

}  // namespace vorn::bench

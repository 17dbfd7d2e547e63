#pragma once

// Fonts for tests: a face file read once per process, a font compiled from it by the font
// compiler (glyphs by code point and by face glyph index), and both loaded as assets under one
// id on the current renderer. The face records read the face bytes in place, so those bytes
// outlive every renderer; callers keep the font bytes as long as the asset.

#include <map>
#include <string>
#include <vector>

#include "core/runtime/assets/fonts/vorn.assets.fontcompiler.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/io/vorn.fontlib.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/vorn.render.font.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::render::test {

constexpr const char* kLatoFile = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";

// The bytes of a face file; empty when it cannot be read.
inline const std::vector<u8>& face_file(const char* path) {
  static std::map<std::string, std::vector<u8>> files;
  auto [it, added] = files.try_emplace(path);
  if (added) {
    u64 size = 0;
    if (u8* bytes = io::read_file(path, &size)) {
      it->second.assign(bytes, bytes + size);
      free(bytes);
    }
  }
  return it->second;
}

// A font file compiled from the face file (pages of 256 texels, glyphs of 32, distance radius
// 4); empty when the compiler or the font libraries are missing.
inline std::vector<u8> compile_font(const char* path, const std::vector<assets::fontcompiler::GlyphRange>& codepoints,
                                    const std::vector<assets::fontcompiler::GlyphRange>& glyphs = {}) {
  assets::fontcompiler::FontSettings settings;
  settings.page_size = 256;
  settings.glyph_size = 32;
  settings.sdf_radius = 4;
  vorn::test::TempDir dir;
  const std::string out = dir.at("test.font");
  bool compiled;
  {
    Quiet quiet;
    compiled = assets::fontcompiler::compile(path, out.c_str(), settings, codepoints.data(), (u32)codepoints.size(),
                                             glyphs.data(), (u32)glyphs.size());
  }
  std::vector<u8> font;
  u64 size = 0;
  u8* bytes = compiled ? io::read_file(out.c_str(), &size) : nullptr;
  if (bytes) font.assign(bytes, bytes + size);
  free(bytes);
  return font;
}

// Runs the loader of `type` on one asset whose bytes are set.
inline void load_asset(ID32 type, ID32 id, const std::vector<u8>& bytes) {
  vn::Array<ID32> list(vn::default_allocator()), none(vn::default_allocator());
  vn::array::push(list, id);
  assets::set_parcel_data(type, id, bytes.data(), bytes.size());
  assets::run_loaders(type, none, list, 0);
}

// The face asset `id` over the face bytes; its handle.
inline FontFace load_face(ID32 id, const std::vector<u8>& face) {
  load_asset(kFontFaceAssetType, id, face);
  return assets::get_handle(kFontFaceAssetType, id);
}

// The face's glyph index of a code point; -1 when it has none.
inline i32 face_glyph(FontFace face, u32 codepoint) {
  FontFaceRecord* rec = font::face_record(face);
  hb_codepoint_t glyph = 0;
  const fontlib::Api* api = rec && rec->font ? fontlib::api() : nullptr;
  return api && api->hb_font_get_nominal_glyph(rec->font, codepoint, &glyph) ? (i32)glyph : -1;
}

// The font asset `id` (drawing through the face of the same id); its handle, 0 when it did
// not load.
inline Font load_font(ID32 id, const std::vector<u8>& font) {
  load_asset(kFontAssetType, id, font);
  Font f = assets::get_handle(kFontAssetType, id);
  return font::valid(f) ? f : 0;
}

// Lato's printable ASCII compiled once per process; empty without the face file or compiler.
inline const std::vector<u8>& lato_ascii() {
  static const std::vector<u8> bytes = io::exists(kLatoFile) ? compile_font(kLatoFile, {{0x20, 0x7e}}) : std::vector<u8>();
  return bytes;
}

}  // namespace vorn::render::test

#include "core/runtime/render/vorn.render.readers.h"

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/io/vorn.io.compress.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::render {

namespace {

const char* readers_text_of(ID32 id) {
  const char* s = strings::initialized() ? strings::find(id) : nullptr;
  return s ? s : "<unknown>";
}

ID32 readers_intern(std::string_view text) {
  if (text.empty()) return 0;
  std::string copy(text);
  return strings::initialized() ? strings::add(copy.c_str()) : core::hash_32(copy.data(), copy.size());
}

u32 readers_le32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

}  // namespace

// ---------------------------------------------------------------------------
// Engine images

namespace image {

bool parse_file(const u8* bytes, i32 length, ID32 id, ImageDesc& desc, ImageFileLevel* levels, bool* mipmaps_at_load,
                vn::Array<u8>& buffer) {
  const char* name = readers_text_of(id);
  if (!bytes || length < (i32)kImageFileHeader || memcmp(bytes, "VORNIMAG", 8) != 0) {
    spdlog::error("vorn / render / image / '{}' is not valid image data, or is truncated (length {})\n", name, length);
    return false;
  }
  ByteReader head(bytes + 8, kImageFileHeader - 8);
  u32 compressed = 0, type = 0, format = 0, mips = 0, level_count = 0, layers = 0, last = 0;
  head.u32_(compressed);
  head.u32_(type);
  head.u32_(format);
  head.u32_(mips);
  head.u32_(level_count);
  head.u32_(layers);
  head.u32_(last);
  desc.type = type;
  desc.format = format;
  desc.width = desc.height = desc.depth = 1;
  desc.levels = level_count;
  desc.layers = layers;
  desc.samples = 1;
  desc.usage = 1;
  desc.file_flags = last;
  if (mipmaps_at_load) *mipmaps_at_load = mips != 0;

  const u8* payload = bytes + kImageFileHeader;
  u64 payload_length = (u64)length - kImageFileHeader;
  if (compressed) {
    vn::array::clear(buffer);
    if (io::zstd_decompress(payload, payload_length, buffer, kImageFileMaxPayload) != 0) {
      spdlog::error("vorn / render / image / '{}' could not be decompressed\n", name);
      return false;
    }
    payload = buffer.items;
    payload_length = buffer.count;
  }
  if (format < 1 || format >= kPixelFormatCount) {
    spdlog::error("vorn / render / image / '{}' has an out of range pixel format ({})\n", name, format);
    return false;
  }
  if (level_count < 1 || level_count > kImageFileLevels || layers < 1) {
    spdlog::error("vorn / render / image / '{}' has an out of range level count ({}) or array length ({})\n", name,
                  level_count, layers);
    return false;
  }
  ByteReader in(payload, payload_length);
  for (u32 i = 0; i < level_count; ++i) {
    if (in.remaining() < 20) {
      spdlog::error("vorn / render / image / '{}' ends inside the header for level {}\n", name, i);
      return false;
    }
    u32 first = 0;
    i32 w = 0, h = 0, d = 0;
    u32 slices = 0;
    in.u32_(first);
    in.i32_(w);
    in.i32_(h);
    in.i32_(d);
    in.u32_(slices);
    if (w < 1 || h < 1 || d < 1 || slices > kImageFileSlices) {
      spdlog::error("vorn / render / image / '{}' level {} is invalid, {}x{}x{} with {} slices\n", name, i, w, h, d,
                    slices);
      return false;
    }
    ImageFileLevel& level = levels[i];
    level.width = (u32)w;
    level.height = (u32)h;
    level.depth = (u32)d;
    level.slice_count = slices;
    u64 needed = pixel_format_data_size(format, w, h);
    for (u32 j = 0; j < slices; ++j) {
      if (in.remaining() < 4) {
        spdlog::error("vorn / render / image / '{}' ends inside level {} slice {}\n", name, i, j);
        return false;
      }
      i32 n = 0;
      in.i32_(n);
      if (n < 0 || (u64)n > in.remaining()) {
        spdlog::error("vorn / render / image / '{}' level {} slice {} claims {} bytes, only {} remain\n", name, i, j, n,
                      in.remaining());
        return false;
      }
      if (needed != 0 && (u64)n < needed) {
        spdlog::error("vorn / render / image / '{}' level {} slice {} has {} bytes, {}x{} needs {}\n", name, i, j, n, w,
                      h, needed);
        return false;
      }
      level.slices[j].bytes = n;
      in.bytes(level.slices[j].data, (u64)n);
    }
  }
  desc.width = levels[0].width;
  desc.height = levels[0].height;
  desc.depth = levels[0].depth;
  return true;
}

}  // namespace image

// ---------------------------------------------------------------------------
// Atlases

bool read_atlas_file(const u8* bytes, u64 length, AtlasFile& out, std::string* why) {
  vn::array::clear(out.rects);
  auto refuse = [&](const std::string& reason) {
    vn::array::clear(out.rects);
    if (why) *why = reason;
    return false;
  };
  if (!bytes || length < 8 || memcmp(bytes, "VORNATLS", 8) != 0) return refuse("no \"VORNATLS\" magic");
  ByteReader in(bytes + 8, length - 8);
  std::string_view image_text;
  u32 text_length = 0;
  if (in.remaining() >= 4 && (text_length = readers_le32(in.here())) > kAtlasFileMaxText)
    return refuse("an image id of " + std::to_string(text_length) + " bytes");
  if (!in.sized_text<u32>(image_text, 4)) return refuse(in.error());
  f32 width = 0, height = 0;
  i32 count = 0;
  in.f32_(width);
  in.f32_(height);
  // Each rect takes at least 4 + 52 - 4 bytes (an empty name).
  if (!in.count(count, 52, "rect", kAtlasFileMaxRects)) return refuse(in.error());
  out.image = readers_intern(image_text);
  out.size[0] = width;
  out.size[1] = height;
  vn::array::set_capacity(out.rects, (u64)count);
  for (i32 i = 0; i < count; ++i) {
    std::string_view name;
    if (in.remaining() >= 4 && (text_length = readers_le32(in.here())) > kAtlasFileMaxText)
      return refuse("rect " + std::to_string(i) + " has a name of " + std::to_string(text_length) + " bytes");
    AtlasRect r{};
    if (!in.sized_text<u32>(name, 4) || !in.read_array(r.rect, 4) || !in.read_array(r.frame, 4) ||
        !in.u32_(r.rotated) || !in.u32_(r.has_pivot) || !in.read_array(r.pivot, 2))
      return refuse("rect " + std::to_string(i) + ": " + in.error());
    r.name = readers_intern(name);
    vn::array::push(out.rects, r);
  }
  if (!in.at_end()) return refuse(std::to_string(in.remaining()) + " bytes after the last rect");
  if (why) why->clear();
  return true;
}

// ---------------------------------------------------------------------------
// Font bodies

bool read_font_body(ByteReader& in, FontBody& out, std::string* why) {
  vn::array::clear(out.glyphs);
  vn::array::clear(out.pages);
  out.name.clear();
  auto refuse = [&](const std::string& reason) {
    vn::array::clear(out.glyphs);
    vn::array::clear(out.pages);
    if (why) *why = reason;
    return false;
  };
  u64 name_length = 0;
  if (in.remaining() >= 8) memcpy(&name_length, in.here(), 8);
  if (name_length > kFontMaxName) return refuse("a name of " + std::to_string(name_length) + " bytes");
  std::string_view name;
  if (!in.sized_text<u64>(name, 4)) return refuse(in.error());
  out.name.assign(name);
  u8 flag = 0;
  i32 glyph_count = 0;
  u64 glyph_bytes = 0;
  i32 page_count = 0;
  in.f32_(out.sdf_radius);
  in.f32_(out.value_a);
  in.f32_(out.base_size);
  in.i32_(glyph_count);
  in.i32_(out.atlas_padding);
  in.i32_(out.value_b);
  in.u8_(flag);
  in.u64_(glyph_bytes);
  in.i32_(page_count);
  if (!in.ok()) return refuse(in.error());
  out.flag_a = flag != 0;
  if (glyph_count < 0 || glyph_count > kFontMaxGlyphs)
    return refuse("a glyph count of " + std::to_string(glyph_count));
  if (glyph_bytes != (u64)glyph_count * sizeof(FontGlyph))
    return refuse("a glyph table of " + std::to_string(glyph_bytes) + " bytes for " + std::to_string(glyph_count) +
                  " glyphs");
  if (page_count < 0 || page_count > kFontMaxPages) return refuse("a page count of " + std::to_string(page_count));
  if (glyph_bytes > in.remaining()) return refuse("the glyph table reaches past the end");
  vn::array::resize(out.glyphs, (u64)glyph_count);
  if (out.glyphs.count != (u64)glyph_count) return refuse("out of memory for the glyph table");
  in.read_array(out.glyphs.items, (u64)glyph_count);
  vn::array::set_capacity(out.pages, (u64)page_count);
  for (i32 p = 0; p < page_count; ++p) {
    FontBodyPage page;
    u64 size = 0;
    if (!in.i32_(page.width) || !in.i32_(page.height) || !in.u64_(size))
      return refuse("page " + std::to_string(p) + ": " + in.error());
    if (page.width < 1 || page.height < 1 || page.width > kFontMaxPageEdge || page.height > kFontMaxPageEdge)
      return refuse("page " + std::to_string(p) + " is " + std::to_string(page.width) + "x" +
                    std::to_string(page.height));
    u64 needed = (u64)page.width * (u64)page.height * 4;
    if (size < needed)
      return refuse("page " + std::to_string(p) + " has " + std::to_string(size) + " bytes, " +
                    std::to_string(needed) + " needed");
    if (!in.bytes(page.pixels, size)) return refuse("page " + std::to_string(p) + ": " + in.error());
    page.bytes = size;
    vn::array::push(out.pages, page);
  }
  if (why) why->clear();
  return true;
}

bool read_font_file(const u8* bytes, u64 length, vn::Array<u8>& buffer, FontBody& out, i32* stage, std::string* why) {
  if (stage) *stage = 1;
  if (!bytes || length < kFontFileHeader || memcmp(bytes, "VORNF0NT", 8) != 0) {
    if (why)
      *why = !bytes ? "no data" : length < kFontFileHeader ? std::to_string(length) + " bytes" : "no \"VORNF0NT\" magic";
    return false;
  }
  const u8* body = bytes + kFontFileHeader;
  u64 body_length = length - kFontFileHeader;
  if (readers_le32(bytes + 8) != 0) {
    vn::array::clear(buffer);
    if (io::zstd_decompress(body, body_length, buffer, kFontMaxBody) != 0) {
      if (stage) *stage = 2;
      if (why) *why = "the body could not be decompressed";
      return false;
    }
    body = buffer.items;
    body_length = buffer.count;
  }
  if (stage) *stage = 3;
  ByteReader in(body, body_length);
  return read_font_body(in, out, why);
}

}  // namespace vorn::render

#pragma once

// Test helpers of the image compiler suites (imagefile, ktxsource, imagemips, imagecompile): a
// reader of engine image files that checks what the renderer's loader checks, builders of
// source files in memory, and small readers of pixel words.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.compress.h"
#include "core/runtime/io/vorn.io.image.h"
#include "core/runtime/render/vorn.render.types.h"

namespace vorn::assets::image::testing {

struct DumpLevel {
  u32 bytes = 0, width = 0, height = 0, depth = 0;
  std::vector<std::vector<u8>> slices;
};

struct Dump {
  bool valid = false;
  u32 compressed = 0, type = 0, format = 0, generate_at_load = 0, level_count = 0, array_length = 0, flags = 0;
  u64 file_bytes = 0;
  u64 payload_bytes = 0;  // before compression
  std::vector<DumpLevel> levels;
};

// A pixel format as a header word or a setting holds it.
constexpr u32 F(render::PixelFormat f) { return (u32)f; }

// The little-endian 16-bit word at index i (a half float of an encoded pixel).
inline u16 half_at(const std::vector<u8>& bytes, u64 i) { return (u16)(bytes[2 * i] | bytes[2 * i + 1] << 8); }

inline u32 le32_at(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

// Parses a whole file; valid only when every level and slice is complete and nothing trails.
inline Dump dump(const u8* file, u64 size) {
  Dump d;
  d.file_bytes = size;
  if (!file || size < 36 || memcmp(file, "VORNIMAG", 8) != 0) return d;
  u32* words[7] = {&d.compressed, &d.type, &d.format, &d.generate_at_load, &d.level_count, &d.array_length, &d.flags};
  for (int i = 0; i < 7; ++i) *words[i] = le32_at(file + 8 + 4 * i);
  vn::MallocAllocator heap;
  std::vector<u8> payload;
  if (d.compressed == 1) {
    vn::Array<u8> raw(&heap);
    if (io::zstd_decompress(file + 36, size - 36, raw) != 0) return d;
    payload.assign(raw.items, raw.items + raw.count);
  } else if (d.compressed == 0) {
    payload.assign(file + 36, file + size);
  } else {
    return d;
  }
  d.payload_bytes = payload.size();
  if (d.level_count < 1 || d.level_count > 32 || d.array_length < 1) return d;
  u64 at = 0;
  for (u32 m = 0; m < d.level_count; ++m) {
    if (payload.size() - at < 20) return d;
    DumpLevel level;
    level.bytes = le32_at(&payload[at]);
    level.width = le32_at(&payload[at + 4]);
    level.height = le32_at(&payload[at + 8]);
    level.depth = le32_at(&payload[at + 12]);
    u32 slices = le32_at(&payload[at + 16]);
    at += 20;
    if (slices > 32 || !level.width || !level.height || !level.depth) return d;
    for (u32 s = 0; s < slices; ++s) {
      if (payload.size() - at < 4) return d;
      u32 n = le32_at(&payload[at]);
      at += 4;
      if (payload.size() - at < n) return d;
      level.slices.emplace_back(payload.begin() + at, payload.begin() + at + n);
      at += n;
    }
    d.levels.push_back(std::move(level));
  }
  d.valid = at == payload.size();
  return d;
}

// An in-memory PNG of RGBA8 pixels.
inline std::vector<u8> png(const std::vector<u8>& rgba, u32 width, u32 height, u32 components = 4) {
  u64 size = 0;
  u8* bytes = (u8*)io::image_encode(io::kImagePng, rgba.data(), (i32)width, (i32)height, (i32)components,
                                    io::kPixelUnorm8, &size);
  std::vector<u8> out(bytes, bytes + size);
  free(bytes);
  return out;
}

// An in-memory Radiance HDR of RGB or RGBA floats.
inline std::vector<u8> hdr(const std::vector<float>& pixels, u32 width, u32 height, u32 components) {
  u64 size = 0;
  u8* bytes = (u8*)io::image_encode(io::kImageHdr, pixels.data(), (i32)width, (i32)height, (i32)components,
                                    io::kPixelFloat32, &size);
  std::vector<u8> out(bytes, bytes + size);
  free(bytes);
  return out;
}

// A KTX 1 file: the twelve header words, key/value bytes, then per level the image size and
// `faces` copies of its bytes (each padded to 4). level_bytes[m] is the image size of level m.
struct KtxFile {
  i32 gl_type = 0x1401, gl_type_size = 1, gl_format = 0x1908, gl_internal_format = 0x8058,
      gl_base_internal_format = 0x1908, width = 4, height = 4, depth = 0, array_elements = 0, faces = 1,
      mip_levels = 1, key_value_bytes = 0;
  u32 endianness = 0x04030201u;
  i32 declared_key_value_bytes = -1;  // the header's word when not -1
  std::vector<u32> level_bytes = {64};
  u8 fill = 0x11;

  std::vector<u8> bytes() const {
    static const u8 kId[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<u8> out(kId, kId + 12);
    auto put = [&](u32 v) {
      for (int i = 0; i < 4; ++i) out.push_back((u8)(v >> (8 * i)));
    };
    put(endianness);
    for (i32 v : {gl_type, gl_type_size, gl_format, gl_internal_format, gl_base_internal_format, width, height, depth,
                  array_elements, faces, mip_levels})
      put((u32)v);
    put((u32)(declared_key_value_bytes >= 0 ? declared_key_value_bytes : key_value_bytes));
    out.resize(out.size() + (u32)key_value_bytes, 0);
    u8 value = fill;
    for (u32 size : level_bytes) {
      put(size);
      u32 copies = array_elements > 0 ? 1 : (u32)faces;
      for (u32 f = 0; f < copies; ++f) {
        for (u32 i = 0; i < size; ++i) out.push_back(value++);
        while (out.size() % 4) out.push_back(0);
      }
    }
    return out;
  }
};

}  // namespace vorn::assets::image::testing

// Image files: stb for the common formats, tinyexr for OpenEXR, our KTX kit for KTX.
// Every stb function is compiled into this file alone, as static functions.

#include "core/runtime/io/vorn.io.image.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.ktx.h"

// The stb decoders allocate through a budget: while a decode runs on a thread, every block
// they hold counts against the decode cap, and a block that would pass it is refused (the
// decoder fails with "outofmem"). Blocks handed out stay plain malloc blocks (callers free them).
namespace vorn::io::decode_budget {
std::atomic<u64> g_limit{kImageMaxDecodedBytes};
struct Budget {
  bool active = false;
  u64 held = 0, peak = 0;
  std::unordered_map<void*, u64> sizes;
};
thread_local Budget t_budget;

inline bool fits(u64 held, u64 more) {
  const u64 limit = g_limit.load(std::memory_order_relaxed);
  return more <= limit && held <= limit - more;
}

void* take(size_t n) {
  Budget& b = t_budget;
  if (!b.active) return malloc(n);
  if (!fits(b.held, n)) return nullptr;
  void* p = malloc(n);
  if (!p) return nullptr;
  b.sizes[p] = n;
  b.held += n;
  if (b.held > b.peak) b.peak = b.held;
  return p;
}

void* retake(void* old, size_t n) {
  Budget& b = t_budget;
  if (!b.active) return realloc(old, n);
  const auto found = old ? b.sizes.find(old) : b.sizes.end();
  const u64 before = found == b.sizes.end() ? 0 : found->second;
  if (!fits(b.held - before, n)) return nullptr;
  void* p = realloc(old, n);
  if (!p) return nullptr;
  if (found != b.sizes.end()) b.sizes.erase(found);
  b.sizes[p] = n;
  b.held = b.held - before + n;
  if (b.held > b.peak) b.peak = b.held;
  return p;
}

void give(void* p) {
  Budget& b = t_budget;
  if (b.active && p) {
    const auto found = b.sizes.find(p);
    if (found != b.sizes.end()) {
      b.held -= found->second;
      b.sizes.erase(found);
    }
  }
  free(p);
}

// One decode on this thread: the budget counts from zero; what it hands out leaves it.
struct Scope {
  Scope() {
    t_budget.active = true;
    t_budget.held = t_budget.peak = 0;
    t_budget.sizes.clear();
  }
  ~Scope() {
    t_budget.active = false;
    t_budget.held = 0;
    t_budget.sizes.clear();
  }
};
}  // namespace vorn::io::decode_budget

#define STBI_MALLOC(sz) ::vorn::io::decode_budget::take(sz)
#define STBI_REALLOC(p, newsz) ::vorn::io::decode_budget::retake(p, newsz)
#define STBI_FREE(p) ::vorn::io::decode_budget::give(p)
#define STBI_MAX_DIMENSIONS (1 << 16)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>
#include <tinyexr.h>

namespace vorn::io {

namespace {

constexpr u8 kExrMagic[4] = {0x76, 0x2F, 0x31, 0x01};

// No compressed format here produces more pixels per input byte than this (a 1-bit PNG
// at deflate's best ratio stays below it).
constexpr u64 kMaxPixelsPerByte = 16384;

thread_local std::string t_refusal;
thread_local u64 t_peak = 0;  // the last stb decode's peak on this thread

// Logs a refusal of ours and keeps it as this thread's failure reason.
template <typename... Args>
void refuse(fmt::format_string<Args...> text, Args&&... args) {
  t_refusal = fmt::format(text, std::forward<Args>(args)...);
  spdlog::warn("vorn / io / image / {}\n", t_refusal);
}

// Refuses, with a line, a picture whose decoded samples (width x height x bytes per pixel)
// pass the decode cap, or that claims more pixels than its file could encode.
bool plausible_size(i64 width, i64 height, u64 pixel_bytes, i64 length) {
  if (width <= 0 || height <= 0) return false;
  u64 pixels = (u64)width * (u64)height;
  u64 bytes = 0;
  const u64 limit = image_decode_limit();
  if (pixels > kImageMaxPixels || __builtin_mul_overflow(pixels, pixel_bytes, &bytes) || bytes > limit) {
    refuse("a {}x{} picture of {} bytes a pixel is larger than the decode cap of {} bytes", width, height, pixel_bytes,
           limit);
    return false;
  }
  if (pixels / kMaxPixelsPerByte > (u64)length) {
    refuse("{}x{} pixels cannot come from a file of {} bytes", width, height, length);
    return false;
  }
  return true;
}

// Where a JPEG's segments start, after its start marker (stb takes any number of 0xFF before
// it), or -1 when the bytes do not start as a JPEG.
i64 jpeg_start(const u8* bytes, i64 length) {
  i64 at = 0;
  while (at < length && bytes[at] == 0xFF) ++at;
  return at >= 1 && at < length && bytes[at] == 0xD8 ? at + 1 : -1;
}

// What the JPEG decoder holds at once, from the frame header: every component's plane at its
// MCU-padded size, as samples and (progressive) as 16-bit coefficients, beside the output of
// `out_channels` (0: the file's, grey or RGB) a pixel. False when no frame header is found.
bool jpeg_decode_bytes(const u8* bytes, i64 length, i32 out_channels, u64* need, bool* progressive) {
  i64 at = jpeg_start(bytes, length);
  if (at < 0) return false;
  while (length - at >= 4) {
    const u8 marker = bytes[at + 1];
    // stb passes over bytes between segments.
    if (bytes[at] != 0xFF || marker == 0xFF) {
      ++at;
      continue;
    }
    const i64 size = ((i64)bytes[at + 2] << 8) | bytes[at + 3];
    if (size < 2 || size > length - at - 2) return false;
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      const u8* f = bytes + at + 4;
      if (size < 8) return false;
      const u64 h = ((u64)f[1] << 8) | f[2], w = ((u64)f[3] << 8) | f[4];
      const u32 n = f[5];
      if (n == 0 || size < 8 + 3 * (i64)n) return false;
      u32 h_max = 1, v_max = 1;
      for (u32 i = 0; i < n; ++i) h_max = std::max<u32>(h_max, f[7 + 3 * i] >> 4), v_max = std::max<u32>(v_max, f[7 + 3 * i] & 15);
      const u64 mcu_x = (w + h_max * 8 - 1) / (h_max * 8), mcu_y = (h + v_max * 8 - 1) / (v_max * 8);
      u64 planes = 0;
      for (u32 i = 0; i < n; ++i) planes += (mcu_x * (f[7 + 3 * i] >> 4) * 8) * (mcu_y * (f[7 + 3 * i] & 15) * 8) + 15;
      *progressive = marker == 0xC2;
      *need = planes * (*progressive ? 3 : 1) + w * h * (u64)(out_channels ? out_channels : (n >= 3 ? 3 : 1));
      return true;
    }
    if (marker == 0xDA || marker == 0xD9) return false;
    at += 2 + size;
  }
  return false;
}

// Refuses, with a line, a JPEG whose decode would hold more than the decode cap.
bool jpeg_fits(const u8* bytes, i64 length, i32 out_channels, i32 width, i32 height) {
  u64 need = 0;
  bool progressive = false;
  if (!jpeg_decode_bytes(bytes, length, out_channels, &need, &progressive)) return true;
  const u64 limit = image_decode_limit();
  if (need <= limit) return true;
  refuse("a {}x{} {} JPEG takes {} bytes to decode, more than the decode cap of {} bytes", width, height,
         progressive ? "progressive" : "baseline", need, limit);
  return false;
}

// The stb decoder's failure as this thread's reason: running out of the budget is the cap.
void stb_failed() {
  const char* why = stbi_failure_reason();
  if (why && strcmp(why, "outofmem") == 0)
    refuse("the decoder passed the decode cap of {} bytes", image_decode_limit());
  else
    t_refusal = why ? why : "the decoder failed";
}

// A PNG file whose chunks claim more bytes than the file holds is refused before decoding:
// the decoder would size its buffer from the claim.
bool png_chunks_overrun(const u8* bytes, i64 length) {
  static const u8 kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (length < 8 || memcmp(bytes, kSignature, 8) != 0) return false;
  i64 at = 8;
  while (length - at >= 8) {
    const u8* c = bytes + at;
    u64 size = ((u64)c[0] << 24) | ((u64)c[1] << 16) | ((u64)c[2] << 8) | c[3];
    if (size > (u64)(length - at - 8)) {
      spdlog::warn("vorn / io / image / PNG chunk `{}` at byte {} claims {} bytes, past the end of the file\n",
                   std::string_view((const char*)c + 4, 4), at, size);
      return true;
    }
    if (memcmp(c + 4, "IEND", 4) == 0) break;
    at += 12 + (i64)size;
  }
  return false;
}

// True when a PNM header's width, height or maximum value has more digits than an int holds
// (stb's reader overflows on them).
bool pnm_number_too_long(const u8* bytes, i64 length) {
  i64 i = 2;
  for (int number = 0; number < 3; ++number) {
    for (;;) {
      while (i < length && (bytes[i] == ' ' || (bytes[i] >= '\t' && bytes[i] <= '\r'))) ++i;
      if (i < length && bytes[i] == '#') {
        while (i < length && bytes[i] != '\n' && bytes[i] != '\r') ++i;
        continue;
      }
      break;
    }
    i64 digits = 0;
    while (i < length && bytes[i] >= '0' && bytes[i] <= '9') ++i, ++digits;
    if (digits > 9) return true;
    if (digits == 0) return false;
  }
  return false;
}

// True when a JPEG's Huffman tables would take stb outside its decoder: a table counting more
// than 256 codes (stb writes each code's length and value into tables of 256, past them into
// the rest of its decoder), or a scan that decodes with a table never defined (stb's tables
// are not cleared: it reads whatever the memory held). Every marker segment is read, those
// between scans too (entropy data holds 0xFF only before 0x00 or a restart).
bool jpeg_tables_unsound(const u8* bytes, i64 length) {
  i64 at = jpeg_start(bytes, length);
  if (at < 0) return false;
  u32 defined[2] = {0, 0};  // DC and AC tables, a bit each
  i32 frame = -1;           // the first frame marker: 0 baseline, 1 progressive
  while (length - at >= 4) {
    const u8 marker = bytes[at + 1];
    if (bytes[at] != 0xFF || marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (marker == 0xD9) return false;
    const i64 size = ((i64)bytes[at + 2] << 8) | bytes[at + 3];
    if (size < 2) return false;
    const i64 end = std::min(length, at + 2 + size);
    if (marker == 0xC4) {
      // As stb reads it: a class byte and 16 counts, then that many values, while the segment
      // lasts (zeros past the end of the file).
      for (i64 p = at + 4; p < end;) {
        const u8 q = bytes[p];
        i64 codes = 0;
        for (i64 i = p + 1; i < std::min(length, p + 17); ++i) codes += bytes[i];
        if (codes > 256) {
          refuse("a JPEG Huffman table at byte {} counts {} codes, more than 256", p, codes);
          return true;
        }
        if ((q >> 4) <= 1 && (q & 15) <= 3) defined[q >> 4] |= 1u << (q & 15);
        p += 17 + codes;
      }
    } else if (marker >= 0xC0 && marker <= 0xC2 && frame < 0) {
      frame = marker == 0xC2 ? 1 : 0;
    } else if (marker == 0xDA && frame >= 0 && end - at >= 5) {
      const i64 n = bytes[at + 4];
      if (at + 8 + 2 * n <= end) {
        const u8 spec_start = bytes[at + 5 + 2 * n], succ_high = bytes[at + 7 + 2 * n] >> 4;
        const bool dc = frame == 0 || (spec_start == 0 && succ_high == 0), ac = frame == 0 || spec_start != 0;
        for (i64 c = 0; c < n; ++c) {
          const u8 q = bytes[at + 6 + 2 * c];
          if ((dc && !(defined[0] >> (q >> 4) & 1)) || (ac && (q & 15) <= 3 && !(defined[1] >> (q & 15) & 1))) {
            refuse("a JPEG scan at byte {} decodes with a Huffman table never defined", at);
            return true;
          }
        }
      }
    }
    at += 2 + size;
  }
  return false;
}

// Files stb mishandles, refused before stb reads them: PNG chunks longer than the file, JPEG
// Huffman tables of more than 256 codes or never defined, PNM files of 16-bit samples (converted to another
// channel count with its 8-bit routine, it reads past that buffer) and PNM header numbers past
// an int.
bool stb_cannot_read(const u8* bytes, i64 length) {
  if (png_chunks_overrun(bytes, length) || jpeg_tables_unsound(bytes, length)) return true;
  bool pnm = length >= 2 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6');
  if (!pnm) return false;
  if (pnm_number_too_long(bytes, length)) {
    spdlog::warn("vorn / io / image / a PNM header number is too long\n");
    return true;
  }
  if (stbi_is_16_bit_from_memory(bytes, (int)length)) {
    spdlog::warn("vorn / io / image / 16-bit PNM files are not read\n");
    return true;
  }
  return false;
}

u32 element_size(u32 pixel_type) {
  if (pixel_type == kPixelFloat32) return 4;
  if (pixel_type == kPixelFloat16) return 2;
  return 1;
}

void* ktx_decode(const u8* data, u64 length, i32* width, i32* height, i32* components, u32* pixel_type,
                 u64* byte_size) {
  ktx::Reader r;
  const char* error = nullptr;
  if (!ktx::read(r, data, length, &error)) {
    spdlog::warn("vorn / io / ktx / {}\n", error);
    return nullptr;
  }
  if (r.header.pixel_width > 0x7FFFFFFFu || r.header.pixel_height > 0x7FFFFFFFu) {
    spdlog::warn("vorn / io / ktx / {}\n", "the dimensions are too large");
    return nullptr;
  }
  u32 w, h, d;
  ktx::dimensions(r, &w, &h, &d, nullptr);
  i32 c = 1;
  switch (r.header.gl_format) {
    case ktx::kGlRgb: c = 3; break;
    case ktx::kGlRgba: c = 4; break;
    case ktx::kGlRg: c = 2; break;
    default: c = 1; break;
  }
  u32 type = r.header.gl_type == ktx::kGlFloat       ? kPixelFloat32
             : r.header.gl_type == ktx::kGlHalfFloat ? kPixelFloat16
                                                     : kPixelUnorm8;
  // Callers read width x height x components elements: the level must hold them.
  u64 size = ktx::image_size(r, 0);
  u64 need = 0;
  if (w == 0 || __builtin_mul_overflow((u64)w, (u64)h, &need) || __builtin_mul_overflow(need, (u64)d, &need) ||
      __builtin_mul_overflow(need, (u64)c * element_size(type), &need) || size < need ||
      need > image_decode_limit()) {
    spdlog::warn("vorn / io / ktx / level 0 holds {} bytes, fewer than its {}x{}x{} pixels or more than {}\n", size, w,
                 h, d, image_decode_limit());
    return nullptr;
  }
  // The file pads each row to 4 bytes; callers read rows tightly packed.
  const u64 row = (u64)w * (u64)c * element_size(type);
  const u64 padded_row = (row + 3) & ~3ull;
  const u64 rows = (u64)h * (u64)d;
  const bool padded = padded_row != row && size >= padded_row * rows;
  if (padded) size = need;
  void* out = malloc(size ? size : 1);
  if (!out) return nullptr;
  if (padded) {
    for (u64 y = 0; y < rows; ++y) memcpy((u8*)out + y * row, ktx::image_data(r, 0) + y * padded_row, row);
  } else {
    memcpy(out, ktx::image_data(r, 0), size);
  }
  *width = (i32)w;
  *height = (i32)h;
  *components = c;
  *pixel_type = type;
  *byte_size = size;
  return out;
}

void* exr_decode(const u8* data, u64 length, i32* width, i32* height, i32* components, u32* pixel_type,
                 u64* byte_size) {
  // The header's data window is checked before tinyexr allocates for it.
  EXRVersion version;
  if (ParseEXRVersionFromMemory(&version, data, length) != TINYEXR_SUCCESS) return nullptr;
  EXRHeader header;
  InitEXRHeader(&header);
  const char* error = nullptr;
  if (ParseEXRHeaderFromMemory(&header, &version, data, length, &error) != TINYEXR_SUCCESS) {
    // A header that failed part way keeps what it had read so far.
    FreeEXRHeader(&header);
    if (error) FreeEXRErrorMessage(error);
    return nullptr;
  }
  i64 w = (i64)header.data_window.max_x - header.data_window.min_x + 1;
  i64 h = (i64)header.data_window.max_y - header.data_window.min_y + 1;
  FreeEXRHeader(&header);
  if (!plausible_size(w, h, 16, (i64)length)) return nullptr;
  float* rgba = nullptr;
  int iw = 0, ih = 0;
  if (LoadEXRFromMemory(&rgba, &iw, &ih, data, length, &error) != TINYEXR_SUCCESS) {
    if (error) FreeEXRErrorMessage(error);
    free(rgba);
    return nullptr;
  }
  *width = iw;
  *height = ih;
  *components = 4;
  *pixel_type = kPixelFloat32;
  *byte_size = (u64)iw * (u64)ih * 16;
  return rgba;
}

void append_to(void* context, void* data, int size) {
  vn::array::append(*(vn::Array<u8>*)context, (const u8*)data, (u64)size);
}

void* owned_copy(const vn::Array<u8>& bytes, u64* byte_size) {
  void* out = malloc(bytes.count ? bytes.count : 1);
  if (!out) return nullptr;
  memcpy(out, bytes.items, bytes.count);
  *byte_size = bytes.count;
  return out;
}

void* exr_encode(const float* rgba_planes_source, i32 width, i32 height, i32 components, bool half,
                 u64* byte_size) {
  // Planar channels in the file's (alphabetical) order. Two components go out with a blue
  // plane of zeros (source -1): the EXR reader takes a file of R and G alone for no image.
  static const int kChannels[4] = {1, 3, 3, 4};
  static const char* kNames[4][4] = {{"Y"}, {"B", "G", "R"}, {"B", "G", "R"}, {"A", "B", "G", "R"}};
  static const int kSource[4][4] = {{0}, {-1, 1, 0}, {2, 1, 0}, {3, 2, 1, 0}};
  const int planes_out = kChannels[components - 1];
  u64 pixels = (u64)width * (u64)height;
  float* planes = (float*)malloc(pixels * planes_out * sizeof(float));
  if (!planes) return nullptr;
  unsigned char* images[4];
  EXRChannelInfo channels[4];
  int pixel_types[4], requested[4];
  for (int c = 0; c < planes_out; ++c) {
    float* plane = planes + pixels * c;
    int from = kSource[components - 1][c];
    for (u64 i = 0; i < pixels; ++i) plane[i] = from < 0 ? 0.0f : rgba_planes_source[i * components + from];
    images[c] = (unsigned char*)plane;
    memset(&channels[c], 0, sizeof(channels[c]));
    strcpy(channels[c].name, kNames[components - 1][c]);
    pixel_types[c] = TINYEXR_PIXELTYPE_FLOAT;
    requested[c] = half ? TINYEXR_PIXELTYPE_HALF : TINYEXR_PIXELTYPE_FLOAT;
  }
  EXRHeader header;
  InitEXRHeader(&header);
  header.num_channels = planes_out;
  header.channels = channels;
  header.pixel_types = pixel_types;
  header.requested_pixel_types = requested;
  header.compression_type = TINYEXR_COMPRESSIONTYPE_ZIP;
  EXRImage image;
  InitEXRImage(&image);
  image.images = images;
  image.width = width;
  image.height = height;
  image.num_channels = planes_out;
  unsigned char* memory = nullptr;
  const char* error = nullptr;
  size_t size = SaveEXRImageToMemory(&image, &header, &memory, &error);
  free(planes);
  if (error) FreeEXRErrorMessage(error);
  if (size == 0 || !memory) {
    free(memory);
    return nullptr;
  }
  *byte_size = size;
  return memory;
}

}  // namespace

float half_to_float(u16 h) {
  u32 sign = (u32)(h >> 15) << 31;
  u32 exponent = (h >> 10) & 0x1F;
  u32 mantissa = h & 0x3FF;
  u32 bits;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Subnormal half: every one is a normal float.
    int shift = 0;
    while (!(mantissa & 0x400)) {
      mantissa <<= 1;
      ++shift;
    }
    bits = sign | ((u32)(113 - shift) << 23) | ((mantissa & 0x3FF) << 13);
  }
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

void pixels_to_float(const void* pixels, u32 pixel_type, u64 count, float* out) {
  if (pixel_type == kPixelFloat32) {
    memcpy(out, pixels, count * 4);
  } else if (pixel_type == kPixelFloat16) {
    const u8* p = (const u8*)pixels;
    for (u64 i = 0; i < count; ++i) {
      u16 h;
      memcpy(&h, p + 2 * i, 2);
      out[i] = half_to_float(h);
    }
  } else {
    const u8* p = (const u8*)pixels;
    for (u64 i = 0; i < count; ++i) out[i] = p[i] / 255.0f;
  }
}

void pixels_to_unorm8(const void* pixels, u32 pixel_type, u64 count, u8* out) {
  if (pixel_type != kPixelFloat32 && pixel_type != kPixelFloat16) {
    memcpy(out, pixels, count);
    return;
  }
  const u8* p = (const u8*)pixels;
  for (u64 i = 0; i < count; ++i) {
    float v;
    if (pixel_type == kPixelFloat32) {
      memcpy(&v, p + 4 * i, 4);
    } else {
      u16 h;
      memcpy(&h, p + 2 * i, 2);
      v = half_to_float(h);
    }
    // NaN fails both comparisons and ends as 0.
    v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    out[i] = (u8)(255.0f * v + 0.5f);
  }
}

void* image_decode(const void* data, i64 length, i32* width, i32* height, i32* components, u32* pixel_type,
                   u64* byte_size) {
  i32 w = 0, h = 0, c = 0;
  u32 type = kPixelUnorm8;
  u64 size = 0;
  if (width) *width = 0;
  if (height) *height = 0;
  if (components) *components = 0;
  if (pixel_type) *pixel_type = 0;
  if (byte_size) *byte_size = 0;
  t_refusal.clear();
  t_peak = 0;
  stbi__g_failure_reason = nullptr;
  if (!data || length <= 0) return nullptr;
  const u8* bytes = (const u8*)data;
  void* out = nullptr;
  if (length >= 12 && memcmp(bytes, ktx::kIdentifier, 12) == 0) {
    out = ktx_decode(bytes, (u64)length, &w, &h, &c, &type, &size);
  } else if (length >= 4 && memcmp(bytes, kExrMagic, 4) == 0) {
    out = exr_decode(bytes, (u64)length, &w, &h, &c, &type, &size);
  } else {
    if (length > 0x7FFFFFFF) return nullptr;
    int iw = 0, ih = 0, in = 0;
    if (stb_cannot_read(bytes, length) || !stbi_info_from_memory(bytes, (int)length, &iw, &ih, &in)) return nullptr;
    bool hdr = stbi_is_hdr_from_memory(bytes, (int)length) != 0;
    if (!plausible_size(iw, ih, hdr ? 16 : 4, length) || !jpeg_fits(bytes, length, 4, iw, ih)) return nullptr;
    decode_budget::Scope budget;
    if (hdr) {
      out = stbi_loadf_from_memory(bytes, (int)length, &iw, &ih, &in, 4);
      type = kPixelFloat32;
      size = (u64)iw * (u64)ih * 16;
    } else {
      out = stbi_load_from_memory(bytes, (int)length, &iw, &ih, &in, 4);
      type = kPixelUnorm8;
      size = (u64)iw * (u64)ih * 4;
    }
    t_peak = decode_budget::t_budget.peak;
    if (!out) stb_failed();
    w = iw;
    h = ih;
    c = 4;
  }
  if (!out) return nullptr;
  // The format probes before the one that read it leave their own reasons behind.
  stbi__g_failure_reason = nullptr;
  if (width) *width = w;
  if (height) *height = h;
  if (components) *components = c;
  if (pixel_type) *pixel_type = type;
  if (byte_size) *byte_size = size;
  return out;
}

void* image_encode(u32 format, const void* pixels, i32 width, i32 height, i32 components, u32 pixel_type,
                   u64* byte_size) {
  if (byte_size) *byte_size = 0;
  if (!pixels || width <= 0 || height <= 0 || components < 1 || components > 4) return nullptr;
  u64 dummy = 0;
  if (!byte_size) byte_size = &dummy;
  u64 count = (u64)width * (u64)height * (u64)components;
  if (format == kImageKtx) return ktx_encode(pixels, width, height, 1, components, pixel_type, byte_size);
  if (format != kImageHdr && format != kImageExr && format != kImagePng) return nullptr;
  if (format == kImagePng) {
    u8* converted = (u8*)malloc(count);
    if (!converted) return nullptr;
    pixels_to_unorm8(pixels, pixel_type, count, converted);
    vn::Array<u8> file(alloc());
    int ok = stbi_write_png_to_func(append_to, &file, width, height, components, converted, width * components);
    free(converted);
    return ok ? owned_copy(file, byte_size) : nullptr;
  }
  float* converted = (float*)malloc(count * sizeof(float));
  if (!converted) return nullptr;
  pixels_to_float(pixels, pixel_type, count, converted);
  void* out = nullptr;
  if (format == kImageHdr) {
    vn::Array<u8> file(alloc());
    if (stbi_write_hdr_to_func(append_to, &file, width, height, components, converted))
      out = owned_copy(file, byte_size);
  } else {
    out = exr_encode(converted, width, height, components, pixel_type == kPixelFloat16, byte_size);
  }
  free(converted);
  return out;
}

bool image_save(const char* path, const void* pixels, i32 width, i32 height, i32 components, bool hdr) {
  if (!path || !pixels || width <= 0 || height <= 0 || components <= 0 || components > 4) return false;
  u64 size = 0;
  void* bytes = image_encode(hdr ? kImageHdr : kImagePng, pixels, width, height, components,
                             hdr ? kPixelFloat32 : kPixelUnorm8, &size);
  if (!bytes) return false;
  bool ok = write_file(path, bytes, size);
  free(bytes);
  return ok;
}

bool ktx_write(const void* pixels, i32 width, i32 height, i32 depth, i32 components, u32 pixel_type,
               vn::Array<u8>& out) {
  if (!pixels || width <= 0 || height <= 0 || depth <= 0 || components < 1 || components > 4) return false;
  static const u32 kFormat[4] = {ktx::kGlRed, ktx::kGlRg, ktx::kGlRgb, ktx::kGlRgba};
  static const u32 kInternal8[4] = {0x8229, 0x822B, 0x8051, 0x8058};
  static const u32 kInternal16F[4] = {0x822D, 0x822F, 0x881B, 0x881A};
  static const u32 kInternal32F[4] = {0x822E, 0x8230, 0x8815, 0x8814};
  u32 type = pixel_type == kPixelFloat32 ? ktx::kGlFloat : pixel_type == kPixelFloat16 ? ktx::kGlHalfFloat
                                                                                        : ktx::kGlUnsignedByte;
  u32 element = element_size(pixel_type);
  const u32* internal = type == ktx::kGlFloat ? kInternal32F : type == ktx::kGlHalfFloat ? kInternal16F : kInternal8;
  u64 bytes = (u64)width * (u64)height * (u64)depth * (u64)components * element;
  const void* level[1] = {pixels};
  ktx::Image image = {(u32)width, (u32)height, (u32)depth, 1, 1, 1, kFormat[components - 1],
                      internal[components - 1], kFormat[components - 1], type, element, &bytes, level};
  return ktx::write(image, out, [](const char* message, void*) { spdlog::warn("vorn / io / ktx / {}\n", message); });
}

void* ktx_encode(const void* pixels, i32 width, i32 height, i32 depth, i32 components, u32 pixel_type,
                 u64* byte_size) {
  if (byte_size) *byte_size = 0;
  vn::Array<u8> file(alloc());
  if (!ktx_write(pixels, width, height, depth, components, pixel_type, file)) return nullptr;
  u64 dummy;
  return owned_copy(file, byte_size ? byte_size : &dummy);
}

bool image_save_ktx(const char* path, const void* pixels, i32 width, i32 height, i32 depth, i32 components,
                    bool is_float) {
  if (!path) return false;
  vn::Array<u8> file(alloc());
  if (!ktx_write(pixels, width, height, depth, components, is_float ? kPixelFloat32 : kPixelUnorm8, file))
    return false;
  return write_file(path, file.items, file.count);
}

bool image_resize_rgba8(const u8* source, i32 source_width, i32 source_height, u8* target, i32 target_width,
                        i32 target_height) {
  if (!source || !target || source_width <= 0 || source_height <= 0 || target_width <= 0 || target_height <= 0)
    return false;
  return stbir_resize_uint8_srgb_edgemode(source, source_width, source_height, 0, target, target_width,
                                          target_height, 0, 4, 3, 0, STBIR_EDGE_CLAMP) != 0;
}

bool image_head_known(const void* head, i64 length) {
  if (!head || length <= 0) return false;
  const u8* bytes = (const u8*)head;
  if ((length >= 12 && memcmp(bytes, ktx::kIdentifier, 12) == 0) || (length >= 4 && memcmp(bytes, kExrMagic, 4) == 0))
    return true;
  stbi__context s;
  stbi__start_mem(&s, bytes, (int)std::min<i64>(length, kImageHeadBytes));
  int (*const tests[])(stbi__context*) = {stbi__jpeg_test, stbi__png_test, stbi__bmp_test,
                                          stbi__gif_test,  stbi__psd_test, stbi__pic_test,
                                          stbi__pnm_test,  stbi__hdr_test, stbi__tga_test};
  bool known = false;
  for (auto test : tests) {
    stbi__rewind(&s);
    if (test(&s)) {
      known = true;
      break;
    }
  }
  // A test that failed leaves its reason behind.
  stbi__g_failure_reason = nullptr;
  return known;
}

bool image_info(const void* data, i64 length, i32* width, i32* height, i32* components) {
  t_refusal.clear();
  stbi__g_failure_reason = nullptr;
  if (!data || length <= 0 || length > 0x7FFFFFFF) return false;
  int w = 0, h = 0, c = 0;
  if (stb_cannot_read((const u8*)data, length) || !stbi_info_from_memory((const u8*)data, (int)length, &w, &h, &c))
    return false;
  stbi__g_failure_reason = nullptr;
  if (width) *width = w;
  if (height) *height = h;
  if (components) *components = c;
  return true;
}

void* image_load(const void* data, i64 length, i32 wanted, i32* width, i32* height, i32* components, bool* is_float,
                 u64* byte_size) {
  if (byte_size) *byte_size = 0;
  t_refusal.clear();
  t_peak = 0;
  stbi__g_failure_reason = nullptr;
  if (!data || length <= 0 || length > 0x7FFFFFFF || wanted < 0 || wanted > 4) return nullptr;
  const u8* bytes = (const u8*)data;
  int w = 0, h = 0, c = 0;
  if (stb_cannot_read(bytes, length) || !stbi_info_from_memory(bytes, (int)length, &w, &h, &c)) return nullptr;
  bool hdr = stbi_is_hdr_from_memory(bytes, (int)length) != 0;
  if (!plausible_size(w, h, (u64)(wanted ? wanted : c) * (hdr ? 4u : 1u), length) || !jpeg_fits(bytes, length, wanted, w, h))
    return nullptr;
  void* out = nullptr;
  {
    decode_budget::Scope budget;
    out = hdr ? (void*)stbi_loadf_from_memory(bytes, (int)length, &w, &h, &c, wanted)
              : (void*)stbi_load_from_memory(bytes, (int)length, &w, &h, &c, wanted);
    t_peak = decode_budget::t_budget.peak;
  }
  if (!out) {
    stb_failed();
    return nullptr;
  }
  stbi__g_failure_reason = nullptr;
  i32 n = wanted ? wanted : c;
  if (width) *width = w;
  if (height) *height = h;
  if (components) *components = n;
  if (is_float) *is_float = hdr;
  if (byte_size) *byte_size = (u64)w * (u64)h * (u64)n * (hdr ? 4u : 1u);
  return out;
}

const char* image_failure_reason() { return t_refusal.empty() ? stbi_failure_reason() : t_refusal.c_str(); }

u64 image_decode_limit() { return decode_budget::g_limit.load(std::memory_order_relaxed); }
void image_set_decode_limit(u64 bytes) { decode_budget::g_limit.store(bytes, std::memory_order_relaxed); }
u64 image_decode_peak() { return t_peak; }

bool image_resize_u8(const u8* source, i32 source_width, i32 source_height, u8* target, i32 target_width,
                     i32 target_height, i32 components) {
  if (!source || !target || source_width <= 0 || source_height <= 0 || target_width <= 0 || target_height <= 0 ||
      components < 1 || components > 4)
    return false;
  int alpha = components == 4 ? 3 : STBIR_ALPHA_CHANNEL_NONE;
  return stbir_resize_uint8_srgb_edgemode(source, source_width, source_height, 0, target, target_width,
                                          target_height, 0, components, alpha, 0, STBIR_EDGE_CLAMP) != 0;
}

bool image_resize_rgba32f(const float* source, i32 source_width, i32 source_height, float* target, i32 target_width,
                          i32 target_height) {
  if (!source || !target || source_width <= 0 || source_height <= 0 || target_width <= 0 || target_height <= 0)
    return false;
  return stbir_resize_float_generic(source, source_width, source_height, 0, target, target_width, target_height, 0, 4,
                                    STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT,
                                    STBIR_COLORSPACE_LINEAR, nullptr) != 0;
}

}  // namespace vorn::io

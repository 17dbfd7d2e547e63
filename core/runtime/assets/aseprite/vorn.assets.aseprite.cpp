// Sprite reader: walks frames and chunks with a bounds-checked cursor, keeps where the cels of
// every frame lie in the file, then composites the drawn layers of each frame source-over onto
// an RGBA canvas, decoding each cel when it is drawn (one decoded cel kept per layer, so a cel
// linked from the next frames is not decoded again).

#include "core/runtime/assets/aseprite/vorn.assets.aseprite.h"

#include <spdlog/spdlog.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::assets {
namespace {

constexpr u16 kFileMagic = 0xA5E0;
constexpr u16 kFrameMagic = 0xF1FA;
constexpr u16 kChunkOldPalette = 0x0004;
constexpr u16 kChunkLayer = 0x2004;
constexpr u16 kChunkCel = 0x2005;
constexpr u16 kChunkTags = 0x2018;
constexpr u16 kChunkPalette = 0x2019;
constexpr u16 kChunkSlice = 0x2022;
constexpr u64 kHeaderSize = 128;
constexpr u64 kFrameHeaderSize = 16;
// Every canvas of the sprite together, and any one cel, must fit in this many bytes.
constexpr u64 kMaxImageBytes = u64(1) << 30;
// Largest palette a palette chunk may ask for.
constexpr u64 kMaxPaletteSize = 65536;

// A window of the file; every read checks the window's end, never past it.
struct Span {
  const u8* data = nullptr;
  u64 size = 0;

  bool has(u64 at, u64 n) const { return at <= size && n <= size - at; }
  u8 u8_at(u64 at) const { return data[at]; }
  u16 u16_at(u64 at) const { return (u16)(data[at] | (data[at + 1] << 8)); }
  u32 u32_at(u64 at) const {
    return (u32)data[at] | ((u32)data[at + 1] << 8) | ((u32)data[at + 2] << 16) | ((u32)data[at + 3] << 24);
  }
  i16 i16_at(u64 at) const { return (i16)u16_at(at); }
  i32 i32_at(u64 at) const { return (i32)u32_at(at); }
  Span sub(u64 at, u64 n) const { return Span{data + at, n}; }
};

struct Colour {
  u8 r, g, b, a;
};

struct Snapshot {
  u32 size = 0;
  Colour colours[256];
};

struct Cel {
  u32 frame = 0, layer = 0;
  i32 x = 0, y = 0;
  u32 width = 0, height = 0, opacity = 0, type = 0;
  i32 linked = -1;
  // The cel's bytes in the file: raw (indices, RGBA, or (value, alpha) pairs) or a zlib stream.
  const u8* bytes = nullptr;
  u64 size = 0;
  bool compressed = false;
  bool broken = false;  // its stream inflated short: it draws nothing
};

// The decoded pixels of the last cel drawn on one layer.
struct Decoded {
  const Cel* cel = nullptr;
  u8* pixels = nullptr;   // RGBA8
  u8* indices = nullptr;  // one byte per pixel (depth 8)
  u64 capacity = 0;       // bytes of each buffer
};

struct Reader {
  vn::Allocator* a;
  const char* name;
  Span file;
  AsepriteData& out;
  vn::Array<Cel> cels;
  vn::Array<Snapshot> snapshots;
  vn::Array<Decoded> decoded;  // one per layer
  bool palette_chunk_seen = false;
  u32 frame = 0;

  Reader(vn::Allocator* alloc, const char* n, Span f, AsepriteData& o)
      : a(alloc), name(n), file(f), out(o), cels(alloc), snapshots(alloc), decoded(alloc) {}
  ~Reader() {
    for (Decoded& d : decoded) {
      if (d.pixels) a->deallocate(d.pixels);
      if (d.indices) a->deallocate(d.indices);
    }
  }

  bool damaged(const char* what) {
    spdlog::error("vorn / aseprite / `{}` frame {} is damaged: {}\n", name, frame, what);
    return false;
  }

  u8* alloc_bytes(u64 n) { return (u8*)VN_ALLOC(a, n ? n : 1, 16); }

  // A string at `at` inside s: its interned id (0 when empty); false when it runs out of s.
  bool string_at(const Span& s, u64 at, ID32& id, u64* end = nullptr) {
    if (!s.has(at, 2)) return false;
    u16 n = s.u16_at(at);
    if (!s.has(at + 2, n)) return false;
    id = n ? strings::add((const char*)s.data + at + 2, n) : 0;
    if (end) *end = at + 2 + n;
    return true;
  }

  bool resize_palette(u64 n) {
    u64 old = out.palette.count;
    vn::array::resize(out.palette, n);
    if (out.palette.count != n) return damaged("palette cannot be allocated");
    for (u64 i = old; i < n; ++i) out.palette.items[i] = AsepritePaletteEntry{0, 0, 0, 0, 255};
    return true;
  }

  bool old_palette(const Span& c) {
    if (!c.has(6, 2)) return damaged("old palette chunk too short");
    u32 packets = c.u16_at(6);
    u64 at = 8, index = 0;
    for (u32 p = 0; p < packets; ++p) {
      if (!c.has(at, 2)) return damaged("old palette packet beyond its chunk");
      index += c.u8_at(at);
      u32 n = c.u8_at(at + 1);
      if (n == 0) n = 256;
      at += 2;
      if (!c.has(at, (u64)n * 3)) return damaged("old palette colours beyond their chunk");
      for (u32 k = 0; k < n; ++k, ++index, at += 3) {
        if (index >= out.palette.count) continue;
        AsepritePaletteEntry& e = out.palette.items[index];
        e.r = c.u8_at(at), e.g = c.u8_at(at + 1), e.b = c.u8_at(at + 2), e.a = 255;
      }
    }
    return true;
  }

  bool layer(const Span& c) {
    AsepriteLayer l;
    if (!c.has(6, 16) || !string_at(c, 22, l.name)) return damaged("layer chunk too short");
    l.visible = c.u16_at(6) & 1;
    l.group = c.u16_at(8) == 1;
    l.child_level = c.u16_at(10);
    l.blend = c.u16_at(16);
    l.opacity = c.u8_at(18);
    vn::array::push(out.layers, l);
    return true;
  }

  // Inflates one zlib stream into dst (at most `expected` bytes); how many bytes came out.
  // Chunk sizes are 32-bit and cels are capped, so both counts fit zlib's.
  static u64 inflate_into(const u8* src, u64 n, u8* dst, u64 expected) {
    z_stream s = {};
    if (inflateInit(&s) != Z_OK) return 0;
    // A cel counts as whole when its pixels came out; the stream's checksum decides nothing, so
    // it is not computed (a fifth of the read time on large sprites).
    inflateValidate(&s, 0);
    s.next_in = (Bytef*)src;
    s.avail_in = (uInt)n;
    s.next_out = dst;
    s.avail_out = (uInt)expected;
    while (s.avail_out > 0 && inflate(&s, Z_NO_FLUSH) == Z_OK) {
    }
    u64 produced = expected - s.avail_out;
    inflateEnd(&s);
    return produced;
  }

  bool cel(const Span& c) {
    if (!c.has(6, 16)) return damaged("cel chunk too short");
    Cel cel;
    cel.frame = frame;
    cel.layer = c.u16_at(6);
    cel.x = c.i16_at(8);
    cel.y = c.i16_at(10);
    cel.opacity = c.u8_at(12);
    cel.type = c.u16_at(13);
    if (cel.type == 1) {
      if (!c.has(22, 2)) return damaged("linked cel too short");
      cel.linked = c.u16_at(22);
      vn::array::push(cels, cel);
      return true;
    }
    if (cel.type != 0 && cel.type != 2) {
      spdlog::error("vorn / aseprite / `{}` frame {} has a cel of type {} (tilemaps are not supported)\n", name, frame,
                    cel.type);
      return false;
    }
    if (!c.has(22, 4)) return damaged("cel size beyond its chunk");
    cel.width = c.u16_at(22);
    cel.height = c.u16_at(24);
    u64 bpp = out.depth / 8;
    u64 expected = (u64)cel.width * cel.height * bpp;
    if (expected * 4 / bpp > kMaxImageBytes) return damaged("cel too large");
    if (cel.type == 2) {
      cel.bytes = c.data + 26;
      cel.size = c.size - 26;
      cel.compressed = true;
    } else if (c.has(26, expected)) {
      cel.bytes = c.data + 26;
      cel.size = expected;
    } else {
      return damaged("cel pixels beyond their chunk");
    }
    vn::array::push(cels, cel);
    return true;
  }

  // The pixels of a drawable cel, decoded into its layer's buffers; false when it draws
  // nothing (a short stream) or a buffer cannot be allocated (`failed` then set).
  bool decode(Cel& cel, Decoded& d, bool& failed) {
    if (d.cel == &cel) return true;
    d.cel = nullptr;
    u64 count = (u64)cel.width * cel.height, bpp = out.depth / 8, expected = count * bpp;
    u64 need = count ? count * 4 : 1;
    if (d.capacity < need) {
      if (d.pixels) a->deallocate(d.pixels);
      if (d.indices) a->deallocate(d.indices);
      d.indices = nullptr;
      d.capacity = 0;
      d.pixels = alloc_bytes(need);
      if (d.pixels && out.depth == 8) d.indices = alloc_bytes(need);
      if (!d.pixels || (out.depth == 8 && !d.indices)) {
        failed = true;
        return damaged("cel cannot be allocated");
      }
      d.capacity = need;
    }
    // The file's layout lands where it is used: indices, RGBA, or (value, alpha) pairs in
    // the back half of the RGBA buffer, widened in place front to back.
    u8* raw = out.depth == 8 ? d.indices : d.pixels + (out.depth == 16 ? count * 2 : 0);
    if (cel.compressed) {
      u64 got = expected ? inflate_into(cel.bytes, cel.size, raw, expected) : 0;
      if (got < expected) {
        spdlog::warn("vorn / aseprite / `{}` cel inflate short ({} < {})\n", name, got, expected);
        cel.broken = true;
        return false;
      }
    } else if (expected) {
      memcpy(raw, cel.bytes, expected);
    }
    if (out.depth == 16) {
      for (u64 i = 0; i < count; ++i) {
        u8 v = raw[2 * i], al = raw[2 * i + 1];
        u8* p = d.pixels + 4 * i;
        p[0] = p[1] = p[2] = v;
        p[3] = al;
      }
    }
    d.cel = &cel;
    return true;
  }

  bool tags(const Span& c) {
    if (!c.has(6, 2)) return damaged("tags chunk too short");
    u32 n = c.u16_at(6);
    u64 at = 16;
    for (u32 i = 0; i < n; ++i) {
      AsepriteTag t;
      if (!c.has(at, 17)) return damaged("tag beyond its chunk");
      t.from = c.u16_at(at);
      t.to = c.u16_at(at + 2);
      t.direction = c.u8_at(at + 4);
      t.repeat = c.u16_at(at + 5);
      if (!string_at(c, at + 17, t.name, &at)) return damaged("tag name beyond its chunk");
      vn::array::push(out.tags, t);
    }
    return true;
  }

  bool palette(const Span& c) {
    if (!c.has(6, 20)) return damaged("palette chunk too short");
    u64 size = c.u32_at(6), first = c.u32_at(10), last = c.u32_at(14);
    palette_chunk_seen = true;
    if (size > kMaxPaletteSize) return damaged("palette too large");
    if (size != 0 && !resize_palette(size)) return false;
    u64 at = 26;
    for (u64 i = first; i <= last; ++i) {
      if (!c.has(at, 6)) break;
      u16 flags = c.u16_at(at);
      AsepritePaletteEntry e{0, c.u8_at(at + 2), c.u8_at(at + 3), c.u8_at(at + 4), c.u8_at(at + 5)};
      at += 6;
      if ((flags & 1) && !string_at(c, at, e.name, &at)) break;
      if (i < out.palette.count) out.palette.items[i] = e;
    }
    return true;
  }

  bool slice(const Span& c) {
    if (!c.has(6, 12)) return damaged("slice chunk too short");
    u32 keys = c.u32_at(6), flags = c.u32_at(10);
    AsepriteSlice s;
    u64 at = 0;
    if (!string_at(c, 18, s.name, &at)) return damaged("slice name beyond its chunk");
    if ((flags & 2) && keys > 0) {
      u64 pivot = at + 20 + ((flags & 1) ? 16 : 0);
      if (!c.has(at, 20) || !c.has(pivot, 8)) return damaged("slice key beyond its chunk");
      s.has_pivot = 1;
      s.pivot_x = (i32)((u32)c.i32_at(at + 4) + (u32)c.i32_at(pivot));
      s.pivot_y = (i32)((u32)c.i32_at(at + 8) + (u32)c.i32_at(pivot + 4));
    }
    vn::array::push(out.slices, s);
    return true;
  }

  bool snapshot() {
    Snapshot snap;
    snap.size = (u32)out.palette.count;
    for (u32 k = 0; k < 256; ++k) {
      if (k < out.palette.count) {
        const AsepritePaletteEntry& e = out.palette.items[k];
        snap.colours[k] = Colour{e.r, e.g, e.b, e.a};
      } else {
        snap.colours[k] = Colour{0, 0, 0, 0};
      }
    }
    u64 before = snapshots.count;
    vn::array::push(snapshots, snap);
    return snapshots.count == before + 1 || damaged("palette snapshot cannot be allocated");
  }

  bool frames(u32 count) {
    u64 pos = kHeaderSize;
    for (frame = 0; frame < count; ++frame) {
      if (!file.has(pos, kFrameHeaderSize)) return damaged("frame header beyond the file");
      if (file.u16_at(pos + 4) != kFrameMagic) {
        spdlog::error("vorn / aseprite / `{}` frame {} bad magic\n", name, frame);
        return false;
      }
      u64 bytes = file.u32_at(pos);
      if (bytes < kFrameHeaderSize || !file.has(pos, bytes)) return damaged("frame size beyond the file");
      Span f = file.sub(pos, bytes);
      u32 chunks = f.u32_at(12);
      if (chunks == 0) chunks = f.u16_at(6);
      vn::array::push(out.frames, AsepriteFrame{f.u16_at(8), nullptr, nullptr});
      u64 at = kFrameHeaderSize;
      for (u32 k = 0; k < chunks; ++k) {
        if (!f.has(at, 6)) return damaged("chunk header beyond its frame");
        u64 size = f.u32_at(at);
        if (size < 6 || !f.has(at, size)) return damaged("chunk size beyond its frame");
        Span c = f.sub(at, size);
        bool ok = true;
        switch (c.u16_at(4)) {
          case kChunkOldPalette: ok = palette_chunk_seen || old_palette(c); break;
          case kChunkLayer: ok = layer(c); break;
          case kChunkCel: ok = cel(c); break;
          case kChunkTags: ok = tags(c); break;
          case kChunkPalette: ok = palette(c); break;
          case kChunkSlice: ok = slice(c); break;
          default: break;
        }
        if (!ok) return false;
        at += size;
      }
      if (!snapshot()) return false;
      pos += bytes;
    }
    return true;
  }

  // Source-over with straight alpha; `opacity` in [0, 1]. Results round half up; an empty
  // canvas pixel takes the source colour as it is.
  // `opacity` is layer opacity x cel opacity (bytes), so sa = alpha x opacity / 255^3.
  static void draw(u8* canvas, u32 cw, u32 ch, const u8* src, i32 x, i32 y, u32 w, u32 h, u32 opacity) {
    constexpr u32 kOne = 255u * 255 * 255;
    if (w == 0 || h == 0) return;
    // Per source alpha byte: what the pixel does, its weight sa, and its integer weight.
    enum : u8 { kSkip, kCover, kBlend };
    u8 kind[256];
    double alpha_of[256];
    u32 take_of[256];
    for (u32 k = 0; k < 256; ++k) {
      alpha_of[k] = (double)(k * opacity) / (double)kOne;
      take_of[k] = k * opacity;
      kind[k] = alpha_of[k] <= 0 ? kSkip : alpha_of[k] >= 1 ? kCover : kBlend;
    }
    i64 col0 = x < 0 ? -(i64)x : 0, col1 = (i64)w < (i64)cw - x ? (i64)w : (i64)cw - x;
    i64 row0 = y < 0 ? -(i64)y : 0, row1 = (i64)h < (i64)ch - y ? (i64)h : (i64)ch - y;
    // Flat areas blend the same source over the same canvas pixel again and again: the last
    // blend's pixels and result are kept and reused.
    u32 last_src = 0, last_dst = 0, last_out = 0;
    bool have_last = false;
    for (i64 row = row0; row < row1; ++row) {
      const u8* s = src + 4 * ((u64)row * w + (u64)col0);
      u8* d = canvas + 4 * ((u64)(y + row) * cw + (u64)(x + col0));
      for (i64 col = col0; col < col1; ++col, s += 4, d += 4) {
        const u8 k = kind[s[3]];
        if (k == kSkip) continue;
        if (k == kCover) {
          memcpy(d, s, 4);
          d[3] = 255;
          continue;
        }
        u32 src_px, dst_px;
        memcpy(&src_px, s, 4);
        memcpy(&dst_px, d, 4);
        if (have_last && src_px == last_src && dst_px == last_dst) {
          memcpy(d, &last_out, 4);
          continue;
        }
        blend(s, d, alpha_of[s[3]], take_of[s[3]]);
        last_src = src_px, last_dst = dst_px, have_last = true;
        memcpy(&last_out, d, 4);
      }
    }
  }

  // One source pixel of weight sa (and integer weight take) over one canvas pixel.
  static void blend(const u8* s, u8* d, double sa, u32 take) {
    constexpr u32 kOne = 255u * 255 * 255;
    if (d[3] == 0) {
      d[0] = s[0], d[1] = s[1], d[2] = s[2];
      d[3] = (u8)(255 * sa + 0.5);
      return;
    }
    if (d[3] == 255) {
      // Over an opaque pixel the result is exact in integers: round((S s + (1 - S) d) / 255^3).
      // The sum stays below 255 * 255^3, so with half of 255^3 (odd) added it fits 32 bits.
      u32 keep = kOne - take;
      for (int c = 0; c < 3; ++c) d[c] = (u8)((take * s[c] + keep * d[c] + kOne / 2) / kOne);
      return;
    }
    double da = d[3] * (1 / 255.0);
    double oa = da * (1 - sa) + sa;
    double inv = 1 / oa;
    double keep = (1 - sa) * da * inv, weight = sa * inv;
    for (int c = 0; c < 3; ++c) {
      double v = weight * s[c] + keep * d[c];
      d[c] = (u8)(v >= 255 ? 255 : v + 0.5);
    }
    d[3] = (u8)(255 * oa + 0.5);
  }

  // Which layers draw: visible, not a group and not inside a hidden group.
  void drawn_layers(vn::Array<u8>& drawn) {
    vn::Array<u8> hidden(a);
    vn::array::resize(drawn, out.layers.count);
    for (u64 i = 0; i < out.layers.count; ++i) {
      const AsepriteLayer& l = out.layers.items[i];
      u64 level = l.child_level < hidden.count ? l.child_level : hidden.count;
      hidden.count = level;
      bool h = !l.visible || (level > 0 && hidden.items[level - 1]);
      vn::array::push(hidden, (u8)h);
      drawn.items[i] = !h && !l.group;
    }
  }

  Cel* source_of(Cel& c) {
    if (c.linked < 0) return c.bytes && !c.broken ? &c : nullptr;
    for (Cel& o : cels)
      if (o.frame == (u32)c.linked && o.layer == c.layer && o.linked < 0 && o.bytes && !o.broken) return &o;
    return nullptr;
  }

  bool composite() {
    u64 pixels = (u64)out.width * out.height;
    vn::Array<u8> drawn(a);
    drawn_layers(drawn);
    vn::array::resize(decoded, out.layers.count);
    if (decoded.count != out.layers.count) return damaged("cel cannot be allocated");
    for (Decoded& d : decoded) d = Decoded{};
    vn::Array<u8> rgba(a);  // an indexed cel turned into colours
    for (u64 f = 0; f < out.frames.count; ++f) {
      AsepriteFrame& fr = out.frames.items[f];
      const Snapshot& snap = snapshots.items[f];
      fr.pixels = alloc_bytes(pixels * 4);
      if (!fr.pixels) return damaged("canvas cannot be allocated");
      memset(fr.pixels, 0, pixels * 4);
      if (out.depth == 8) {
        fr.indices = alloc_bytes(pixels * 4);
        if (!fr.indices) return damaged("canvas cannot be allocated");
        memset(fr.indices, 0, pixels * 4);
      }
      for (u64 li = 0; li < out.layers.count; ++li) {
        if (!drawn.items[li]) continue;
        const AsepriteLayer& l = out.layers.items[li];
        for (Cel& c : cels) {
          if (c.frame != f || c.layer != li) continue;
          Cel* s = source_of(c);
          if (!s) continue;
          bool failed = false;
          Decoded& dec = decoded.items[li];
          if (!decode(*s, dec, failed)) {
            if (failed) return false;
            continue;
          }
          u32 opacity = l.opacity * c.opacity;
          const u8* src = dec.pixels;
          u64 n = (u64)s->width * s->height;
          if (out.depth == 8) {
            vn::array::resize(rgba, n * 4);
            if (rgba.count != n * 4) return damaged("cel colours cannot be allocated");
            for (u64 i = 0; i < n; ++i) {
              u8 k = dec.indices[i];
              Colour col = k == out.transparent_index ? Colour{0, 0, 0, 0} : snap.colours[k];
              memcpy(rgba.items + 4 * i, &col, 4);
            }
            src = rgba.items;
            for (u32 row = 0; row < s->height; ++row) {
              i64 cy = (i64)s->y + row;
              if (cy < 0 || cy >= out.height) continue;
              for (u32 col = 0; col < s->width; ++col) {
                i64 cx = (i64)s->x + col;
                if (cx < 0 || cx >= out.width) continue;
                u8 k = dec.indices[(u64)row * s->width + col];
                if (k >= snap.size || k == out.transparent_index) continue;
                u8* d = fr.indices + 4 * ((u64)cy * out.width + cx);
                d[0] = k, d[1] = 0, d[2] = 0, d[3] = 255;
              }
            }
          }
          draw(fr.pixels, out.width, out.height, src, s->x, s->y, s->width, s->height, opacity);
        }
      }
    }
    return true;
  }

  bool run() {
    if (file.size < kHeaderSize) {
      spdlog::error("vorn / aseprite / failed to read `{}`\n", name);
      return false;
    }
    if (file.u16_at(4) != kFileMagic) {
      spdlog::error("vorn / aseprite / `{}` is not an aseprite file (bad magic)\n", name);
      return false;
    }
    u32 count = file.u16_at(6);
    out.width = file.u16_at(8);
    out.height = file.u16_at(10);
    out.depth = file.u16_at(12);
    out.transparent_index = file.u8_at(28);
    if (out.depth != 8 && out.depth != 16 && out.depth != 32) {
      spdlog::error("vorn / aseprite / `{}` has an unknown colour depth {}\n", name, out.depth);
      return false;
    }
    u64 canvas = (u64)out.width * out.height * (out.depth == 8 ? 8 : 4);
    if (canvas * count > kMaxImageBytes) {
      spdlog::error("vorn / aseprite / `{}` is too large ({} frames of {}x{})\n", name, count, out.width, out.height);
      return false;
    }
    if (out.depth == 16) {
      if (!resize_palette(256)) return false;
      for (u32 k = 0; k < 256; ++k) out.palette.items[k] = AsepritePaletteEntry{0, (u8)k, (u8)k, (u8)k, 255};
    } else {
      u32 n = file.u16_at(32);
      if (!resize_palette(n ? n : 256)) return false;
    }
    frame = 0;
    if (!frames(count)) return false;
    return composite();
  }
};

}  // namespace

bool parse_aseprite_bytes(vn::Allocator* allocator, const u8* data, u64 size, const char* name, AsepriteData& out) {
  Reader r(allocator, name ? name : "", Span{data, data ? size : 0}, out);
  return r.run();
}

bool parse_aseprite(vn::Allocator* allocator, const char* path, AsepriteData& out) {
  u64 size = 0;
  u8* data = path ? io::read_file(path, &size) : nullptr;
  if (!data) {
    spdlog::error("vorn / aseprite / failed to read `{}`\n", path ? path : "");
    return false;
  }
  bool ok = parse_aseprite_bytes(allocator, data, size, path, out);
  free(data);
  return ok;
}

void free_aseprite(vn::Allocator* allocator, AsepriteData& data) {
  for (AsepriteFrame& f : data.frames) {
    if (f.pixels) allocator->deallocate(f.pixels);
    if (f.indices) allocator->deallocate(f.indices);
  }
  vn::array::clear(data.frames);
  vn::array::clear(data.tags);
  vn::array::clear(data.slices);
  vn::array::clear(data.layers);
  vn::array::clear(data.palette);
}

}  // namespace vorn::assets

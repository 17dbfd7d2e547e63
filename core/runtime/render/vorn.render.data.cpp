#include "core/runtime/render/vorn.render.data.h"

#include <cstring>

#include <fmt/format.h>

namespace vorn::render {

namespace {

// A cursor over a byte range that refuses every read past its end.
struct Reader {
  const u8* bytes;
  u64 size;
  u64 at;
  bool ok;

  bool has(u64 n) const { return ok && n <= size - at; }
  bool need(u64 n) {
    if (!has(n)) ok = false;
    return ok;
  }
  i32 i32_() {
    if (!need(4)) return 0;
    i32 v;
    memcpy(&v, bytes + at, 4);
    at += 4;
    return v;
  }
  u64 u64_() {
    if (!need(8)) return 0;
    u64 v;
    memcpy(&v, bytes + at, 8);
    at += 8;
    return v;
  }
  // A name: its length in an 8-byte field (the low 32 bits count), the bytes, zero padding
  // to a multiple of 4.
  std::string text() {
    u32 length = (u32)(u64_() & 0xffffffffu);
    u64 padded = ((u64)length + 3) & ~3ull;
    if (!need(padded)) return {};
    std::string s((const char*)bytes + at, length);
    at += padded;
    return s;
  }
};

bool fail(RenderDataFile& out, std::string why) {
  out.error = std::move(why);
  return false;
}

}  // namespace

bool parse_render_data(const u8* bytes, u64 length, RenderDataFile& out) {
  if (!bytes) return fail(out, "no bytes");
  if (length < 20 || memcmp(bytes, "VORNRNDR", 8) != 0) return fail(out, "not a render data file");
  Reader in{bytes, length, 8, true};
  i32 v = in.i32_(), s = in.i32_(), p = in.i32_();
  // Each record takes at least 12 (vertex format), 28 (sampler) or 32 (pass) bytes.
  if (v < 0 || s < 0 || p < 0 || (u64)v * 12 + (u64)s * 28 + (u64)p * 32 > length - 20)
    return fail(out, fmt::format("counts {} {} {} do not fit in {} bytes", v, s, p, length));

  for (i32 i = 0; i < v && in.ok; ++i) {
    RenderDataFile::Format f{};
    f.name = (ID32)in.i32_();
    i32 a = in.i32_(), t = in.i32_();
    if (in.ok && (a < 0 || a > kVertexAttributes || t < 0 || t > kVertexStrides))
      return fail(out, fmt::format("vertex format {} has {} attributes and {} strides, at most 16 each", i, a, t));
    for (i32 k = 0; k < a && in.need(20); ++k) {
      memcpy(&f.format.attributes[k], in.bytes + in.at, 20);
      in.at += 20;
    }
    for (i32 k = 0; k < t && in.ok; ++k) f.format.strides[k] = (i16)(in.i32_() & 0xffff);
    out.formats.push_back(f);
  }
  for (i32 i = 0; i < s && in.need(28); ++i) {
    SamplerStateDesc d{};
    memcpy(&d, in.bytes + in.at, 28);
    in.at += 28;
    d.compare = 0;
    d.compare_function = kLess;
    out.samplers.push_back(d);
  }
  for (i32 i = 0; i < p && in.ok; ++i) {
    std::string name = in.text();
    if (!in.ok) break;
    if (core::hash_32(name.c_str(), name.size()) == core::id32("extra")) {
      i32 n = in.i32_();
      // A pair takes at least 16 bytes (two empty names).
      if (in.ok && (n < 0 || !in.has((u64)n * 16)))
        return fail(out, fmt::format("{} extra pass pairs do not fit", n));
      for (i32 k = 0; k < n && in.ok; ++k) {
        std::string pass = in.text();
        std::string basis = in.text();
        out.pairs.emplace_back(std::move(pass), std::move(basis));
      }
    }
    PassDesc d{};
    d.name = core::hash_32(name.c_str(), name.size());
    d.valid = 1;
    d.primary = (u32)in.i32_();
    d.on_demand = 0;
    i32 c = in.i32_();
    if (in.ok && (c < 0 || c > kPassColors)) return fail(out, fmt::format("pass {} has {} colours, at most 4", i, c));
    for (i32 k = 0; k < kPassColors; ++k) d.colors[k] = PassTarget{0, 1};
    for (i32 k = 0; k < c && in.ok; ++k) {
      d.colors[k].format = (u32)in.i32_();
      d.colors[k].samples = (u32)in.i32_();
    }
    d.color_count = (u32)(c > 0 ? c : 0);
    d.depth.format = (u32)in.i32_();
    d.depth.samples = (u32)in.i32_();
    d.stencil.format = (u32)in.i32_();
    d.stencil.samples = (u32)in.i32_();
    out.passes.push_back(d);
    out.pass_names.push_back(std::move(name));
  }
  if (!in.ok) return fail(out, fmt::format("the file ends early ({} bytes)", length));
  return true;
}

}  // namespace vorn::render

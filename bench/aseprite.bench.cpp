// Sprite reader on a 256x256 sprite of 100 frames and 4 layers (compressed cels, the upper
// layers with holes and half-transparent pixels), read from a file; beside it the floor of the same work: zlib
// inflating every cel stream of the file and nothing else.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/runtime/assets/aseprite/vorn.assets.aseprite.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace { namespace VORN_UNIT {

constexpr u32 kSide = 256, kFrames = 100, kLayers = 4;

void put16(std::vector<u8>& b, u32 v) { b.push_back((u8)v), b.push_back((u8)(v >> 8)); }
void put32(std::vector<u8>& b, u32 v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }

struct Fixture {
  std::string dir, path;
  std::vector<std::vector<u8>> streams;  // every cel's zlib stream
  ~Fixture() {
    if (!path.empty()) remove(path.c_str()), rmdir(dir.c_str());
  }
};

void build(Fixture& r) {
  {
    if (!vn::default_allocator()) vn::memory_init(1u << 24);
    if (!vorn::strings::initialized()) vorn::strings::init();
    std::vector<u8> frames;
    for (u32 fr = 0; fr < kFrames; ++fr) {
      std::vector<u8> chunks;
      u32 count = 0;
      auto chunk = [&](u16 type, const std::vector<u8>& body) {
        put32(chunks, (u32)body.size() + 6), put16(chunks, type);
        chunks.insert(chunks.end(), body.begin(), body.end());
        ++count;
      };
      if (fr == 0)
        for (u32 l = 0; l < kLayers; ++l) {
          std::vector<u8> b;
          put16(b, 1), put16(b, 0), put16(b, 0), put16(b, 0), put16(b, 0), put16(b, 0);
          b.push_back(l == 0 ? 255 : 160), b.insert(b.end(), 3, 0), put16(b, 1), b.push_back((u8)('a' + l));
          chunk(0x2004, b);
        }
      for (u32 l = 0; l < kLayers; ++l) {
        std::vector<u8> px((u64)kSide * kSide * 4);
        // Pixel art: flat 8x8 blocks from a small palette; upper layers leave holes.
        for (u32 y = 0; y < kSide; ++y)
          for (u32 x = 0; x < kSide; ++x) {
            u32 block = (x / 8 + fr) * 7 + (y / 8) * 13 + l * 5;
            u8* p = &px[4 * ((u64)y * kSide + x)];
            p[0] = (u8)(40 * (block % 6)), p[1] = (u8)(60 * (block % 4)), p[2] = (u8)(90 * (block % 3));
            p[3] = l == 0 ? 255 : (block % 3 == 0 ? 0 : (block % 3 == 1 ? 255 : 128));
          }
        uLongf n = compressBound((uLong)px.size());
        std::vector<u8> z(n);
        compress(z.data(), &n, px.data(), (uLong)px.size());
        z.resize(n);
        std::vector<u8> b;
        put16(b, l), put16(b, 0), put16(b, 0), b.push_back(255), put16(b, 2), b.insert(b.end(), 7, 0);
        put16(b, kSide), put16(b, kSide), b.insert(b.end(), z.begin(), z.end());
        chunk(0x2005, b);
        r.streams.push_back(std::move(z));
      }
      put32(frames, (u32)chunks.size() + 16), put16(frames, 0xF1FA), put16(frames, count), put16(frames, 100);
      put16(frames, 0), put32(frames, count);
      frames.insert(frames.end(), chunks.begin(), chunks.end());
    }
    std::vector<u8> file;
    put32(file, (u32)frames.size() + 128), put16(file, 0xA5E0), put16(file, kFrames), put16(file, kSide);
    put16(file, kSide), put16(file, 32);
    file.resize(128, 0);
    file.insert(file.end(), frames.begin(), frames.end());
    char tmpl[] = "/tmp/vorn-aseprite-bench-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    r.dir = tmpl;
    r.path = r.dir + "/sprite.aseprite";
    FILE* out = fopen(r.path.c_str(), "wb");
    if (!out || fwrite(file.data(), 1, file.size(), out) != file.size()) abort();
    fclose(out);
  }
}

Fixture& fixture() {
  static Fixture f;
  static bool built = (build(f), true);
  (void)built;
  return f;
}

void BM_aseprite_read_file(benchmark::State& state) {
  Fixture& f = fixture();
  vn::Allocator* a = vn::default_allocator();
  for (auto _ : state) {
    vorn::assets::AsepriteData data(a);
    bool ok = vorn::assets::parse_aseprite(a, f.path.c_str(), data);
    if (!ok || data.frames.count != kFrames) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(data.frames.items);
    vorn::assets::free_aseprite(a, data);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_aseprite_reference_inflate_only(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<u8> px((u64)kSide * kSide * 4);
  for (auto _ : state) {
    for (const std::vector<u8>& z : f.streams) {
      uLongf n = (uLongf)px.size();
      if (uncompress(px.data(), &n, z.data(), (uLong)z.size()) != Z_OK) state.SkipWithError("inflate failed");
    }
    benchmark::DoNotOptimize(px.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)f.streams.size());
}

BENCHMARK(BM_aseprite_read_file)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_aseprite_reference_inflate_only)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT

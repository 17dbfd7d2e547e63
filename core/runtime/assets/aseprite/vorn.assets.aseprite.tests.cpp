// Sprite reader: fixtures are written byte by byte here, so every field the reader takes
// from a file is set by the test that checks it.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/aseprite/vorn.assets.aseprite.h"
#include "core/runtime/assets/aseprite/vorn.assets.aseprite.tests.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("assets.aseprite");

namespace {

using namespace vorn;
using assets::AsepriteData;
using namespace vorn::assets::aseprite_fixture;

// Parses from an exact-size heap copy, so a read past the end trips the address checker.
struct Parsed {
  AsepriteData data{vn::default_allocator()};
  bool ok = false;
  explicit Parsed(const Bytes& file) {
    u8* copy = (u8*)malloc(file.size() ? file.size() : 1);
    if (!file.empty()) memcpy(copy, file.data(), file.size());
    ok = assets::parse_aseprite_bytes(vn::default_allocator(), copy, file.size(), "fixture", data);
    free(copy);
  }
  ~Parsed() { assets::free_aseprite(vn::default_allocator(), data); }
  std::vector<u8> px(u64 f, u32 x, u32 y) const {
    if (f >= data.frames.count || !data.frames.items[f].pixels) return {};
    const u8* p = data.frames.items[f].pixels + 4 * ((u64)y * data.width + x);
    return {p[0], p[1], p[2], p[3]};
  }
  std::vector<u8> index(u64 f, u32 x, u32 y) const {
    if (f >= data.frames.count || !data.frames.items[f].indices) return {};
    const u8* p = data.frames.items[f].indices + 4 * ((u64)y * data.width + x);
    return {p[0], p[1], p[2], p[3]};
  }
};

ID32 id(const char* s) { return core::hash_32(s, strlen(s)); }

void errors() {
  Bytes good = sprite(2, 2, 32, {frame({layer("a"), cel(0, 0, 0, 255, 0, 2, 2, solid(2, 2, {1, 2, 3, 255}))})});
  {
    io::testing::TempDir temp;
    std::string small = temp.at("small.aseprite");
    io::testing::put(small, std::string(127, 'x'));
    test::LogCapture log(spdlog::level::err);
    AsepriteData out(vn::default_allocator());
    EXPECT("errors/127 bytes fails", !assets::parse_aseprite(vn::default_allocator(), small.c_str(), out));
    EXPECT("errors/127 bytes says failed to read", log.has("failed to read `" + small + "`"));
    EXPECT("errors/missing file fails",
               !assets::parse_aseprite(vn::default_allocator(), temp.at("none.aseprite").c_str(), out));
    std::string whole = temp.at("good.aseprite");
    io::testing::put(whole, std::string(good.begin(), good.end()));
    bool ok = assets::parse_aseprite(vn::default_allocator(), whole.c_str(), out);
    EXPECT("errors/a good file reads from disk", ok && out.frames.count == 1 && out.frames.items[0].pixels &&
                                                                 out.frames.items[0].pixels[2] == 3);
    assets::free_aseprite(vn::default_allocator(), out);
  }

  Bytes bad_magic = good;
  bad_magic[4] = 0;
  Bytes bad_frame = sprite(2, 2, 32, {frame({layer("a")}), frame({}, 100, 0xF1FB)});
  Bytes tilemap = sprite(2, 2, 32, {frame({layer("a"), cel(0, 0, 0, 255, 3, 2, 2, solid(2, 2, {0, 0, 0, 0}))})});
  Bytes depth = good;
  depth[12] = 24;
  Bytes long_frame = good;
  long_frame[128] += 1;  // the frame claims one byte more than the file has
  Bytes long_chunk = sprite(2, 2, 32, {frame({layer("a")})});
  long_chunk[128 + 16] += 1;
  Bytes short_pixels = sprite(2, 2, 32, {frame({layer("a"), cel(0, 0, 0, 255, 0, 2, 3, solid(2, 2, {1, 2, 3, 4}))})});
  Bytes long_name = sprite(2, 2, 32, {frame({layer("abc")})});
  long_name[128 + 16 + 22] = 4;  // name length one past its chunk
  Bytes huge = sprite(65535, 65535, 32, {frame({})});
  Bytes many_chunks = sprite(2, 2, 32, {frame({layer("a")})});
  many_chunks[128 + 6] = 2;  // two chunks claimed, one present
  struct Case {
    const char* name;
    Bytes file;
    const char* message;
    u64 frames_kept;
  } cases[] = {
      {"bad magic", bad_magic, "is not an aseprite file (bad magic)", 0},
      {"bad frame magic at frame 1", bad_frame, "frame 1 bad magic", 1},
      {"tilemap cel", tilemap, "cel of type 3", 1},
      {"unknown depth", depth, "unknown colour depth 24", 0},
      {"frame beyond the file", long_frame, "frame size beyond the file", 0},
      {"chunk beyond its frame", long_chunk, "chunk size beyond its frame", 1},
      {"raw pixels beyond their chunk", short_pixels, "cel pixels beyond their chunk", 1},
      {"name beyond its chunk", long_name, "layer chunk too short", 1},
      {"canvas too large", huge, "is too large", 0},
      {"more chunks than the frame holds", many_chunks, "chunk header beyond its frame", 1},
  };
  for (const Case& c : cases) {
    test::LogCapture log(spdlog::level::err);
    Parsed p(c.file);
    std::string what = std::string("errors/") + c.name;
    EXPECT((what + " fails").c_str(), !p.ok);
    EXPECT((what + " says why").c_str(), log.has(c.message));
    EXPECT((what + " keeps the frames read, without pixels").c_str(),
               p.data.frames.count == c.frames_kept &&
                   (c.frames_kept == 0 || (!p.data.frames.items[0].pixels && !p.data.frames.items[0].indices)));
  }

  // Every cut of a valid file is refused without reading past the cut.
  Bytes rich = sprite(4, 4, 8,
                      {frame({old_palette({{0, {{1, 2, 3}}}}), layer("g", 1, 1), layer("a", 1, 0, 1),
                              cel(1, 1, 1, 255, 2, 2, 2, deflate(Bytes(4, 1))), palette(4, 0, {{9, 9, 9, 255, "n"}})}),
                       frame({linked_cel(1, 200, 0), chunk(0x2022, [] {
                                Bytes b;
                                put32(b, 1), put32(b, 2), put32(b, 0), put_string(b, "s");
                                put32(b, 0), put32(b, 1), put32(b, 2), put32(b, 3), put32(b, 4), put32(b, 5), put32(b, 6);
                                return b;
                              }())})});
  Parsed whole(rich);
  bool all_refused = whole.ok && whole.data.frames.count == 2;
  spdlog::level::level_enum saved = spdlog::default_logger()->level();
  spdlog::default_logger()->set_level(spdlog::level::off);
  for (u64 n = 0; n < rich.size(); ++n) {
    Parsed cut(Bytes(rich.begin(), rich.begin() + (i64)n));
    if (cut.ok) all_refused = false;
  }
  spdlog::default_logger()->set_level(saved);
  EXPECT("errors/every cut of a file is refused", all_refused);
}

void inflate() {
  // A stream with one pixel too few draws nothing and the parse goes on.
  Bytes full = deflate(solid(2, 2, {255, 0, 0, 255}));
  Bytes stream_short = deflate(Bytes(12, 255));
  Bytes file = sprite(2, 2, 32,
                      {frame({layer("a"), layer("b"), cel(0, 0, 0, 255, 2, 2, 2, full),
                              cel(1, 0, 0, 255, 2, 2, 2, stream_short)})});
  test::LogCapture log(spdlog::level::warn);
  Parsed p(file);
  EXPECT("inflate/short stream still parses", p.ok);
  EXPECT("inflate/short stream is reported", log.has("cel inflate short (12 < 16)"));
  EXPECT("inflate/short cel draws nothing", p.px(0, 1, 1) == (std::vector<u8>{255, 0, 0, 255}));
  Bytes broken = sprite(2, 2, 32, {frame({layer("a"), cel(0, 0, 0, 255, 2, 2, 2, Bytes{1, 2, 3, 4, 5})})});
  test::LogCapture log2(spdlog::level::warn);
  Parsed q(broken);
  EXPECT("inflate/a broken stream is short", q.ok && log2.has("cel inflate short (0 < 16)") &&
                                                              q.px(0, 0, 0) == (std::vector<u8>{0, 0, 0, 0}));
}

void compositing() {
  struct Case {
    const char* name;
    bool compressed;
  } cases[] = {{"raw", false}, {"compressed", true}};
  for (const Case& c : cases) {
    Bytes red = solid(3, 2, {255, 0, 0, 255}), blue = solid(3, 2, {0, 0, 255, 255});
    u32 type = c.compressed ? 2 : 0;
    Bytes file = sprite(3, 2, 32,
                        {frame({layer("low"), layer("high", 1, 0, 0, 128),
                                cel(0, 0, 0, 255, type, 3, 2, c.compressed ? deflate(red) : red),
                                cel(1, 0, 0, 255, type, 3, 2, c.compressed ? deflate(blue) : blue)},
                               40)});
    Parsed p(file);
    std::string what = std::string("compositing/") + c.name;
    EXPECT((what + " parses").c_str(), p.ok && p.data.width == 3 && p.data.height == 2 &&
                                                       p.data.depth == 32 && p.data.frames.count == 1);
    EXPECT((what + " blends blue at 128 over red").c_str(),
               p.px(0, 0, 0) == (std::vector<u8>{127, 0, 128, 255}) && p.px(0, 2, 1) == p.px(0, 0, 0));
    EXPECT((what + " duration").c_str(), p.data.frames.count >= 1 && p.data.frames.items[0].duration_ms == 40);
    EXPECT((what + " no indices for colour sprites").c_str(), p.data.frames.count >= 1 && !p.data.frames.items[0].indices);
  }

  // Half-transparent over empty keeps its colour; cel opacity scales; cels are clipped.
  Bytes file = sprite(4, 4, 32,
                      {frame({layer("a"), layer("b"), cel(0, -1, -1, 255, 0, 2, 2, solid(2, 2, {200, 100, 50, 128})),
                              cel(1, 3, 3, 51, 0, 2, 2, solid(2, 2, {10, 20, 30, 255}))})});
  Parsed p(file);
  EXPECT("compositing/straight alpha over empty", p.px(0, 0, 0) == (std::vector<u8>{200, 100, 50, 128}));
  EXPECT("compositing/off-canvas part clipped", p.px(0, 1, 0) == (std::vector<u8>{0, 0, 0, 0}));
  EXPECT("compositing/cel opacity scales alpha", p.px(0, 3, 3) == (std::vector<u8>{10, 20, 30, 51}));

  // One half-transparent colour over a row whose canvas changes under it: each pixel blends
  // with its own canvas pixel (a reused blend must match both pixels, not the source alone).
  Bytes stripes{255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255};
  Bytes over = sprite(5, 1, 32, {frame({layer("low"), layer("high", 1, 0, 0, 128), cel(0, 0, 0, 255, 0, 5, 1, stripes),
                                        cel(1, 0, 0, 255, 0, 5, 1, solid(5, 1, {0, 255, 0, 255}))})});
  Parsed st(over);
  std::vector<u8> on_red{127, 128, 0, 255}, on_blue{0, 128, 127, 255};
  EXPECT("compositing/each pixel blends with its own canvas",
             st.ok && st.px(0, 0, 0) == on_red && st.px(0, 1, 0) == on_red && st.px(0, 2, 0) == on_blue &&
                 st.px(0, 3, 0) == on_blue && st.px(0, 4, 0) == on_red);

  // Grey sprites expand (value, alpha) and start from a grey ramp palette.
  Bytes grey = sprite(2, 1, 16, {frame({layer("a"), cel(0, 0, 0, 255, 0, 2, 1, Bytes{90, 255, 7, 0})})});
  Parsed g(grey);
  EXPECT("compositing/grey expands to rgb", g.ok && g.px(0, 0, 0) == (std::vector<u8>{90, 90, 90, 255}) &&
                                                         g.px(0, 1, 0) == (std::vector<u8>{0, 0, 0, 0}));
  EXPECT("compositing/grey palette ramp",
             g.data.palette.count == 256 && g.data.palette.items[77].r == 77 && g.data.palette.items[77].a == 255);
}

void layers() {
  // group (hidden) > child (visible), then a visible top-level layer after the group.
  Bytes file = sprite(2, 1, 32,
                      {frame({layer("group", 0, 1, 0), layer("child", 1, 0, 1, 255, 3), layer("top", 1, 0, 0, 77),
                              layer("off", 0, 0, 0), cel(1, 0, 0, 255, 0, 1, 1, Bytes{255, 0, 0, 255}),
                              cel(2, 1, 0, 255, 0, 1, 1, Bytes{0, 255, 0, 255}),
                              cel(3, 1, 0, 255, 0, 1, 1, Bytes{0, 0, 255, 255})})});
  Parsed p(file);
  EXPECT("layers/parses", p.ok && p.data.layers.count == 4);
  EXPECT("layers/visible layer in a hidden group is not drawn",
             p.px(0, 0, 0) == (std::vector<u8>{0, 0, 0, 0}));
  EXPECT("layers/layer after the group is drawn, hidden layer is not",
             p.px(0, 1, 0) == (std::vector<u8>{0, 255, 0, 77}));
  if (p.data.layers.count == 4) {
    const assets::AsepriteLayer* l = p.data.layers.items;
    EXPECT("layers/fields reported", l[0].group == 1 && l[0].visible == 0 && l[1].child_level == 1 &&
                                                     l[1].blend == 3 && l[1].visible == 1 && l[2].opacity == 77 &&
                                                     l[1].name == id("child") && strings::find(l[2].name) &&
                                                     std::string(strings::find(l[2].name)) == "top");
  }
}

void indexed() {
  // Transparent index 0; palette of 4; frame 2 replaces entry 2 and adds a name.
  std::vector<Entry> base = {{0, 0, 0, 255, ""}, {10, 20, 30, 255, ""}, {40, 50, 60, 255, ""}, {1, 1, 1, 255, ""}};
  Bytes pixels = {0, 1, 2, 3};
  Bytes file = sprite(4, 1, 8,
                      {frame({layer("a"), palette(4, 0, base), cel(0, 0, 0, 255, 0, 4, 1, pixels)}),
                       frame({palette(0, 2, {{200, 201, 202, 255, "hot"}}), cel(0, 0, 0, 255, 0, 4, 1, pixels)}),
                       frame({cel(0, 0, 0, 255, 2, 4, 1, deflate(pixels))})},
                      0, 4);
  Parsed p(file);
  EXPECT("indexed/parses", p.ok && p.data.frames.count == 3 && p.data.transparent_index == 0);
  EXPECT("indexed/transparent index is clear in both canvases",
             p.px(0, 0, 0) == (std::vector<u8>{0, 0, 0, 0}) && p.index(0, 0, 0) == (std::vector<u8>{0, 0, 0, 0}));
  EXPECT("indexed/index canvas holds indices",
             p.index(0, 1, 0) == (std::vector<u8>{1, 0, 0, 255}) && p.index(2, 3, 0) == (std::vector<u8>{3, 0, 0, 255}));
  EXPECT("indexed/frame 1 keeps the old colour", p.px(0, 2, 0) == (std::vector<u8>{40, 50, 60, 255}));
  EXPECT("indexed/frames 2 and 3 see the new colour",
             p.px(1, 2, 0) == (std::vector<u8>{200, 201, 202, 255}) && p.px(2, 2, 0) == p.px(1, 2, 0));
  EXPECT("indexed/final palette", p.data.palette.count == 4 && p.data.palette.items[2].r == 200 &&
                                                  p.data.palette.items[2].name == id("hot") &&
                                                  p.data.palette.items[1].g == 20);

  // Old palette packets fill after the previous packet's colours; dropped once a new-style
  // palette chunk was seen; entries past the size are dropped.
  Bytes old = sprite(1, 1, 8,
                     {frame({old_palette({{1, {{5, 6, 7}, {8, 9, 10}}}, {0, {{11, 12, 13}}}, {0, {{1, 1, 1}, {2, 2, 2}}}})}),
                      frame({palette(0, 0, {{50, 50, 50, 128, ""}}), old_palette({{0, {{99, 99, 99}}}})})},
                     255, 4);
  Parsed o(old);
  const assets::AsepritePaletteEntry* e = o.data.palette.items;
  EXPECT("indexed/old palette packets", o.ok && o.data.palette.count == 4 && e[1].r == 5 && e[2].r == 8 &&
                                                         e[3].r == 11 && e[3].a == 255);
  EXPECT("indexed/old palette ignored after a palette chunk", o.ok && e[0].r == 50 && e[0].a == 128);

  // Cels with no width or no height, at negative positions, draw nothing.
  Bytes empty = sprite(2, 2, 8,
                       {frame({layer("a"), cel(0, -3, -1, 255, 0, 0, 2, Bytes{}), cel(0, -1, 0, 255, 2, 2, 0, deflate(Bytes{})),
                               cel(0, 1, 1, 255, 0, 1, 1, Bytes{1})})},
                       255, 4);
  Parsed z(empty);
  EXPECT("indexed/empty cels draw nothing", z.ok && z.index(0, 0, 0) == (std::vector<u8>{0, 0, 0, 0}) &&
                                                          z.index(0, 1, 1) == (std::vector<u8>{1, 0, 0, 255}));
  }

void linked() {
  // Frame 1 has the cel, frame 2 its own, frame 3 links to frame 1 at opacity 128.
  Bytes file = sprite(2, 1, 32,
                      {frame({layer("a"), cel(0, 1, 0, 255, 0, 1, 1, Bytes{255, 0, 0, 255})}),
                       frame({cel(0, 0, 0, 255, 0, 1, 1, Bytes{0, 255, 0, 255})}), frame({linked_cel(0, 128, 0)}),
                       frame({linked_cel(0, 255, 2)})});
  Parsed p(file);
  EXPECT("linked/parses", p.ok && p.data.frames.count == 4);
  EXPECT("linked/draws the linked frame's cel at its position with its own opacity",
             p.px(2, 1, 0) == (std::vector<u8>{255, 0, 0, 128}) && p.px(2, 0, 0) == (std::vector<u8>{0, 0, 0, 0}));
  EXPECT("linked/a link to a frame with no pixels draws nothing",
             p.px(3, 0, 0) == (std::vector<u8>{0, 0, 0, 0}) && p.px(3, 1, 0) == (std::vector<u8>{0, 0, 0, 0}));
}


void metadata() {
  Bytes tags;
  put16(tags, 2), zeros(tags, 8);
  for (u32 t = 0; t < 2; ++t) {
    put16(tags, t), put16(tags, t + 2), tags.push_back((u8)(t + 1)), put16(tags, 5 + t), zeros(tags, 10);
    put_string(tags, t ? "run" : "idle");
  }
  Bytes file = sprite(2, 2, 32,
                      {frame({chunk(0x2018, tags), slice("pivot", 2, 10, 20, 3, 4), slice("nine", 3, -5, 1, 2, 2, 2),
                              slice("plain", 0, 1, 1, 0, 0)})});
  Parsed p(file);
  EXPECT("metadata/parses", p.ok && p.data.tags.count == 2 && p.data.slices.count == 3);
  if (p.data.tags.count == 2) {
    const assets::AsepriteTag& t = p.data.tags.items[1];
    EXPECT("metadata/tag fields", t.name == id("run") && t.from == 1 && t.to == 3 && t.direction == 2 &&
                                                  t.repeat == 6 && p.data.tags.items[0].name == id("idle"));
  }
  if (p.data.slices.count == 3) {
    const assets::AsepriteSlice* s = p.data.slices.items;
    EXPECT("metadata/slice pivot (13, 24)",
               s[0].name == id("pivot") && s[0].has_pivot && s[0].pivot_x == 13 && s[0].pivot_y == 24);
    EXPECT("metadata/pivot after a nine-patch centre", s[1].has_pivot && s[1].pivot_x == -3 && s[1].pivot_y == 3);
    EXPECT("metadata/slice without pivot", !s[2].has_pivot && s[2].pivot_x == 0 && s[2].name == id("plain"));
  }
}

void _register() {
  test::register_test("assets.aseprite", "errors", errors);
  test::register_test("assets.aseprite", "inflate", inflate);
  test::register_test("assets.aseprite", "compositing", compositing);
  test::register_test("assets.aseprite", "layers", layers);
  test::register_test("assets.aseprite", "indexed", indexed);
  test::register_test("assets.aseprite", "linked", linked);
  test::register_test("assets.aseprite", "metadata", metadata);
}
VORN_TEST_REGISTRAR(_register);

}  // namespace

}}  // namespace VORN_UNIT

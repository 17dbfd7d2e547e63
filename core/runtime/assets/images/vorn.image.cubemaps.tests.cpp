// Suite "cubemaps", first half: the face convention pinned against independent tables
// (face axes, capture orientation, harmonic parity), the texel codecs and the image record.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/images/vorn.image.tests.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("cubemaps");

namespace {

using namespace vorn::image;
using vorn::image::testing::CountingAllocator;



// ---- The face convention, from tables of its own

struct Axis {
  float x, y, z;
};

constexpr Axis kFaceAxes[6][3] = {
    {{0, 0, -1}, {0, -1, 0}, {1, 0, 0}},  {{0, 0, 1}, {0, -1, 0}, {-1, 0, 0}}, {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}},  {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}},
};

struct Capture {
  Axis forward, up;
  const char* name;
};

constexpr Capture kCaptures[6] = {
    {{1, 0, 0}, {0, 1, 0}, "+X"},  {{-1, 0, 0}, {0, 1, 0}, "-X"}, {{0, 1, 0}, {0, 0, 1}, "+Y"},
    {{0, -1, 0}, {0, 0, -1}, "-Y"}, {{0, 0, 1}, {0, 1, 0}, "+Z"},  {{0, 0, -1}, {0, 1, 0}, "-Z"},
};

// u flips of faces 0 to 5, then v flips.
constexpr u8 kFlips[12] = {1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0};

bool near(float a, float b) { return std::fabs(a - b) < 0.0005f; }
float dot(const Axis& a, const Axis& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Axis cross(const Axis& a, const Axis& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float sh_basis(int i, float x, float y, float z) {
  switch (i) {
    case 0: return 0.2820948f;
    case 1: return -0.4886025f * y;
    case 2: return 0.4886025f * z;
    case 3: return -0.4886025f * x;
    case 4: return 1.0925484f * x * y;
    case 5: return -1.0925484f * y * z;
    case 6: return 0.3153916f * (3 * z * z - 1);
    case 7: return -1.0925484f * x * z;
    default: return 0.5462742f * (x * x - y * y);
  }
}

void check_flag(const char* description, bool ok) { vorn::test::check(kSuite, description, "ok", ok, __FILE__, __LINE__); }

void convention() {
  bool ok = true;
  for (int f = 0; f < 6 && ok; ++f) {
    const Axis &u = kFaceAxes[f][0], &v = kFaceAxes[f][1], &n = kFaceAxes[f][2];
    ok = near(dot(u, u), 1) && near(dot(v, v), 1) && near(dot(n, n), 1) && near(dot(u, v), 0) && near(dot(n, u), 0) &&
         near(dot(v, n), 0);
  }
  check_flag("face uv basis is orthonormal", ok);

  ok = true;
  for (u32 j = 0; j < 6 && ok; ++j) {
    const Axis& n = kFaceAxes[j][2];
    FaceUv at = direction_to_face_uv({n.x, n.y, n.z});
    ok = at.face == j && near(at.s, 0.5f) && near(at.t, 0.5f);
  }
  check_flag("each axis maps to its own face centre", ok);

  ok = true;
  for (u32 j = 0; j < 6 && ok; ++j) {
    const Axis &u = kFaceAxes[j][0], &v = kFaceAxes[j][1], &n = kFaceAxes[j][2];
    for (int k = 1; k <= 7 && ok; ++k) {
      for (int l = 1; l <= 7 && ok; ++l) {
        float fu = l / 8.0f, fv = k / 8.0f, a = 2 * fu - 1, b = 2 * fv - 1;
        glm::vec3 d(n.x + a * u.x + b * v.x, n.y + a * u.y + b * v.y, n.z + a * u.z + b * v.z);
        FaceUv at = direction_to_face_uv(d / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
        ok = at.face == j && near(at.s, fu) && near(at.t, fv);
      }
    }
  }
  check_flag("texel to direction round trips", ok);

  const float pixels[5][2] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}, {0.5f, 0.5f}};
  ok = true;
  for (u32 k = 0; k < 6 && ok; ++k) {
    const Capture& c = kCaptures[k];
    Axis right = cross(c.forward, c.up);
    for (int p = 0; p < 5 && ok; ++p) {
      float x = pixels[p][0], y = pixels[p][1], a = 2 * x - 1, b = 1 - 2 * y;
      glm::vec3 d(c.forward.x + a * right.x + b * c.up.x, c.forward.y + a * right.y + b * c.up.y,
                  c.forward.z + a * right.z + b * c.up.z);
      FaceUv at = direction_to_face_uv(d);
      ok = at.face == k && near(at.s, kFlips[k] ? 1 - x : x) && near(at.t, kFlips[6 + k] ? 1 - y : y);
    }
  }
  check_flag("authored face pixels map to the direction the capture saw", ok);

  const float dirs[4][3] = {{0.36f, 0.48f, 0.8f}, {-0.8f, 0.36f, 0.48f}, {0.48f, -0.8f, 0.36f}, {0.57f, 0.57f, 0.59f}};
  ok = true;
  for (int i = 0; i < 9 && ok; ++i) {
    for (int d = 0; d < 4 && ok; ++d) {
      float a = sh_basis(i, dirs[d][0], dirs[d][1], dirs[d][2]);
      float b = sh_basis(i, dirs[d][0], dirs[d][1], -dirs[d][2]);
      ok = (i == 2 || i == 5 || i == 7) ? near(b, -a) : near(b, a);
    }
  }
  check_flag("a z reflection negates only the sh bands odd in z", ok);

  bool any = false;
  for (u8 flag : kFlips) any = any || flag;
  vorn::test::check(kSuite, "the authored flip table maps at least one face", "any", any, __FILE__, __LINE__);
}

// The module's face table is the one above, row for row.
void module_face_table() {
  bool same = true;
  for (int f = 0; f < 6; ++f)
    for (int r = 0; r < 3; ++r) {
      const Axis& want = kFaceAxes[f][r];
      same = same && kFaceUvBasis[f][r][0] == want.x && kFaceUvBasis[f][r][1] == want.y &&
             kFaceUvBasis[f][r][2] == want.z;
    }
  EXPECT("the module's face table is the convention", same);
  bool handed = true;
  for (int f = 0; f < 6; ++f) {
    Axis u{kFaceUvBasis[f][0][0], kFaceUvBasis[f][0][1], kFaceUvBasis[f][0][2]};
    Axis v{kFaceUvBasis[f][1][0], kFaceUvBasis[f][1][1], kFaceUvBasis[f][1][2]};
    Axis c = cross(u, v);
    handed = handed && c.x == -kFaceUvBasis[f][2][0] && c.y == -kFaceUvBasis[f][2][1] && c.z == -kFaceUvBasis[f][2][2];
  }
  EXPECT("u cross v is the negated normal on every face", handed);
}

// ---- Texel codecs

struct DecodeCase {
  const char* what;
  TextureFormat format;
  std::vector<u8> bytes;
  float want[4];
};

struct EncodeCase {
  const char* what;
  TextureFormat format;
  float rgba[4];
  std::vector<u8> want;
};

std::vector<u8> bytes_of_floats(std::initializer_list<float> values) {
  std::vector<u8> out(values.size() * 4);
  size_t i = 0;
  for (float v : values) memcpy(out.data() + 4 * i++, &v, 4);
  return out;
}

void texel_codecs() {
  const float s = 1.0f / 255.0f;
  const std::vector<DecodeCase> decodes = {
      {"BGR8 takes r from the third byte", TextureFormat::BGR8, {0x10, 0x20, 0x30}, {0x30 * s, 0x20 * s, 0x10 * s, 1}},
      {"BGRA8 keeps its alpha", TextureFormat::BGRA8, {1, 2, 3, 4}, {3 * s, 2 * s, 1 * s, 4 * s}},
      {"RGB8 gives alpha 1", TextureFormat::RGB8, {255, 0, 51}, {1, 0, 51 * s, 1}},
      {"RGBA16 is little-endian", TextureFormat::RGBA16, {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x7F, 0x00, 0x80},
       {1, 0, 32767.0f / 65535.0f, 32768.0f / 65535.0f}},
      {"RGBE 255/127/63 at 128", TextureFormat::RGBE, {255, 127, 63, 128}, {0.99609375f, 0.49609375f, 0.24609375f, 1}},
      {"RGBE exponent 0 is black", TextureFormat::RGBE, {200, 100, 50, 0}, {0, 0, 0, 1}},
      {"RGB16F halves", TextureFormat::RGB16F, {0x00, 0x3C, 0x00, 0xC0, 0x01, 0x00}, {1, -2, 0x1p-24f, 1}},
      {"RGBA32F copies", TextureFormat::RGBA32F, bytes_of_floats({-3.5f, 7, 0.25f, 2}), {-3.5f, 7, 0.25f, 2}},
      {"RGB32F gives alpha 1", TextureFormat::RGB32F, bytes_of_floats({1e30f, 0, -1}), {1e30f, 0, -1, 1}},
  };
  for (const DecodeCase& c : decodes) {
    float got[4] = {-9, -9, -9, -9};
    texel_to_rgba32f(got, c.format, c.bytes.data());
    EXPECT(c.what, got[0] == c.want[0] && got[1] == c.want[1] && got[2] == c.want[2] && got[3] == c.want[3]);
  }

  const float nan = std::nanf("");
  const std::vector<EncodeCase> encodes = {
      {"UNORM8 clamps and truncates", TextureFormat::RGBA8, {1.5f, -0.1f, 0.5f, nan}, {255, 0, 127, 0}},
      {"BGRA8 byte order", TextureFormat::BGRA8, {1, 0.5f, 0, 1}, {0, 127, 255, 255}},
      {"BGR8 byte order", TextureFormat::BGR8, {0.2f, 0.4f, 0.6f, 0}, {153, 102, 51}},
      {"UNORM16 of 0.5 is 32767", TextureFormat::RGB16, {0.5f, 1, 2, 0}, {0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"RGBE 255/127/63/128", TextureFormat::RGBE, {1, 0.5f, 0.25f, 0}, {255, 127, 63, 128}},
      {"RGBE black is four zeros", TextureFormat::RGBE, {0, 0, 0, 1}, {0, 0, 0, 0}},
      {"RGBE drops negative channels", TextureFormat::RGBE, {-4, 2, 0, 1}, {0, 255, 0, 129}},
      {"RGBE below its range is black", TextureFormat::RGBE, {1e-39f, 0, 0, 1}, {0, 0, 0, 0}},
      {"RGBE of infinity keeps the top exponent", TextureFormat::RGBE, {INFINITY, 0, 0, 1}, {255, 0, 0, 255}},
      {"RGB16F writes three halves", TextureFormat::RGB16F, {1, 65504, -0.0f, 9}, {0x00, 0x3C, 0xFF, 0x7B, 0x00, 0x80}},
      {"RGBA16F writes four", TextureFormat::RGBA16F, {1, 1, 1, 0.5f}, {0, 0x3C, 0, 0x3C, 0, 0x3C, 0, 0x38}},
      {"RGB32F drops alpha", TextureFormat::RGB32F, {1, 2, 3, 4}, bytes_of_floats({1, 2, 3})},
  };
  for (const EncodeCase& c : encodes) {
    u8 got[24];
    memset(got, 0xAB, sizeof(got));
    texel_from_rgba32f(got, c.format, c.rgba);
    bool exact = memcmp(got, c.want.data(), c.want.size()) == 0;
    bool stays_inside = true;
    for (size_t i = c.want.size(); i < sizeof(got); ++i) stays_inside = stays_inside && got[i] == 0xAB;
    EXPECT(c.what, exact && stays_inside);
  }

  struct HalfCase {
    const char* what;
    float value;
    u16 want;
  };
  const HalfCase halves[] = {
      {"1 is 0x3C00", 1.0f, 0x3C00},
      {"65504 is the largest half", 65504.0f, 0x7BFF},
      {"1.000732421875 truncates to 1", 1.000732421875f, 0x3C00},
      {"2^-24 is the least subnormal", 0x1p-24f, 0x0001},
      {"2^-15 is a subnormal", 0x1p-15f, 0x0200},
      {"below 2^-24 is zero", 0x1p-25f, 0x0000},
      {"negative tiny keeps its sign", -0x1p-26f, 0x8000},
      {"65536 clamps to the largest half", 65536.0f, 0x7BFF},
      {"a large negative clamps to the lowest half", -1e10f, 0xFBFF},
      {"the largest float clamps", 3.4028235e38f, 0x7BFF},
      {"infinity stays infinity", INFINITY, 0x7C00},
      {"negative infinity", -INFINITY, 0xFC00},
  };
  for (const HalfCase& c : halves) EXPECT(c.what, float_to_half(c.value) == c.want);
  u32 low_nan_bits = 0x7F800001u;
  float low_nan;
  memcpy(&low_nan, &low_nan_bits, 4);
  u16 h = float_to_half(low_nan);
  EXPECT("a NaN with only low payload bits stays NaN", (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0);

  EXPECT("subnormal halves decode exactly",
        half_to_float(0x0001) == 0x1p-24f && half_to_float(0x03FF) == 1023 * 0x1p-24f &&
            half_to_float(0x8200) == -0x1p-15f);
  EXPECT("0x7C00 is positive infinity", std::isinf(half_to_float(0x7C00)) && half_to_float(0x7C00) > 0);
  EXPECT("negative zero keeps its sign", std::signbit(half_to_float(0x8000)) && half_to_float(0x8000) == 0);

  struct InfoCase {
    TextureFormat format;
    FormatInfo want;
    u32 channel_bytes;
  };
  const InfoCase infos[] = {
      {TextureFormat::BGR8, {3, 3, 0, 0}, 1},    {TextureFormat::RGB16, {6, 3, 0, 1}, 2},
      {TextureFormat::RGB16F, {6, 3, 0, 3}, 2},  {TextureFormat::RGBE, {4, 4, 0, 0}, 1},
      {TextureFormat::BGRA8, {4, 4, 1, 0}, 1},   {TextureFormat::RGBA16F, {8, 4, 1, 3}, 2},
      {TextureFormat::RGBA32F, {16, 4, 1, 4}, 4}, {TextureFormat::RGB32F, {12, 3, 0, 4}, 4},
  };
  bool rows = true;
  for (const InfoCase& c : infos) {
    const FormatInfo& got = format_info(c.format);
    rows = rows && memcmp(&got, &c.want, sizeof(FormatInfo)) == 0 && bytes_per_channel(c.format) == c.channel_bytes;
  }
  EXPECT("format rows and channel sizes", rows);
}

// ---- Records, conversions and views

void records() {
  CountingAllocator alloc;
  Image cube;
  bool made = create(cube, 4, 4, 0x10203040u, 3, 6, TextureFormat::RGBA8, &alloc);
  u32 offsets[kMaxFaces][kMaxMips];
  for (auto& row : offsets)
    for (u32& v : row) v = 0xDEADu;
  mip_offsets(offsets, cube);
  EXPECT("mip_offsets of a 4x4 RGBA8 cube with 3 levels: face 1 level 0 at 84, face 0 level 2 at 80",
        made && offsets[1][0] == 84 && offsets[0][2] == 80 && offsets[5][2] == 5 * 84 + 80);
  EXPECT("mip_offsets leaves entries beyond the image alone", offsets[0][3] == 0xDEADu && offsets[5][15] == 0xDEADu);
  u32 faces[kMaxFaces];
  face_offsets(faces, cube);
  EXPECT("face offsets step by one face", faces[0] == 0 && faces[1] == 84 && faces[5] == 420);
  EXPECT("the cube holds its colour everywhere",
        cube.data_size == 6 * 84 && vorn::image::testing::rgba8_at(cube, 0, 0, 5, 2) == 0x10203040u &&
            vorn::image::testing::rgba8_at(cube, 3, 3, 2, 0) == 0x10203040u);

  Image flat;
  create(flat, 4, 2, 0, 3, 6, TextureFormat::RGB8, &alloc);
  EXPECT("num_texels of 4x2 with 3 levels and 6 faces is 66", num_texels(flat) == 66 && flat.data_size == 66 * 3);

  Image one;
  create(one, 2, 2, 0xFF000080u, 0, 0, TextureFormat::RGBA32F, &alloc);
  const float* px = (const float*)one.data;
  EXPECT("create with 0 levels and 0 faces makes one of each",
        one.num_mips == 1 && one.num_faces == 1 && one.data_size == 64);
  EXPECT("0xFF000080 is red with alpha 128/255", px[0] == 1 && px[1] == 0 && px[2] == 0 && px[3] == 128.0f / 255.0f);

  // copy, move and convert
  Image copied;
  copy(copied, cube, &alloc);
  EXPECT("copy duplicates the bytes", vorn::image::testing::same_image(copied, cube) && copied.data != cube.data);
  Image moved;
  u8* before = copied.data;
  move(moved, copied, &alloc);
  EXPECT("move hands the pointer over", moved.data == before && copied.data == nullptr && copied.width == 4);

  Image same32;
  convert(same32, TextureFormat::RGBA32F, one, &alloc);
  EXPECT("RGBA32F to RGBA32F copies", vorn::image::testing::same_image(same32, one) && same32.data != one.data);
  u8* kept = moved.data;
  EXPECT("in-place convert to the image's own format leaves data alone",
        convert(moved, TextureFormat::RGBA8, &alloc) && moved.data == kept);
  Image rgba8;
  convert(rgba8, TextureFormat::RGBA8, cube, &alloc);
  EXPECT("RGBA8 to RGBA8 gives the same bytes in a new block",
        vorn::image::testing::same_image(rgba8, cube) && rgba8.data != cube.data);

  Image half;
  convert(half, TextureFormat::RGB16F, same32, &alloc);
  u8 last[6];
  get_texel(last, TextureFormat::RGB16F, 1, 1, 0, 0, half);
  EXPECT("RGB16F of N texels is 6N bytes", half.data_size == 6 * 4 && half.format == TextureFormat::RGB16F);
  EXPECT("the last RGB16F texel holds red", last[0] == 0x00 && last[1] == 0x3C && last[2] == 0 && last[5] == 0);

  Image hdr;
  convert(hdr, TextureFormat::RGBE, cube, &alloc);
  u8 texel[16];
  get_texel(texel, TextureFormat::RGBA32F, 1, 1, 3, 1, hdr);
  float got[4];
  memcpy(got, texel, 16);
  EXPECT("get_texel converts on the way out", got[3] == 1.0f && got[0] > 0.0f && std::fabs(got[0] - 0x10 / 255.0f) < 0.004f);
  Image back;
  to_rgba32f(back, hdr, &alloc);
  EXPECT("to_rgba32f keeps the shape", back.format == TextureFormat::RGBA32F && back.num_faces == 6 &&
                                          back.num_mips == 3 && back.data_size == 6 * 21 * 16);
  u8 via_float[4], direct[4];
  bool encoded = from_rgba32f(back, TextureFormat::BGRA8, &alloc);
  get_texel(via_float, TextureFormat::BGRA8, 1, 0, 4, 1, back);
  get_texel(direct, TextureFormat::BGRA8, 1, 0, 4, 1, hdr);
  EXPECT("in-place from_rgba32f encodes", encoded && back.format == TextureFormat::BGRA8 &&
                                             back.data_size == 6 * 84 && memcmp(via_float, direct, 4) == 0);

  // Views
  u32 allocations = alloc.allocations;
  ImageRef view;
  ref_or_convert(view, TextureFormat::RGBA8, cube, &alloc);
  EXPECT("a matching view borrows", view.is_ref == 1 && view.image.data == cube.data && alloc.allocations == allocations);
  u32 frees = alloc.frees;
  unload(view, &alloc);
  EXPECT("unloading a borrowing view frees nothing", cube.data != nullptr && alloc.frees == frees);
  ImageRef owned;
  ref_or_convert(owned, TextureFormat::RGBA32F, cube, &alloc);
  EXPECT("a converting view owns a copy", owned.is_ref == 0 && owned.image.data != cube.data &&
                                             owned.image.format == TextureFormat::RGBA32F);
  Image from_view;
  move(from_view, owned, &alloc);
  EXPECT("move from an owning view hands its texels", from_view.data && owned.image.data == nullptr &&
                                                        from_view.data_size == 6 * 21 * 16);

  Image owner;
  copy(owner, cube, &alloc);
  u8* owner_bytes = owner.data;
  ImageTakeRef take;
  ref(take, owner);
  Image taken;
  move(taken, take, &alloc);
  EXPECT("move from an ImageTakeRef takes the owner's texels",
        taken.data == owner_bytes && owner.data == nullptr && take.image.data == nullptr);

  for (Image* image : {&cube, &flat, &one, &copied, &moved, &same32, &rgba8, &half, &hdr, &back, &from_view, &owner,
                       &taken})
    unload(*image, &alloc);
  EXPECT("every allocation is 8-aligned with no call site", !alloc.odd_request);
  EXPECT("nothing is left allocated", alloc.live() == 0);
}

// ---- Sources that cannot be trusted

void refusals() {
  CountingAllocator alloc;
  Image dst;
  EXPECT("create refuses more than 32 bits of bytes without allocating",
        !create(dst, 65536, 65536, 0, 1, 1, TextureFormat::RGBA8, &alloc) && alloc.allocations == 0 && !dst.data);
  EXPECT("create refuses zero sizes, 17 levels and 7 faces",
        !create(dst, 0, 4, 0, 1, 1, TextureFormat::RGBA8, &alloc) &&
            !create(dst, 4, 4, 0, 17, 1, TextureFormat::RGBA8, &alloc) &&
            !create(dst, 4, 4, 0, 1, 7, TextureFormat::RGBA8, &alloc) && alloc.allocations == 0);
  EXPECT("layout bytes do not wrap at 32 bits",
        layout_bytes(65536, 65536, 1, 6, TextureFormat::RGBA32F) == 6ull * 65536 * 65536 * 16 &&
            layout_bytes(4, 4, 3, 6, TextureFormat::RGBA8) == 504);

  Image good;
  create(good, 4, 4, 0xFFFFFFFFu, 2, 1, TextureFormat::RGBA8, &alloc);
  struct Case {
    const char* what;
    void (*spoil)(Image&);
  };
  const Case spoiled[] = {
      {"data shorter than its levels", [](Image& i) { i.data_size -= 1; }},
      {"more levels than the data holds", [](Image& i) { i.num_mips = 3; }},
      {"six faces over one face of data", [](Image& i) { i.num_faces = 6; }},
      {"no faces", [](Image& i) { i.num_faces = 0; }},
      {"seventeen levels", [](Image& i) { i.num_mips = 17; }},
      {"an unknown format", [](Image& i) { i.format = (TextureFormat)42; }},
      {"a wider texel than the data holds", [](Image& i) { i.format = TextureFormat::RGBA16; }},
      {"no data", [](Image& i) { i.data = nullptr; }},
  };
  EXPECT("a sound image holds its layout", holds_layout(good));
  for (const Case& c : spoiled) {
    Image bad = good;
    c.spoil(bad);
    Image out;
    create(out, 1, 1, 0x01020304u, 1, 1, TextureFormat::RGBA8, &alloc);
    u8* untouched = out.data;
    bool refused = !holds_layout(bad) && !to_rgba32f(out, bad, &alloc);
    if (bad.format == TextureFormat::RGBA8 || bad.format == TextureFormat::RGBA16)
      refused = refused && !convert(out, TextureFormat::RGB8, bad, &alloc);
    EXPECT(std::string("refused: ") + c.what, refused && out.data == untouched && out.width == 1);
    unload(out, &alloc);
  }
  unload(good, &alloc);
  EXPECT("nothing is left allocated after refusals", alloc.live() == 0);
}

// ---- Misuse stops with the assertion text

void assertions() {
  struct Case {
    const char* what;
    void (*fn)();
    const char* text;
  };
  const Case cases[] = {
      {"an unknown format", [] { format_info(TextureFormat::None); }, "'_format >= 0 && _format < TextureFormat::Count'"},
      {"from_rgba32f of an RGBA8 source",
       [] {
         CountingAllocator a;
         Image src, dst;
         create(src, 2, 2, 0, 1, 1, TextureFormat::RGBA8, &a);
         from_rgba32f(dst, TextureFormat::RGB8, src, &a);
       },
       "'TextureFormat::RGBA32F == _src.format'"},
      {"a texel beyond the width",
       [] {
         CountingAllocator a;
         Image src;
         u8 out[4];
         create(src, 2, 2, 0, 1, 1, TextureFormat::RGBA8, &a);
         get_texel(out, TextureFormat::RGBA8, 2, 0, 0, 0, src);
       },
       "'_x < _image.width'"},
      {"a level the image lacks",
       [] {
         CountingAllocator a;
         Image src;
         u8 out[4];
         create(src, 2, 2, 0, 1, 1, TextureFormat::RGBA8, &a);
         get_texel(out, TextureFormat::RGBA8, 0, 0, 0, 1, src);
       },
       "'_mip < _image.num_mips'"},
      {"move from a borrowing view",
       [] {
         CountingAllocator a;
         Image src, dst;
         create(src, 2, 2, 0, 1, 1, TextureFormat::RGBA8, &a);
         ImageRef view;
         ref(view, src);
         move(dst, view, &a);
       },
       "'false'"},
      {"rotating a face the image lacks",
       [] {
         CountingAllocator a;
         Image src;
         create(src, 2, 2, 0, 1, 1, TextureFormat::RGBA8, &a);
         face_rotate_180(src, 1);
       },
       "'_faceIdx < _image.num_faces'"},
      {"num_texels of an image without levels", [] { num_texels(Image{}); }, "'0 != _image.num_mips'"},
  };
  for (const Case& c : cases) {
    std::string out;
    bool aborted = vorn::test::child_aborts(c.fn, out);
    EXPECT(std::string("stops: ") + c.what, aborted && out.find(c.text) != std::string::npos);
  }
}

void _vorn_test_register_cubemaps() {
  vorn::test::register_test("cubemaps", "cubemaps", [] {
    convention();
    module_face_table();
  });
  vorn::test::register_test("cubemaps", "texel codecs", texel_codecs);
  vorn::test::register_test("cubemaps", "image records", records);
  vorn::test::register_test("cubemaps", "untrusted sources", refusals);
  vorn::test::register_test("cubemaps", "misuse", assertions);
}

}  // namespace

VORN_TEST_REGISTRAR(_vorn_test_register_cubemaps);

}}  // namespace VORN_UNIT

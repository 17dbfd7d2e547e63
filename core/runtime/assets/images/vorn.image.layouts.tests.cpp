// Suite "cubemaps", second half: face geometry, layout tests, and the conversions between
// cube maps and crosses, strips, face lists, latitude-longitude and octahedral maps.

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/runtime/assets/images/vorn.image.tests.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("cubemaps");

namespace {

using namespace vorn::image;
using vorn::image::testing::CountingAllocator;
using vorn::image::testing::marked;
using vorn::image::testing::marker;
using vorn::image::testing::put;
using vorn::image::testing::rgba8_at;
using vorn::image::testing::same_image;



bool near(float a, float b, float eps = 0.0005f) { return std::fabs(a - b) < eps; }

// Cells of faces 0 to 5 in a horizontal and a vertical cross.
constexpr u32 kHCells[6][2] = {{2, 1}, {0, 1}, {1, 0}, {1, 2}, {1, 1}, {3, 1}};
constexpr u32 kVCells[6][2] = {{2, 1}, {0, 1}, {1, 0}, {1, 2}, {1, 1}, {1, 3}};

// Every texel of one face and level holds its marker.
bool face_marked(const Image& cube, u32 k, u32 m, u32 size) {
  for (u32 y = 0; y < size; ++y)
    for (u32 x = 0; x < size; ++x)
      if (rgba8_at(cube, x, y, k, m) != marker(k, m, x, y)) return false;
  return true;
}

bool all_faces_marked(const Image& cube, u32 levels) {
  bool ok = cube.num_faces == 6 && cube.num_mips == levels;
  for (u32 k = 0; k < 6 && ok; ++k)
    for (u32 m = 0; m < levels && ok; ++m) ok = face_marked(cube, k, m, cube.width >> m ? cube.width >> m : 1);
  return ok;
}

// A one-face RGBA8 cross of face size f holding the markers of level 0, black elsewhere.
Image marked_cross(u32 f, bool vertical, vn::Allocator* a) {
  Image cross;
  create(cross, (vertical ? 3 : 4) * f, (vertical ? 4 : 3) * f, 0x000000FFu, 1, 1, TextureFormat::RGBA8, a);
  for (u32 k = 0; k < 6; ++k) {
    const u32* cell = vertical ? kVCells[k] : kHCells[k];
    bool turned = vertical && k == 5;
    for (u32 y = 0; y < f; ++y)
      for (u32 x = 0; x < f; ++x)
        put(cross, cell[0] * f + x, cell[1] * f + y, 0, 0,
            turned ? marker(k, 0, f - 1 - x, f - 1 - y) : marker(k, 0, x, y));
  }
  return cross;
}

// ---- Face geometry

void face_geometry() {
  struct Case {
    const char* what;
    glm::vec3 d;
    u32 face;
    float s, t;
  };
  const Case cases[] = {
      {"+X normal", {1, 0, 0}, 0, 0.5f, 0.5f},       {"-X normal", {-1, 0, 0}, 1, 0.5f, 0.5f},
      {"+Y normal", {0, 1, 0}, 2, 0.5f, 0.5f},       {"-Y normal", {0, -1, 0}, 3, 0.5f, 0.5f},
      {"+Z normal", {0, 0, 1}, 4, 0.5f, 0.5f},       {"-Z normal", {0, 0, -1}, 5, 0.5f, 0.5f},
      {"x wins a tie with y", {1, 1, 0}, 0, 0.5f, 0.0f},
      {"y wins a tie with z", {0, 1, 1}, 2, 0.5f, 1.0f},
      {"x wins a three-way tie", {1, 1, 1}, 0, 0.0f, 0.0f},
      {"a negative x tie goes to -X", {-1, 1, 0}, 1, 0.5f, 0.0f},
      {"a negative y tie goes to -Y", {0, -1, 1}, 3, 0.5f, 0.0f},
      {"negative zero beside the major axis", {-0.0f, 2, 0}, 2, 0.5f, 0.5f},
      {"length does not matter", {0, 0, -7}, 5, 0.5f, 0.5f},
      {"an off-centre +Z point", {0.5f, -0.25f, 1}, 4, 0.75f, 0.625f},
      {"a zero direction gives the centre of +X", {0, 0, 0}, 0, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    FaceUv at = direction_to_face_uv(c.d);
    EXPECT(c.what, at.face == c.face && near(at.s, c.s) && near(at.t, c.t));
  }

  bool round_trips = true;
  for (u32 k = 0; k < 6; ++k)
    for (int i = 1; i <= 7; ++i)
      for (int j = 1; j <= 7; ++j) {
        FaceUv at = direction_to_face_uv(face_uv_to_direction(k, i / 8.0f, j / 8.0f));
        round_trips = round_trips && at.face == k && near(at.s, i / 8.0f) && near(at.t, j / 8.0f);
      }
  EXPECT("face positions round trip through directions on every face", round_trips);

  glm::vec3 px_left = face_uv_to_direction(0, 0.0f, 0.5f), nx_left = face_uv_to_direction(1, 0.0f, 0.5f);
  glm::vec3 pz_top = face_uv_to_direction(4, 0.5f, 0.0f), pz_right = face_uv_to_direction(4, 1.0f, 0.5f);
  EXPECT("+X's left edge leans to +Z and -X's to -Z", px_left.z > 0.99f && nx_left.z < -0.99f);
  EXPECT("+Z's top row faces +Y", pz_top.y > 0.99f);
  EXPECT("+Z's right edge is +X's left edge", pz_right == px_left);

  CountingAllocator alloc;
  Image cube = marked(4, 2, 6, TextureFormat::RGBA8, &alloc);
  bool centres = true;
  for (u32 k = 0; k < 6; ++k) {
    const float* n = kFaceUvBasis[k][2];
    u32 base = 0, small = 0;
    get_texel_in_direction(&base, TextureFormat::RGBA8, {n[0], n[1], n[2]}, 0, cube);
    get_texel_in_direction(&small, TextureFormat::RGBA8, {n[0], n[1], n[2]}, 1, cube);
    centres = centres && memcmp(&base, vorn::image::testing::texel_at(cube, 1, 1, k, 0), 4) == 0 &&
              memcmp(&small, vorn::image::testing::texel_at(cube, 0, 0, k, 1), 4) == 0;
  }
  EXPECT("a face's normal reads the nearest-lower centre texel of each level", centres);
  u8 corner[4];
  get_texel_in_direction(corner, TextureFormat::RGBA8, {1, -0.9f, 0.9f}, 0, cube);
  u32 packed = (u32)corner[0] << 24 | (u32)corner[1] << 16 | (u32)corner[2] << 8 | corner[3];
  EXPECT("a direction near +X's lower left reads texel (0, 2)", packed == marker(0, 0, 0, 2));
  unload(cube, &alloc);
  EXPECT("nothing is left allocated", alloc.live() == 0);
}

// ---- Layout tests

void layout_tests() {
  struct Case {
    u32 w, h;
    u8 faces;
    bool cube, latlong, hstrip, vstrip, cross, octahedral;
    u32 face;
  };
  const Case cases[] = {
      {8, 4, 1, false, true, false, false, false, false, 2},   {12, 2, 1, false, false, true, false, false, false, 2},
      {2, 12, 1, false, false, false, true, false, false, 2},  {4, 3, 1, false, false, false, false, true, false, 1},
      {3, 4, 1, false, false, false, false, true, false, 1},   {4, 4, 1, false, false, false, false, false, true, 4},
      {1, 6, 1, false, false, false, true, false, false, 1},   {4, 4, 6, true, false, false, false, false, true, 4},
      {16, 12, 1, false, false, false, false, true, false, 4}, {12, 16, 1, false, false, false, false, true, false, 4},
      {4, 3, 6, false, false, false, false, false, false, 4},  {0, 0, 1, false, false, false, false, false, false, 0},
  };
  for (const Case& c : cases) {
    Image i;
    i.width = c.w, i.height = c.h, i.num_faces = c.faces;
    std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " with " + std::to_string(c.faces) + " faces";
    EXPECT(what + ": layout tests",
          is_cubemap(i) == c.cube && is_latlong(i) == c.latlong && is_hstrip(i) == c.hstrip &&
              is_vstrip(i) == c.vstrip && is_cross(i, true) == c.cross && is_octahedral(i) == c.octahedral);
    EXPECT(what + ": face size", face_size(i) == c.face);
    EXPECT(what + ": cube-map source",
          is_cubemap_source(i, true) == (c.cube || c.latlong || c.hstrip || c.vstrip || c.cross));
  }

  CountingAllocator alloc;
  Image cross = marked_cross(4, false, &alloc);
  EXPECT("a horizontal cross with black empty cells passes the full check", is_cross(cross, false));
  put(cross, 3 * 4 + 3, 0, 0, 0, 0xFFFFFFFFu);
  EXPECT("a non-black texel off the cell centres is not probed", is_cross(cross, false));
  put(cross, 3 * 4 + 2, 2 * 4 + 2, 0, 0, 0xFFFFFFFFu);
  EXPECT("a white probed cell fails the full check", !is_cross(cross, false) && is_cross(cross, true));
  Image vertical = marked_cross(4, true, &alloc);
  put(vertical, 2, 3 * 4 + 2, 0, 0, 0x02000000u);
  EXPECT("a vertical cross with a probe of red 2 fails", !is_cross(vertical, false));
  put(vertical, 2, 3 * 4 + 2, 0, 0, 0x01010100u);
  EXPECT("near black (below 2) passes", is_cross(vertical, false));

  struct BlackCase {
    TextureFormat format;
    u32 colour;
    bool black;
  };
  const BlackCase blacks[] = {
      {TextureFormat::RGBE, 0x00000000u, true},    {TextureFormat::RGBE, 0x80808080u, false},
      {TextureFormat::RGBA32F, 0x020202FFu, true}, {TextureFormat::RGBA32F, 0x030000FFu, false},
      {TextureFormat::RGB16, 0x000000FFu, true},   {TextureFormat::RGB16, 0x000001FFu, false},
      {TextureFormat::RGB16F, 0x00000000u, true},  {TextureFormat::BGR8, 0x00000200u, false},
  };
  for (const BlackCase& b : blacks) {
    Image probe;
    create(probe, 8, 6, b.colour, 1, 1, b.format, &alloc);
    EXPECT("empty cells judged in format " + std::to_string((int)b.format) + " colour " + std::to_string(b.colour),
          is_cross(probe, false) == b.black);
    unload(probe, &alloc);
  }

  Image shortened = cross;
  shortened.data_size = 16;
  EXPECT("the full check refuses data shorter than the image", !is_cross(shortened, false));

  Image list[6];
  for (Image& f : list) create(f, 8, 8, 0, 4, 1, TextureFormat::RGBA8, &alloc);
  EXPECT("six 8x8 images with 4 levels form a face list", is_face_list(list));
  list[3].height = 4;
  EXPECT("an 8x4 member breaks the list", !is_face_list(list));
  list[3].height = 8;
  list[5].num_mips = 3;
  EXPECT("a member with 3 levels breaks the list", !is_face_list(list));
  list[5].num_mips = 4;
  for (Image& f : list) unload(f, &alloc);
  unload(cross, &alloc);
  unload(vertical, &alloc);
  EXPECT("nothing is left allocated", alloc.live() == 0);
}

// ---- Crosses

void crosses() {
  CountingAllocator alloc;
  Image cross = marked_cross(4, false, &alloc), from_h, from_v;
  EXPECT("a 16x12 cross becomes a 4x4 one-level cube",
        cubemap_from_cross(from_h, cross, &alloc) && from_h.width == 4 && from_h.height == 4 &&
            from_h.format == TextureFormat::RGBA8 && all_faces_marked(from_h, 1));
  Image vcross = marked_cross(4, true, &alloc);
  EXPECT("a 12x16 cross with -Z turned gives the same cube",
        cubemap_from_cross(from_v, vcross, &alloc) && same_image(from_v, from_h));

  Image cube = marked(4, 3, 6, TextureFormat::RGBA8, &alloc), hcross, back;
  bool made = cross_from_cubemap(hcross, cube, false, &alloc);
  EXPECT("a 4x4 cube with 3 levels gives a 16x12 cross with 3 levels",
        made && hcross.width == 16 && hcross.height == 12 && hcross.num_mips == 3 && hcross.num_faces == 1 &&
            hcross.data_size == (16 * 12 + 8 * 6 + 4 * 3) * 4);
  bool cells = true;
  for (u32 m = 0; m < 3; ++m) {
    u32 fm = 4 >> m;
    for (u32 k = 0; k < 6; ++k)
      for (u32 y = 0; y < fm; ++y)
        for (u32 x = 0; x < fm; ++x)
          cells = cells && rgba8_at(hcross, kHCells[k][0] * fm + x, kHCells[k][1] * fm + y, 0, m) == marker(k, m, x, y);
  }
  EXPECT("each level's cells hold the faces' matching level", cells);
  EXPECT("empty cells are opaque black",
        rgba8_at(hcross, 0, 0, 0, 0) == 0x000000FFu && rgba8_at(hcross, 15, 11, 0, 0) == 0x000000FFu &&
            rgba8_at(hcross, 3, 2, 0, 2) == 0x000000FFu);
  EXPECT("cube to horizontal cross and back gives the same faces",
        cubemap_from_cross(back, hcross, &alloc) && face_marked(back, 0, 0, 4) && all_faces_marked(back, 1));

  Image vfromcube;
  EXPECT("cube to vertical cross turns the base level of -Z",
        cross_from_cubemap(vfromcube, cube, true, &alloc) && vfromcube.width == 12 && vfromcube.height == 16 &&
            rgba8_at(vfromcube, 4, 12, 0, 0) == marker(5, 0, 3, 3) &&
            rgba8_at(vfromcube, 7, 15, 0, 0) == marker(5, 0, 0, 0) &&
            rgba8_at(vfromcube, 2, 6, 0, 1) == marker(5, 1, 0, 0));
  EXPECT("vertical cross back to cube gives the same faces",
        cubemap_from_cross(vfromcube, &alloc) && all_faces_marked(vfromcube, 1));

  // Face sizes that are not powers of two keep whole texels in every cell.
  Image odd = marked(3, 2, 6, TextureFormat::RGBA8, &alloc), odd_cross;
  bool odd_made = cross_from_cubemap(odd_cross, odd, false, &alloc);
  bool odd_cells = odd_made && odd_cross.width == 12 && odd_cross.height == 9 &&
                   odd_cross.data_size == (12 * 9 + 6 * 4) * 4;
  for (u32 k = 0; k < 6 && odd_cells; ++k)
    odd_cells = rgba8_at(odd_cross, kHCells[k][0], kHCells[k][1], 0, 1) == marker(k, 1, 0, 0);
  EXPECT("a 3-texel cube's second level places one whole texel per cell", odd_cells);
  EXPECT("the rest of that level is black", odd_made && rgba8_at(odd_cross, 4, 3, 0, 1) == 0x000000FFu &&
                                               rgba8_at(odd_cross, 5, 0, 0, 1) == 0x000000FFu);

  Image hdr, hdr_cross;
  create(hdr, 2, 2, 0xFF8040FFu, 1, 6, TextureFormat::RGBE, &alloc);
  cross_from_cubemap(hdr_cross, hdr, false, &alloc);
  const u8* empty = vorn::image::testing::texel_at(hdr_cross, 0, 0, 0, 0);
  EXPECT("an RGBE cross's empty cells are four zero bytes",
        hdr_cross.format == TextureFormat::RGBE && empty[0] == 0 && empty[1] == 0 && empty[2] == 0 && empty[3] == 0);

  Image untouched, tall, square;
  create(untouched, 1, 1, 0x11223344u, 1, 1, TextureFormat::RGBA8, &alloc);
  create(tall, 1, 6, 0, 1, 1, TextureFormat::RGBA8, &alloc);
  create(square, 4, 4, 0, 1, 1, TextureFormat::RGBA8, &alloc);
  u8* kept = untouched.data;
  EXPECT("a 1x6 image and a square one-face image are not crosses",
        !cubemap_from_cross(untouched, tall, &alloc) && !cubemap_from_cross(untouched, square, &alloc) &&
            untouched.data == kept && untouched.width == 1);
  EXPECT("cross_from_cubemap of a one-face image is false", !cross_from_cubemap(untouched, square, false, &alloc));

  // A cross whose width is not a whole number of cells: its last cells would run past the
  // source's rows.
  Image partial;
  partial.width = 4803, partial.height = 3602, partial.format = TextureFormat::RGB8;
  partial.num_mips = 1, partial.num_faces = 1;
  partial.data_size = 4803u * 3602u * 3u;
  partial.data = (u8*)alloc.allocate(partial.data_size, 8, nullptr, nullptr, -1);
  memset(partial.data, 0, partial.data_size);
  EXPECT("a cross that is not whole cells is refused",
        is_cross(partial, true) && !cubemap_from_cross(untouched, partial, &alloc) &&
            !to_cubemap(untouched, partial, &alloc) && untouched.data == kept);

  Image turn;
  create(turn, 3, 3, 0, 1, 1, TextureFormat::RGBA8, &alloc);
  for (u32 i = 0; i < 9; ++i) put(turn, i % 3, i / 3, 0, 0, 0x10000000u * i + 0xFF);
  face_rotate_180(turn, 0);
  bool turned = true;
  for (u32 i = 0; i < 9; ++i) turned = turned && rgba8_at(turn, i % 3, i / 3, 0, 0) == 0x10000000u * (8 - i) + 0xFF;
  EXPECT("face_rotate_180 of a 3x3 face swaps texel i with 8 - i", turned);

  for (Image* i : {&cross, &from_h, &vcross, &from_v, &cube, &hcross, &back, &vfromcube, &odd, &odd_cross, &hdr,
                   &hdr_cross, &untouched, &tall, &square, &partial, &turn})
    unload(*i, &alloc);
  EXPECT("every allocation is 8-aligned with no call site", !alloc.odd_request);
  EXPECT("nothing is left allocated", alloc.live() == 0);
}

// ---- Strips, face lists and the dispatch

void strips_and_lists() {
  CountingAllocator alloc;
  Image hstrip, vstrip;
  create(hstrip, 24, 4, 0, 1, 1, TextureFormat::RGBA8, &alloc);
  create(vstrip, 4, 24, 0, 1, 1, TextureFormat::RGBA8, &alloc);
  for (u32 k = 0; k < 6; ++k)
    for (u32 y = 0; y < 4; ++y)
      for (u32 x = 0; x < 4; ++x) {
        put(hstrip, 4 * k + x, y, 0, 0, marker(k, 0, x, y));
        put(vstrip, x, 4 * k + y, 0, 0, marker(k, 0, x, y));
      }
  Image from_h, from_v, back_h, back_v;
  EXPECT("a 24x4 strip holds face k in columns 4k to 4k + 3",
        cubemap_from_strip(from_h, hstrip, &alloc) && all_faces_marked(from_h, 1));
  EXPECT("a 4x24 strip gives the same cube", cubemap_from_strip(from_v, vstrip, &alloc) && same_image(from_v, from_h));
  EXPECT("strip_from_cubemap gives back both strips",
        strip_from_cubemap(back_h, from_h, false, &alloc) && same_image(back_h, hstrip) &&
            strip_from_cubemap(back_v, from_h, true, &alloc) && same_image(back_v, vstrip));

  struct LevelCase {
    u32 size, levels;
    bool vertical;
  };
  const LevelCase level_cases[] = {{4, 3, false}, {4, 3, true}, {3, 2, false}, {6, 3, true}};
  for (const LevelCase& c : level_cases) {
    Image cube = marked(c.size, c.levels, 6, TextureFormat::RGBA8, &alloc), strip, again;
    bool ok = strip_from_cubemap(strip, cube, c.vertical, &alloc) && cubemap_from_strip(again, strip, &alloc) &&
              same_image(again, cube);
    EXPECT(std::string(c.vertical ? "vertical" : "horizontal") + " strip round trip keeps every level, face size " +
              std::to_string(c.size),
          ok);
    unload(cube, &alloc), unload(strip, &alloc), unload(again, &alloc);
  }
  Image deep, deep_strip;
  create(deep, 2, 2, 0, 3, 6, TextureFormat::RGBA8, &alloc);  // more levels than a 2-texel face has
  EXPECT("a strip cannot hold six faces of a level past the chain",
        !strip_from_cubemap(deep_strip, deep, false, &alloc) && !strip_from_cubemap(deep_strip, deep, true, &alloc));
  Image long_strip, tall_strip;
  create(long_strip, 12, 2, 0, 3, 1, TextureFormat::RGBA8, &alloc);  // third level is 3 x 1
  create(tall_strip, 2, 12, 0, 3, 1, TextureFormat::RGBA8, &alloc);
  EXPECT("a strip whose last level cannot hold six faces is refused",
        !cubemap_from_strip(deep_strip, long_strip, &alloc) && !cubemap_from_strip(deep_strip, tall_strip, &alloc) &&
            !deep_strip.data);
  unload(long_strip, &alloc), unload(tall_strip, &alloc);

  Image cube = marked(8, 4, 6, TextureFormat::RGBA8, &alloc), faces[6], rebuilt;
  EXPECT("face list round trip gives back an identical cube",
        face_list_from_cubemap(faces, cube, &alloc) && faces[2].num_faces == 1 && faces[2].num_mips == 4 &&
            cubemap_from_face_list(rebuilt, faces, &alloc) && same_image(rebuilt, cube));
  Image kept_rebuilt = rebuilt;
  convert(faces[4], TextureFormat::BGRA8, &alloc);
  EXPECT("faces of different formats are refused", is_face_list(faces) && !cubemap_from_face_list(rebuilt, faces, &alloc) &&
                                                      rebuilt.data == kept_rebuilt.data);
  faces[1].data_size -= 4;
  convert(faces[4], TextureFormat::RGBA8, &alloc);
  EXPECT("a face with short data is refused", !cubemap_from_face_list(rebuilt, faces, &alloc));
  faces[1].data_size += 4;

  // Dispatch
  Image copied, from_latlong, none;
  EXPECT("to_cubemap copies a cube map", to_cubemap(copied, cube, &alloc) && same_image(copied, cube) &&
                                            copied.data != cube.data);
  Image latlong;
  create(latlong, 8, 4, 0x204080FFu, 1, 1, TextureFormat::RGBA8, &alloc);
  EXPECT("to_cubemap of 8x4 runs the latitude-longitude conversion",
        to_cubemap(from_latlong, latlong, &alloc) && from_latlong.width == 2 && from_latlong.num_faces == 6);
  Image square;
  create(square, 4, 4, 0, 1, 1, TextureFormat::RGBA8, &alloc);
  create(none, 1, 1, 0x11223344u, 1, 1, TextureFormat::RGBA8, &alloc);
  u8* kept = none.data;
  EXPECT("to_cubemap of a 4x4 one-face image is false and leaves dst alone",
        !to_cubemap(none, square, &alloc) && none.data == kept && none.width == 1);
  EXPECT("in-place to_cubemap of a one-face square is false", !to_cubemap(square, &alloc) && square.num_faces == 1);
  Image in_place = marked_cross(4, false, &alloc);
  EXPECT("in-place to_cubemap converts a cross", to_cubemap(in_place, &alloc) && all_faces_marked(in_place, 1));
  Image strip_in_place;
  copy(strip_in_place, hstrip, &alloc);
  EXPECT("in-place to_cubemap converts a strip", to_cubemap(strip_in_place, &alloc) && same_image(strip_in_place, from_h));

  ImageRef view;
  EXPECT("a cube map is borrowed by the view", to_cubemap(view, cube, &alloc) && view.is_ref == 1 &&
                                                  view.image.data == cube.data);
  Image cross = marked_cross(4, false, &alloc);
  EXPECT("a cross is converted into the view", to_cubemap(view, cross, &alloc) && view.is_ref == 0 &&
                                                  all_faces_marked(view.image, 1));
  unload(view, &alloc);

  for (Image* i : {&hstrip, &vstrip, &from_h, &from_v, &back_h, &back_v, &deep_strip, &deep, &cube, &rebuilt, &copied,
                   &from_latlong, &none, &latlong, &square, &in_place, &strip_in_place, &cross})
    unload(*i, &alloc);
  for (Image& f : faces) unload(f, &alloc);
  EXPECT("nothing is left allocated", alloc.live() == 0);
}

// ---- Latitude-longitude and octahedral maps

// Every texel of every face and level of an RGBA32F image is near the colour with alpha 1.
bool constant_rgba32f(const Image& image, const float rgb[3]) {
  if (image.format != TextureFormat::RGBA32F) return false;
  const float* p = (const float*)image.data;
  for (u64 i = 0; i < num_texels(image); ++i, p += 4)
    if (!near(p[0], rgb[0], 1e-5f) || !near(p[1], rgb[1], 1e-5f) || !near(p[2], rgb[2], 1e-5f) || p[3] != 1.0f)
      return false;
  return true;
}

bool face_is(const Image& cube, u32 k, u32 colour) {
  for (u32 y = 0; y < cube.width; ++y)
    for (u32 x = 0; x < cube.width; ++x)
      if (rgba8_at(cube, x, y, k, 0) != colour) return false;
  return true;
}

bool face_has(const Image& cube, u32 k, u32 colour) {
  for (u32 y = 0; y < cube.width; ++y)
    for (u32 x = 0; x < cube.width; ++x)
      if (rgba8_at(cube, x, y, k, 0) == colour) return true;
  return false;
}

void sphere_layouts() {
  CountingAllocator alloc;
  const u32 black = 0x000000FFu, white = 0xFFFFFFFFu;
  Image halves;
  create(halves, 32, 16, black, 1, 1, TextureFormat::RGBA8, &alloc);
  for (u32 y = 0; y < 16; ++y)
    for (u32 x = 16; x < 32; ++x) put(halves, x, y, 0, 0, white);
  for (bool bilinear : {false, true}) {
    Image cube;
    bool made = cubemap_from_latlong(cube, halves, bilinear, &alloc);
    std::string mode = bilinear ? " (bilinear)" : " (nearest)";
    EXPECT("half black, half white: -X black, +X white" + mode,
          made && cube.width == 8 && face_is(cube, 1, black) && face_is(cube, 0, white));
    EXPECT("+Z and -Z split down the middle, mirrored" + mode,
          rgba8_at(cube, 0, 4, 4, 0) == black && rgba8_at(cube, 7, 4, 4, 0) == white &&
              rgba8_at(cube, 0, 4, 5, 0) == white && rgba8_at(cube, 7, 4, 5, 0) == black);
    EXPECT("+Y and -Y show both halves" + mode, face_has(cube, 2, black) && face_has(cube, 2, white) &&
                                                   face_has(cube, 3, black) && face_has(cube, 3, white));
    unload(cube, &alloc);
  }

  struct SizeCase {
    u32 w, h, face;
  };
  for (const SizeCase& c : {SizeCase{1024, 512, 256}, SizeCase{1000, 500, 250}}) {
    Image src, cube;
    create(src, c.w, c.h, 0x80808080u, 1, 1, TextureFormat::RGBA8, &alloc);
    EXPECT("a " + std::to_string(c.w) + "x" + std::to_string(c.h) + " image gives faces of " + std::to_string(c.face),
          cubemap_from_latlong(cube, src, true, &alloc) && cube.width == c.face && cube.height == c.face &&
              cube.num_faces == 6 && cube.num_mips == 1 && cube.format == TextureFormat::RGBA8);
    unload(src, &alloc), unload(cube, &alloc);
  }

  // A constant colour stays constant with alpha 1 through every conversion.
  const float rgb[3] = {0.2f, 0.4f, 0.6f};
  const float rgba[4] = {0.2f, 0.4f, 0.6f, 0.25f};
  Image flat, square, cube_src;
  create(flat, 16, 8, 0, 1, 1, TextureFormat::RGBA32F, &alloc);
  create(square, 8, 8, 0, 1, 1, TextureFormat::RGBA32F, &alloc);
  create(cube_src, 4, 4, 0, 3, 6, TextureFormat::RGBA32F, &alloc);
  for (Image* i : {&flat, &square, &cube_src})
    for (u64 t = 0; t < num_texels(*i); ++t) memcpy(i->data + 16 * t, rgba, 16);
  for (bool bilinear : {false, true}) {
    Image a, b, c, d;
    std::string mode = bilinear ? " (bilinear)" : " (nearest)";
    EXPECT("constant latitude-longitude to cube" + mode,
          cubemap_from_latlong(a, flat, bilinear, &alloc) && constant_rgba32f(a, rgb));
    EXPECT("constant cube to latitude-longitude" + mode,
          latlong_from_cubemap(b, cube_src, bilinear, &alloc) && constant_rgba32f(b, rgb));
    EXPECT("constant octahedral to cube" + mode,
          cubemap_from_octahedral(c, square, bilinear, &alloc) && constant_rgba32f(c, rgb));
    EXPECT("constant cube to octahedral" + mode,
          octahedral_from_cubemap(d, cube_src, bilinear, &alloc) && constant_rgba32f(d, rgb));
    unload(a, &alloc), unload(b, &alloc), unload(c, &alloc), unload(d, &alloc);
  }

  // Nearest sampling copies texels; bilinear at a whole position returns that texel.
  Image markers;
  create(markers, 8, 4, 0, 1, 1, TextureFormat::RGBA8, &alloc);
  std::set<u32> sources;
  for (u32 y = 0; y < 4; ++y)
    for (u32 x = 0; x < 8; ++x) {
      put(markers, x, y, 0, 0, marker(0, 0, x, y));
      sources.insert(marker(0, 0, x, y));
    }
  Image nearest;
  cubemap_from_latlong(nearest, markers, false, &alloc);
  bool copies = nearest.num_faces == 6;
  for (u32 k = 0; k < 6 && copies; ++k)
    for (u32 y = 0; y < nearest.width; ++y)
      for (u32 x = 0; x < nearest.width; ++x) copies = copies && sources.count(rgba8_at(nearest, x, y, k, 0)) == 1;
  EXPECT("nearest sampling copies source texels unchanged", copies);

  Image three = marked(3, 1, 6, TextureFormat::RGBA8, &alloc), three_ll;
  latlong_from_cubemap(three_ll, three, true, &alloc);
  EXPECT("bilinear sampling at a whole position returns that texel",
        rgba8_at(three_ll, 0, 0, 0, 0) == marker(2, 0, 1, 1) && rgba8_at(three_ll, 5, 0, 0, 0) == marker(2, 0, 1, 1));

  Image cube = marked(4, 3, 6, TextureFormat::RGBA8, &alloc);
  for (bool bilinear : {false, true}) {
    Image ll;
    bool made = latlong_from_cubemap(ll, cube, bilinear, &alloc);
    std::string mode = bilinear ? " (bilinear)" : " (nearest)";
    EXPECT("a 4-texel cube with 3 levels gives 16x8, 8x4 and 4x2 levels" + mode,
          made && ll.width == 16 && ll.height == 8 && ll.num_mips == 3 && ll.num_faces == 1 &&
              ll.data_size == (16 * 8 + 8 * 4 + 4 * 2) * 4);
    bool top = true;
    for (u32 m = 0; m < 3; ++m) {
      u32 first = rgba8_at(ll, 0, 0, 0, m);
      for (u32 x = 0; x < (16u >> m); ++x) top = top && rgba8_at(ll, x, 0, 0, m) == first;
      if (!bilinear) top = top && first == marker(2, m, m == 0 ? 1 : 0, m == 0 ? 1 : 0);
    }
    EXPECT("every texel of each top row is the same sample of +Y" + mode, top);
    unload(ll, &alloc);
  }
  Image oct;
  EXPECT("octahedral of the same cube gives 8x8, 4x4 and 2x2 levels",
        octahedral_from_cubemap(oct, cube, false, &alloc) && oct.width == 8 && oct.num_mips == 3 &&
            oct.data_size == (64 + 16 + 4) * 4);
  EXPECT("the middle texels come from +Y",
        rgba8_at(oct, 3, 3, 0, 0) == marker(2, 0, 1, 1) && rgba8_at(oct, 4, 4, 0, 0) == marker(2, 0, 1, 1));
  bool corners = true;
  for (u32 m = 0; m < 3; ++m) {
    u32 last = (8u >> m) - 1;
    for (u32 c : {0u, last})
      for (u32 r : {0u, last}) {
        u32 got = rgba8_at(oct, c, r, 0, m);
        corners = corners && (got >> 24) == ((40 * 3 + 10) & 0xFFu);
      }
  }
  EXPECT("the corner texels come from -Y on every level", corners);

  // Results keep the source's format.
  Image hdr_src, hdr_cube, hdr_back;
  create(hdr_src, 8, 4, 0xFF8040FFu, 1, 1, TextureFormat::RGBE, &alloc);
  float want[4], got[4];
  texel_to_rgba32f(want, TextureFormat::RGBE, hdr_src.data);
  bool hdr_made = cubemap_from_latlong(hdr_cube, hdr_src, true, &alloc);
  get_texel(got, TextureFormat::RGBA32F, 1, 1, 3, 0, hdr_cube);
  EXPECT("an RGBE source gives an RGBE result",
        hdr_made && hdr_cube.format == TextureFormat::RGBE && hdr_cube.data_size == 6 * 2 * 2 * 4 &&
            near(got[0], want[0], 0.01f) && near(got[1], want[1], 0.01f) && near(got[2], want[2], 0.01f));
  EXPECT("in place, an RGBE cube goes back to an RGBE latitude-longitude image",
        latlong_from_cubemap(hdr_cube, false, &alloc) && hdr_cube.format == TextureFormat::RGBE &&
            hdr_cube.width == 8 && hdr_cube.num_faces == 1);
  Image alpha_src, alpha_cube;
  create(alpha_src, 8, 8, 0x33669940u, 1, 1, TextureFormat::RGBA8, &alloc);
  EXPECT("an RGBA8 octahedral source gives an opaque RGBA8 cube",
        cubemap_from_octahedral(alpha_cube, alpha_src, false, &alloc) && alpha_cube.format == TextureFormat::RGBA8 &&
            face_is(alpha_cube, 0, 0x336699FFu) && face_is(alpha_cube, 3, 0x336699FFu));

  Image untouched, odd_oct, odd_ll;
  create(untouched, 1, 1, 0x11223344u, 1, 1, TextureFormat::RGBA8, &alloc);
  create(odd_oct, 3, 2, 0, 1, 1, TextureFormat::RGBA8, &alloc);
  create(odd_ll, 4, 3, 0, 1, 1, TextureFormat::RGBA8, &alloc);
  u8* kept = untouched.data;
  EXPECT("3x2 is not octahedral and 4x3 is not latitude-longitude",
        !cubemap_from_octahedral(untouched, odd_oct, true, &alloc) &&
            !cubemap_from_latlong(untouched, odd_ll, true, &alloc) &&
            !latlong_from_cubemap(untouched, odd_ll, true, &alloc) &&
            !octahedral_from_cubemap(untouched, odd_oct, true, &alloc) && untouched.data == kept);
  Image short_src = halves;
  short_src.data_size /= 2;
  EXPECT("a latitude-longitude source with short data is refused",
        !cubemap_from_latlong(untouched, short_src, true, &alloc) && untouched.data == kept);

  for (Image* i : {&halves, &flat, &square, &cube_src, &markers, &nearest, &three, &three_ll, &cube, &oct, &hdr_src,
                   &hdr_cube, &hdr_back, &alpha_src, &alpha_cube, &untouched, &odd_oct, &odd_ll})
    unload(*i, &alloc);
  EXPECT("every allocation is 8-aligned with no call site", !alloc.odd_request);
  EXPECT("nothing is left allocated", alloc.live() == 0);
}

void register_layouts() {
  vorn::test::register_test("cubemaps", "face geometry", face_geometry);
  vorn::test::register_test("cubemaps", "layout tests", layout_tests);
  vorn::test::register_test("cubemaps", "crosses", crosses);
  vorn::test::register_test("cubemaps", "strips, face lists and dispatch", strips_and_lists);
  vorn::test::register_test("cubemaps", "latitude-longitude and octahedral maps", sphere_layouts);
}

}  // namespace

VORN_TEST_REGISTRAR(register_layouts);

}}  // namespace VORN_UNIT

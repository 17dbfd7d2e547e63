#pragma once

// Engine files built in memory for tests: a one-level rgba8 image file through the image
// compiler's writer, and an atlas file of named 8 x 8 rects.

#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/runtime/assets/images/vorn.assets.imagefile.h"
#include "core/runtime/render/vorn.render.types.h"

namespace vorn::render::test {

// A one-level rgba8 image file of w x h through the image compiler's writer.
inline std::vector<u8> image_file_bytes(u32 w, u32 h, u8 fill) {
  std::vector<u8> px((size_t)w * h * 4, fill);
  assets::image::ImageLevel level;
  level.bytes = (u32)px.size();
  level.width = w;
  level.height = h;
  level.depth = 1;
  level.slice_count = 1;
  level.slices[0] = {px.data(), (u32)px.size()};
  vn::Array<u8> out(vn::default_allocator());
  assets::image::write_image(out, (u32)ImageType::image2D, (u32)PixelFormat::rgba8Unorm, 0, 0, 1, &level, 1);
  return std::vector<u8>(out.items, out.items + out.count);
}

// An atlas file over `image` with one rect per name, each 8 wide at x = 8 * index.
inline std::vector<u8> atlas_file_bytes(const char* image, std::initializer_list<const char*> names) {
  std::vector<u8> b = {'V', 'O', 'R', 'N', 'A', 'T', 'L', 'S'};
  auto w = [&](u32 v) {
    for (int i = 0; i < 4; ++i) b.push_back((u8)(v >> (8 * i)));
  };
  auto f = [&](f32 v) {
    u32 u;
    memcpy(&u, &v, 4);
    w(u);
  };
  auto text = [&](const char* s) {
    u32 n = (u32)strlen(s);
    w(n);
    b.insert(b.end(), s, s + n);
    b.insert(b.end(), (4 - n % 4) % 4, 0);
  };
  text(image);
  f(64);
  f(64);
  w((u32)names.size());
  u32 i = 0;
  for (const char* name : names) {
    text(name);
    for (f32 v : {8.0f * i++, 0.0f, 8.0f, 8.0f, 0.0f, 0.0f, 0.0f, 0.0f}) f(v);
    w(0);
    w(0);
    f(0.5f);
    f(0.5f);
  }
  return b;
}

}  // namespace vorn::render::test

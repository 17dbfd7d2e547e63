#pragma once

// What the "render" suite's cases share: the project's tests shader library and the image
// description every image-making case starts from.

#include "core/runtime/render/vorn.render.types.h"

namespace vorn::render::suite {

// The tests shader library of the render test project (samples/render_tests), registered by
// the shader library loader under the id of its asset text.
constexpr ID32 kTestsLibrary = core::id32("tests");

// A 2D image of one level, layer and sample with the given format, size and usage bits
// (1 shader read, 2 shader write, 4 render target, 16 streamed); cases change single fields
// after it (a cube type, a sample count).
void make_image_desc(ImageDesc& out, PixelFormat format, u32 width, u32 height, u32 usage);

}  // namespace vorn::render::suite

#pragma once

// Engine images made from pixel data and the uploads that replace their contents. With a
// renderer the images live on its device (and in its image list); without one, a small CPU
// table keeps each image's description and counts its uploads, so image users run headless.

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/render/vorn.render.types.h"

namespace vorn::render {

namespace image {

// Creates the image on the renderer's device (an array length of 0 becomes 1, with a warning)
// and keeps its handle in the renderer's image list; 0 without a renderer.
void create(Image& out, const ImageDesc& desc);
void get_size(Image image, i32* width, i32* height);
// A malloc'd copy of one level (the caller frees it); null without a renderer.
char* get_bytes(Image image, i32* bytes, u32 level);
// A 2D image of one level with that id and format, holding the pixels.
bool create_from_data(Image& out, const void* pixels, u64 byte_count, u32 width, u32 height, PixelFormat format,
                      ID32 id);
// Uploads data into a region of a level's slice; refused (and logged) when the data is
// smaller than the region needs or the region lies outside the image.
void replace(Image image, u32 x, u32 y, u32 width, u32 height, u32 level, u32 slice, const void* data, u64 byte_count);
void destroy(Image image);
bool valid(Image image);
// Uploads the image has taken, its creation included; 0 when not live (and for images on
// a renderer's device, which does not count them).
u64 revision(Image image);
// The number of live images.
u32 count();

}  // namespace image
}  // namespace vorn::render

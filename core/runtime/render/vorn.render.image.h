#pragma once

// Engine images made from pixel data or from engine image files ("VORNIMAG"), the uploads
// that replace their contents and the thin operations on them. With a renderer the images live
// on its device (and in its image list); without one, a small CPU table keeps each image's
// description and counts its uploads, so image users run headless.

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/render/vorn.render.types.h"

namespace vorn::render {

namespace image {

// Creates the image on the renderer's device (an array length of 0 becomes 1, with a warning)
// and keeps its handle in the renderer's image list; 0 without a renderer.
void create(Image& out, const ImageDesc& desc);
void get_size(Image image, i32* width, i32* height);
// The device's read-back of level 0 (a cube's face, an array's or a 3D image's every slice; see
// Device::image_get_bytes), the caller frees it; null without a renderer.
char* get_bytes(Image image, i32* bytes, u32 face);
// A 2D image of one level with that id and format, holding the pixels.
bool create_from_data(Image& out, const void* pixels, u64 byte_count, u32 width, u32 height, PixelFormat format,
                      ID32 id);
// Reads an engine image file and creates a new image from it, every slice of every level
// uploaded; 0 (nothing created) when the file is refused. Needs a renderer.
void load(Image& out, const u8* bytes, i32 length, ID32 id);
// Reads an engine image file and redefines `image` from it (same handle, new description and
// contents); a refused file leaves the image as it was. False when refused.
bool reload(Image image, const u8* bytes, i32 length, ID32 id);
// Uploads data into a region of a level's slice: every caller's one check before the device.
// Skipped with a warning for null data or an empty region; refused with one error line and no
// device call for a dead image, data smaller than the region needs, or a level, slice or region
// (any value above INT32_MAX included) outside the image. True when the device got the copy.
bool replace(Image image, u32 x, u32 y, u32 width, u32 height, u32 level, u32 slice, const void* data, u64 byte_count);
void destroy(Image image);
bool valid(Image image);
// Device forwarders; size (0, 0), an empty description or nothing without a renderer.
void size(Image image, i32 out[2]);
ImageDesc get_desc(Image image);
void generate_mipmaps(Image image);
void redefine(Image image, const ImageDesc& desc);
// The renderer's fallback images; 0 before the renderer exists.
Image white();
Image zero();
// Uploads the image has taken, its creation included; 0 when not live (and for images on
// a renderer's device, which does not count them).
u64 revision(Image image);
// The number of live images.
u32 count();

}  // namespace image

// The renderer's gradient atlas image; 0 before the renderer exists.
Image get_gradient_atlas();

}  // namespace vorn::render

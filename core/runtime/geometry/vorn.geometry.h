#pragma once

// Geometry kit: the steps from an image to a shape, as pure functions.
//
// - Alpha masks, dilation and contour tracing (vorn.geometry.mask.cpp): an image's alpha
//   becomes a set-or-clear mask, the mask grows by a square radius, and its outlines are traced
//   along pixel edges into closed contours.
// - Polyline simplification (vorn.geometry.simplify.cpp): Douglas-Peucker and
//   Visvalingam-Whyatt; every one keeps a subset of the input points in input order.
// - Triangulation and convex pieces (vorn.geometry.triangulate.cpp), on the constrained
//   Delaunay layer of vorn.geometry.delaunay.h.
// - Pixel rectangles (vorn.geometry.pixels.cpp): trim, crop, blit (optionally turned by 90
//   degrees) and edge extrusion of raw images.
//
// Contours are all points in one array plus a starts array with one entry more than there are
// contours: contour k holds points starts[k] .. starts[k + 1] - 1. Every operation clears its
// outputs first.
//
// Buffers handed in by scripts carry their byte length: a mask, pixel or contour function
// refuses (an error line, empty outputs, nothing written) a dimension of 0 or less, fewer than
// one byte per pixel, or a buffer shorter than its dimensions say. Triangulation refuses what
// the triangulation layer refuses (repeated points, crossing or touching edges, non-finite
// coordinates) with a result of 0 and empty outputs.

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::geometry {

// --- alpha masks and contours ----------------------------------------------------------------

// out[i] = 0xFF where the last byte of pixel i is at least the threshold, else 0. The plain
// form and the SSE2 form (4-byte pixels, 16 pixels or more) give the same bytes; alpha_mask
// takes the faster one. False when refused.
bool alpha_mask(const u8* pixels, u64 size, i32 width, i32 height, i32 bytes_per_pixel, u8 threshold,
                vn::Array<u8>& out);
bool alpha_mask_scalar(const u8* pixels, u64 size, i32 width, i32 height, i32 bytes_per_pixel, u8 threshold,
                       vn::Array<u8>& out);
bool alpha_mask_simd(const u8* pixels, u64 size, i32 width, i32 height, i32 bytes_per_pixel, u8 threshold,
                     vn::Array<u8>& out);

// The square (Chebyshev) dilation of a mask by radius; radius 0 or less normalises the mask to
// 0 and 0xFF. Both forms give the same bytes; dilate takes the faster one. False when refused.
bool dilate(const u8* mask, u64 size, i32 width, i32 height, i32 radius, vn::Array<u8>& out);
bool dilate_scalar(const u8* mask, u64 size, i32 width, i32 height, i32 radius, vn::Array<u8>& out);
bool dilate_simd(const u8* mask, u64 size, i32 width, i32 height, i32 radius, vn::Array<u8>& out);

// A mask whose corner grid ((width + 1) x (height + 1) nodes) is larger than this is refused.
constexpr u64 kMaxTraceNodes = 1ull << 26;

// Traces the outlines of the set pixels (mask byte y * stride + x non-zero) into closed
// contours in corner coordinates (y down): set regions clockwise as seen on the image, holes
// the other way, points in the middle of straight runs left out. Returns the contour count;
// starts always begins with 0.
i32 trace_contours(const u8* mask, u64 size, i32 width, i32 height, i32 stride, vn::Array<glm::vec2>& points,
                   vn::Array<u32>& starts);

// --- simplification --------------------------------------------------------------------------
// Closed polylines keep at least 3 points, open ones at least 2. All return 0 for no points.

// Douglas-Peucker by a distance tolerance.
i32 simplify_dp(const glm::vec2* points, i32 count, f32 epsilon, bool closed, vn::Array<glm::vec2>& out);
// Douglas-Peucker to at most `target` points (bisecting the tolerance).
i32 simplify_dp_n(const glm::vec2* points, i32 count, i32 target, bool closed, vn::Array<glm::vec2>& out);
// Visvalingam-Whyatt: removes the point of smallest triangle area (the first on ties) until
// `target` points remain, or, with a target below 1, until no area is below min_area.
i32 simplify_vis(const glm::vec2* points, i32 count, f32 min_area, i32 target, bool closed,
                 vn::Array<glm::vec2>& out);

// --- triangulation and convex pieces ---------------------------------------------------------

// True when every turn has one sign (zero turns skipped) and at least one is not zero.
bool is_convex(const glm::vec2* points, i32 count);

// Triangulates a simple polygon; indices refer to the points. Returns the triangle count.
i32 triangulate(const glm::vec2* points, i32 count, vn::Array<u32>& out_indices);

// Triangulates contours (contour_count + 1 starts): a region inside an odd number of contours
// is filled, one inside an even number is a hole. All points become vertices; contours of
// fewer than 3 points add no edge.
i32 triangulate_holes(const glm::vec2* points, i32 count, const u32* starts, i32 contour_count,
                      vn::Array<u32>& out_indices);

// triangulate_holes, with the input points copied to out_vertices when any triangle results.
i32 contours_to_indexed(const glm::vec2* points, i32 count, const u32* starts, i32 contour_count,
                        vn::Array<glm::vec2>& out_vertices, vn::Array<u32>& out_indices);

// The outlines of a shape2D asset: every element of its "paths" array contributes the float2
// "points" of its object (none for an invalid element) and a start. Returns the path count.
i32 shape2D_paths(ID32 asset, vn::Array<glm::vec2>& out_points, vn::Array<u32>& out_starts);
// The development build reads "<name>.shape2D.vn" files as rows of shape2D assets
// ("vorn: type/shape2D.asset", rows of "vorn: asset/shape2D.block"); a shape's id keeps the
// file's whole name ("vorn: curve/vorn.shape2D.vn").
void register_shape2D_compiler();

// Merges the triangles of a triangulated polygon into convex pieces of at most max_vertices
// vertices (0 or less: no limit). out_starts begins with 0 and holds the running index count
// after each piece. Indices at or beyond point_count are refused. Returns the piece count.
i32 merge_to_convex(const glm::vec2* points, i32 point_count, const u32* indices, i32 triangle_count,
                    i32 max_vertices, vn::Array<u32>& out_indices, vn::Array<u32>& out_starts);

// --- pixel rectangles ------------------------------------------------------------------------
// Images are width x height pixels of bpp bytes, rows back to back. Rectangles are
// {x, y, w, h}.

// An output larger than this many bytes is refused.
constexpr u64 kMaxPixelOutput = 1ull << 30;

// The bounds of the pixels whose byte 3 (alpha) is non-zero (the whole image with 3 bytes per
// pixel or fewer, or with no such pixel); out receives that rectangle's pixels. A refusal
// gives {0, 0, 0, 0} and an empty out.
glm::ivec4 pixels_trim(const u8* pixels, u64 size, i32 width, i32 height, i32 bpp, vn::Array<u8>& out);

// out receives w x h pixels from (x, y), zero where the rectangle leaves the image.
bool pixels_crop(const u8* pixels, u64 size, i32 width, i32 height, i32 bpp, i32 x, i32 y, i32 w, i32 h,
                 vn::Array<u8>& out);

// Copies the source into the destination at (x, y), or turned 90 degrees clockwise (as seen on
// the image) when rotate is set; the placed source must fit whole. Sources of 4,096 pixels or
// more run their rows on the task workers. False (nothing written) when refused or not fitting.
bool pixels_blit(u8* dst, u64 dst_size, i32 dst_width, i32 dst_height, const u8* src, u64 src_size,
                 i32 src_width, i32 src_height, i32 x, i32 y, i32 bpp, bool rotate);

// Repeats the border pixels of the rectangle (x, y, w, h) outward by `amount`, as far as the
// image reaches. The rectangle must lie inside the image.
bool pixels_extrude(u8* pixels, u64 size, i32 width, i32 height, i32 x, i32 y, i32 w, i32 h, i32 amount,
                    i32 bpp);

}  // namespace vorn::geometry

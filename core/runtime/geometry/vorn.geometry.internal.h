#pragma once

// Checks shared by the geometry kit's sources: the dimensions and byte length of a buffer a
// caller (often a script) hands in.

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/types.h"

namespace vorn::geometry::detail {

// width x height pixels of bpp bytes fit in size bytes; otherwise an error line names the
// operation. The product is taken in 128 bits, so no dimension can wrap it.
inline bool image_fits(const char* op, const void* data, u64 size, i32 width, i32 height, i32 bpp) {
  if (width <= 0 || height <= 0 || bpp < 1) {
    spdlog::error("vorn / geometry / {}: refused {}x{} with {} bytes per pixel\n", op, width, height, bpp);
    return false;
  }
  unsigned __int128 need = (unsigned __int128)(u64)width * (u64)height * (u64)bpp;
  if (!data || need > size) {
    spdlog::error("vorn / geometry / {}: {}x{}x{} bytes do not fit a buffer of {} bytes\n", op, width, height, bpp,
                  data ? size : 0);
    return false;
  }
  return true;
}

}  // namespace vorn::geometry::detail

#pragma once

// The render data file ("VORNRNDR"): a project's vertex formats, sampler states and passes
// in one piece. The reader is bounded: it takes the byte count, checks every count against
// the fixed limits and the bytes left before it reads, and succeeds only for a whole file.

#include <string>
#include <utility>
#include <vector>

#include "core/runtime/render/vorn.render.types.h"

namespace vorn::render {

struct RenderDataFile {
  struct Format {
    ID32 name;
    VertexFormat format;
  };
  std::vector<Format> formats;
  std::vector<SamplerStateDesc> samplers;
  std::vector<PassDesc> passes;
  std::vector<std::string> pass_names;  // one per pass
  std::vector<std::pair<std::string, std::string>> pairs;  // (pass, basis) of "extra" records
  std::string error;                                      // why a file was refused
};

// False (with `out.error`) for a wrong magic, a count above its limit or past the bytes, or
// a file that ends early. Samplers come with comparison off and compare function less.
bool parse_render_data(const u8* bytes, u64 length, RenderDataFile& out);

}  // namespace vorn::render

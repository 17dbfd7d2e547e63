#pragma once

// Libraries of hand-written GLSL 4.50: a line-based manifest of input blocks and stage functions
// stored as a shader library file ("EMSLMETA") through the library writer. Used by
// tools/glsl_library at build time and by the suites that check the libraries it writes.
//
// The manifest ('#' starts a comment); function and included files are read from the folder of
// the manifest named to glsl_library_from_manifest:
//   include <file.library>                 the lines of another manifest, in place
//   block <Name> [meta[=value] ...]        an input block; its fields follow
//   field <type> <name> [array count]
//   function <name> <stage> <file.glsl> [meta[=value] ...]
//   input <name> <block type> uniform|storage|none   an input the last function reads
//   resource <kind> <name> <type> [<GLSL name> [<array count>]]
//                                                    a resource of the last input ("Uniform",
//                                                     "ImageAndSampler", ...), e.g. an image field

#include <cstdint>
#include <string>
#include <vector>

namespace emslc {

// The library file of a manifest into `out`; false with the file, line and reason in `error`.
bool glsl_library_from_manifest(const std::string& manifest, std::vector<uint8_t>& out, std::string& error);

}  // namespace emslc

#pragma once

// Checks of an FBX file made before the parser sees it, each on the file's bytes as the parser
// reads them (binary from a file that starts "Kaydara FBX Binary", text otherwise). Nesting:
// the parser reads scopes and records by recursion, so a file nested tens of thousands deep
// fills its stack. The object links: the parser follows model-to-model links by recursion, so a
// model that is its own ancestor, or a chain deeper than the stack holds, would take the process
// down, and a deformer linked to another twice is freed twice. The array claims: the parser
// sizes an array's buffer from its claimed count before reading its values, so a few bytes
// could claim gigabytes. The embedded content of a video (text form): the parser frees content
// twice when its base64 decodes to another length than it sized it for. Model properties: two
// types end the process in the parser's copy of them. Geometry layers: one without its index is
// read through a null token.

#include <string>

#include "core/runtime/core/vn/types.h"

namespace vorn::mesh {

// Model chains may be at most this deep (real rigs stay far below).
constexpr u32 kFbxMaxModelDepth = 1024;

// Scopes (text) and records (binary) may nest at most this deep: real files nest a few levels,
// the parser's stack held 20,000 text scopes and overflowed at 30,000 (binary: 40,000).
constexpr u32 kFbxMaxNesting = 1024;

// False, with why in `why`, when the file's scopes or records nest deeper than kFbxMaxNesting.
bool fbx_nesting_sound(const u8* bytes, u64 size, std::string* why);

// False, with why in `why`, when the model links of the file's bytes loop or nest deeper than
// kFbxMaxModelDepth. Ids are read as the parser reads them (a text token's leading digits).
// Bytes this check cannot read (a binary file whose records overrun the file or their parent,
// or nest past kFbxMaxNesting) pass: the parser, or the nesting check, refuses them.
bool fbx_model_links_sound(const u8* bytes, u64 size, std::string* why);

// False, with why in `why`, when one deformer is linked to another more than once (a skin's
// cluster listed twice), or two clusters of one skin bind bones of one name (as the parser
// names them, "Model::hips"): the parser makes one bone a name, gives the mesh that bone twice
// and frees it twice. Read as the model links are.
bool fbx_deformer_links_sound(const u8* bytes, u64 size, std::string* why);

// Deflate gives at most this many bytes out per byte in (a run of longest matches, two bits
// each).
constexpr u64 kDeflateMaxRatio = 1032;

// False, with why in `why`, when an array claims more than its bytes can hold. Binary: a raw
// array whose stored length is not its count's, a deflated one that would inflate past
// kDeflateMaxRatio times its stream, or any claim past 4 GiB (the parser's 32-bit length);
// records this check cannot read pass (the parser refuses them). Text: an element with a "*N"
// token whose braces hold fewer than 2N - 1 bytes (N values and their commas).
bool fbx_arrays_sound(const u8* bytes, u64 size, std::string* why);

// False, with why in `why`, when a text file's video holds content the parser cannot decode
// whole: a content value that is no quoted text, or a quoted text with a character outside
// base64's alphabet before its closing '=', or whose '=' make the parser count another length
// than it decodes ("ABCD=", "ABCD=="). Binary files pass (their content is a raw run of bytes).
bool fbx_contents_sound(const u8* bytes, u64 size, std::string* why);

// False, with why in `why`, when a model's property ("P" in its "Properties70") is of a type the
// parser's copy of node metadata stops the process on (an assertion): "KTime" or
// "ColorAndAlpha".
bool fbx_model_properties_sound(const u8* bytes, u64 size, std::string* why);

// False, with why in `why`, when a geometry's "Layer" has no index (no value before its braces):
// the parser reads a layer's first value without looking for one (a null read).
bool fbx_geometry_layers_sound(const u8* bytes, u64 size, std::string* why);

// Every check above, nesting first; the first refusal's reason in `why`.
bool fbx_checks_sound(const u8* bytes, u64 size, std::string* why);

}  // namespace vorn::mesh

// The FBX checks: the models and the object-object links of a text or binary file, then a walk
// up from every model (a loop, not a recursion) for a loop or a chain too deep; and the array
// claims of every record of a binary file.

#include "core/runtime/assets/mesh/vorn.mesh.fbx_links.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vorn::mesh {

// Named (not anonymous): the unity batches join this file with others.
namespace fbx_links {

struct Links {
  std::unordered_set<i64> models;
  std::vector<std::pair<i64, i64>> edges;  // (child, parent), any objects
};

// --- text form ------------------------------------------------------------------------------

// Reads `<int>` after blanks; false when there is none.
bool read_int(const char*& p, const char* end, i64& out) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  const char* start = p;
  if (p < end && (*p == '-' || *p == '+')) ++p;
  if (p >= end || *p < '0' || *p > '9') return false;
  i64 v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) v = (i64)((u64)v * 10u + (u64)(*p - '0'));
  out = *start == '-' ? (i64)(0u - (u64)v) : v;
  return true;
}

bool skip(const char*& p, const char* end, char c) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  if (p >= end || *p != c) return false;
  ++p;
  return true;
}

// "Model: <id>, ..." declares a model; `C: "O?", <child>, <parent>` links two objects.
void read_text(const char* p, const char* end, Links& out) {
  while (p < end) {
    const char* line_end = (const char*)memchr(p, '\n', (size_t)(end - p));
    if (!line_end) line_end = end;
    const char* q = p;
    while (q < line_end && (*q == ' ' || *q == '\t')) ++q;
    i64 a = 0, b = 0;
    if (line_end - q > 6 && memcmp(q, "Model:", 6) == 0) {
      q += 6;
      if (read_int(q, line_end, a)) out.models.insert(a);
    } else if (line_end - q > 2 && memcmp(q, "C:", 2) == 0) {
      q += 2;
      if (skip(q, line_end, '"')) {
        const char* close = (const char*)memchr(q, '"', (size_t)(line_end - q));
        if (close) {
          q = close + 1;
          if (skip(q, line_end, ',') && read_int(q, line_end, a) && skip(q, line_end, ',') && read_int(q, line_end, b))
            out.edges.push_back({a, b});
        }
      }
    }
    p = line_end + 1;
  }
}

// --- binary form ----------------------------------------------------------------------------

constexpr char kBinaryMagic[] = "Kaydara FBX Binary  ";
constexpr u64 kBinaryHeader = 27;

struct Reader {
  const u8* bytes;
  u64 size;
  bool wide;  // 64-bit record headers (version 7500 on)

  bool u(u64 at, u64 width, u64& out) const {
    if (at > size || width > size - at) return false;
    out = 0;
    memcpy(&out, bytes + at, width);
    return true;
  }
};

struct Record {
  u64 end = 0, properties = 0, list_length = 0;
  u64 name_at = 0, name_length = 0, properties_at = 0;
};

// The record at `at`; false when it overruns the file. A null record has end 0.
bool read_record(const Reader& r, u64 at, Record& out) {
  const u64 w = r.wide ? 8 : 4;
  u64 name_length = 0;
  if (!r.u(at, w, out.end) || !r.u(at + w, w, out.properties) || !r.u(at + 2 * w, w, out.list_length) ||
      !r.u(at + 3 * w, 1, name_length))
    return false;
  out.name_at = at + 3 * w + 1;
  out.name_length = name_length;
  out.properties_at = out.name_at + name_length;
  if (out.end == 0) return true;
  return out.properties_at <= r.size && out.end <= r.size && out.end > at && out.list_length <= out.end - out.properties_at;
}

bool named(const Reader& r, const Record& rec, const char* name) {
  const u64 n = strlen(name);
  return rec.name_length == n && memcmp(r.bytes + rec.name_at, name, n) == 0;
}

// The integer properties of a record in order (strings and other values skipped); false when
// a property overruns its list.
bool integers(const Reader& r, const Record& rec, std::vector<i64>& out) {
  out.clear();
  u64 at = rec.properties_at;
  const u64 end = rec.properties_at + rec.list_length;
  for (u64 k = 0; k < rec.properties && at < end; ++k) {
    const u8 type = r.bytes[at++];
    u64 width = 0;
    switch (type) {
      case 'Y': width = 2; break;
      case 'C': width = 1; break;
      case 'I': case 'F': width = 4; break;
      case 'D': case 'L': width = 8; break;
      case 'S': case 'R': {
        u64 length = 0;
        if (!r.u(at, 4, length)) return false;
        width = 4 + length;
        break;
      }
      case 'f': case 'd': case 'l': case 'i': case 'b': {
        u64 length = 0;
        if (!r.u(at + 8, 4, length)) return false;
        width = 12 + length;
        break;
      }
      default: return false;
    }
    if (width > end - at) return false;
    if (type == 'L' || type == 'I') {
      u64 v = 0;
      memcpy(&v, r.bytes + at, width);
      out.push_back(type == 'L' ? (i64)v : (i64)(i32)(u32)v);
    }
    at += width;
  }
  return true;
}

// The children of `parent` one by one, to the null record or the parent's end.
template <typename Fn>
bool each_child(const Reader& r, const Record& parent, Fn&& fn) {
  u64 at = parent.properties_at + parent.list_length;
  while (at < parent.end) {
    Record child;
    if (!read_record(r, at, child)) return false;
    if (child.end == 0) return true;
    if (child.end > parent.end) return false;
    if (!fn(child)) return false;
    at = child.end;
  }
  return true;
}

// False when the records overrun the file.
bool read_binary(const Reader& r, Links& out) {
  u64 at = kBinaryHeader;
  std::vector<i64> values;
  while (at < r.size) {
    // The closing null record cut short ends the file as well.
    if (r.size - at < 3 * (r.wide ? 8u : 4u) + 1) return true;
    Record top;
    if (!read_record(r, at, top)) return false;
    if (top.end == 0) return true;
    if (named(r, top, "Objects")) {
      if (!each_child(r, top, [&](const Record& o) {
            if (named(r, o, "Model") && integers(r, o, values) && !values.empty()) out.models.insert(values[0]);
            return true;
          }))
        return false;
    } else if (named(r, top, "Connections")) {
      if (!each_child(r, top, [&](const Record& c) {
            if (named(r, c, "C") && integers(r, c, values) && values.size() >= 2) out.edges.push_back({values[0], values[1]});
            return true;
          }))
        return false;
    }
    at = top.end;
  }
  return true;
}

// The first array property of `rec` whose claim its stream cannot hold, as a reason; false
// when a property overruns its list (left to the parser).
bool arrays_of(const Reader& r, const Record& rec, std::string& unsound) {
  u64 at = rec.properties_at;
  const u64 end = rec.properties_at + rec.list_length;
  for (u64 k = 0; k < rec.properties && at < end; ++k) {
    const u8 type = r.bytes[at++];
    u64 width = 0, element = 0;
    switch (type) {
      case 'Y': width = 2; break;
      case 'C': width = 1; break;
      case 'I': case 'F': width = 4; break;
      case 'D': case 'L': width = 8; break;
      case 'S': case 'R': {
        u64 length = 0;
        if (!r.u(at, 4, length)) return false;
        width = 4 + length;
        break;
      }
      case 'b': element = 1; break;
      case 'f': case 'i': element = 4; break;
      case 'd': case 'l': element = 8; break;
      default: return false;
    }
    if (element) {
      u64 count = 0, encoding = 0, stored = 0;
      if (!r.u(at, 4, count) || !r.u(at + 4, 4, encoding) || !r.u(at + 8, 4, stored)) return false;
      width = 12 + stored;
      const u64 claimed = count * element;  // below 2^35
      const u64 record = at - 1;
      if (claimed > 0xFFFFFFFFull || (encoding == 0 && claimed != stored) ||
          (encoding == 1 && claimed > stored * kDeflateMaxRatio)) {
        unsound = "the array at byte " + std::to_string(record) + " claims " + std::to_string(count) + " values (" +
                  std::to_string(claimed) + " bytes)" +
                  (encoding == 0 && claimed < stored
                       ? " but stores " + std::to_string(stored)
                       : ", more than its " + std::to_string(stored) + " bytes of " +
                             (encoding == 1 ? "deflate stream" : "stream") + " can hold");
        return true;
      }
    }
    if (width > end - at) return false;
    at += width;
  }
  return true;
}

// A text file's array claims ("*N { a: v,v,... }"): N values take at least 2N - 1 bytes
// between the braces. Quoted strings and comments are passed over.
bool text_arrays_sound(const char* p, const char* end, std::string* why) {
  const char* const start = p;
  while (p < end) {
    const char c = *p;
    if (c == '"') {
      const char* close = (const char*)memchr(p + 1, '"', (size_t)(end - p - 1));
      p = close ? close + 1 : end;
      continue;
    }
    if (c == ';') {
      const char* line = (const char*)memchr(p, '\n', (size_t)(end - p));
      p = line ? line + 1 : end;
      continue;
    }
    if (c != '*') {
      ++p;
      continue;
    }
    const char* at = p++;
    u64 claimed = 0;
    const char* digits = p;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) claimed = std::min<u64>(claimed * 10 + (u64)(*p - '0'), 1ull << 40);
    if (p == digits) continue;
    const char* q = p;
    while (q < end && (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n')) ++q;
    if (q >= end || *q != '{') continue;
    const char* close = (const char*)memchr(q, '}', (size_t)(end - q));
    const u64 span = (u64)((close ? close : end) - q - 1);
    if (claimed > 0 && 2 * claimed - 1 > span) {
      if (why)
        *why = "the array at byte " + std::to_string(at - start) + " claims " + std::to_string(claimed) +
               " values, more than its " + std::to_string(span) + " bytes of text can hold";
      return false;
    }
    p = q;
  }
  return true;
}

}  // namespace fbx_links

bool fbx_arrays_sound(const u8* bytes, u64 size, std::string* why) {
  using namespace fbx_links;
  if (why) why->clear();
  if (!bytes) return true;
  if (size < kBinaryHeader || memcmp(bytes, kBinaryMagic, sizeof kBinaryMagic - 1) != 0)
    return text_arrays_sound((const char*)bytes, (const char*)bytes + size, why);
  u64 version = 0;
  memcpy(&version, bytes + 23, 4);
  const Reader r{bytes, size, version >= 7500};
  const u64 null_record = 3 * (r.wide ? 8u : 4u) + 1;
  // Ranges of records still to read, depth first in file order (a record's children before
  // its next sibling), so what follows an unsound array cannot hide it.
  std::vector<std::pair<u64, u64>> ranges{{kBinaryHeader, size}};
  std::string unsound;
  while (!ranges.empty()) {
    const auto [at, end] = ranges.back();
    ranges.pop_back();
    if (at >= end || end - at < null_record) continue;
    Record rec;
    if (!read_record(r, at, rec) || rec.end > end) return true;
    if (rec.end == 0) continue;
    if (!arrays_of(r, rec, unsound)) return true;
    if (!unsound.empty()) {
      if (why) *why = unsound;
      return false;
    }
    ranges.push_back({rec.end, end});
    ranges.push_back({rec.properties_at + rec.list_length, rec.end});
  }
  return true;
}

bool fbx_model_links_sound(const u8* bytes, u64 size, std::string* why) {
  using namespace fbx_links;
  if (why) why->clear();
  if (!bytes) return true;
  Links links;
  if (size >= kBinaryHeader && memcmp(bytes, kBinaryMagic, sizeof kBinaryMagic - 1) == 0) {
    u64 version = 0;
    memcpy(&version, bytes + 23, 4);
    if (!read_binary(Reader{bytes, size, version >= 7500}, links)) return true;
  } else {
    read_text((const char*)bytes, (const char*)bytes + size, links);
  }
  // Each model's parent models (a model may have several links; the parser follows each).
  std::unordered_map<i64, std::vector<i64>> parents;
  for (const auto& [child, parent] : links.edges)
    if (links.models.count(child) && links.models.count(parent)) parents[child].push_back(parent);
  // Depth first up the links from every model: 0 unseen, -1 on the walk, else the chain's depth.
  std::unordered_map<i64, i64> depth;
  struct Step {
    i64 model;
    size_t next;
  };
  std::vector<Step> walk;
  for (const auto& start : parents) {
    if (depth[start.first] != 0) continue;
    walk.push_back({start.first, 0});
    depth[start.first] = -1;
    while (!walk.empty()) {
      Step& s = walk.back();
      const auto found = parents.find(s.model);
      const std::vector<i64>* up = found == parents.end() ? nullptr : &found->second;
      if (up && s.next < up->size()) {
        const i64 p = (*up)[s.next++];
        i64& d = depth[p];
        if (d == -1) {
          if (why) *why = "the model links loop through object " + std::to_string(p);
          return false;
        }
        if (d == 0) {
          d = -1;
          walk.push_back({p, 0});
        }
        continue;
      }
      i64 deepest = 0;
      if (up)
        for (i64 p : *up) deepest = std::max(deepest, depth[p]);
      depth[s.model] = deepest + 1;
      if ((u64)(deepest + 1) > kFbxMaxModelDepth) {
        if (why) *why = "the model links nest deeper than " + std::to_string(kFbxMaxModelDepth);
        return false;
      }
      walk.pop_back();
    }
  }
  return true;
}

}  // namespace vorn::mesh

// The FBX checks made before the parser sees a file. Text files are split into tokens as the
// parser splits them, binary files are walked record by record through a bounded byte reader
// (every header, name and property list held to the bytes left of its file or parent record),
// both without recursion. On them: how deep scopes nest; the models and the object-object
// links, then a walk up from every model (a loop, not a recursion) for a loop or a chain too
// deep; deformers linked to each other twice; the array claims; the embedded content of videos
// in the text form; the types of the models' properties; and the geometries' layer indices.

#include "core/runtime/assets/mesh/vorn.mesh.fbx_links.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/runtime/core/vorn.base64.h"
#include "core/runtime/core/vorn.byte_reader.h"

namespace vorn::mesh {

// Named (not anonymous): the unity batches join this file with others.
namespace fbx_links {

struct Links {
  std::unordered_set<i64> deformers;
  // Every model, by the name the parser gives it ("Model::hips"; empty when it has none).
  std::unordered_map<i64, std::string> models;
  std::vector<std::pair<i64, i64>> edges;            // (child, parent), any objects, in file order
};

// --- text form ------------------------------------------------------------------------------

// What the parser's tokenizer passes over between tokens (its line ends include a zero byte
// and a form feed).
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0' || c == '\f'; }
bool separator(char c) { return blank(c) || c == ';' || c == '{' || c == '}' || c == ',' || c == '"' || c == ':'; }

struct Token {
  enum Kind : u8 { kEnd, kKey, kData, kOpen, kClose, kComma };
  Kind kind = kEnd;
  const char* begin = nullptr;
  const char* end = nullptr;  // a key stops before its colon; a quoted text keeps its quotes
  std::string_view text() const { return std::string_view(begin, (size_t)(end - begin)); }
};

// The text form's tokens in order: a key is a word right before a colon, data a quoted text or
// a bare word; braces and commas stand alone; a comment runs from ';' to the line's end. The
// key that opened each scope is kept (`opener`), and the tokens end early when scopes nest
// deeper than kFbxMaxNesting (`too_deep`).
class Tokens {
 public:
  Tokens(const char* p, const char* end) : start_(p), p_(p), end_(end) {}

  Token next() {
    for (;;) {
      while (p_ < end_ && blank(*p_)) ++p_;
      if (p_ >= end_ || too_deep_) return {};
      const char* b = p_;
      const char c = *p_;
      if (c == ';') {
        const char* line = (const char*)memchr(p_, '\n', (size_t)(end_ - p_));
        p_ = line ? line + 1 : end_;
        continue;
      }
      if (c == '{') {
        ++p_;
        if (openers_.size() == kFbxMaxNesting) {
          too_deep_ = true;
          return {};
        }
        openers_.push_back(key_);
        key_ = {};
        return {Token::kOpen, b, p_};
      }
      if (c == '}' || c == ',') {
        ++p_;
        if (c == '}') {
          if (!openers_.empty()) openers_.pop_back();
          key_ = {};
        }
        return {c == '}' ? Token::kClose : Token::kComma, b, p_};
      }
      if (c == '"') {
        const char* close = (const char*)memchr(p_ + 1, '"', (size_t)(end_ - p_ - 1));
        p_ = close ? close + 1 : end_;
        return {Token::kData, b, p_};
      }
      while (p_ < end_ && !separator(*p_)) ++p_;
      if (p_ < end_ && *p_ == ':') {
        ++p_;
        if (p_ - 1 == b) continue;  // a colon alone (the parser refuses it)
        key_ = std::string_view(b, (size_t)(p_ - 1 - b));
        return {Token::kKey, b, p_ - 1};
      }
      return {Token::kData, b, p_};
    }
  }
  // The key of the element being read, and the key that opened the scope it is in (`up`
  // scopes further out).
  std::string_view key() const { return key_; }
  std::string_view opener(u32 up = 0) const {
    return up < openers_.size() ? openers_[openers_.size() - 1 - up] : std::string_view();
  }
  bool too_deep() const { return too_deep_; }
  u64 offset(const char* p) const { return (u64)(p - start_); }

 private:
  const char* start_;
  const char* p_;
  const char* end_;
  std::string_view key_;
  std::vector<std::string_view> openers_;
  bool too_deep_ = false;
};

// The number the parser reads from a text token: its leading digits (false when it has none),
// 0 when they overflow as its reader finds an overflow.
bool text_number(std::string_view t, u64& out) {
  if (t.empty() || t[0] < '0' || t[0] > '9') return false;
  u64 v = 0;
  for (size_t i = 0; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    const u64 next = v * 10u + (u64)(t[i] - '0');
    if (next < v) {
      v = 0;
      break;
    }
    v = next;
  }
  out = v;
  return true;
}

// "Model: <id>, ..." declares a model, "Deformer: <id>, ..." a deformer; `C: "O?", <child>,
// <parent>` links two objects (ids as the parser reads them; a token without one fails the file
// there).
void read_text(const char* p, const char* end, Links& out) {
  Tokens tokens(p, end);
  u32 data = 0;  // data tokens of the element so far
  u64 child = 0, model = 0;
  bool has_child = false, has_model = false;
  for (Token t = tokens.next(); t.kind != Token::kEnd; t = tokens.next()) {
    if (t.kind == Token::kKey) data = 0, has_child = false, has_model = false;
    if (t.kind != Token::kData) continue;
    ++data;
    const std::string_view text = t.text();
    if (tokens.key() == "Model" && data == 2 && has_model && text.size() >= 2 && text.front() == '"')
      out.models[(i64)model] = std::string(text.substr(1, text.size() - 2));
    u64 id = 0;
    if (!text_number(text, id)) continue;
    if (tokens.key() == "Model" && data == 1) out.models.try_emplace((i64)id), model = id, has_model = true;
    if (tokens.key() == "Deformer" && data == 1) out.deformers.insert((i64)id);
    if (tokens.key() == "C" && data == 2) child = id, has_child = true;
    if (tokens.key() == "C" && data == 3 && has_child) out.edges.push_back({(i64)child, (i64)id});
  }
}

// --- binary form ----------------------------------------------------------------------------

// The parser takes a file that starts so as binary.
constexpr char kBinaryMagic[] = "Kaydara FBX Binary";
constexpr u64 kBinaryMagicLength = sizeof kBinaryMagic - 1;
constexpr u64 kBinaryHeader = 27;

bool is_binary(const u8* bytes, u64 size) {
  return size >= kBinaryMagicLength && memcmp(bytes, kBinaryMagic, kBinaryMagicLength) == 0;
}

struct Record {
  u64 at = 0;          // where the record starts
  u64 end = 0;         // 0: the null record that closes a list
  u64 properties = 0;  // the count the header claims
  std::string_view name;
  u64 list_at = 0, list_length = 0;  // the property list, inside the record
  u64 children_at = 0;               // past the list: the nested records up to `end`
};

// The binary file's records, read through a bounded reader: 64-bit headers from version 7500.
struct Binary {
  const u8* bytes;
  u64 size;
  bool wide;

  Binary(const u8* b, u64 n) : bytes(b), size(n) {
    u32 version = 0;
    if (n >= kBinaryHeader) memcpy(&version, b + 23, 4);
    wide = version >= 7500;
  }
  u64 null_record() const { return 3 * (wide ? 8u : 4u) + 1; }

  // The record at `at` of a list that ends at `bound`; false when its header, name or property
  // list reaches past the bound, or its end lies before its list's end or past the bound.
  bool read(u64 at, u64 bound, Record& out) const {
    ByteReader r(bytes, bound);
    out = Record();
    out.at = at;
    u64 properties = 0, list_length = 0;
    r.seek(at);
    if (wide) {
      r.u64_(out.end);
      r.u64_(properties);
      r.u64_(list_length);
    } else {
      u32 v[3] = {};
      r.read_array(v, 3);
      out.end = v[0], properties = v[1], list_length = v[2];
    }
    // The parser stops at an end of 0 without reading further.
    if (r.ok() && out.end == 0) return true;
    u8 name_length = 0;
    const u8* name = nullptr;
    const u8* list = nullptr;
    r.u8_(name_length);
    r.bytes(name, name_length);
    out.list_at = r.offset();
    r.bytes(list, list_length);
    if (!r.ok()) return false;
    out.properties = properties;
    out.name = std::string_view((const char*)name, name_length);
    out.list_length = list_length;
    out.children_at = r.offset();
    return out.end >= out.children_at && out.end <= bound;
  }

  // The property list of a record.
  ByteReader list(const Record& rec) const { return ByteReader(bytes + rec.list_at, rec.list_length); }
};

enum class Walk { kDone, kUnreadable, kTooDeep, kStopped };

// Every record depth first in file order (a record, then its children, then its next sibling),
// as fn(record, the names of the records it lies in, outermost first); a list ends at a null
// record or where fewer bytes than a record header are left. kUnreadable when a record overruns
// its file or parent (the parser refuses the file), kTooDeep past kFbxMaxNesting, kStopped when
// fn answers false.
template <typename Fn>
Walk each_record(const Binary& b, Fn&& fn) {
  std::vector<u64> ends;
  std::vector<std::string_view> names;
  u64 at = kBinaryHeader;
  for (;;) {
    const u64 bound = ends.empty() ? b.size : ends.back();
    Record rec;
    if (at < bound && bound - at >= b.null_record() && !b.read(at, bound, rec)) return Walk::kUnreadable;
    if (rec.end == 0) {
      if (ends.empty()) return Walk::kDone;
      at = ends.back();
      ends.pop_back();
      names.pop_back();
      continue;
    }
    if (ends.size() == kFbxMaxNesting) return Walk::kTooDeep;
    if (!fn(rec, names)) return Walk::kStopped;
    ends.push_back(rec.end);
    names.push_back(rec.name);
    at = rec.children_at;
  }
}

// One property of a list: its type byte, where its value starts in the list, and for an
// array its claimed count, encoding and stored length. False when it overruns the list.
struct Property {
  u8 type = 0;
  u64 at = 0;
  u32 count = 0, encoding = 0, stored = 0;
  u64 element = 0;  // an array's value size; 0 for others
  i64 value = 0;    // an integer's ('I', 'L')
  std::string_view text;  // a string's or raw run's ('S', 'R')
};

bool next_property(ByteReader& list, Property& out) {
  out = Property();
  if (!list.u8_(out.type)) return false;
  out.at = list.offset();
  switch (out.type) {
    case 'Y': return list.skip(2);
    case 'C': return list.skip(1);
    case 'F': return list.skip(4);
    case 'D': return list.skip(8);
    case 'I': {
      i32 v = 0;
      return list.i32_(v) && (out.value = v, true);
    }
    case 'L': return list.i64_(out.value);
    case 'S': case 'R': return list.sized_text<u32>(out.text);
    case 'b': out.element = 1; break;
    case 'f': case 'i': out.element = 4; break;
    case 'd': case 'l': out.element = 8; break;
    default: return false;
  }
  return list.u32_(out.count) && list.u32_(out.encoding) && list.u32_(out.stored);
}

// The name of an object's record (its second property) as the parser names it: "name\0\1Class"
// becomes "Class::name".
std::string object_name(const Binary& b, const Record& rec) {
  ByteReader list = b.list(rec);
  Property id, name;
  if (rec.properties < 2 || !next_property(list, id) || !next_property(list, name) || name.type != 'S') return {};
  const size_t cut = name.text.find(std::string_view("\0\1", 2));
  if (cut == std::string_view::npos) return std::string(name.text);
  return std::string(name.text.substr(cut + 2)) + "::" + std::string(name.text.substr(0, cut));
}

// Each property of a record in order, as fn(property) before an array's stored bytes are passed
// over; fn answers false to stop there. False when a property overruns its list.
template <typename Fn>
bool each_property(const Binary& b, const Record& rec, Fn&& fn) {
  ByteReader list = b.list(rec);
  Property p;
  for (u64 k = 0; k < rec.properties && !list.at_end(); ++k) {
    if (!next_property(list, p)) return false;
    if (!fn(p)) return true;
    if (p.element && !list.skip(p.stored)) return false;
  }
  return true;
}

// The integer properties of a record in order (others passed over); false when a property
// overruns its list.
bool integers(const Binary& b, const Record& rec, std::vector<i64>& out) {
  out.clear();
  return each_property(b, rec, [&](const Property& p) {
    if (p.type == 'I' || p.type == 'L') out.push_back(p.value);
    return true;
  });
}

// False when the records overrun the file or nest too deep.
bool read_binary(const Binary& b, Links& out) {
  std::vector<i64> values;
  return each_record(b, [&](const Record& rec, const std::vector<std::string_view>& in) {
           if (in.size() != 1) return true;
           if (in[0] == "Objects" && (rec.name == "Model" || rec.name == "Deformer") && integers(b, rec, values) &&
               !values.empty()) {
             if (rec.name == "Model")
               out.models[values[0]] = object_name(b, rec);
             else
               out.deformers.insert(values[0]);
           }
           if (in[0] == "Connections" && rec.name == "C" && integers(b, rec, values) && values.size() >= 2)
             out.edges.push_back({values[0], values[1]});
           return true;
         }) == Walk::kDone;
}

// The first array property of `rec` whose claim its stream cannot hold, as a reason; false
// when a property overruns its list (left to the parser).
bool arrays_of(const Binary& b, const Record& rec, std::string& unsound) {
  return each_property(b, rec, [&](const Property& p) {
    if (!p.element) return true;
    const u64 claimed = p.count * p.element;  // below 2^35
    if (claimed > 0xFFFFFFFFull || (p.encoding == 0 && claimed != p.stored) ||
        (p.encoding == 1 && claimed > p.stored * kDeflateMaxRatio)) {
      unsound = "the array at byte " + std::to_string(rec.list_at + p.at - 1) + " claims " + std::to_string(p.count) +
                " values (" + std::to_string(claimed) + " bytes)" +
                (p.encoding == 0 && claimed < p.stored
                     ? " but stores " + std::to_string(p.stored)
                     : ", more than its " + std::to_string(p.stored) + " bytes of " +
                           (p.encoding == 1 ? "deflate stream" : "stream") + " can hold");
      return false;
    }
    return true;
  });
}

// --- checks of the text form ------------------------------------------------------------------

// The text form's array claims ("*N { a: v,v,... }"): N values take at least 2N - 1 bytes
// between the braces of the element the claim is a token of.
bool text_arrays_sound(const char* p, const char* end, std::string* why) {
  Tokens tokens(p, end);
  u64 claimed = 0;
  const char* claim = nullptr;  // the element's "*N" token, if it has one
  for (Token t = tokens.next(); t.kind != Token::kEnd; t = tokens.next()) {
    if (t.kind == Token::kKey || t.kind == Token::kClose) claim = nullptr;
    if (t.kind == Token::kData && t.end - t.begin > 1 && t.begin[0] == '*' && t.begin[1] >= '0' && t.begin[1] <= '9') {
      claim = t.begin;
      claimed = 0;
      for (const char* d = t.begin + 1; d < t.end && *d >= '0' && *d <= '9'; ++d)
        claimed = std::min<u64>(claimed * 10 + (u64)(*d - '0'), 1ull << 40);
    }
    if (t.kind != Token::kOpen || !claim) continue;
    const char* close = (const char*)memchr(t.end, '}', (size_t)(end - t.end));
    const u64 span = (u64)((close ? close : end) - t.end);
    if (claimed > 0 && 2 * claimed - 1 > span) {
      if (why)
        *why = "the array at byte " + std::to_string(tokens.offset(claim)) + " claims " + std::to_string(claimed) +
               " values, more than its " + std::to_string(span) + " bytes of text can hold";
      return false;
    }
    claim = nullptr;
  }
  return true;
}

// Whether the parser decodes a quoted text of a video's content to the length it sized the
// content for: it counts floor(3L / 4) bytes less one for each '=' among the last two
// characters, and decodes 6 bits a character before those (stopping at one outside the
// alphabet); a mismatch frees the content twice. A text of under two characters, or one it
// counts no bytes for, it refuses itself.
bool content_decodes(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return false;
  const std::string_view s = quoted.substr(1, quoted.size() - 2);
  const u64 n = s.size();
  if (n < 2) return true;
  const u64 equals = (u64)(s[n - 1] == '=') + (u64)(s[n - 2] == '=');
  const u64 full = n * 3 / 4;
  if (full <= equals) return true;
  for (u64 i = 0; i < n - equals; ++i)
    if (base64::decode_value(s[i]) < 0) return false;
  return (n - equals) * 6 / 8 == full - equals;
}

bool text_contents_sound(const char* p, const char* end, std::string* why) {
  Tokens tokens(p, end);
  for (Token t = tokens.next(); t.kind != Token::kEnd; t = tokens.next()) {
    if (t.kind != Token::kData || tokens.key() != "Content" || tokens.opener() != "Video") continue;
    if (!content_decodes(t.text())) {
      if (why)
        *why = "the video content at byte " + std::to_string(tokens.offset(t.begin)) +
               (t.begin[0] == '"' ? " is not base64 the parser decodes whole" : " is not a quoted text");
      return false;
    }
  }
  return true;
}

// The property types a model's metadata cannot hold: the parser's copy of them ends the
// process on an assertion.
// A text token without its quotes (as it stands without both).
std::string_view unquoted(std::string_view text) {
  return text.size() >= 2 && text.front() == '"' && text.back() == '"' ? text.substr(1, text.size() - 2) : text;
}

bool metadata_type_unkept(std::string_view type) { return type == "KTime" || type == "ColorAndAlpha"; }

std::string unkept_reason(u64 at, std::string_view type) {
  return "the model property at byte " + std::to_string(at) + " is of type " + std::string(type) +
         ", which the parser cannot keep";
}

// Walks the records until `check` finds one unsound: it sets the reason and answers false (or
// answers false without one to stop where the records cannot be read further).
template <class Check>
bool first_unsound(const Binary& b, std::string* why, Check check) {
  std::string unsound;
  each_record(b, [&](const Record& rec, const std::vector<std::string_view>& in) { return check(rec, in, unsound); });
  if (unsound.empty()) return true;
  if (why) *why = unsound;
  return false;
}

bool text_model_properties_sound(const char* p, const char* end, std::string* why) {
  Tokens tokens(p, end);
  u32 data = 0;
  for (Token t = tokens.next(); t.kind != Token::kEnd; t = tokens.next()) {
    if (t.kind == Token::kKey) data = 0;
    if (t.kind != Token::kData || ++data != 2 || tokens.key() != "P" || tokens.opener() != "Properties70" ||
        tokens.opener(1) != "Model" || !metadata_type_unkept(unquoted(t.text())))
      continue;
    if (why) *why = unkept_reason(tokens.offset(t.begin), unquoted(t.text()));
    return false;
  }
  return true;
}

bool binary_model_properties_sound(const Binary& b, std::string* why) {
  return first_unsound(b, why, [&](const Record& rec, const std::vector<std::string_view>& in, std::string& unsound) {
    if (rec.name != "P" || in.size() < 2 || in.back() != "Properties70" || in[in.size() - 2] != "Model") return true;
    ByteReader list = b.list(rec);
    Property name, type;
    if (!next_property(list, name) || !next_property(list, type) || type.type != 'S' || !metadata_type_unkept(type.text))
      return true;
    unsound = unkept_reason(rec.list_at + type.at - 1, type.text);
    return false;
  });
}

// A geometry's layer whose index is missing: the parser reads the first token of each layer
// without looking for one.
bool text_geometry_layers_sound(const char* p, const char* end, std::string* why) {
  Tokens tokens(p, end);
  const char* layer = nullptr;  // a geometry's "Layer" key not yet followed by data
  for (Token t = tokens.next();; t = tokens.next()) {
    if (layer && t.kind != Token::kData) {
      if (why) *why = "the geometry layer at byte " + std::to_string(tokens.offset(layer)) + " has no index";
      return false;
    }
    if (t.kind == Token::kEnd) return true;
    layer = t.kind == Token::kKey && t.text() == "Layer" && tokens.opener() == "Geometry" ? t.begin : nullptr;
  }
}

bool binary_geometry_layers_sound(const Binary& b, std::string* why) {
  return first_unsound(b, why, [](const Record& rec, const std::vector<std::string_view>& in, std::string& unsound) {
    if (rec.name != "Layer" || in.empty() || in.back() != "Geometry" || rec.properties > 0) return true;
    unsound = "the geometry layer at byte " + std::to_string(rec.at) + " has no index";
    return false;
  });
}

// Depth first in file order, so what follows an unsound array cannot hide it.
bool binary_arrays_sound(const Binary& b, std::string* why) {
  return first_unsound(b, why, [&](const Record& rec, const std::vector<std::string_view>&, std::string& unsound) {
    return arrays_of(b, rec, unsound) && unsound.empty();
  });
}

std::string nesting_reason() { return "the scopes nest deeper than " + std::to_string(kFbxMaxNesting); }

bool binary_nesting_sound(const Binary& b, std::string* why) {
  if (each_record(b, [](const Record&, const std::vector<std::string_view>&) { return true; }) != Walk::kTooDeep)
    return true;
  if (why) *why = nesting_reason();
  return false;
}

bool text_nesting_sound(const char* p, const char* end, std::string* why) {
  Tokens tokens(p, end);
  while (tokens.next().kind != Token::kEnd) {
  }
  if (!tokens.too_deep()) return true;
  if (why) *why = nesting_reason();
  return false;
}

// A check made in the file's form: on the binary records or on the text.
bool sound_in_its_form(const u8* bytes, u64 size, std::string* why, bool (*binary)(const Binary&, std::string*),
                       bool (*text)(const char*, const char*, std::string*)) {
  if (why) why->clear();
  if (!bytes) return true;
  if (is_binary(bytes, size)) return binary(Binary(bytes, size), why);
  return text((const char*)bytes, (const char*)bytes + size, why);
}

}  // namespace fbx_links

bool fbx_geometry_layers_sound(const u8* bytes, u64 size, std::string* why) {
  using namespace fbx_links;
  return sound_in_its_form(bytes, size, why, binary_geometry_layers_sound, text_geometry_layers_sound);
}

bool fbx_model_properties_sound(const u8* bytes, u64 size, std::string* why) {
  using namespace fbx_links;
  return sound_in_its_form(bytes, size, why, binary_model_properties_sound, text_model_properties_sound);
}

bool fbx_nesting_sound(const u8* bytes, u64 size, std::string* why) {
  using namespace fbx_links;
  return sound_in_its_form(bytes, size, why, binary_nesting_sound, text_nesting_sound);
}

bool fbx_arrays_sound(const u8* bytes, u64 size, std::string* why) {
  using namespace fbx_links;
  return sound_in_its_form(bytes, size, why, binary_arrays_sound, text_arrays_sound);
}

bool fbx_contents_sound(const u8* bytes, u64 size, std::string* why) {
  using namespace fbx_links;
  // A binary file's contents are sized by their records.
  return sound_in_its_form(bytes, size, why, [](const Binary&, std::string*) { return true; }, text_contents_sound);
}

namespace fbx_links {

// The objects and links of either form; false when a binary file's records cannot be read.
bool read_links(const u8* bytes, u64 size, Links& out) {
  if (is_binary(bytes, size)) return read_binary(Binary(bytes, size), out);
  read_text((const char*)bytes, (const char*)bytes + size, out);
  return true;
}

bool deformer_links_sound(const Links& links, std::string* why) {
  std::set<std::pair<i64, i64>> seen;
  // Each deformer's deformers (a skin's clusters) and each deformer's models' names (a
  // cluster's bones).
  std::unordered_map<i64, std::vector<i64>> parts;
  std::unordered_map<i64, std::set<std::string>> bones;
  for (const auto& edge : links.edges) {
    const bool deformer_child = links.deformers.count(edge.first) != 0, deformer_parent = links.deformers.count(edge.second) != 0;
    if (const auto model = links.models.find(edge.first); deformer_parent && model != links.models.end())
      bones[edge.second].insert(model->second);
    if (!deformer_child || !deformer_parent) continue;
    parts[edge.second].push_back(edge.first);
    if (seen.insert(edge).second) continue;
    if (why)
      *why = "the deformer links join object " + std::to_string(edge.first) + " to object " + std::to_string(edge.second) +
             " twice";
    return false;
  }
  // The parser makes one bone a name for a skin's clusters and gives it to each of them.
  for (const auto& [skin, clusters] : parts) {
    std::set<std::string> names;
    for (i64 cluster : clusters) {
      const auto found = bones.find(cluster);
      if (found == bones.end()) continue;
      for (const std::string& name : found->second) {
        if (names.insert(name).second) continue;
        if (why) *why = "the clusters of deformer " + std::to_string(skin) + " bind two bones named `" + name + "`";
        return false;
      }
    }
  }
  return true;
}

bool model_links_sound(const Links& links, std::string* why) {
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

}  // namespace fbx_links

namespace fbx_links {

// A check of the objects and links, read once; sound when the records cannot be read (left to
// the parser).
template <typename Check>
bool links_sound(const u8* bytes, u64 size, std::string* why, Check check) {
  if (why) why->clear();
  Links links;
  return !bytes || !read_links(bytes, size, links) || check(links, why);
}

}  // namespace fbx_links

bool fbx_deformer_links_sound(const u8* bytes, u64 size, std::string* why) {
  return fbx_links::links_sound(bytes, size, why, fbx_links::deformer_links_sound);
}

bool fbx_model_links_sound(const u8* bytes, u64 size, std::string* why) {
  return fbx_links::links_sound(bytes, size, why, fbx_links::model_links_sound);
}

bool fbx_checks_sound(const u8* bytes, u64 size, std::string* why) {
  using namespace fbx_links;
  if (!fbx_nesting_sound(bytes, size, why)) return false;
  if (!links_sound(bytes, size, why, [](const Links& links, std::string* why) {
        return model_links_sound(links, why) && deformer_links_sound(links, why);
      }))
    return false;
  return fbx_arrays_sound(bytes, size, why) &&
         fbx_contents_sound(bytes, size, why) && fbx_model_properties_sound(bytes, size, why) &&
         fbx_geometry_layers_sound(bytes, size, why);
}

}  // namespace vorn::mesh

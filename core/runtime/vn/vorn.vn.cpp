// The VN text parser: the lexer that writes one record per token and builds the node tree in
// the same pass, the record and node accessors, the parse entry points, tags and keys, error
// positions, and the number front end. See docs/vn.md for the records, the nodes and the
// one-pass build.

#include "core/runtime/vn/vorn.vn.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/block_cache.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vn/str.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.stack.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn {

namespace {

// Stack a read at the nesting limit takes in this build, with room to spare (about 260 KB at
// -O2, 6 MB under ASan + UBSan at -O0), and the stack the reader keeps free below its deepest
// level.
constexpr size_t kVNStack = vorn::stack::scaled(size_t{kVNMaxDepth} * 384);
constexpr size_t kVNStackReserve = vorn::stack::scaled(size_t{32} << 10);

constexpr int kEnd = VNTokenType::end;

// Longest text a parse takes: records hold 32-bit lengths and indices.
constexpr u64 kMaxText = 0x7FFFFF00ull;

// Character classes of ASCII bytes.
enum : u8 {
  kBlank = 1,      // space, tab, line feed, carriage return
  kValueStop = 2,  // ends a bare value: blanks, '"' and , / : = [ ] { }
  kKeyStop = 4,    // ends a bare key outright: : = [
  kValueOpen = 8,  // may open a value other than a bare one: ! " . [ {
};

struct CharTable {
  u8 c[256] = {};
  constexpr CharTable() {
    for (u8 b : {' ', '\t', '\n', '\r'}) c[b] |= kBlank | kValueStop;
    for (u8 b : {'"', ',', '/', ':', '=', '[', ']', '{', '}'}) c[b] |= kValueStop;
    for (u8 b : {':', '=', '['}) c[b] |= kKeyStop;
    for (u8 b : {'!', '"', '.', '[', '{'}) c[b] |= kValueOpen;
  }
};
constexpr CharTable kChars;

inline bool is_blank(int c) { return c >= 0 && c < 0x80 && (kChars.c[c] & kBlank); }

// Byte length of the character that starts with lead byte b.
inline i64 lead_length(u8 b) {
  if ((b & 0xF8) == 0xF0) return 4;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xE0) == 0xC0) return 2;
  return 1;
}

// Sixteen bytes at a time: bit i of a mask is set when byte i may end the run being scanned
// (the scalar code then decides). Bytes of 0x80 and above are always candidates: they start
// characters of several bytes, which the scalar code steps over by their lead byte.
#if defined(__SSE2__)
inline __m128i load16(const char* p) { return _mm_loadu_si128((const __m128i*)p); }
inline __m128i eq(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
// Bare values: bytes below 0x21 (signed: 0x80 and above too), " , / : = [ ] { }.
inline u32 value_candidates(const char* p) {
  __m128i v = load16(p);
  __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x21));
  m = _mm_or_si128(m, _mm_or_si128(eq(v, '"'), eq(v, ',')));
  m = _mm_or_si128(m, _mm_or_si128(eq(v, '/'), eq(v, ':')));
  m = _mm_or_si128(m, eq(v, '='));
  __m128i f = _mm_and_si128(v, _mm_set1_epi8((char)0xDF));  // folds { } onto [ ]
  m = _mm_or_si128(m, _mm_or_si128(eq(f, '['), eq(f, ']')));
  return (u32)_mm_movemask_epi8(m);
}
// Bare keys: bytes below 0x21 (and 0x80 and above), " : = [.
inline u32 key_candidates(const char* p) {
  __m128i v = load16(p);
  __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x21));
  m = _mm_or_si128(m, _mm_or_si128(eq(v, '"'), eq(v, ':')));
  m = _mm_or_si128(m, _mm_or_si128(eq(v, '='), eq(v, '[')));
  return (u32)_mm_movemask_epi8(m);
}
// Quoted texts: the quote, with escapes the backslash, and bytes of 0x80 and above.
inline u32 quote_candidates(const char* p, bool escapes) {
  __m128i v = load16(p);
  __m128i m = eq(v, '"');
  if (escapes) m = _mm_or_si128(m, eq(v, '\\'));
  return (u32)_mm_movemask_epi8(_mm_or_si128(m, v));
}
#else
// Without SSE2 every byte is a candidate: the scalar code reads them all.
inline u32 value_candidates(const char*) { return 1; }
inline u32 key_candidates(const char*) { return 1; }
inline u32 quote_candidates(const char*, bool) { return 1; }
#endif

// The scans below work on locals: stores of the lexer's own fields would have to be redone
// around every byte read, since a byte read may alias anything.

// The first candidate byte from p (see above) or, past the last whole block of 16, p as it
// stands there: blocks without a candidate are skipped whole.
template <class Candidates>
__attribute__((always_inline)) inline i64 skip_to_candidate(const char* s, i64 p, i64 e, Candidates candidates) {
  while (p + 16 <= e) {
    u32 m = candidates(s + p);
    if (m) return p + __builtin_ctz(m);
    p += 16;
  }
  return p;
}

// Byte length of the character at p of s, never past e.
inline i64 char_length(const char* s, i64 p, i64 e) {
  i64 n = lead_length((u8)s[p]);
  return n <= e - p ? n : e - p;
}

// End of the bare value that starts at p: the first blank, " , / : = [ ] { } or e.
inline i64 scan_value(const char* s, i64 p, i64 e) {
  while (p < e) {
    p = skip_to_candidate(s, p, e, value_candidates);
    if (p >= e) break;
    u8 b = (u8)s[p];
    if (b < 0x80) {
      if (kChars.c[b] & kValueStop) break;
      ++p;
    } else {
      p += char_length(s, p, e);
    }
  }
  return p;
}

// The closing quote of a quoted text from p, or e; with escapes a backslash takes the
// character after it.
inline i64 scan_quoted(const char* s, i64 p, i64 e, bool escapes) {
  while (p < e) {
    p = skip_to_candidate(s, p, e, [escapes](const char* q) { return quote_candidates(q, escapes); });
    if (p >= e) break;
    u8 b = (u8)s[p];
    if (b == '"') break;
    if (escapes && b == '\\') {
      ++p;
      if (p < e) p += char_length(s, p, e);  // a second backslash, or the escaped character
      continue;
    }
    p += b < 0x80 ? 1 : char_length(s, p, e);
  }
  return p;
}

// The first of three closing quotes of a raw string from p, or e.
inline i64 scan_raw(const char* s, i64 p, i64 e) {
  while (p < e) {
    p = skip_to_candidate(s, p, e, [](const char* q) { return quote_candidates(q, false); });
    if (p >= e) break;
    u8 b = (u8)s[p];
    if (b == '"' && p + 2 < e && s[p + 1] == '"' && s[p + 2] == '"') break;
    p += b < 0x80 ? 1 : char_length(s, p, e);
  }
  return p;
}

// --- building ------------------------------------------------------------------------

void write_utf8(char*& o, u32 cp) {
  if (cp < 0x80) {
    *o++ = (char)cp;
  } else if (cp < 0x800) {
    *o++ = (char)(0xC0 | (cp >> 6));
    *o++ = (char)(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = (char)(0xE0 | (cp >> 12));
    *o++ = (char)(0x80 | ((cp >> 6) & 0x3F));
    *o++ = (char)(0x80 | (cp & 0x3F));
  } else {
    *o++ = (char)(0xF0 | (cp >> 18));
    *o++ = (char)(0x80 | ((cp >> 12) & 0x3F));
    *o++ = (char)(0x80 | ((cp >> 6) & 0x3F));
    *o++ = (char)(0x80 | (cp & 0x3F));
  }
}

// Four characters of a \u escape as a code point; other characters than hex digits
// are not rejected and count by the same arithmetic.
u32 hex4(const char* p) {
  u32 v = 0;
  for (int i = 0; i < 4; ++i) {
    u8 c = (u8)p[i];
    u32 d = c <= '9' ? (u32)(c - '0') : (u32)((c | 0x20) - 'a' + 10);
    v = (v << 4) | (d & 0xF);
  }
  return v;
}

// Decodes backslash escapes of s[0..n) into o (room for n bytes); returns the decoded length.
i64 decode_json(const char* s, i64 n, char* out) {
  char* o = out;
  i64 i = 0;
  while (i < n) {
    char c = s[i];
    if (c != '\\') {
      *o++ = c;
      ++i;
      continue;
    }
    if (i + 1 >= n) {  // a backslash that ends the string stays
      *o++ = c;
      ++i;
      continue;
    }
    char e = s[i + 1];
    switch (e) {
      case 'b': *o++ = '\b'; i += 2; break;
      case 'f': *o++ = '\f'; i += 2; break;
      case 'n': *o++ = '\n'; i += 2; break;
      case 'r': *o++ = '\r'; i += 2; break;
      case 't': *o++ = '\t'; i += 2; break;
      case 'u': {
        if (n - (i + 2) < 4) {  // too short: drop the backslash and the u
          i += 2;
          break;
        }
        u32 cp = hex4(s + i + 2);
        i += 6;
        // A high surrogate followed by an escaped low surrogate is one code point.
        if (cp >= 0xD800 && cp <= 0xDBFF && n - i >= 6 && s[i] == '\\' && s[i + 1] == 'u') {
          u32 low = hex4(s + i + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
        }
        write_utf8(o, cp);
        break;
      }
      default: *o++ = e; i += 2; break;
    }
  }
  return o - out;
}

bool text_is(const char* text, i64 length, const char* word, i64 word_length) {
  return length == word_length && memcmp(text, word, (size_t)word_length) == 0;
}

// Copies a run of n items; short runs (most nodes have a few entries) without a call.
template <typename T>
inline void copy_run(T* __restrict to, const T* __restrict from, u64 n) {
  if (n > 16) {
    memcpy((void*)to, (const void*)from, (size_t)n * sizeof(T));
    return;
  }
#pragma GCC unroll 1
  for (u64 i = 0; i < n; ++i) to[i] = from[i];
}

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Plain decimals (an optional minus, at most 17 digits, one dot, and an exponent of one to
// three digits) read directly: when the digits and the power of ten are exact doubles, one
// multiplication or division rounds correctly. Anything else is left to vn_read_number.
__attribute__((always_inline)) inline bool read_plain_decimal(const char* t, i64 n, double* out) {
  i64 i = t[0] == '-' ? 1 : 0;
  u64 mantissa = 0;  // wraps past 19 digits, but then the count refuses it
  i64 start = i;
  for (; i < n; ++i) {
    u32 d = (u32)(u8)t[i] - '0';
    if (d >= 10) break;
    mantissa = mantissa * 10 + d;
  }
  i64 digits = i - start, fraction = 0;
  if (i < n && t[i] == '.') {
    i64 f = ++i;
    for (; i < n; ++i) {
      u32 d = (u32)(u8)t[i] - '0';
      if (d >= 10) break;
      mantissa = mantissa * 10 + d;
    }
    fraction = i - f;
    digits += fraction;
  }
  if (digits == 0 || digits > 17 || mantissa > (1ull << 53)) return false;
  i32 scale = -(i32)fraction;
  if (i != n) {
    if ((t[i] | 0x20) != 'e') return false;
    ++i;
    bool negative = i < n && t[i] == '-';
    if (i < n && (t[i] == '-' || t[i] == '+')) ++i;
    i32 exponent = 0, edigits = 0;
    for (; i < n; ++i) {
      u32 d = (u32)(u8)t[i] - '0';
      if (d >= 10 || ++edigits > 3) return false;
      exponent = exponent * 10 + (i32)d;
    }
    if (edigits == 0) return false;
    scale += negative ? -exponent : exponent;
    if (scale < -22 || scale > 22) return false;
  }
  double v = (double)mantissa;
  if (scale < 0) v /= kPow10[-scale];
  else if (scale > 0) v *= kPow10[scale];
  *out = t[0] == '-' ? -v : v;
  return true;
}

// Hash of a key text in the node tables (only the tables and their lookups use it): eight bytes
// per step rather than one. The words read cover the text exactly, and the length is mixed in.
inline u64 fold_multiply(u64 a, u64 b) {
  __uint128_t r = (__uint128_t)a * b;
  return (u64)r ^ (u64)(r >> 64);
}
inline u64 key_hash(const char* p, u64 n) {
  constexpr u64 k0 = 0x9E3779B97F4A7C15ull, k1 = 0xC2B2AE3D27D4EB4Full;
  auto word8 = [](const char* q) { u64 v; memcpy(&v, q, 8); return v; };
  auto word4 = [](const char* q) { u32 v; memcpy(&v, q, 4); return (u64)v; };
  u64 h = k0 ^ (n * k1);
  if (n >= 8) {
    const char* last = p + n - 8;
    for (; p < last; p += 8) h = fold_multiply(h ^ word8(p), k1);
    h = fold_multiply(h ^ word8(last), k1);
  } else if (n >= 4) {
    h = fold_multiply(h ^ ((word4(p) << 32) | word4(p + n - 4)), k1);
  } else if (n) {
    h = fold_multiply(h ^ (((u64)(u8)p[0] << 16) | ((u64)(u8)p[n >> 1] << 8) | (u64)(u8)p[n - 1]), k1);
  }
  return fold_multiply(h, k0);
}

// Index-table slot of a key hash.
inline u32 slot_of(u64 h, u32 slots) { return (u32)(h ^ (h >> 29)) & (slots - 1); }

// Builds the tree while the lexer reads: every node, child table and string copy is carved
// from the parse's arena.
struct Tree {
  const vn::Array<VNASTNode>* records;
  bool json;
  vn::Allocator* arena;
  // Children of the nodes and lists being built, innermost last; a finished one moves its
  // run into one exact block of the arena. Node entries also push their key hash and key
  // record index.
  vn::Array<VNNode*> stack;
  struct Key {
    u64 hash;
    u32 record;
  };
  vn::Array<Key> keys;
  bool failed = false;
  char* chunk = nullptr;
  char* chunk_end = nullptr;
  u64 chunk_size = kChunk;  // of the next chunk: first an estimate for the whole tree

  static constexpr u64 kChunk = 64 << 10;

  Tree(const vn::Array<VNASTNode>* list, bool json_, vn::Allocator* arena_, vn::Allocator* parent)
      : records(list), json(json_), arena(arena_), stack(parent), keys(parent) {}

  // Bytes from the current chunk of the arena; null when out of memory.
  void* take(u64 size, u64 align) {
    uintptr_t at = ((uintptr_t)chunk + align - 1) & ~(uintptr_t)(align - 1);
    char* p = (char*)at;
    // One signed test: no chunk yet (both ends zero), alignment past the end, or too little room.
    if ((intptr_t)((uintptr_t)chunk_end - at) < (intptr_t)size) {
      u64 bytes = size + align > chunk_size ? size + align : chunk_size;
      chunk_size = chunk_size / 2 > kChunk ? chunk_size / 2 : kChunk;
      chunk = (char*)VN_ALLOC_TAG(arena, bytes, 16, "parse_value");
      if (!chunk) {
        chunk_end = nullptr;
        return nullptr;
      }
      chunk_end = chunk + bytes;
      p = (char*)(((uintptr_t)chunk + align - 1) & ~(uintptr_t)(align - 1));
    }
    chunk = p + size;
    return p;
  }

  void read_value(VNNode& node, const VNASTNode& rec) {
    node.type = VNNodeType::value;
    if (rec.token == '"') {
      char* copy = (char*)take((u64)rec.length + 1, 1);
      if (!copy) {
        failed = true;
        node.value_type = VNValueType::null;
        return;
      }
      i64 length = json ? decode_json(rec.text, rec.length, copy) : rec.length;
      if (!json && rec.length) memcpy(copy, rec.text, (size_t)rec.length);
      copy[length] = 0;
      node.value_type = VNValueType::string;
      node.string = copy;
      node.length = (u32)length;
      return;
    }
    if (rec.token == '.') {
      node.value_type = VNValueType::null;
      return;
    }
    if (rec.token == '!') {
      node.value_type = VNValueType::none;
      return;
    }
    // Keywords must match the whole text: "trueish" is no boolean.
    u8 c0 = rec.length ? (u8)rec.text[0] : 0;
    if (c0 != 'n' && c0 != 't' && c0 != 'f') {
      if (((u32)(c0 - '0') < 10u || c0 == '-') && read_plain_decimal(rec.text, rec.length, &node.number))
        node.value_type = VNValueType::number;
      else if (vn_read_number(rec.text, rec.length, &node.number))
        node.value_type = VNValueType::number;
      else
        node.value_type = VNValueType::null;
    } else if (text_is(rec.text, rec.length, "null", 4)) {
      node.value_type = VNValueType::null;
    } else if (text_is(rec.text, rec.length, "true", 4)) {
      node.value_type = VNValueType::boolean;
      node.boolean = 1;
    } else if (text_is(rec.text, rec.length, "false", 5)) {
      node.value_type = VNValueType::boolean;
      node.boolean = 0;
    } else if (vn_read_number(rec.text, rec.length, &node.number)) {
      node.value_type = VNValueType::number;
    } else {
      node.value_type = VNValueType::null;
    }
  }

  // Moves the children pushed since `mark` into the node's own block.
  void finish(VNNode& node, u64 mark, u64 kmark, bool keyed) {
    u32 count = (u32)(stack.count - mark);
    node.values.count = 0;
    node.values.items = nullptr;
    if (failed || count == 0) {
      stack.count = mark;
      if (keyed) keys.count = kmark;
      return;
    }
    u32 slots = keyed ? VNNode::key_slots(count) : 0;
    u64 bytes = (u64)count * sizeof(VNNode*) + (keyed ? (u64)count * (sizeof(u64) + sizeof(u32)) + (u64)slots * sizeof(u32) : 0);
    VNNode** items = (VNNode**)take(bytes, 8);
    if (!items) {
      failed = true;
      stack.count = mark;
      if (keyed) keys.count = kmark;
      return;
    }
    copy_run(items, stack.items + mark, count);
    stack.count = mark;
    node.values.items = items;
    node.values.count = count;
    if (!keyed) return;
    u64* h = (u64*)(items + count);
    u32* k = (u32*)(h + count);
    const Key* from = keys.items + kmark;
    for (u32 i = 0; i < count; ++i) {
      h[i] = from[i].hash;
      k[i] = from[i].record;
    }
    keys.count = kmark;
    if (!slots) return;
    u32* table = k + count;
    memset(table, 0, (size_t)slots * sizeof(u32));
    for (u32 i = 0; i < count; ++i) {
      u32 s = slot_of(h[i], slots);
      // A later entry with the same key hash takes the earlier one's slot.
      while (table[s] && h[table[s] - 1] != h[i]) s = (s + 1) & (slots - 1);
      table[s] = i + 1;
    }
  }

  // Pushes a finished child; out of memory, the tree fails.
  __attribute__((always_inline)) void add(VNNode* n) {
    if (__builtin_expect(stack.count == stack.capacity, 0) && !grow_stack()) return;
    stack.items[stack.count++] = n;
  }
  __attribute__((noinline)) bool grow_stack() {
    vn::array::grow(stack, 0);
    if (stack.count < stack.capacity) return true;
    failed = true;
    return false;
  }

  VNNode* make() {
    VNNode* node = (VNNode*)take(sizeof(VNNode), alignof(VNNode));
    if (!node) {
      failed = true;
      return nullptr;
    }
    new (node) VNNode();
    node->records = records;
    return node;
  }

  // An entry's key: its hash (with the tag list's) and its record.
  void key(const VNASTNode& k, u32 index) {
    u64 h = key_hash(k.text, (u64)k.length);
    if (k.flags & VNASTNode::kVNTagged) {
      u64 tags_hash = k.tags_hash();
      if (k.tags_length() > 0) h = core::hash_64_combine(h, tags_hash);
    }
    add_key(h, index);
  }
  // The key of an entry without tags.
  __attribute__((always_inline)) void plain_key(const char* text, u64 length, u32 index) {
    add_key(key_hash(text, length), index);
  }
  __attribute__((always_inline)) void add_key(u64 h, u32 index) {
    if (__builtin_expect(keys.count == keys.capacity, 0) && !grow_keys()) return;
    keys.items[keys.count++] = Key{h, index};
  }
  __attribute__((noinline)) bool grow_keys() {
    vn::array::grow(keys, 0);
    if (keys.count < keys.capacity) return true;
    failed = true;
    return false;
  }
};

struct Lexer {
  const char* src = nullptr;
  i64 end = 0;
  i64 pos = 0;
  vorn::stack::Nesting nesting{kVNMaxDepth, kVNStackReserve};
  bool halted = false;
  ID32 source = 0;
  vn::Array<VNASTNode>* out = nullptr;
  vn::Array<VNError>* errors = nullptr;
  // The tree is built while reading; the first error (or running out of memory) stops the
  // building, and the lexer goes on for the records and errors alone.
  Tree* tree = nullptr;
  VNNode* root = nullptr;
  bool build = false;
  // Where the last error was located: lines and columns are counted only for errors.
  i64 seen = 0;
  i64 seen_line = 1;
  i64 seen_column = 1;

  // Byte length of the character at p, never past the end of the text.
  i64 length_at(i64 p) const {
    i64 n = lead_length((u8)src[p]);
    return n <= end - p ? n : end - p;
  }

  // Code of the character at p: ASCII as is, other characters as a code point of at
  // least 0x80 (never one of the structural characters), the end as kEnd.
  __attribute__((always_inline)) int at(i64 p) const {
    if (p >= end) return kEnd;
    u8 b = (u8)src[p];
    if (b < 0x80) return b;
    return wide_at(p);
  }
  __attribute__((noinline)) int wide_at(i64 p) const {
    u8 b = (u8)src[p];
    i64 n = length_at(p);
    if (n == 1) return b;
    u32 cp = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (i64 i = 1; i < n; ++i) cp = (cp << 6) | ((u8)src[p + i] & 0x3F);
    return cp < 0x80 ? 0xFFFD : (int)cp;
  }
  int cur() const { return at(pos); }
  int peek(int k) const {
    i64 p = pos;
    for (int i = 0; i < k && p < end; ++i) p += length_at(p);
    return at(p);
  }

  void advance() {
    if (pos < end) pos += (u8)src[pos] < 0x80 ? 1 : length_at(pos);
  }
  void advance(int n) {
    for (int i = 0; i < n; ++i) advance();
  }

  // Records are written through a cursor into the list's room; `out->count` is brought up to
  // date by sync_records() (when the list grows and when the text is read). The tree reads the
  // lexer's own copy of a record, not the list.
  VNASTNode* rec = nullptr;
  VNASTNode* rec_end = nullptr;
  VNASTNode* rec_base = nullptr;
  // The last key record written. Records are written from locals, not copied from here: a
  // copy of the whole record right after its fields were stored would wait for the stores.
  VNASTNode key_rec{};

  void start_records() {
    rec_base = out->items;
    rec = rec_base + out->count;
    rec_end = rec_base + out->capacity;
  }
  void sync_records() { out->count = (u64)(rec - rec_base); }
  // Index of the last record written.
  u64 last_record() const { return (u64)(rec - rec_base) - 1; }

  VNASTNode record(VNASTNodeType type, i16 token, i64 offset, i64 length, u8 flags = 0) const {
    VNASTNode r;
    r.type = type;
    r.flags = flags;
    r.token = token;
    r.length = (u32)length;
    r.text = src + offset;
    return r;
  }

  __attribute__((always_inline)) u64 put(const VNASTNode& r) {
    if (__builtin_expect(rec == rec_end, 0) && !make_room(1)) return ~0ull;
    VNASTNode* at = rec++;
    *at = r;
    return (u64)(at - rec_base);
  }
  // Room for n records at once; the writes that follow need no test of their own.
  __attribute__((always_inline)) bool room(i64 n) { return __builtin_expect(rec_end - rec >= n, 1) || make_room(n); }
  __attribute__((always_inline)) void put_in_room(VNASTNodeType type, i16 token, i64 offset, i64 length) {
    *rec++ = record(type, token, offset, length);
  }
  __attribute__((always_inline)) u64 push(VNASTNodeType type, i16 token, i64 offset, i64 length, u8 flags = 0) {
    return put(record(type, token, offset, length, flags));
  }

  // Grows the record list for the rest of the text at the density read so far (at least by
  // half); out of memory, stops reading and keeps what was read.
  __attribute__((noinline)) bool make_room(u64 n) {
    sync_records();
    vn::Array<VNASTNode>& a = *out;
    u64 read = pos > 0 ? (u64)pos : 1;
    u64 estimate = a.count + (u64)((double)a.count / (double)read * (double)(end - pos) * 1.125) + 1024;
    u64 at_least = a.capacity + a.capacity / 2 + 16 + n;
    u64 want = estimate > at_least ? estimate : at_least;
    vn::array::set_capacity(a, want);
    start_records();
    if (a.capacity >= a.count + n) return true;
    if (!halted) error(VNErrorCode::unknown);
    halted = true;
    end = pos;
    return false;
  }

  static i16 token_of(int c) { return c > 0x7FFF ? (i16)0x7FFF : (i16)c; }

  void error(VNErrorCode code, int token = VNTokenType::none, int token2 = VNTokenType::none) {
    build = false;
    // The lexer only moves forward: count on from where the last error was.
    if (pos < seen) seen = 0, seen_line = 1, seen_column = 1;
    vn_count_lines(src, seen, pos, &seen_line, &seen_column);
    seen = pos;
    VNError e{(u8)code, token_of(token), token_of(token2), seen_line, seen_column};
    // Each brace or bracket that the end of the text leaves open reports an error at the same
    // place: only the first error at a place is logged (all are recorded).
    bool repeated = false;
    if (errors->count) {
      const VNError& last = errors->items[errors->count - 1];
      repeated = last.line == e.line && last.column == e.column;
    }
    vn::array::push(*errors, e);
    if (repeated) return;
    vn::Allocator* a = vn::scratch_allocator() ? (vn::Allocator*)vn::scratch_allocator() : vn::default_allocator();
    if (!a) return;
    vn::Array<char> text(a);
    vn_format_error(text, source, e);
    spdlog::info("vn / parse / error / `{}`\n", std::string_view(text.items ? text.items : "", text.count));
  }

  // Most tokens are not followed by blanks or a comment: one test decides.
  __attribute__((always_inline)) void skip_blanks() {
    if (pos < end) {
      u8 c = (u8)src[pos];
      if (c > ' ' && c != '/') return;
      // One space between two tokens, as around most separators.
      if (c == ' ' && pos + 1 < end) {
        u8 d = (u8)src[pos + 1];
        if (d > ' ' && d != '/') {
          push(VNASTNodeType::whitespace, ' ', pos, 1);
          ++pos;
          return;
        }
      }
      // A line break and the next line's indent of spaces, then a token (most lines).
      if (c == '\n') {
        i64 q = pos + 1, e = end;
        while (q < e && src[q] == ' ') ++q;
        if (q < e) {
          u8 d = (u8)src[q];
          if (d > ' ' && d != '/' && room(2)) {
            put_in_room(VNASTNodeType::whitespace, '\n', pos, 1);
            if (q > pos + 1) put_in_room(VNASTNodeType::whitespace, ' ', pos + 1, q - pos - 1);
            pos = q;
            return;
          }
        }
      }
    }
    skip_blanks_run();
  }

  __attribute__((noinline)) void skip_blanks_run() {
    for (;;) {
      i64 p = pos, e = end;
      if (p >= e) return;
      u8 c = (u8)src[p];
      if (c < 0x80 && (kChars.c[c] & kBlank)) {
        i64 q = p + 1;
        while (q < e && (u8)src[q] == c) ++q;
        pos = q;
        push(VNASTNodeType::whitespace, (i16)c, p, q - p);
      } else if (c == '/' && pos + 1 < end && src[pos + 1] == '/') {
        i64 start = pos;
        while (pos < end && src[pos] != '\n') advance();
        push(VNASTNodeType::comment, '/', start, pos - start);
      } else {
        return;
      }
    }
  }

  // Nesting guard: deeper texts, or texts deeper than the stack holds, report an error and are
  // cut at this point.
  bool enter() {
    if (nesting.enter()) return true;
    error(VNErrorCode::unexpected, cur());
    end = pos;
    return false;
  }

  void document() {
    skip_blanks();
    int c = cur();
    if (c == '[') {
      list(false, root);
    } else if (c == '{') {
      braced(root);
    } else {
      pairs(kEnd);
      // A text of pairs is a node; without any pair there is no tree.
      if (build) {
        bool any = tree->stack.count != 0;
        tree->finish(*root, 0, 0, true);
        root->type = any ? VNNodeType::node : VNNodeType::unknown;
      }
    }
    skip_blanks();
  }

  // A new node for the value being read, or null once building has stopped.
  VNNode* start_node() {
    if (!build) return nullptr;
    VNNode* n = tree->make();
    if (!n) build = false;
    return n;
  }
  void add_child(VNNode* n) {
    if (build) tree->add(n);
  }

  void braced(VNNode* node) {
    if (!enter()) return;
    u64 open = push(VNASTNodeType::node_pin, '{', pos, 1);
    ++pos;
    u64 mark = 0, kmark = 0;
    if (build) {
      node->type = VNNodeType::node;
      node->record = (i32)open;
      mark = tree->stack.count;
      kmark = tree->keys.count;
    }
    skip_blanks();
    pairs('}');
    if (cur() != '}') error(VNErrorCode::expected_token, '}');
    push(VNASTNodeType::node_pin, token_of(cur()), pos, pos < end ? 1 : 0);
    advance();
    nesting.leave();
    if (build) tree->finish(*node, mark, kmark, true);
  }

  void list(bool negated, VNNode* node) {
    if (!enter()) return;
    u64 open = push(VNASTNodeType::list_pin, '[', pos, 1, negated ? VNASTNode::kVNNegated : 0);
    ++pos;
    u64 children = 0;
    if (build) {
      node->type = VNNodeType::list;
      node->record = (i32)open;
      node->negated = negated ? 1 : 0;
      children = tree->stack.count;
    }
    skip_blanks();
    while (pos < end && cur() != ']') {
      i64 mark = pos;
      item();
      if (pos == mark) {
        error(VNErrorCode::unexpected, cur());
        break;
      }
    }
    if (cur() != ']') error(VNErrorCode::expected_token, ']');
    push(VNASTNodeType::list_pin, token_of(cur()), pos, pos < end ? 1 : 0);
    advance();
    nesting.leave();
    if (build) tree->finish(*node, children, 0, false);
  }

  // A value and the comma that may follow it, with the blanks after each.
  void item() {
    value();
    skip_blanks();
    // Without a comma the blanks are already skipped.
    if (pos < end && src[pos] == ',') {
      separator();
      skip_blanks();
    }
  }

  void pairs(int terminator) {
    for (;;) {
      int c = cur();
      if (c == kEnd || c == terminator) return;
      i64 mark = pos;
      // The usual bare key, then " = " or " : " before a token: its four records at once. What
      // key() would read the same way (no candidate byte before the space; see key()).
      if (c != ',') {
        i64 p = skip_to_candidate(src, pos, end, key_candidates);
        if (end - p > 3 && src[p] == ' ' && (src[p + 1] == '=' || src[p + 1] == ':') && src[p + 2] == ' ') {
          u8 d = (u8)src[p + 3];
          if (d > ' ' && d != '/' && room(4)) {
            VNASTNode k = record(VNASTNodeType::key, VNTokenType::none, pos, p - pos);
            *rec++ = k;
            key_rec = k;
            if (build) tree->plain_key(src + pos, (u64)(p - pos), (u32)last_record());
            put_in_room(VNASTNodeType::whitespace, ' ', p, 1);
            put_in_room(VNASTNodeType::separator, (i16)src[p + 1], p + 1, 1);
            put_in_room(VNASTNodeType::whitespace, ' ', p + 2, 1);
            pos = p + 3;
            item();
            continue;
          }
        }
      }
      key();
      // Without errors key() ends with the key's record.
      if (build) tree->key(key_rec, (u32)last_record());
      // The usual " = " or " : " before a token: its three records at once.
      if (end - pos > 3 && src[pos] == ' ' && (src[pos + 1] == '=' || src[pos + 1] == ':') && src[pos + 2] == ' ') {
        u8 d = (u8)src[pos + 3];
        if (d > ' ' && d != '/' && room(3)) {
          put_in_room(VNASTNodeType::whitespace, ' ', pos, 1);
          put_in_room(VNASTNodeType::separator, (i16)src[pos + 1], pos + 1, 1);
          put_in_room(VNASTNodeType::whitespace, ' ', pos + 2, 1);
          pos += 3;
          item();
          continue;
        }
      }
      skip_blanks();
      if (pos >= end) {
        error(VNErrorCode::unexpected, kEnd);
        return;
      }
      c = cur();
      if (c != ':' && c != '=') error(VNErrorCode::expected_token, '=', ':');
      separator();
      skip_blanks();
      item();
      if (pos == mark) {
        error(VNErrorCode::unexpected, cur());
        return;
      }
    }
  }

  void separator() {
    int c = cur();
    if (c == ',' || c == ':' || c == '=')
      push(VNASTNodeType::separator, (i16)c, pos, 1);
    else
      error(VNErrorCode::expected_separator);
    advance();
  }

  void value() {
    int c0 = cur();
    VNASTNode v;
    if (c0 >= 0 && c0 < 0x80 && !(kChars.c[c0] & kValueOpen)) {
      // A bare value (most values): no other opening to test.
      i64 start = pos;
      pos = scan_value(src, pos, end);
      v = record(VNASTNodeType::value, VNTokenType::none, start, pos - start);
    } else if (c0 == '!' && peek(1) == '[') {
      advance();
      VNNode* n = start_node();
      list(true, n);
      add_child(n);
      return;
    } else if (c0 == '"') {
      v = string();
    } else if (c0 == '[') {
      VNNode* n = start_node();
      list(false, n);
      add_child(n);
      return;
    } else if (c0 == '{') {
      VNNode* n = start_node();
      braced(n);
      add_child(n);
      return;
    } else if (c0 == '.' && peek(1) == '.' && peek(2) == '.') {
      v = record(VNASTNodeType::value, '.', pos, 3);
      pos += 3;
    } else if (c0 == '!' && peek(1) == '!' && peek(2) == '!') {
      v = record(VNASTNodeType::value, '!', pos, 3);
      pos += 3;
    } else {
      i64 start = pos;
      pos = scan_value(src, pos, end);
      v = record(VNASTNodeType::value, VNTokenType::none, start, pos - start);
    }
    u64 r = put(v);
    if (VNNode* n = start_node()) {
      n->record = (i32)r;
      tree->read_value(*n, v);
      if (tree->failed) build = false;
      add_child(n);
    }
  }

  // A quoted value's record (not yet written).
  VNASTNode string() {
    ++pos;  // the opening quote
    if (pos + 1 < end && src[pos] == '"' && src[pos + 1] == '"') {
      pos += 2;
      i64 start = pos;
      pos = scan_raw(src, pos, end);
      if (pos >= end) error(VNErrorCode::unexpected, kEnd);
      i64 length = pos - start;
      for (int i = 0; i < 3; ++i) {
        if (cur() != '"') error(VNErrorCode::expected_token, '"');
        advance();
      }
      return record(VNASTNodeType::value, '"', start, length, VNASTNode::kVNRaw);
    }
    i64 start = pos;
    pos = scan_quoted(src, pos, end, true);
    if (pos >= end) error(VNErrorCode::unexpected, kEnd);
    i64 length = pos - start;
    if (cur() != '"') error(VNErrorCode::expected_token, '"');
    advance();
    return record(VNASTNodeType::value, '"', start, length);
  }

  // Position of the first character after the run of blanks at p.
  i64 past_blanks(i64 p) const {
    while (p < end && is_blank((u8)src[p])) ++p;
    return p;
  }

  void key() {
    int c = cur();
    if (c == ',' || c == ':' || c == '=') {
      error(VNErrorCode::expected_key);
      advance();
      return;
    }
    if (c == kEnd) {
      error(VNErrorCode::unexpected, kEnd);
      return;
    }
    i64 start, length;
    i16 token;
    if (c == '"') {
      token = '"';
      ++pos;
      start = pos;
      pos = scan_quoted(src, pos, end, false);
      if (pos >= end) error(VNErrorCode::unexpected, kEnd);
      length = pos - start;
      if (cur() != '"') error(VNErrorCode::expected_token, '"');
      advance();
    } else {
      token = VNTokenType::none;
      start = pos;
      i64 p = pos, e = end;
      for (;;) {
        if (p >= e) break;
        p = skip_to_candidate(src, p, e, key_candidates);
        if (p >= e) break;
        u8 b = (u8)src[p];
        if (b >= 0x80) {
          p += char_length(src, p, e);
          continue;
        }
        if (kChars.c[b] & kKeyStop) break;
        if (b == '"') {
          pos = p;
          error(VNErrorCode::unexpected, '"');
          break;
        }
        if (kChars.c[b] & kBlank) {
          // One blank, then the separator: the key ends here, with no tag list.
          if (p + 1 < e && (src[p + 1] == '=' || src[p + 1] == ':')) {
            pos = p;
            VNASTNode k = record(VNASTNodeType::key, VNTokenType::none, start, p - start);
            put(k);
            key_rec = k;
            return;
          }
          i64 q = past_blanks(p);
          bool stop = q >= e || (kChars.c[(u8)src[q]] & kKeyStop) || (src[q] == '/' && q + 1 < e && src[q + 1] == '/');
          if (stop) break;
          p = q;  // the whole run belongs to the key
          continue;
        }
        ++p;
      }
      pos = p;
      length = pos - start;
      while (length > 0 && is_blank((u8)src[start + length - 1])) --length;
    }
    u8 flags = 0;
    i64 q = past_blanks(pos);
    if (q < end && src[q] == '[') {
      pos = q + 1;
      i64 tstart = pos;
      for (;;) {
        if (pos >= end) {
          error(VNErrorCode::unexpected, kEnd);
          break;
        }
        u8 b = (u8)src[pos];
        if (b == ']') break;
        pos += b < 0x80 ? 1 : length_at(pos);
      }
      i64 tlen = pos - tstart;
      if (cur() != ']') {
        error(VNErrorCode::expected_token, ']');
      } else {
        flags = VNASTNode::kVNTagged;  // a closed list: the record finds it again
      }
      advance();
      char buffer[1024];
      u64 tags_hash = 0;
      i32 tags_length = tlen > 0x7FFFFFFF ? 0x7FFFFFFF : (i32)tlen;
      if (vn_canonical_tags(src + tstart, tags_length, buffer, sizeof buffer, &tags_hash) < 0 || tags_hash == 0)
        error(VNErrorCode::unexpected, '[');
    }
    VNASTNode k = record(VNASTNodeType::key, token, start, length, flags);
    put(k);
    key_rec = k;
  }
};

// The parse's nodes and tables: an arena whose large blocks ask for huge pages.
struct HugeParent final : vn::Allocator {
  vn::Allocator* parent;
  explicit HugeParent(vn::Allocator* p) : parent(p) {}
  void* allocate(u64 size, u32 align, const char* file, const char* function, i32 line) override {
    void* p = parent->allocate(size, align, file, function, line);
    vn::advise_huge_pages(p, size);
    return p;
  }
  void deallocate(void* p) override { parent->deallocate(p); }
  u64 allocated_size(void* p) override { return parent->allocated_size(p); }
  u64 allocated_size_exact(void* p) override { return parent->allocated_size_exact(p); }
  u64 total_allocated() override { return parent->total_allocated(); }
};

struct ParseArena {
  HugeParent blocks;
  vn::ArenaAllocator<512> arena;
  explicit ParseArena(vn::Allocator* parent) : blocks(parent), arena(&blocks) {}
};

}  // namespace

// --- records -------------------------------------------------------------------------

void vn_count_lines(const char* src, i64 from, i64 to, i64* line, i64* column) {
  i64 p = from;
  while (p < to) {
    u8 b = (u8)src[p];
    if (b == '\n') {
      ++*line;
      *column = 1;
    } else {
      ++*column;
    }
    i64 n = lead_length(b);
    p += n <= to - p ? n : to - p;
  }
}

const char* VNASTNode::tags() const {
  if (type != VNASTNodeType::key || !(flags & kVNTagged)) return nullptr;
  // The lexer found the list closed: blanks, then '[' right after the key (and its quote).
  const char* p = text + length + (token == '"' ? 1 : 0);
  while (is_blank((u8)*p)) ++p;
  VORN_ASSERT(*p == '[');
  return p + 1;
}

i32 VNASTNode::tags_length() const {
  const char* t = tags();
  if (!t) return 0;
  // Steps by characters as the lexer did, up to the ']' it stopped at.
  const char* p = t;
  while (*p != ']') p += lead_length((u8)*p);
  i64 n = p - t;
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : (i32)n;
}

u64 VNASTNode::tags_hash() const {
  i32 n = tags_length();
  if (n <= 0) return 0;
  char buffer[1024];
  u64 h = 0;
  if (vn_canonical_tags(tags(), n, buffer, sizeof buffer, &h) < 0) return 0;
  return h;
}

namespace {

// Where a record's token starts: quoted texts start at their opening quotes.
i64 token_start(const VNParser& p, const VNASTNode& r) {
  i64 o = p.offset(r);
  if (r.token == '"' && (r.type == VNASTNodeType::value || r.type == VNASTNodeType::key))
    o -= (r.flags & VNASTNode::kVNRaw) ? 3 : 1;
  return o;
}

}  // namespace

i64 VNParser::line(const VNASTNode& r) const {
  i64 l = 1, c = 1;
  vn_count_lines(text, 0, token_start(*this, r), &l, &c);
  return l;
}

i64 VNParser::column(const VNASTNode& r) const {
  i64 l = 1, c = 1;
  vn_count_lines(text, 0, token_start(*this, r), &l, &c);
  return c;
}

i64 VNParser::extent(u64 i) const {
  if (i >= records.count) return -1;
  const VNASTNode& r = records.items[i];
  const char* stop = text + end;
  switch (r.type) {
    case VNASTNodeType::whitespace: return r.length;
    case VNASTNodeType::value:
      if (r.token != '"') return -1;
      // Closed strings end in their quotes; an unclosed one ran to the end of the text.
      if (r.text + r.length >= stop) return r.length;
      return (i64)r.length + ((r.flags & VNASTNode::kVNRaw) ? 3 : 1);
    case VNASTNodeType::node_pin:
    case VNASTNodeType::list_pin: {
      if (r.token != '{' && r.token != '[') return -1;
      i64 depth = 0;
      for (u64 j = i; j < records.count; ++j) {
        const VNASTNode& q = records.items[j];
        if (q.type != VNASTNodeType::node_pin && q.type != VNASTNodeType::list_pin) continue;
        if (q.token == '{' || q.token == '[') {
          ++depth;
          continue;
        }
        if (--depth > 0) continue;
        // Just past the closing pin's character (none at the end of the text).
        const char* after = q.text;
        if (after < stop) {
          i64 n = lead_length((u8)*after);
          after += n <= stop - after ? n : stop - after;
        }
        return after - r.text;
      }
      return -1;
    }
    default: return -1;
  }
}

// --- node ----------------------------------------------------------------------------

static_assert(sizeof(VNNode) == 48, "nodes stay small: `length` shares the tail of `values`");

const VNNode& VNNode::invalid() {
  static const VNNode* node = new VNNode();
  return *node;
}

i64 VNNode::find_entry(u64 h) const {
  u32 n = values.count;
  const u64* hashes = key_hashes();
  u32 slots = key_slots(n);
  if (!slots) {
    for (u32 i = n; i-- > 0;)
      if (hashes[i] == h) return i;
    return -1;
  }
  const u32* table = key_indices() + n;
  for (u32 s = slot_of(h, slots);; s = (s + 1) & (slots - 1)) {
    u32 e = table[s];
    if (!e) return -1;
    if (hashes[e - 1] == h) return e - 1;
  }
}

const VNNode& VNNode::operator[](const char* key) const {
  if (!is_node() || !key) return invalid();
  i64 e = find_entry(key_hash(key, core::cstr_length(key)));
  if (e < 0) return invalid();
  const VNNode* value = values.items[e];
  VORN_ASSERT(value);
  return *value;
}

bool VNNode::has_key(const char* key) const {
  if (!is_node() || !key) return false;
  return find_entry(key_hash(key, core::cstr_length(key))) >= 0;
}

const VNNode& VNNode::tagged(const char* key, const char* tags) const {
  if (!is_node() || !key || !tags) return invalid();
  char buffer[1024];
  u64 tag_hash = 0;
  u64 n = core::cstr_length(tags);
  if (n > 0x7FFFFFFF) return invalid();
  if (vn_canonical_tags(tags, (i32)n, buffer, sizeof buffer, &tag_hash) < 0 || tag_hash == 0) return invalid();
  u64 h = core::hash_64_combine(key_hash(key, core::cstr_length(key)), tag_hash);
  i64 e = find_entry(h);
  if (e < 0) return invalid();
  const VNNode* value = values.items[e];
  VORN_ASSERT(value);
  return *value;
}

// --- parse ---------------------------------------------------------------------------

VNParser::VNParser(ID32 source_id, const char* source_text, u64 byte_length, u32 flags)
    : length(byte_length),
      source(source_id),
      records(core::alloc() ? core::alloc() : vn::default_allocator()),
      errors(core::alloc() ? core::alloc() : vn::default_allocator()),
      text(source_text) {
  // Records and arena blocks go through the block cache: a large parse that follows another
  // one writes to memory that is already mapped.
  vn::Allocator* parent = records.allocator;
  if (vn::Allocator* cache = vn::block_cache(parent)) records.allocator = cache;
  ParseArena* a = VN_NEW_TAG(records.allocator, "VNParser", ParseArena, records.allocator);
  arena = a;
  allocator = &a->arena;
  root.records = &records;
  if (!source_text) return;

  // The text ends at its length or at the first zero byte.
  const char* zero = (const char*)memchr(source_text, 0, (size_t)byte_length);
  end = zero ? (u64)(zero - source_text) : byte_length;
  if (end >= kMaxText) {
    VNError e{(u8)VNErrorCode::unknown, VNTokenType::none, VNTokenType::none, 1, 1};
    vn::array::push(errors, e);
    spdlog::error("vn / parse / text of {} bytes is too long\n", end);
    return;
  }

  // Settings-like texts hold about one record per three bytes, never more than one per
  // byte: reserve half the byte count so that the list rarely moves (untouched pages of
  // the reservation cost nothing). Very large texts start smaller and grow.
  vn::array::set_capacity(records, (end <= (64 << 20) ? end / 2 : end / 8) + 16);
  vn::advise_huge_pages(records.items, records.capacity * sizeof(VNASTNode));

  Tree tree(&records, (flags & kVNJson) != 0, allocator, parent);
  // Settings-like texts make five to seven bytes of nodes, tables and strings per byte of
  // text: the first chunk takes five per byte, each later one half the one before.
  tree.chunk_size = end * 5 < Tree::kChunk ? Tree::kChunk : end * 5 > (128u << 20) ? (128u << 20) : end * 5;

  Lexer lex;
  lex.src = source_text;
  lex.end = (i64)end;
  lex.source = source_id;
  lex.out = &records;
  lex.errors = &errors;
  lex.tree = &tree;
  lex.root = &root;
  lex.build = true;
  lex.start_records();
  // The reader recurses once per level: a thread with less stack left than a text at the
  // nesting limit reads on a thread of its own (where none starts, the guard cuts the text).
  if (!vorn::stack::run_with(kVNStack, [&] { lex.document(); })) lex.document();
  lex.sync_records();
  if (errors.count || tree.failed) {  // no partial tree
    root.type = VNNodeType::unknown;
    root.values = VNValues{};
    root.record = -1;
    root.negated = 0;
  }
  if (!errors.count && tree.failed) {  // out of memory while building
    VNError e{(u8)VNErrorCode::unknown, VNTokenType::none, VNTokenType::none, 1, 1};
    vn::array::push(errors, e);
    spdlog::error("vn / parse / out of memory building the tree\n");
  }
}

VNParser::~VNParser() {
  // Every node, child table and string copy lives in the parse's arena: releasing the
  // arena frees them all at once, so the tree is not walked.
  ParseArena* a = (ParseArena*)arena;
  if (a) VN_DELETE(records.allocator, a);
}

// --- tags and keys -------------------------------------------------------------------

i32 vn_canonical_tags(const char* t, i32 n, char* out, i32 cap, u64* out_hash) {
  if (!t || !out || n <= 0 || cap <= 0) return -1;
  struct Atom {
    const char* p;
    i32 n;
  } atoms[32];
  i32 count = 0;
  i32 i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (;;) {
    while (i < n && blank(t[i])) ++i;
    if (i >= n) {
      if (count == 0) return -1;
      break;
    }
    i32 s = i;
    while (i < n && !blank(t[i]) && t[i] != ',') ++i;
    if (i == s) return -1;
    if (count == 32) return -1;
    atoms[count++] = Atom{t + s, i - s};
    while (i < n && blank(t[i])) ++i;
    if (i >= n) break;
    if (t[i] != ',') return -1;
    ++i;
  }
  auto less = [](const Atom& a, const Atom& b) {
    i32 m = a.n < b.n ? a.n : b.n;
    int c = memcmp(a.p, b.p, (size_t)m);
    return c != 0 ? c < 0 : a.n < b.n;
  };
  for (i32 k = 1; k < count; ++k) {
    Atom x = atoms[k];
    i32 j = k - 1;
    while (j >= 0 && less(x, atoms[j])) {
      atoms[j + 1] = atoms[j];
      --j;
    }
    atoms[j + 1] = x;
  }
  i32 o = 0;
  for (i32 k = 0; k < count; ++k) {
    if (k > 0) {
      if (o + 1 >= cap) return -1;
      out[o++] = ',';
    }
    if ((i64)o + atoms[k].n >= cap) return -1;
    memcpy(out + o, atoms[k].p, (size_t)atoms[k].n);
    o += atoms[k].n;
  }
  out[o] = 0;
  if (out_hash) *out_hash = core::hash_64(out, (u64)o);
  return o;
}

bool vn_key_needs_quotes(bool json, const char* key) {
  if (json || !key) return true;
  if (!key[0]) return true;
  for (const char* p = key; *p; ++p) {
    switch (*p) {
      case '\t': case '\n': case '\r': case ' ': case '"': case ',': case ':': case '=':
      case '[': case ']': case '{': case '}':
        return true;
      default: break;
    }
  }
  return false;
}

// --- errors --------------------------------------------------------------------------

const char* vn_token_name(i16 token) {
  switch (token) {
    case '\t': return "tab";
    case '\n': return "new line";
    case '\r': return "new line (cr)";
    case ' ': return "space";
    case '/': return "comment";
    case VNTokenType::end: return "end of file";
    case VNTokenType::error: return "error";
    case '{': return "'{'";
    case '}': return "'}'";
    case '[': return "'['";
    case ']': return "']'";
    case ':': return "':'";
    case ',': return "','";
    case '=': return "'='";
    case '.': return "'.'";
    case '!': return "'!'";
    case '"': return "'\"'";
    case '\\': return "'\\'";
    default: return "unknown";
  }
}

void vn_error_message(vn::Array<char>& out, const VNError& e) {
  switch ((VNErrorCode)e.code) {
    case VNErrorCode::expected_token:
      if (e.token2 != VNTokenType::none)
        vn::str::appendf(out, "Expected token %s or %s!", vn_token_name(e.token), vn_token_name(e.token2));
      else
        vn::str::appendf(out, "Expected token %s!", vn_token_name(e.token));
      break;
    case VNErrorCode::unexpected:
      if (e.token == VNTokenType::end)
        vn::str::appendf(out, "Unexpected end of file!");
      else
        vn::str::appendf(out, "Unexpected %s!", vn_token_name(e.token));
      break;
    case VNErrorCode::expected_whitespace: vn::str::appendf(out, "Expected whitespace here!"); break;
    case VNErrorCode::expected_comment: vn::str::appendf(out, "Expected a comment here!"); break;
    case VNErrorCode::expected_separator: vn::str::appendf(out, "Expected a separator here!"); break;
    case VNErrorCode::expected_key: vn::str::appendf(out, "Expected a key here!"); break;
    case VNErrorCode::unexpected_end: vn::str::appendf(out, "Unexpected end of file!"); break;
    default: vn::str::appendf(out, "Unknown error!"); break;
  }
}

void vn_format_error(vn::Array<char>& out, ID32 source, const VNError& e) {
  const char* name = strings::get(source);
  vn::str::appendf(out, "%s line %lld:%lld ", name ? name : "<unknown>", (long long)e.line, (long long)e.column);
  vn_error_message(out, e);
  vn::str::appendf(out, " (error %d)", (int)e.code);
}

// --- numbers -------------------------------------------------------------------------

namespace {

bool read_hex(const char* t, i64 n, double* out) {
  u64 v = 0;
  i64 i = 2, digits = 0;
  for (; i < n; ++i) {
    u8 c = (u8)t[i];
    u32 d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
      d = (c | 0x20) - 'a' + 10;
    else
      break;
    if (v > (u64)INT64_MAX >> 4) return false;  // out of the signed 64-bit range
    v = (v << 4) | d;
    if (v > (u64)INT64_MAX) return false;
    ++digits;
  }
  if (digits == 0) return false;
  *out = (double)(i64)v;
  return true;
}

}  // namespace

bool vn_read_number(const char* t, i64 n, double* out) {
  if (!t || n <= 0) return false;

  if (read_plain_decimal(t, n, out)) return true;
  if (n >= 3 && t[0] == '0' && t[1] == 'x') return read_hex(t, n, out);

  // Validate by the format's own rules before handing the digits to from_chars.
  i64 i = 0;
  bool negative = false;
  if (t[0] == '-') {
    negative = true;
    ++i;
  }
  bool dot = false, nonzero = false;
  i32 significant = 0, integer_digits = 0, leading_fraction_zeros = 0, fraction_digits = 0;
  u64 mantissa = 0;  // the significant digits (at most 17)
  for (; i < n; ++i) {
    char c = t[i];
    if (c == '.') {
      if (dot) return false;
      dot = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (significant >= 17) return false;
    if (dot) ++fraction_digits;
    if (c != '0' || nonzero) {
      nonzero = true;
      ++significant;
      mantissa = mantissa * 10 + (u64)(c - '0');
      if (!dot) ++integer_digits;
    } else if (dot) {
      ++leading_fraction_zeros;
    }
  }
  i64 exponent = 0;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < n && (t[i] == '-' || t[i] == '+')) {
      eneg = t[i] == '-';
      ++i;
    }
    i32 edigits = 0;
    for (; i < n; ++i) {
      char c = t[i];
      if (c < '0' || c > '9') break;
      if (edigits > 3) return false;
      exponent = exponent * 10 + (c - '0');
      if (exponent != 0) ++edigits;
    }
    if (eneg) exponent = -exponent;
  }
  if (i < n) return false;
  if (!nonzero) {  // no significant digit (none at all included): zero
    *out = negative ? -0.0 : 0.0;
    return true;
  }
  // Both the digits and the power of ten are exact doubles: one rounding, the same
  // result as the full conversion.
  i64 scale = exponent - fraction_digits;
  if (mantissa <= (1ull << 53) && scale >= -22 && scale <= 22) {
    double m = (double)mantissa;
    double v = scale < 0 ? m / kPow10[-scale] : m * kPow10[scale];
    *out = negative ? -v : v;
    return true;
  }
  double v = 0.0;
  std::from_chars_result r = std::from_chars(t, t + n, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    i64 magnitude = exponent + (integer_digits > 0 ? integer_digits : -leading_fraction_zeros);
    v = magnitude > 0 ? HUGE_VAL : 0.0;
    if (negative) v = -v;
  } else if (r.ec != std::errc()) {
    return false;
  }
  *out = v;
  return true;
}

}  // namespace vorn

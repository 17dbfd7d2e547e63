#include "core/runtime/strings/vorn.strings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/runtime/core/vn/assert.h"

namespace vorn::strings {

char* dup(const char* text) {
  if (!text) return nullptr;
  size_t n = strlen(text);
  char* r = (char*)malloc(n + 1);
  if (!r) return nullptr;
  memcpy(r, text, n + 1);
  return r;
}

char* dup_n(const char* text, u64 count) {
  if (!text) return nullptr;
  u64 n = 0;
  while (n < count && text[n]) ++n;
  char* r = (char*)malloc(n + 1);
  if (!r) return nullptr;
  memcpy(r, text, n);
  r[n] = 0;
  return r;
}

char* path_normalize(const char* path) {
  if (!path) return nullptr;
  size_t n = strlen(path);
  char* r = (char*)malloc(n + 1);
  if (!r) return nullptr;
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = path[i] == '\\' ? '/' : path[i];
    if (c == '/' && o > 0 && r[o - 1] == '/') continue;
    r[o++] = c;
  }
  r[o] = 0;
  if (n > 3 && o >= 3 && isalpha((unsigned char)r[0]) && (unsigned char)r[0] < 128 && r[1] == ':' && r[2] == '/')
    r[0] = (char)tolower((unsigned char)r[0]);
  return r;
}

const char* path_ext(const char* path) {
  if (!path) return nullptr;
  const char* seg = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') seg = p + 1;
  const char* dot = strrchr(seg, '.');
  return dot ? dot + 1 : nullptr;
}

char* path_dir(const char* path) {
  if (!path) return nullptr;
  const char* slash = strrchr(path, '/');
  if (!slash) return nullptr;
  return dup_n(path, (u64)(slash - path + 1));
}

char* path_join(const char* dir, const char* file) {
  VORN_ASSERT(dir);
  VORN_ASSERT(file);
  if (!dir[0]) return dup(file);
  if (!file[0]) return dup(dir);
  char* d = path_normalize(dir);
  char* f = path_normalize(file);
  if (!d || !f) {
    free(d);
    free(f);
    return nullptr;
  }
  size_t dn = strlen(d);
  const char* fp = f[0] == '/' ? f + 1 : f;
  size_t fn = strlen(fp);
  bool slash = dn > 0 && d[dn - 1] == '/';
  char* r = (char*)malloc(dn + (slash ? 0 : 1) + fn + 1);
  if (r) {
    memcpy(r, d, dn);
    size_t o = dn;
    if (!slash) r[o++] = '/';
    memcpy(r + o, fp, fn + 1);
  }
  free(d);
  free(f);
  return r;
}

bool path_is_absolute(const char* path) {
  if (!path || !path[0]) return false;
  if (path[0] == '/' || path[0] == '\\') return true;
  return isalpha((unsigned char)path[0]) && (unsigned char)path[0] < 128 && path[1] == ':' &&
         (path[2] == '/' || path[2] == '\\');
}

char* path_simplify(const char* path, u64 limit) {
  char* n = path_normalize(path);
  if (!n) return nullptr;
  size_t len = strlen(n);
  // The root that ".." cannot climb above: "/" or "c:/" (none for a relative path).
  size_t root = 0;
  if (n[0] == '/')
    root = 1;
  else if (len >= 3 && isalpha((unsigned char)n[0]) && n[1] == ':' && n[2] == '/')
    root = 3;
  char* r = (char*)malloc(len + 2);
  if (!r) {
    free(n);
    return nullptr;
  }
  memcpy(r, n, root);
  size_t o = root;
  size_t kept = 0;  // segments written after the root that ".." may remove
  size_t i = root;
  while (i < len) {
    size_t j = i;
    while (j < len && n[j] != '/') ++j;
    size_t seg = j - i;
    if (seg == 0 || (seg == 1 && n[i] == '.')) {
      // nothing
    } else if (seg == 2 && n[i] == '.' && n[i + 1] == '.') {
      if (kept > 0) {
        // drop the last written segment and its separator
        while (o > root && r[o - 1] != '/') --o;
        if (o > root) --o;
        --kept;
      } else if (root == 0) {
        if (o > 0) r[o++] = '/';
        r[o++] = '.';
        r[o++] = '.';
      }
    } else {
      if (o > root) r[o++] = '/';
      memcpy(r + o, n + i, seg);
      o += seg;
      ++kept;
    }
    i = j + 1;
  }
  if (o == 0) r[o++] = '.';
  r[o] = 0;
  free(n);
  if (o > limit) {
    free(r);
    return nullptr;
  }
  return r;
}

char* trim(char* text) {
  if (!text || !text[0]) return text;
  char* start = text;
  while (*start && isspace((unsigned char)*start)) ++start;
  size_t n = strlen(start);
  while (n > 0 && isspace((unsigned char)start[n - 1])) --n;
  memmove(text, start, n);
  text[n] = 0;
  return text;
}

bool wildcard_match(const char* pattern, const char* text) {
  if (!pattern || !text) return false;
  while (*pattern) {
    if (*pattern == '*') {
      if (pattern[1] == 0) return true;
      for (const char* t = text; *t; ++t)
        if (wildcard_match(pattern + 1, t)) return true;
      return false;
    }
    if (!*text) return false;
    if (*pattern != '?' && *pattern != *text) return false;
    ++pattern;
    ++text;
  }
  return *text == 0;
}

namespace {

// Decodes one code point; lenient, as the fuzzy matchers and split expect.
// Never steps past a terminating zero byte.
u32 decode(const char*& p) {
  unsigned char c = (unsigned char)*p;
  int extra = 0;
  u32 cp = c;
  if ((c & 0xF8) == 0xF0) {
    extra = 3;
    cp = c & 0x07;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    cp = c & 0x0F;
  } else if ((c & 0xE0) == 0xC0) {
    extra = 1;
    cp = c & 0x1F;
  }
  ++p;
  for (int i = 0; i < extra; ++i) {
    if (!*p) break;
    cp = (cp << 6) | ((unsigned char)*p & 0x3F);
    ++p;
  }
  return cp;
}

inline u32 fold(u32 c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

}  // namespace

bool split(const char* text, const char* separators, SplitFn fn, void* user) {
  if (!text || !separators || !fn) return true;
  u32 sep_buf[64];
  u32 sep_count = 0;
  for (const char* s = separators; *s && sep_count < 64;) sep_buf[sep_count++] = decode(s);
  const char* piece = text;
  const char* p = text;
  while (*p) {
    const char* at = p;
    u32 cp = decode(p);
    bool is_sep = false;
    for (u32 i = 0; i < sep_count; ++i)
      if (sep_buf[i] == cp) is_sep = true;
    if (is_sep) {
      fn(piece, (i32)(at - piece), user);
      piece = p;
    }
  }
  return fn(piece, (i32)(p - piece), user);
}

bool split_into(const char* text, const char* separators, vn::Array<Slice>& out) {
  return split(
      text, separators,
      [](const char* start, i32 length, void* user) {
        vn::array::push(*(vn::Array<Slice>*)user, Slice{start, length});
        return true;
      },
      &out);
}

bool parse_u64(const char* text, u64* out, int base) {
  if (!text || !out || !text[0]) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(text, &end, base);
  if (errno == ERANGE) return false;
  *out = v;
  return true;
}

bool fuzzy_match_simple(const char* pattern, const char* text) {
  if (!pattern || !text || !pattern[0] || !text[0]) return false;
  const char* t = text;
  const char* p = pattern;
  while (*p) {
    u32 want = fold(decode(p));
    bool found = false;
    while (*t) {
      if (fold(decode(t)) == want) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

namespace {

constexpr u32 kMaxMatches = 256;
constexpr i32 kMaxDepth = 10;
// Bound on the total work of one fuzzy_match: text positions walked plus matches copied,
// over all recursive calls. Past it no further alternative is tried; the calls under way
// finish their walk, so the whole match stays within about this many steps plus depth
// times the text length.
constexpr u64 kMaxFuzzyWork = 40000;

struct Fuzzy {
  const u32* pattern;
  u32 pattern_len;
  const u32* text;
  u32 text_len;
  u64 work = 0;
};

inline bool is_lower(u32 c) { return c >= 'a' && c <= 'z'; }
inline bool is_upper(u32 c) { return c >= 'A' && c <= 'Z'; }

i32 score_of(const Fuzzy& f, const u32* matches, u32 n) {
  i32 m0 = (i32)matches[0];
  i32 score = -5 * m0 > -15 ? -5 * m0 : -15;
  score += (i32)n - (i32)f.text_len;
  for (u32 i = 0; i < n; ++i) {
    u32 m = matches[i];
    if (i == 0) {
      if (m == 0) {
        score += 115;
        continue;
      }
      score += 100;
    } else if (m == matches[i - 1] + 1) {
      score += 15;
    }
    if (m > 0) {
      u32 prev = f.text[m - 1], cur = f.text[m];
      if (is_lower(prev) && is_upper(cur)) score += 30;
      if (prev == ' ' || prev == '_') score += 30;
    }
  }
  return score;
}

bool fuzzy_rec(Fuzzy& f, u32 pi, u32 ti, const u32* src, u32 src_n, u32* out, u32& out_n, i32& out_score,
               i32 depth) {
  if (f.work > kMaxFuzzyWork) return false;
  if (depth >= kMaxDepth || ti >= f.text_len || pi >= f.pattern_len) return false;
  u32 local[kMaxMatches];
  u32 n = 0;
  bool copied = false;
  bool have_best = false;
  u32 best[kMaxMatches];
  u32 best_n = 0;
  i32 best_score = 0;
  while (ti < f.text_len && pi < f.pattern_len) {
    f.work += 1;
    if (fold(f.text[ti]) == fold(f.pattern[pi])) {
      if (n >= kMaxMatches || src_n >= kMaxMatches) return false;
      if (!copied) {
        if (src_n) memcpy(local, src, src_n * sizeof(u32));
        f.work += src_n;
        n = src_n;
        copied = true;
      }
      u32 alt[kMaxMatches];
      u32 alt_n = 0;
      i32 alt_score = 0;
      if (fuzzy_rec(f, pi, ti + 1, local, n, alt, alt_n, alt_score, depth + 1)) {
        if (!have_best || alt_score > best_score) {
          f.work += alt_n;
          memcpy(best, alt, alt_n * sizeof(u32));
          best_n = alt_n;
          best_score = alt_score;
          have_best = true;
        }
      }
      if (n >= kMaxMatches) return false;
      local[n++] = ti;
      ++pi;
    }
    ++ti;
  }
  if (pi < f.pattern_len) return false;
  i32 score = score_of(f, local, n);
  if (have_best && best_score > score) {
    memcpy(out, best, best_n * sizeof(u32));
    out_n = best_n;
    out_score = best_score;
  } else {
    memcpy(out, local, n * sizeof(u32));
    out_n = n;
    out_score = score;
  }
  return true;
}

void decode_all(const char* s, u32* buf, u32 cap, u32& n) {
  n = 0;
  while (*s && n < cap) buf[n++] = decode(s);
}

}  // namespace

bool fuzzy_match(const char* pattern, const char* text, i32* out_score, vn::Array<u32>* matches) {
  if (!pattern || !text || !pattern[0] || !text[0]) return false;
  size_t plen = strlen(pattern), tlen = strlen(text);
  u32* pbuf = (u32*)malloc((plen + 1) * sizeof(u32));
  u32* tbuf = (u32*)malloc((tlen + 1) * sizeof(u32));
  if (!pbuf || !tbuf) {
    free(pbuf);
    free(tbuf);
    return false;
  }
  Fuzzy f{};
  decode_all(pattern, pbuf, (u32)plen + 1, f.pattern_len);
  decode_all(text, tbuf, (u32)tlen + 1, f.text_len);
  f.pattern = pbuf;
  f.text = tbuf;
  u32 out[kMaxMatches];
  u32 out_n = 0;
  i32 score = 0;
  bool ok = fuzzy_rec(f, 0, 0, nullptr, 0, out, out_n, score, 0);
  if (ok) {
    if (out_score) *out_score = score;
    if (matches)
      for (u32 i = 0; i < out_n; ++i) vn::array::push(*matches, out[i]);
  }
  free(pbuf);
  free(tbuf);
  return ok;
}

int compare(const char* a, i32 la, const char* b, i32 lb) {
  i32 n = la < lb ? la : lb;
  for (i32 i = 0; i < n; ++i) {
    unsigned char ca = (unsigned char)a[i], cb = (unsigned char)b[i];
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  if (la == lb) return 0;
  return la < lb ? -1 : 1;
}

int compare_natural(const char* a, i32 la, const char* b, i32 lb) {
  i32 i = 0, j = 0;
  while (i < la && j < lb) {
    unsigned char ca = (unsigned char)a[i], cb = (unsigned char)b[j];
    bool da = isdigit(ca), db = isdigit(cb);
    if (!da || !db) {
      if (ca != cb) return ca < cb ? -1 : 1;
      ++i;
      ++j;
      continue;
    }
    i32 si = i, sj = j;
    while (i < la && isdigit((unsigned char)a[i])) ++i;
    while (j < lb && isdigit((unsigned char)b[j])) ++j;
    while (si < i - 1 && a[si] == '0') ++si;
    while (sj < j - 1 && b[sj] == '0') ++sj;
    i32 na = i - si, nb = j - sj;
    if (na != nb) return na < nb ? -1 : 1;
    for (i32 k = 0; k < na; ++k)
      if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k] ? -1 : 1;
  }
  i32 ra = la - i, rb = lb - j;
  if (ra == rb) return 0;
  return ra < rb ? -1 : 1;
}

void format_args(vn::Array<char>& builder, const char* format, u64 length, const char* const* args,
                 const u64* arg_lengths, u32 arg_count) {
  u64 i = 0;
  while (i < length) {
    if (format[i] == '{') {
      u64 j = i + 1;
      u64 value = 0;
      while (j < length && j - (i + 1) < 10 && format[j] >= '0' && format[j] <= '9') {
        value = value * 10 + (u64)(format[j] - '0');
        ++j;
      }
      u64 digits = j - (i + 1);
      if (digits >= 1 && digits <= 9 && j < length && format[j] == '}' && value < arg_count) {
        vn::array::append(builder, args[value], arg_lengths[value]);
        i = j + 1;
        continue;
      }
    }
    vn::array::push(builder, format[i]);
    ++i;
  }
}

void format_size(u64 bytes, char* out, u64 out_size) {
  if (!out || out_size == 0) return;
  // to_chars writes what "%.2f" and "%.1f" would, without the format parsing; the longest text
  // (2^64 - 1 bytes, "16777216.00T") fits.
  char text[32];
  char* const last = text + sizeof text - 2;
  const double b = (double)bytes;
  char* end;
  char unit;
  if (bytes >= (1ull << 40))
    end = std::to_chars(text, last, b / (double)(1ull << 40), std::chars_format::fixed, 2).ptr, unit = 'T';
  else if (bytes >= (1ull << 30))
    end = std::to_chars(text, last, b / (double)(1ull << 30), std::chars_format::fixed, 2).ptr, unit = 'G';
  else if (bytes >= (1ull << 20))
    end = std::to_chars(text, last, b / (double)(1ull << 20), std::chars_format::fixed, 2).ptr, unit = 'M';
  else if (bytes >= 1024)
    end = std::to_chars(text, last, b / 1024.0, std::chars_format::fixed, 1).ptr, unit = 'K';
  else
    end = std::to_chars(text, last, bytes).ptr, unit = 'B';
  *end++ = unit;
  const u64 n = std::min((u64)(end - text), out_size - 1);
  std::memcpy(out, text, n);
  out[n] = 0;
}

u64 utf8_prefix(const char* text, u64 length, u64 cap) {
  if (!text || length <= cap) return text ? length : 0;
  u64 n = cap;
  // Back up over continuation bytes to the start of the character that did not fit.
  while (n > 0 && ((u8)text[n] & 0xC0) == 0x80) --n;
  return n;
}

i32 format_cut(char* out, u64 size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const i32 n = vformat_cut(out, size, format, args);
  va_end(args);
  return n;
}

i32 vformat_cut(char* out, u64 size, const char* format, va_list args) {
  if (!out || size == 0) return 0;
  if (!format) {
    out[0] = 0;
    return 0;
  }
  const int wanted = vsnprintf(out, size, format, args);
  if (wanted < 0) {
    out[0] = 0;
    return 0;
  }
  if ((u64)wanted < size) return wanted;
  // vsnprintf kept size - 1 bytes: drop the last character when its bytes ran past them.
  const u64 kept = size - 1;
  u64 n = kept;
  if (kept > 0) {
    u64 start = kept - 1;
    while (start > 0 && ((u8)out[start] & 0xC0) == 0x80) --start;
    const u8 lead = (u8)out[start];
    const u64 len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (start + len > kept) n = start;
  }
  out[n] = 0;
  return (i32)n;
}

}  // namespace vorn::strings

/* The regular-expression engine: memory, Unicode tables and UTF-8 decoding, the program
 * record, the pattern parser (to a tree), tree checks and sizes, emission of the matching
 * program, character classes, the first-byte set that lets a search skip ahead, compiling,
 * and matching (a backtracking machine over the program). */

#include "regex.h"

#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include "regex_unicode.h"

/* ------------------------------------------------------------------------ */
/* Memory                                                                   */

static void* default_reallocate(void* memory, size_t size) {
  if (size == 0) {
    free(memory);
    return NULL;
  }
  return realloc(memory, size);
}

static RegexReallocateFn reallocate_fn = default_reallocate;

void regex_set_reallocate(RegexReallocateFn fn) { reallocate_fn = fn ? fn : default_reallocate; }

static void* mem_alloc(size_t size) { return reallocate_fn(NULL, size); }

static void mem_free(void* memory) {
  if (memory) reallocate_fn(memory, 0);
}

/* ------------------------------------------------------------------------ */
/* Unicode                                                                  */

static int find_delta(const int32_t (*ranges)[3], int range_count, const int32_t (*singles)[2], int single_count,
                      uint32_t cp, int32_t* delta) {
  int lo = 0, hi = range_count - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (cp < (uint32_t)ranges[mid][0]) {
      hi = mid - 1;
    } else if (cp > (uint32_t)ranges[mid][1]) {
      lo = mid + 1;
    } else {
      *delta = ranges[mid][2] - REGEX_DELTA_BIAS;
      return 1;
    }
  }
  lo = 0;
  hi = single_count - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (cp < (uint32_t)singles[mid][0]) {
      hi = mid - 1;
    } else if (cp > (uint32_t)singles[mid][0]) {
      lo = mid + 1;
    } else {
      *delta = singles[mid][1] - REGEX_DELTA_BIAS;
      return 1;
    }
  }
  return 0;
}

uint32_t regex_to_upper(uint32_t cp) {
  if (cp < 128) return (cp - 'a' < 26u) ? cp - 32 : cp;
  int32_t delta;
  if (cp > 0xFFFF || !find_delta(regex_upper_ranges, REGEX_UPPER_RANGES, regex_upper_singles, REGEX_UPPER_SINGLES, cp,
                                 &delta))
    return cp;
  return (uint32_t)((int32_t)cp + delta);
}

uint32_t regex_to_lower(uint32_t cp) {
  if (cp < 128) return (cp - 'A' < 26u) ? cp + 32 : cp;
  int32_t delta;
  if (cp > 0xFFFF || !find_delta(regex_lower_ranges, REGEX_LOWER_RANGES, regex_lower_singles, REGEX_LOWER_SINGLES, cp,
                                 &delta))
    return cp;
  return (uint32_t)((int32_t)cp + delta);
}

uint32_t regex_fold(uint32_t cp) {
  if (cp < 128) return (cp - 'a' < 26u) ? cp - 32 : cp;
  uint32_t upper = regex_to_upper(cp);
  return upper < 128 ? cp : upper;
}

int regex_is_upper(uint32_t cp) {
  int32_t delta;
  return cp <= 0xFFFF &&
         find_delta(regex_lower_ranges, REGEX_LOWER_RANGES, regex_lower_singles, REGEX_LOWER_SINGLES, cp, &delta);
}

int regex_is_lower(uint32_t cp) {
  int32_t delta;
  return cp <= 0xFFFF &&
         find_delta(regex_upper_ranges, REGEX_UPPER_RANGES, regex_upper_singles, REGEX_UPPER_SINGLES, cp, &delta);
}

int regex_is_letter(uint32_t cp) {
  if (cp > 0xFFFF) return 0;
  if (regex_is_upper(cp) || regex_is_lower(cp)) return 1;
  int lo = 0, hi = REGEX_LETTER_RANGES - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (cp < regex_letter_ranges[mid][0]) {
      hi = mid - 1;
    } else if (cp > regex_letter_ranges[mid][1]) {
      lo = mid + 1;
    } else {
      return 1;
    }
  }
  lo = 0;
  hi = REGEX_LETTER_SINGLES - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (cp < regex_letter_singles[mid]) {
      hi = mid - 1;
    } else if (cp > regex_letter_singles[mid]) {
      lo = mid + 1;
    } else {
      return 1;
    }
  }
  return 0;
}

/* ------------------------------------------------------------------------ */
/* UTF-8                                                                    */

static inline int is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

static uint32_t decode(const uint8_t* s, const uint8_t* end, int* length) {
  uint8_t b = s[0];
  ptrdiff_t left = end - s;
  if (b < 0x80) {
    *length = 1;
    return b;
  }
  if (b == 0xC0 && left >= 2 && s[1] == 0x80) {
    *length = 2;
    return 0;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    if (left >= 2 && is_continuation(s[1])) {
      *length = 2;
      return ((uint32_t)(b & 0x1F) << 6) | (s[1] & 0x3F);
    }
  } else if (b >= 0xE0 && b <= 0xEF) {
    if (left >= 3 && is_continuation(s[1]) && is_continuation(s[2])) {
      uint32_t cp = ((uint32_t)(b & 0x0F) << 12) | ((uint32_t)(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
      if (cp >= 0x800) {
        *length = 3;
        return cp;
      }
    }
  } else if (b >= 0xF0 && b <= 0xF7) {
    if (left >= 4 && is_continuation(s[1]) && is_continuation(s[2]) && is_continuation(s[3])) {
      uint32_t cp = ((uint32_t)(b & 0x07) << 18) | ((uint32_t)(s[1] & 0x3F) << 12) | ((uint32_t)(s[2] & 0x3F) << 6) |
                    (s[3] & 0x3F);
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        *length = 4;
        return cp;
      }
    }
  }
  *length = 1;
  return 0xFFFD;
}

uint32_t regex_decode_utf8(const char* s, const char* end, int* length) {
  return decode((const uint8_t*)s, (const uint8_t*)end, length);
}

static inline int is_line_break(uint32_t c) { return c == 0x0A || c == 0x0D || c == 0x2028 || c == 0x2029; }

static inline int is_word_byte(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

/* ------------------------------------------------------------------------ */
/* Program                                                                  */

enum {
  OP_END,
  OP_JUMP,
  OP_SPLIT,
  OP_LOOK_POS,
  OP_LOOK_NEG,
  OP_ANY_NL,
  OP_ANY,
  OP_CHAR,
  OP_CLASS,
  OP_NCLASS,
  OP_BACKREF,
  OP_BOL,
  OP_EOL,
  OP_WORDB,
  OP_NWORDB,
  OP_GROUP_START,
  OP_GROUP_END,
};

typedef struct RegexClass {
  uint32_t* end;                               /* past the last range */
  uint32_t ranges[REGEX_MAX_CLASS_RANGES * 2]; /* first, last */
  uint32_t bits[8];                            /* membership of U+0000..U+00FF */
  uint32_t folded_bits[8];                     /* folded membership of U+0000..U+00FF */
  uint32_t* folded;                            /* sorted ranges of the folded class (ignore case) */
  uint32_t* folded_end;
} RegexClass;

typedef struct RegexInstruction {
  uint8_t op;
  uint8_t n;
  uint32_t c;
  RegexClass* cls;
  struct RegexInstruction* x;
  struct RegexInstruction* y;
} RegexInstruction;

struct RegexProgram {
  RegexInstruction* start;
  RegexInstruction* end;
  int flags;
  int groups;
  int class_count;
  int has_backref;
  int first_bytes_valid;     /* when set, a match can only start at a byte of first_bytes */
  int first_byte_single;     /* the one byte of first_bytes, or -1 */
  uint32_t first_bytes[8];
  RegexClass classes[REGEX_MAX_CLASSES];
};

static inline int bit_test(const uint32_t* bits, uint32_t i) { return (bits[i >> 5] >> (i & 31)) & 1; }
static inline void bit_set(uint32_t* bits, uint32_t i) { bits[i >> 5] |= 1u << (i & 31); }

/* ------------------------------------------------------------------------ */
/* Parser                                                                   */

enum {
  N_CAT,
  N_ALT,
  N_REPEAT,
  N_BOL,
  N_EOL,
  N_WORDB,
  N_NWORDB,
  N_GROUP,
  N_LOOK_POS,
  N_LOOK_NEG,
  N_ANY,
  N_CHAR,
  N_CLASS,
  N_NCLASS,
  N_BACKREF,
};

#define REPEAT_UNBOUNDED 255

typedef struct Node {
  uint8_t kind;
  uint8_t lazy;
  uint8_t min;
  uint8_t max;
  uint32_t c; /* code point, group number */
  RegexClass* cls;
  struct Node* left;  /* contents; the referenced group of a back-reference */
  struct Node* right; /* rest of a concatenation or alternation */
} Node;

typedef struct Parser {
  const uint8_t* p;
  const uint8_t* end;
  Node* nodes;
  int node_count;
  int node_capacity;
  RegexProgram* program;
  RegexInstruction* pc;
  Node* group_nodes[REGEX_MAX_GROUPS];
  uint32_t closed;
  int depth;
  const char* error;
  jmp_buf fail_jump;
} Parser;

static _Noreturn void fail(Parser* P, const char* error) {
  P->error = error;
  longjmp(P->fail_jump, 1);
}

static Node* new_node(Parser* P, int kind, Node* left, Node* right) {
  if (P->node_count >= P->node_capacity) fail(P, "cannot allocate regular expression parse list");
  Node* n = &P->nodes[P->node_count++];
  memset(n, 0, sizeof(*n));
  n->kind = (uint8_t)kind;
  n->left = left;
  n->right = right;
  return n;
}

static RegexClass* new_class(Parser* P) {
  RegexProgram* prog = P->program;
  if (prog->class_count >= REGEX_MAX_CLASSES) fail(P, "too many character classes");
  RegexClass* cls = &prog->classes[prog->class_count++];
  cls->end = cls->ranges;
  return cls;
}

static void add_range(Parser* P, RegexClass* cls, uint32_t first, uint32_t last) {
  if (last < first) fail(P, "invalid character class range");
  if (cls->end >= cls->ranges + REGEX_MAX_CLASS_RANGES * 2) fail(P, "too many character class ranges");
  cls->end[0] = first;
  cls->end[1] = last;
  cls->end += 2;
}

static const uint32_t digit_ranges[] = {'0', '9'};
static const uint32_t space_ranges[] = {0x09, 0x0D, 0x20, 0x20, 0xA0, 0xA0, 0x2028, 0x2029, 0xFEFF, 0xFEFF};
static const uint32_t word_ranges[] = {'0', '9', 'A', 'Z', '_', '_', 'a', 'z'};

/* Ranges of \d, \s or \w (kind is the lower-case letter). */
static const uint32_t* escape_ranges(int kind, int* count) {
  switch (kind) {
    case 'd':
      *count = 1;
      return digit_ranges;
    case 's':
      *count = 5;
      return space_ranges;
    default:
      *count = 4;
      return word_ranges;
  }
}

static void add_escape_ranges(Parser* P, RegexClass* cls, int kind, int negate) {
  int count;
  const uint32_t* r = escape_ranges(kind, &count);
  if (!negate) {
    for (int i = 0; i < count; ++i) add_range(P, cls, r[2 * i], r[2 * i + 1]);
    return;
  }
  /* Complementary ranges within U+0000..U+FFFF. */
  uint32_t next = 0;
  for (int i = 0; i < count; ++i) {
    if (r[2 * i] > next) add_range(P, cls, next, r[2 * i] - 1);
    next = r[2 * i + 1] + 1;
  }
  if (next <= 0xFFFF) add_range(P, cls, next, 0xFFFF);
}

static int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static uint32_t parse_hex(Parser* P, int digits) {
  uint32_t value = 0;
  for (int i = 0; i < digits; ++i) {
    int h = P->p < P->end ? hex_value(*P->p) : -1;
    if (h < 0) fail(P, "invalid escape sequence");
    value = value * 16 + (uint32_t)h;
    P->p++;
  }
  return value;
}

static uint32_t next_code_point(Parser* P) {
  int length;
  uint32_t c = decode(P->p, P->end, &length);
  P->p += length;
  return c;
}

static int is_ascii_letter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/* Escapes shared by classes and atoms, after the backslash and the letter
   that selects them. Returns 1 and the code point when c names one. */
static int simple_escape(Parser* P, uint8_t c, uint32_t* out) {
  switch (c) {
    case 'f': *out = 0x0C; return 1;
    case 'n': *out = 0x0A; return 1;
    case 'r': *out = 0x0D; return 1;
    case 't': *out = 0x09; return 1;
    case 'v': *out = 0x0B; return 1;
    case '0': *out = 0; return 1;
    case 'c':
      if (P->p >= P->end) fail(P, "unterminated escape sequence");
      *out = next_code_point(P) % 32;
      return 1;
    case 'x': *out = parse_hex(P, 2); return 1;
    case 'u': *out = parse_hex(P, 4); return 1;
    default: return 0;
  }
}

enum { ITEM_CHAR, ITEM_CLASS_ESCAPE, ITEM_DASH };

/* One item of a class: a code point, a class escape (\d and the rest, added to
   cls), or a range dash (plain or escaped). */
static int parse_class_item(Parser* P, RegexClass* cls, uint32_t* out) {
  if (*P->p == '-') {
    P->p++;
    return ITEM_DASH;
  }
  if (*P->p != '\\') {
    *out = next_code_point(P);
    return ITEM_CHAR;
  }
  P->p++;
  if (P->p >= P->end) fail(P, "unterminated escape sequence");
  uint8_t c = *P->p;
  if (c == '-') {
    P->p++;
    return ITEM_DASH;
  }
  if (c == 'd' || c == 's' || c == 'w' || c == 'D' || c == 'S' || c == 'W') {
    P->p++;
    add_escape_ranges(P, cls, c | 0x20, c < 'a');
    return ITEM_CLASS_ESCAPE;
  }
  if (c == 'b') {
    P->p++;
    *out = 0x08;
    return ITEM_CHAR;
  }
  if (c == 'B' || (c >= '1' && c <= '9')) {
    P->p++;
    *out = c;
    return ITEM_CHAR;
  }
  P->p++;
  if (simple_escape(P, c, out)) return ITEM_CHAR;
  if (is_ascii_letter(c) || c == '_') fail(P, "invalid escape character");
  P->p--;
  *out = next_code_point(P);
  return ITEM_CHAR;
}

static Node* parse_class(Parser* P) {
  P->p++; /* [ */
  int negated = 0;
  if (P->p < P->end && *P->p == '^') {
    negated = 1;
    P->p++;
  }
  RegexClass* cls = new_class(P);
  /* A dash first, last, or right after a range or class escape is literal. */
  for (;;) {
    if (P->p >= P->end) fail(P, "unterminated character class");
    if (*P->p == ']') {
      P->p++;
      break;
    }
    uint32_t a = 0;
    int kind = parse_class_item(P, cls, &a);
    if (kind == ITEM_CLASS_ESCAPE) continue;
    if (kind == ITEM_DASH) a = '-';
    /* A following dash that is not last makes a range. */
    const uint8_t* save = P->p;
    if (P->p < P->end && (*P->p == '-' || (*P->p == '\\' && P->p + 1 < P->end && P->p[1] == '-'))) {
      P->p += (*P->p == '-') ? 1 : 2;
      if (P->p < P->end && *P->p != ']') {
        uint32_t b = 0;
        int kind_b = parse_class_item(P, cls, &b);
        if (kind_b == ITEM_CLASS_ESCAPE) fail(P, "invalid character class range");
        if (kind_b == ITEM_DASH) b = '-';
        add_range(P, cls, a, b);
        continue;
      }
      P->p = save; /* trailing dash: literal, read on the next turn */
    }
    add_range(P, cls, a, a);
  }
  Node* n = new_node(P, negated ? N_NCLASS : N_CLASS, NULL, NULL);
  n->cls = cls;
  return n;
}

static Node* parse_alternation(Parser* P);

static int can_be_empty(const Node* n);

static Node* parse_escape_atom(Parser* P) {
  P->p++; /* backslash */
  if (P->p >= P->end) fail(P, "unterminated escape sequence");
  uint8_t c = *P->p;
  if (c == 'd' || c == 's' || c == 'w' || c == 'D' || c == 'S' || c == 'W') {
    P->p++;
    RegexClass* cls = new_class(P);
    add_escape_ranges(P, cls, c | 0x20, 0);
    Node* n = new_node(P, c < 'a' ? N_NCLASS : N_CLASS, NULL, NULL);
    n->cls = cls;
    return n;
  }
  if (c >= '1' && c <= '9') {
    uint32_t group = (uint32_t)(c - '0');
    P->p++;
    if (P->p < P->end && *P->p >= '0' && *P->p <= '9') {
      group = group * 10 + (uint32_t)(*P->p - '0');
      P->p++;
    }
    if (group >= REGEX_MAX_GROUPS || !(P->closed & (1u << group))) fail(P, "invalid back-reference");
    Node* n = new_node(P, N_BACKREF, P->group_nodes[group], NULL);
    n->c = group;
    P->program->has_backref = 1;
    return n;
  }
  P->p++;
  uint32_t cp;
  if (!simple_escape(P, c, &cp)) {
    if (is_ascii_letter(c) || c == '_') fail(P, "invalid escape character");
    P->p--;
    cp = next_code_point(P);
  }
  Node* n = new_node(P, N_CHAR, NULL, NULL);
  n->c = cp;
  return n;
}

static Node* parse_group(Parser* P) {
  P->p++; /* ( */
  int kind = N_GROUP;
  if (P->p < P->end && *P->p == '?') {
    uint8_t c = P->p + 1 < P->end ? P->p[1] : 0;
    if (c == ':') {
      kind = -1;
    } else if (c == '=') {
      kind = N_LOOK_POS;
    } else if (c == '!') {
      kind = N_LOOK_NEG;
    } else {
      fail(P, "syntax error");
    }
    P->p += 2;
  }
  uint32_t group = 0;
  if (kind == N_GROUP) {
    if (P->program->groups >= REGEX_MAX_GROUPS) fail(P, "too many captures");
    group = (uint32_t)P->program->groups++;
  }
  Node* contents = parse_alternation(P);
  if (P->p >= P->end || *P->p != ')') fail(P, "unmatched '('");
  P->p++;
  if (kind < 0) return contents;
  Node* n = new_node(P, kind, contents, NULL);
  if (kind == N_GROUP) {
    n->c = group;
    P->group_nodes[group] = n;
    P->closed |= 1u << group;
  }
  return n;
}

static Node* parse_atom(Parser* P) {
  uint8_t c = *P->p;
  switch (c) {
    case '(': return parse_group(P);
    case '[': return parse_class(P);
    case '\\': return parse_escape_atom(P);
    case '.':
      P->p++;
      return new_node(P, N_ANY, NULL, NULL);
    case '*':
    case '+':
    case '?':
    case '{': fail(P, "syntax error");
    default: {
      Node* n = new_node(P, N_CHAR, NULL, NULL);
      n->c = next_code_point(P);
      return n;
    }
  }
}

static int parse_count(Parser* P) {
  if (P->p >= P->end || *P->p < '0' || *P->p > '9') fail(P, "invalid quantifier");
  int value = 0;
  while (P->p < P->end && *P->p >= '0' && *P->p <= '9') {
    value = value * 10 + (*P->p - '0');
    if (value >= REPEAT_UNBOUNDED) fail(P, "numeric overflow");
    P->p++;
  }
  return value;
}

static Node* parse_repetition(Parser* P) {
  uint8_t c = *P->p;
  if (c == '^' || c == '$') {
    P->p++;
    return new_node(P, c == '^' ? N_BOL : N_EOL, NULL, NULL);
  }
  if (c == '\\' && P->p + 1 < P->end && (P->p[1] == 'b' || P->p[1] == 'B')) {
    Node* n = new_node(P, P->p[1] == 'b' ? N_WORDB : N_NWORDB, NULL, NULL);
    P->p += 2;
    return n;
  }
  Node* atom = parse_atom(P);
  if (P->p >= P->end) return atom;
  int min, max;
  switch (*P->p) {
    case '*': min = 0; max = REPEAT_UNBOUNDED; P->p++; break;
    case '+': min = 1; max = REPEAT_UNBOUNDED; P->p++; break;
    case '?': min = 0; max = 1; P->p++; break;
    case '{':
      P->p++;
      min = parse_count(P);
      max = min;
      if (P->p < P->end && *P->p == ',') {
        P->p++;
        max = REPEAT_UNBOUNDED;
        if (P->p < P->end && *P->p != '}') max = parse_count(P);
      }
      if (P->p >= P->end || *P->p != '}') fail(P, "invalid quantifier");
      P->p++;
      if (max < min) fail(P, "invalid quantifier");
      break;
    default: return atom;
  }
  int lazy = 0;
  if (P->p < P->end && *P->p == '?') {
    lazy = 1;
    P->p++;
  }
  if (max == REPEAT_UNBOUNDED && can_be_empty(atom)) fail(P, "infinite loop matching the empty string");
  Node* n = new_node(P, N_REPEAT, atom, NULL);
  n->min = (uint8_t)min;
  n->max = (uint8_t)max;
  n->lazy = (uint8_t)lazy;
  return n;
}

/* A run of repetitions, as a right-leaning chain of concatenations. */
static Node* parse_concatenation(Parser* P) {
  Node* root = NULL;
  Node** slot = &root;
  while (P->p < P->end && *P->p != '|' && *P->p != ')') {
    Node* item = parse_repetition(P);
    if (!*slot) {
      *slot = item;
    } else {
      Node* cat = new_node(P, N_CAT, *slot, item);
      *slot = cat;
      slot = &cat->right;
    }
  }
  return root;
}

/* Alternatives as a right-leaning chain: a|b|c is ALT(a, ALT(b, c)). */
static Node* parse_alternation(Parser* P) {
  if (++P->depth > REGEX_MAX_NESTING) fail(P, "regular expression nested too deeply");
  Node* first = parse_concatenation(P);
  Node* root = first;
  Node** slot = &root;
  while (P->p < P->end && *P->p == '|') {
    P->p++;
    Node* next = parse_concatenation(P);
    Node* alt = new_node(P, N_ALT, *slot, next);
    *slot = alt;
    slot = &alt->right;
  }
  P->depth--;
  return root;
}

/* ------------------------------------------------------------------------ */
/* Tree checks and sizes                                                    */

static int can_be_empty(const Node* n) {
  while (n) {
    switch (n->kind) {
      case N_CAT:
        if (!can_be_empty(n->left)) return 0;
        n = n->right;
        continue;
      case N_ALT:
        if (can_be_empty(n->left)) return 1;
        n = n->right;
        continue;
      case N_REPEAT:
        if (n->min == 0) return 1;
        n = n->left;
        continue;
      case N_GROUP:
      case N_BACKREF: /* left is the group */
        n = n->left;
        continue;
      case N_BOL:
      case N_EOL:
      case N_WORDB:
      case N_NWORDB:
      case N_LOOK_POS:
      case N_LOOK_NEG: return 1;
      default: return 0;
    }
  }
  return 1;
}

static int64_t tree_size(Parser* P, const Node* n) {
  int64_t total = 0;
  while (n) {
    switch (n->kind) {
      case N_CAT:
        total += tree_size(P, n->left);
        n = n->right;
        break;
      case N_ALT:
        total += 2 + tree_size(P, n->left);
        n = n->right;
        break;
      case N_GROUP:
      case N_LOOK_POS:
      case N_LOOK_NEG:
        total += 2;
        n = n->left;
        break;
      case N_REPEAT: {
        int64_t k = tree_size(P, n->left);
        int64_t m = n->min, x = n->max;
        if (x == REPEAT_UNBOUNDED) {
          total += k * (m + 1) + 2;
        } else if (m == x) {
          total += k * m;
        } else {
          total += k * x + (x - m);
        }
        n = NULL;
        break;
      }
      default:
        total += 1;
        n = NULL;
        break;
    }
    if (total > REGEX_MAX_PROGRAM) fail(P, "program too large");
  }
  return total;
}

/* ------------------------------------------------------------------------ */
/* Emission                                                                 */

static RegexInstruction* emit_op(Parser* P, int op) {
  RegexInstruction* i = P->pc++;
  memset(i, 0, sizeof(*i));
  i->op = (uint8_t)op;
  return i;
}

static void set_split(RegexInstruction* split, RegexInstruction* prefer, RegexInstruction* other, int lazy) {
  split->x = lazy ? other : prefer;
  split->y = lazy ? prefer : other;
}

static void emit(Parser* P, const Node* n) {
  int icase = P->program->flags & REGEX_IGNORE_CASE;
  while (n) {
    switch (n->kind) {
      case N_CAT:
        emit(P, n->left);
        n = n->right;
        continue;
      case N_ALT: {
        /* Every branch but the last ends in a jump past the alternation; the
           pending jumps are chained through x until the end is known. */
        RegexInstruction* pending = NULL;
        while (n && n->kind == N_ALT) {
          RegexInstruction* split = emit_op(P, OP_SPLIT);
          split->x = P->pc;
          emit(P, n->left);
          RegexInstruction* jump = emit_op(P, OP_JUMP);
          jump->x = pending;
          pending = jump;
          split->y = P->pc;
          n = n->right;
        }
        emit(P, n);
        while (pending) {
          RegexInstruction* next = pending->x;
          pending->x = P->pc;
          pending = next;
        }
        return;
      }
      case N_GROUP: {
        RegexInstruction* start = emit_op(P, OP_GROUP_START);
        start->n = (uint8_t)n->c;
        emit(P, n->left);
        RegexInstruction* end = emit_op(P, OP_GROUP_END);
        end->n = (uint8_t)n->c;
        return;
      }
      case N_LOOK_POS:
      case N_LOOK_NEG: {
        RegexInstruction* look = emit_op(P, n->kind == N_LOOK_POS ? OP_LOOK_POS : OP_LOOK_NEG);
        look->x = P->pc;
        emit(P, n->left);
        emit_op(P, OP_END);
        look->y = P->pc;
        return;
      }
      case N_REPEAT: {
        RegexInstruction* last_copy = NULL;
        for (int i = 0; i < n->min; ++i) {
          last_copy = P->pc;
          emit(P, n->left);
        }
        if (n->max == REPEAT_UNBOUNDED) {
          if (n->min == 0) {
            RegexInstruction* split = emit_op(P, OP_SPLIT);
            RegexInstruction* body = P->pc;
            emit(P, n->left);
            RegexInstruction* jump = emit_op(P, OP_JUMP);
            jump->x = split;
            set_split(split, body, P->pc, n->lazy);
          } else {
            RegexInstruction* split = emit_op(P, OP_SPLIT);
            set_split(split, last_copy, P->pc, n->lazy);
          }
        } else if (n->max > n->min) {
          /* Each optional copy is skipped straight to the end of the
             repetition: skipping one copy and taking the next would only
             retry the same text. */
          RegexInstruction* chain = NULL;
          for (int i = n->min; i < n->max; ++i) {
            RegexInstruction* split = emit_op(P, OP_SPLIT);
            split->x = P->pc; /* the copy */
            split->y = chain; /* pending: patched below */
            chain = split;
            emit(P, n->left);
          }
          RegexInstruction* after = P->pc;
          while (chain) {
            RegexInstruction* next = chain->y;
            set_split(chain, chain->x, after, n->lazy);
            chain = next;
          }
        }
        return;
      }
      case N_BOL: emit_op(P, OP_BOL); return;
      case N_EOL: emit_op(P, OP_EOL); return;
      case N_WORDB: emit_op(P, OP_WORDB); return;
      case N_NWORDB: emit_op(P, OP_NWORDB); return;
      case N_ANY: emit_op(P, OP_ANY); return;
      case N_CHAR: {
        RegexInstruction* i = emit_op(P, OP_CHAR);
        i->c = icase ? regex_fold(n->c) : n->c;
        return;
      }
      case N_CLASS:
      case N_NCLASS: {
        RegexInstruction* i = emit_op(P, n->kind == N_CLASS ? OP_CLASS : OP_NCLASS);
        i->cls = n->cls;
        return;
      }
      case N_BACKREF: {
        RegexInstruction* i = emit_op(P, OP_BACKREF);
        i->n = (uint8_t)n->c;
        return;
      }
      default: return;
    }
  }
}

/* ------------------------------------------------------------------------ */
/* Classes                                                                  */

static int class_match(const RegexClass* cls, uint32_t c, int icase) {
  if (icase) {
    c = regex_fold(c);
    if (cls->folded) {
      if (c < 256) return bit_test(cls->folded_bits, c);
      const uint32_t* r = cls->folded;
      size_t lo = 0, hi = (size_t)(cls->folded_end - cls->folded) / 2;
      while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (c < r[2 * mid]) {
          hi = mid;
        } else if (c > r[2 * mid + 1]) {
          lo = mid + 1;
        } else {
          return 1;
        }
      }
      return 0;
    }
    /* Compiled without ignore case: fold every code point of each range. */
    for (const uint32_t* r = cls->ranges; r < cls->end; r += 2) {
      for (uint32_t cp = r[0];; ++cp) {
        if (regex_fold(cp) == c) return 1;
        if (cp == r[1]) break;
      }
    }
    return 0;
  }
  if (c < 256) return bit_test(cls->bits, c);
  for (const uint32_t* r = cls->ranges; r < cls->end; r += 2) {
    if (c >= r[0] && c <= r[1]) return 1;
  }
  return 0;
}

/* Code points of [first, last] that case folding changes; out may be null. */
static size_t moved_points(uint32_t first, uint32_t last, uint32_t* out) {
  size_t count = 0;
  if (first > 0xFFFF) return 0;
  if (last > 0xFFFF) last = 0xFFFF;
  for (int i = 0; i < REGEX_UPPER_RANGES; ++i) {
    uint32_t lo = (uint32_t)regex_upper_ranges[i][0], hi = (uint32_t)regex_upper_ranges[i][1];
    if (lo < first) lo = first;
    if (hi > last) hi = last;
    for (uint32_t cp = lo; cp <= hi && lo <= hi; ++cp) {
      if (regex_fold(cp) != cp) {
        if (out) out[count] = cp;
        count++;
      }
    }
  }
  for (int i = 0; i < REGEX_UPPER_SINGLES; ++i) {
    uint32_t cp = (uint32_t)regex_upper_singles[i][0];
    if (cp >= first && cp <= last && regex_fold(cp) != cp) {
      if (out) out[count] = cp;
      count++;
    }
  }
  return count;
}

static int compare_u32(const void* a, const void* b) {
  uint32_t x = *(const uint32_t*)a, y = *(const uint32_t*)b;
  return x < y ? -1 : x > y;
}

static int compare_pair(const void* a, const void* b) {
  const uint32_t* x = (const uint32_t*)a;
  const uint32_t* y = (const uint32_t*)b;
  if (x[0] != y[0]) return x[0] < y[0] ? -1 : 1;
  return x[1] < y[1] ? -1 : x[1] > y[1];
}

static void set_bit_range(uint32_t* bits, uint32_t first, uint32_t last) {
  if (first > 255) return;
  if (last > 255) last = 255;
  for (uint32_t cp = first; cp <= last; ++cp) bit_set(bits, cp);
}

/* Builds the lookup bitmaps of a class and, with ignore case, the sorted set
   of the folds of all its code points. */
static void finish_class(Parser* P, RegexClass* cls, int icase) {
  memset(cls->bits, 0, sizeof(cls->bits));
  memset(cls->folded_bits, 0, sizeof(cls->folded_bits));
  for (const uint32_t* r = cls->ranges; r < cls->end; r += 2) set_bit_range(cls->bits, r[0], r[1]);
  if (!icase) return;

  size_t range_count = (size_t)(cls->end - cls->ranges) / 2;
  size_t moved = 0;
  for (const uint32_t* r = cls->ranges; r < cls->end; r += 2) moved += moved_points(r[0], r[1], NULL);
  size_t pieces = range_count + 2 * moved + 1;
  cls->folded = (uint32_t*)mem_alloc(pieces * 2 * sizeof(uint32_t));
  if (!cls->folded) fail(P, "cannot allocate regular expression");
  cls->folded_end = cls->folded;
  uint32_t* points = (uint32_t*)mem_alloc((moved + 1) * sizeof(uint32_t));
  if (!points) fail(P, "cannot allocate regular expression");
  uint32_t* out = cls->folded;
  for (const uint32_t* r = cls->ranges; r < cls->end; r += 2) {
    size_t k = moved_points(r[0], r[1], points);
    qsort(points, k, sizeof(uint32_t), compare_u32);
    uint32_t cur = r[0];
    for (size_t i = 0; i < k; ++i) {
      uint32_t x = points[i];
      if (x > cur) {
        out[0] = cur;
        out[1] = x - 1;
        out += 2;
      }
      out[0] = out[1] = regex_fold(x);
      out += 2;
      cur = x + 1;
    }
    if (cur <= r[1]) {
      out[0] = cur;
      out[1] = r[1];
      out += 2;
    }
  }
  mem_free(points);

  size_t count = (size_t)(out - cls->folded) / 2;
  qsort(cls->folded, count, 2 * sizeof(uint32_t), compare_pair);
  uint32_t* w = cls->folded;
  for (size_t i = 0; i < count; ++i) {
    uint32_t* p = cls->folded + 2 * i;
    if (w > cls->folded && p[0] <= w[-1] + 1) {
      if (p[1] > w[-1]) w[-1] = p[1];
      continue;
    }
    w[0] = p[0];
    w[1] = p[1];
    w += 2;
  }
  cls->folded_end = w;
  for (const uint32_t* r = cls->folded; r < cls->folded_end; r += 2) set_bit_range(cls->folded_bits, r[0], r[1]);
}

/* ------------------------------------------------------------------------ */
/* First bytes: which subject bytes can begin a match                        */

static void first_bytes_of_char(uint32_t* bits, uint32_t c, int icase) {
  if (c == 0) {
    bit_set(bits, 0xC0); /* C0 80 */
    return;
  }
  if (c < 128) {
    bit_set(bits, c);
    if (icase && c >= 'A' && c <= 'Z') bit_set(bits, c + 32);
    return;
  }
  if (icase || c == 0xFFFD) {
    for (uint32_t b = 0x80; b < 0x100; ++b) bit_set(bits, b);
    return;
  }
  if (c < 0x800) {
    bit_set(bits, 0xC0 | (c >> 6));
  } else if (c < 0x10000) {
    bit_set(bits, 0xE0 | (c >> 12));
  } else {
    bit_set(bits, 0xF0 | ((c >> 18) & 0x07));
  }
}

static void compute_first_bytes(RegexProgram* prog) {
  int icase = prog->flags & REGEX_IGNORE_CASE;
  size_t count = (size_t)(prog->end - prog->start);
  uint8_t* seen = (uint8_t*)mem_alloc(count);
  RegexInstruction** work = (RegexInstruction**)mem_alloc(count * sizeof(RegexInstruction*));
  int valid = seen && work;
  if (valid) {
    memset(seen, 0, count);
    memset(prog->first_bytes, 0, sizeof(prog->first_bytes));
    size_t top = 0;
    work[top++] = prog->start + 3;
    seen[3] = 1;
#define VISIT(i)                                 \
  do {                                           \
    size_t index_ = (size_t)((i) - prog->start); \
    if (!seen[index_]) {                         \
      seen[index_] = 1;                          \
      work[top++] = (i);                         \
    }                                            \
  } while (0)
    while (top > 0 && valid) {
      RegexInstruction* i = work[--top];
      switch (i->op) {
        case OP_GROUP_START:
        case OP_GROUP_END: VISIT(i + 1); break;
        case OP_JUMP: VISIT(i->x); break;
        case OP_SPLIT:
          VISIT(i->x);
          VISIT(i->y);
          break;
        case OP_CHAR: first_bytes_of_char(prog->first_bytes, i->c, icase); break;
        case OP_CLASS:
        case OP_NCLASS: {
          int want = i->op == OP_CLASS;
          for (uint32_t b = 1; b < 0x80; ++b) {
            if (class_match(i->cls, b, icase) == want) bit_set(prog->first_bytes, b);
          }
          for (uint32_t b = 0x80; b < 0x100; ++b) bit_set(prog->first_bytes, b);
          break;
        }
        default: valid = 0; break;
      }
    }
#undef VISIT
  }
  mem_free(work);
  mem_free(seen);
  prog->first_bytes_valid = valid;
  prog->first_byte_single = -1;
  if (!valid) return;
  int found = -1, count_set = 0;
  for (int b = 0; b < 256; ++b) {
    if (bit_test(prog->first_bytes, (uint32_t)b)) {
      found = b;
      count_set++;
    }
  }
  if (count_set == 1 && found > 0 && found < 0x80) prog->first_byte_single = found;
}

/* ------------------------------------------------------------------------ */
/* Compiling                                                                */

static void release_program(RegexProgram* prog) {
  if (!prog) return;
  for (int i = 0; i < prog->class_count; ++i) mem_free(prog->classes[i].folded);
  mem_free(prog->start);
  mem_free(prog);
}

__attribute__((noinline)) static void compile_into(Parser* P, const char* pattern, size_t length, int flags) {
  P->program = (RegexProgram*)mem_alloc(sizeof(RegexProgram));
  if (!P->program) fail(P, "cannot allocate regular expression");
  RegexProgram* prog = P->program;
  memset(prog, 0, sizeof(*prog));
  prog->flags = flags & (REGEX_IGNORE_CASE | REGEX_NEWLINE);
  prog->groups = 1;

  P->node_capacity = (int)(length * 2 + 2);
  P->nodes = (Node*)mem_alloc((size_t)P->node_capacity * sizeof(Node));
  if (!P->nodes) fail(P, "cannot allocate regular expression parse list");
  P->p = (const uint8_t*)pattern;
  P->end = P->p + length;

  Node* tree = parse_alternation(P);
  if (P->p < P->end) fail(P, *P->p == ')' ? "unmatched ')'" : "syntax error");

  int64_t size = tree_size(P, tree) + 6;
  if (size > REGEX_MAX_PROGRAM) fail(P, "program too large");
  prog->start = (RegexInstruction*)mem_alloc((size_t)size * sizeof(RegexInstruction));
  if (!prog->start) fail(P, "cannot allocate regular expression instruction list");

  /* Frame: try the body here, else skip one code point and retry. */
  P->pc = prog->start;
  RegexInstruction* split = emit_op(P, OP_SPLIT);
  RegexInstruction* skip = emit_op(P, OP_ANY_NL);
  RegexInstruction* jump = emit_op(P, OP_JUMP);
  split->x = P->pc;
  split->y = skip;
  jump->x = split;
  emit_op(P, OP_GROUP_START)->n = 0;
  emit(P, tree);
  emit_op(P, OP_GROUP_END)->n = 0;
  emit_op(P, OP_END);
  prog->end = P->pc;

  for (int i = 0; i < prog->class_count; ++i) finish_class(P, &prog->classes[i], prog->flags & REGEX_IGNORE_CASE);
  compute_first_bytes(prog);
}

/* The single error exit: fail() jumps back here and everything allocated so
   far is released. */
static RegexProgram* compile_guarded(Parser* P, const char* pattern, size_t length, int flags) {
  if (setjmp(P->fail_jump)) {
    mem_free(P->nodes);
    release_program(P->program);
    return NULL;
  }
  compile_into(P, pattern, length, flags);
  mem_free(P->nodes);
  return P->program;
}

RegexProgram* regex_compile(const char* pattern, int flags, const char** error) {
  const char* ignored;
  if (!error) error = &ignored;
  *error = NULL;
  if (!pattern) pattern = "";
  size_t length = strlen(pattern);
  if (length * 2 > REGEX_MAX_PROGRAM) {
    *error = "program too large";
    return NULL;
  }
  Parser parser;
  memset(&parser, 0, sizeof(parser));
  RegexProgram* program = compile_guarded(&parser, pattern, length, flags);
  if (!program) *error = parser.error;
  return program;
}

void regex_free(RegexProgram* program) { release_program(program); }

/* ------------------------------------------------------------------------ */
/* Matching                                                                 */

#define LOCAL_STACK 128
#define MEMO_AFTER_STEPS 100000u
#define MEMO_MAX_BYTES (32u << 20)

/* A saved state: a choice (instruction index >= 0 and position), or a capture
   to restore (-1 - slot and its previous value). */
typedef struct Entry {
  intptr_t pc;
  const uint8_t* sp;
} Entry;

typedef struct Matcher {
  const RegexProgram* prog;
  const uint8_t* begin;
  const uint8_t* end;
  int icase;
  int newline;
  int not_bol;
  int nested;
  const uint8_t* caps[REGEX_MAX_GROUPS * 2];
  Entry* stack;
  size_t top;
  size_t capacity;
  int stack_on_heap;
  uint64_t steps;
  uint64_t step_limit;
  uint32_t* memo; /* (instruction, position) pairs already known to fail */
  size_t memo_stride;
  int memo_state; /* 0 not yet, 1 on, -1 off */
  Entry local[LOCAL_STACK];
} Matcher;

static int grow_stack(Matcher* M) {
  if (M->capacity >= REGEX_BACKTRACK_LIMIT) return 0;
  size_t capacity = M->capacity * 2;
  if (capacity > REGEX_BACKTRACK_LIMIT) capacity = REGEX_BACKTRACK_LIMIT;
  Entry* stack;
  if (M->stack_on_heap) {
    stack = (Entry*)reallocate_fn(M->stack, capacity * sizeof(Entry));
  } else {
    stack = (Entry*)mem_alloc(capacity * sizeof(Entry));
    if (stack) memcpy(stack, M->stack, M->top * sizeof(Entry));
  }
  if (!stack) return 0;
  M->stack = stack;
  M->capacity = capacity;
  M->stack_on_heap = 1;
  return 1;
}

#define PUSH(pc_value, sp_value)                                 \
  do {                                                           \
    if (M->top == M->capacity && !grow_stack(M)) return -1;      \
    M->stack[M->top].pc = (pc_value);                            \
    M->stack[M->top].sp = (sp_value);                            \
    M->top++;                                                    \
  } while (0)

static void start_memo(Matcher* M) {
  M->memo_state = -1;
  if (M->prog->has_backref) return; /* the future of a state depends on the captures */
  size_t instructions = (size_t)(M->prog->end - M->prog->start);
  size_t stride = (size_t)(M->end - M->begin) + 1;
  if (stride > (size_t)MEMO_MAX_BYTES * 8 / instructions) return;
  size_t words = (instructions * stride + 31) / 32;
  M->memo = (uint32_t*)mem_alloc(words * sizeof(uint32_t));
  if (!M->memo) return;
  memset(M->memo, 0, words * sizeof(uint32_t));
  M->memo_stride = stride;
  M->memo_state = 1;
}

static void unwind(Matcher* M, size_t base) {
  while (M->top > base) {
    Entry* e = &M->stack[--M->top];
    if (e->pc < 0) M->caps[-1 - e->pc] = e->sp;
  }
}

static inline int step_length(const uint8_t* s, const uint8_t* end) {
  if (*s < 0x80) return 1;
  int length;
  decode(s, end, &length);
  return length;
}

/* Runs from pc at sp until an end instruction (1), until every choice above
   base failed (0), or until a limit is hit (-1). */
static int run(Matcher* M, const RegexInstruction* pc, const uint8_t* sp, size_t base) {
  const RegexInstruction* program = M->prog->start;
  const uint8_t* end = M->end;
  for (;;) {
    if (++M->steps > M->step_limit) return -1;
    switch (pc->op) {
      case OP_END: return 1;
      case OP_JUMP: pc = pc->x; continue;
      case OP_SPLIT:
        if (M->nested == 0) {
          if (M->memo_state > 0) {
            size_t bit = (size_t)(pc - program) * M->memo_stride + (size_t)(sp - M->begin);
            uint32_t mask = 1u << (bit & 31);
            if (M->memo[bit >> 5] & mask) goto fail;
            M->memo[bit >> 5] |= mask;
          } else if (M->memo_state == 0 && M->steps > MEMO_AFTER_STEPS) {
            start_memo(M);
          }
        }
        PUSH(pc->y - program, sp);
        pc = pc->x;
        continue;
      case OP_LOOK_POS: {
        size_t base_here = M->top;
        M->nested++;
        int r = run(M, pc->x, sp, base_here);
        M->nested--;
        if (r < 0) return r;
        if (!r) goto fail;
        /* The lookahead is not re-entered: keep only its capture restores. */
        size_t w = base_here;
        for (size_t i = base_here; i < M->top; ++i) {
          if (M->stack[i].pc < 0) M->stack[w++] = M->stack[i];
        }
        M->top = w;
        pc = pc->y;
        continue;
      }
      case OP_LOOK_NEG: {
        size_t base_here = M->top;
        M->nested++;
        int r = run(M, pc->x, sp, base_here);
        M->nested--;
        if (r < 0) return r;
        if (r) {
          unwind(M, base_here);
          goto fail;
        }
        pc = pc->y;
        continue;
      }
      case OP_ANY_NL:
        if (sp >= end) goto fail;
        sp += step_length(sp, end);
        pc++;
        continue;
      case OP_ANY: {
        if (sp >= end) goto fail;
        if (*sp < 0x80) {
          if (*sp == '\n' || *sp == '\r') goto fail;
          sp++;
        } else {
          int length;
          uint32_t c = decode(sp, end, &length);
          if (c == 0x2028 || c == 0x2029) goto fail;
          sp += length;
        }
        pc++;
        continue;
      }
      case OP_CHAR: {
        if (sp >= end) goto fail;
        uint32_t c;
        int length = 1;
        if (*sp < 0x80) {
          c = *sp;
        } else {
          c = decode(sp, end, &length);
        }
        if (M->icase ? regex_fold(c) != regex_fold(pc->c) : c != pc->c) goto fail;
        sp += length;
        pc++;
        continue;
      }
      case OP_CLASS:
      case OP_NCLASS: {
        if (sp >= end) goto fail;
        uint32_t c;
        int length = 1;
        if (*sp < 0x80) {
          c = *sp;
        } else {
          c = decode(sp, end, &length);
        }
        int inside = (c < 256 && !M->icase) ? bit_test(pc->cls->bits, c) : class_match(pc->cls, c, M->icase);
        if (inside != (pc->op == OP_CLASS)) goto fail;
        sp += length;
        pc++;
        continue;
      }
      case OP_BACKREF: {
        const uint8_t* s = M->caps[2 * pc->n];
        const uint8_t* e = M->caps[2 * pc->n + 1];
        if (s && e && e > s) {
          if (!M->icase) {
            size_t length = (size_t)(e - s);
            if ((size_t)(end - sp) < length || memcmp(sp, s, length) != 0) goto fail;
            sp += length;
          } else {
            while (s < e) {
              if (sp >= end) goto fail;
              int la, lb;
              uint32_t a = decode(s, e, &la);
              uint32_t b = decode(sp, end, &lb);
              if (regex_fold(a) != regex_fold(b)) goto fail;
              s += la;
              sp += lb;
            }
          }
        }
        pc++;
        continue;
      }
      case OP_BOL:
        if (sp == M->begin ? !M->not_bol : (M->newline && (sp[-1] == '\n' || sp[-1] == '\r'))) {
          pc++;
          continue;
        }
        goto fail;
      case OP_EOL:
        if (sp >= end || (M->newline && (*sp == '\n' || *sp == '\r'))) {
          pc++;
          continue;
        }
        goto fail;
      case OP_WORDB:
      case OP_NWORDB: {
        int before = sp > M->begin && is_word_byte(sp[-1]);
        int at = sp < end && is_word_byte(*sp);
        if ((before != at) == (pc->op == OP_WORDB)) {
          pc++;
          continue;
        }
        goto fail;
      }
      case OP_GROUP_START:
      case OP_GROUP_END: {
        int slot = 2 * pc->n + (pc->op == OP_GROUP_END);
        PUSH(-1 - (intptr_t)slot, M->caps[slot]);
        M->caps[slot] = sp;
        pc++;
        continue;
      }
      default: return -1;
    }
  fail:
    for (;;) {
      if (M->top <= base) return 0;
      Entry* e = &M->stack[--M->top];
      if (e->pc < 0) {
        M->caps[-1 - e->pc] = e->sp;
        continue;
      }
      pc = program + e->pc;
      sp = e->sp;
      break;
    }
  }
}
#undef PUSH

int regex_execute(const RegexProgram* prog, const char* subject, RegexMatch* match, int flags) {
  if (match) {
    memset(match, 0, sizeof(*match));
    match->groups = prog ? prog->groups : 0;
  }
  if (!prog || !subject) return REGEX_NO_MATCH;
  flags |= prog->flags;

  Matcher matcher;
  Matcher* M = &matcher;
  memset(M->caps, 0, 2 * (size_t)prog->groups * sizeof(M->caps[0]));
  M->nested = 0;
  M->top = 0;
  M->stack_on_heap = 0;
  M->steps = 0;
  M->memo = NULL;
  M->memo_stride = 0;
  M->memo_state = 0;
  M->prog = prog;
  M->begin = (const uint8_t*)subject;
  M->end = M->begin + strlen(subject);
  M->icase = (flags & REGEX_IGNORE_CASE) != 0;
  M->newline = (flags & REGEX_NEWLINE) != 0;
  M->not_bol = (flags & REGEX_NOT_BOL) != 0;
  M->stack = M->local;
  M->capacity = LOCAL_STACK;
  size_t length = (size_t)(M->end - M->begin);
  M->step_limit = (uint64_t)REGEX_STEP_LIMIT + 64u * (uint64_t)length;

  int use_first = prog->first_bytes_valid && !((flags ^ prog->flags) & REGEX_IGNORE_CASE);
  const RegexInstruction* body = prog->start + 3;
  const uint8_t* sp = M->begin;
  const uint8_t* end = M->end;
  int result = 0;
  for (;;) {
    if (use_first) {
      if (prog->first_byte_single >= 0) {
        sp = (const uint8_t*)memchr(sp, prog->first_byte_single, (size_t)(end - sp));
        if (!sp) break;
      } else {
        while (sp < end && !bit_test(prog->first_bytes, *sp)) sp += step_length(sp, end);
        if (sp >= end) break;
      }
    }
    M->top = 0;
    result = run(M, body, sp, 0);
    if (result != 0 || sp >= end) break;
    sp += step_length(sp, end);
  }

  if (result > 0 && match) {
    for (int g = 0; g < prog->groups; ++g) {
      match->group[g].start = (const char*)M->caps[2 * g];
      match->group[g].end = (const char*)M->caps[2 * g + 1];
    }
  }
  if (M->stack_on_heap) mem_free(M->stack);
  mem_free(M->memo);
  return result > 0 ? REGEX_MATCH : result < 0 ? REGEX_LIMIT : REGEX_NO_MATCH;
}

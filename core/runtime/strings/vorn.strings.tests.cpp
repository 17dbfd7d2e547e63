#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vn/str.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/strings/vorn.strings.markup.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

namespace {

using vorn::ID32;

using vorn::strings::MarkupAttr;
VORN_TEST_SUITE("strings");

using vorn::test::LogCapture;

// Interning and settings when the runtime has not started them.
struct Modules {
  bool own_strings = !vorn::strings::initialized();
  bool own_settings = !vorn::settings::initialized();
  Modules() {
    if (own_strings) vorn::strings::init();
    if (own_settings) vorn::settings::init();
  }
  ~Modules() {
    if (own_settings) vorn::settings::shutdown();
    if (own_strings) vorn::strings::shutdown();
  }
};

// One parse into fresh arrays.
struct Parse {
  vn::Array<char> out{vn::scratch_allocator(), 1};
  vn::Array<MarkupAttr> attrs{vn::scratch_allocator(), 4};
  bool ok = false;
  explicit Parse(const char* text, i32 length = -1) {
    ok = vorn::strings::markup_parse(text, length < 0 ? (i32)strlen(text) : length, out, attrs);
    vn::array::push(out, '\0');
    vn::array::pop(out);
  }
};

bool markup_is(const char* text, const char* expected) {
  Parse p(text);
  return p.ok && strcmp(vn::str::c_str(p.out), expected) == 0;
}

bool markup_fails(const char* text) { return !Parse(text).ok; }

bool markup_has_tag(const MarkupAttr& a, const char* key, const char* value) {
  ID32 k = vorn::strings::add(key), v = vorn::strings::add(value);
  for (i32 i = 0; i < a.tag_count; ++i)
    if (a.tags[i].key_id == k) return a.tags[i].value_id == v;
  return false;
}

bool markup_any_has_tag(const vn::Array<MarkupAttr>& attrs, const char* key, const char* value) {
  for (const MarkupAttr& a : attrs)
    if (markup_has_tag(a, key, value)) return true;
  return false;
}

bool slice_eq(const vorn::strings::Slice& s, const char* text) {
  i32 n = (i32)strlen(text);
  return s.length == n && (n == 0 || memcmp(s.text, text, (size_t)n) == 0);
}

int cmp_lex(const char* a, const char* b) {
  return vorn::strings::compare(a, (i32)strlen(a), b, (i32)strlen(b));
}
int cmp_nat(const char* a, const char* b) {
  return vorn::strings::compare_natural(a, (i32)strlen(a), b, (i32)strlen(b));
}

bool ext_is(const char* path, const char* expected) {
  const char* e = vorn::strings::path_ext(path);
  if (e && expected) return strcmp(e, expected) == 0;
  return !e && !expected;
}

bool format_is(const char* format, const char* const* args, u32 count, const char* expected) {
  u64 lengths[16] = {};
  for (u32 i = 0; i < count; ++i) lengths[i] = strlen(args[i]);
  vn::Array<char> out(vn::scratch_allocator(), 1);
  vorn::strings::format_args(out, format, strlen(format), args, lengths, count);
  vn::array::push(out, '\0');
  vn::array::pop(out);
  return strcmp(vn::str::c_str(out), expected) == 0;
}

void case_fuzzy_match_simple() {
  using vorn::strings::fuzzy_match_simple;
  EXPECT("fuzzy_simple null pattern", !vorn::strings::fuzzy_match_simple(nullptr, "anything"));
  EXPECT("fuzzy_simple null str", !vorn::strings::fuzzy_match_simple("a", nullptr));
  EXPECT("fuzzy_simple empty pattern", !vorn::strings::fuzzy_match_simple("", "anything"));
  EXPECT("fuzzy_simple empty str", !vorn::strings::fuzzy_match_simple("a", ""));
  EXPECT("fuzzy_simple exact", vorn::strings::fuzzy_match_simple("hello", "hello"));
  EXPECT("fuzzy_simple substring", vorn::strings::fuzzy_match_simple("ell", "hello world"));
  EXPECT("fuzzy_simple with gaps", vorn::strings::fuzzy_match_simple("hwd", "hello world"));
  EXPECT("fuzzy_simple non-match", !vorn::strings::fuzzy_match_simple("xyz", "hello world"));
  EXPECT("fuzzy_simple lower in upper", vorn::strings::fuzzy_match_simple("hw", "HelloWorld"));
  EXPECT("fuzzy_simple upper in lower", vorn::strings::fuzzy_match_simple("HW", "helloworld"));
  EXPECT("fuzzy_simple pattern>str", !vorn::strings::fuzzy_match_simple("hello world!", "hi"));
  EXPECT("fuzzy_simple wrong order", !vorn::strings::fuzzy_match_simple("dh", "hello world"));
  EXPECT("fuzzy_simple code points", vorn::strings::fuzzy_match_simple("\xC3\xA9t\xC3\xA9", "l'\xC3\xA9t\xC3\xA9 chaud"));
}

void case_fuzzy_match() {
  i32 score = 0;
  {
    vn::Array<u32> matches(vn::scratch_allocator(), 4);
    EXPECT("fuzzy null pattern", !vorn::strings::fuzzy_match(nullptr, "abc", &score, &matches));
    EXPECT("fuzzy null str", !vorn::strings::fuzzy_match("abc", nullptr, &score, &matches));
    EXPECT("fuzzy empty pattern", !vorn::strings::fuzzy_match("", "abc", &score, &matches));
    EXPECT("fuzzy empty str", !vorn::strings::fuzzy_match("abc", "", &score, &matches));
    EXPECT("fuzzy failures touch nothing", matches.count == 0 && score == 0);
  }
  {
    vn::Array<u32> matches(vn::scratch_allocator(), 4);
    score = 0;
    bool ok = vorn::strings::fuzzy_match("hw", "hello world", &score, &matches);
    EXPECT("fuzzy basic ok", ok);
    EXPECT("fuzzy basic match count", vn::array::size(matches) == 2);
    EXPECT("fuzzy basic match[0]", matches[0] == 0);
    EXPECT("fuzzy basic match[1]", matches[1] == 6);
    EXPECT("fuzzy basic score", score == 136);
  }
  {
    vn::Array<u32> matches(vn::scratch_allocator(), 4);
    EXPECT("fuzzy non-match", !vorn::strings::fuzzy_match("xyz", "hello", &score, &matches));
  }
  {
    vn::Array<u32> matches(vn::scratch_allocator(), 4);
    vn::array::push(matches, 999u);
    bool ok_a = vorn::strings::fuzzy_match("h", "hello", &score, &matches);
    EXPECT("fuzzy appends to caller array", ok_a && vn::array::size(matches) == 2);
    EXPECT("fuzzy preserves caller entries", matches[0] == 999);
  }
  auto score_of = [](const char* pattern, const char* text) {
    vn::Array<u32> matches(vn::scratch_allocator(), 4);
    i32 s = 0;
    return vorn::strings::fuzzy_match(pattern, text, &s, &matches) ? s : -100000;
  };
  i32 score_seq = score_of("abc", "abcxxxx"), score_gap = score_of("abc", "axbxcxx");
  EXPECT("fuzzy sequential > gapped", score_seq > score_gap);
  i32 score_sep = score_of("w", "hello_world"), score_mid = score_of("e", "hello_world");
  EXPECT("fuzzy separator bonus", score_sep > score_mid);
  i32 score_camel = score_of("w", "helloWorld"), score_flat = score_of("w", "helloworld");
  EXPECT("fuzzy camel bonus", score_camel > score_flat);
  i32 score_word = score_of("spr", "Sprite"), score_separated = score_of("spr", "Collider 3D: Sphere");
  EXPECT("fuzzy separated capital is not camel case", score_word > score_separated);
  i32 score_first = score_of("h", "hello"), score_later = score_of("o", "hello");
  EXPECT("fuzzy first-letter bonus", score_first > score_later);
  i32 s = score_of("z", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxz");
  EXPECT("fuzzy leading-letter penalty caps", s > 0);
  // The scores of the reference table, each from its own rule.
  struct Ref {
    const char *pattern, *text;
    i32 score;
  };
  const Ref refs[] = {{"h", "hello", 111},  {"abc", "abcxxxx", 141}, {"abc", "axbxcxx", 111}, {"w", "hello_world", 105},
                      {"e", "hello_world", 85}, {"w", "helloWorld", 106}, {"w", "helloworld", 76},  {"spr", "Sprite", 142},
                      {"spr", "Collider 3D: Sphere", 114}, {"o", "hello", 81}, {"l", "hello", 86}};
  i32 off = 0;
  for (const Ref& r : refs) off += score_of(r.pattern, r.text) != r.score;
  EXPECT("fuzzy reference scores", off == 0 && s == 48);
  {
    vn::Array<u32> matches(vn::scratch_allocator(), 4);
    vorn::strings::fuzzy_match("spr", "Collider 3D: Sphere", &score, &matches);
    EXPECT("fuzzy picks the best alternative", matches.count == 3 && matches[0] == 13 && matches[1] == 14 && matches[2] == 17);
  }
}

void case_split() {
  vn::Array<vorn::strings::Slice> out(vn::scratch_allocator(), 8);
  vorn::strings::split("jpg,jpeg", ",", out);
  EXPECT("split two count", vn::array::size(out) == 2);
  EXPECT("split token 0", vn::array::size(out) == 2 && slice_eq(out[0], "jpg"));
  EXPECT("split token 1", vn::array::size(out) == 2 && slice_eq(out[1], "jpeg"));
  out = vn::Array<vorn::strings::Slice>(vn::scratch_allocator(), 8);
  vorn::strings::split("aseprite", ",", out);
  EXPECT("split single", vn::array::size(out) == 1 && slice_eq(out[0], "aseprite"));
  out = vn::Array<vorn::strings::Slice>(vn::scratch_allocator(), 8);
  vorn::strings::split("a,,b", ",", out);
  EXPECT("split empty middle count", vn::array::size(out) == 3);
  EXPECT("split empty middle is empty", vn::array::size(out) == 3 && out[1].length == 0);
  EXPECT("split empty middle ends", vn::array::size(out) == 3 && slice_eq(out[0], "a") && slice_eq(out[2], "b"));
  out = vn::Array<vorn::strings::Slice>(vn::scratch_allocator(), 8);
  vorn::strings::split("jpg, jpeg", ", ", out);
  i32 non_empty = 0;
  for (const auto& sl : out) non_empty += sl.length > 0;
  EXPECT("split multi delim non-empty", non_empty == 2);
  out = vn::Array<vorn::strings::Slice>(vn::scratch_allocator(), 8);
  vorn::strings::split(nullptr, ",", out);
  EXPECT("split null str", vn::array::size(out) == 0);
  out = vn::Array<vorn::strings::Slice>(vn::scratch_allocator(), 8);
  vorn::strings::split("a\xE2\x80\xA2" "b,", "\xE2\x80\xA2,", out);
  EXPECT("split at a multi-byte separator, trailing piece empty",
             vn::array::size(out) == 3 && slice_eq(out[0], "a") && slice_eq(out[1], "b") && out[2].length == 0);
  // Separators and text are compared as whole code points, each byte of them read; the last row's
  // four-byte characters differ only in the low bits of their lead bytes.
  const struct {
    const char *text, *separators;
    i32 pieces;
  } rows[] = {{"x\xF0\x9F\x98\x80y", "\xF0\x9F\x98\x80", 2},
              {"a\xC3\xA8" "b", "\xC3\xA9", 1},
              {"a\xC3\xA9" "b", "i", 1},
              {"a,b", nullptr, 2},
              {"a,b", nullptr, 1},
              {"x\xF0\x9F\x98\x80y", "\xF3\x9F\x98\x80", 1}};
  const std::string x63 = std::string(63, 'x') + ",", x64 = std::string(64, 'x') + ",";
  i32 row_index = 0;
  for (const auto& r : rows) {
    const char* separators = r.separators ? r.separators : row_index == 3 ? x63.c_str() : x64.c_str();
    out = vn::Array<vorn::strings::Slice>(vn::scratch_allocator(), 8);
    vorn::strings::split(r.text, separators, out);
    EXPECT("split row " + std::to_string(row_index++) + " gives " + std::to_string(r.pieces) + " pieces",
           (i32)vn::array::size(out) == r.pieces);
  }
}

void case_compare() {
  EXPECT("compare equal", cmp_lex("abc", "abc") == 0);
  EXPECT("compare less", cmp_lex("abc", "abd") == -1);
  EXPECT("compare prefix shorter first", cmp_lex("abc", "abcd") == -1);
  EXPECT("compare digits are lexicographic", cmp_lex("img10", "img2") == -1);
  EXPECT("natural numeric order", cmp_nat("img2", "img10") == -1);
  EXPECT("natural leading zeros equal", cmp_nat("img02", "img2") == 0);
  EXPECT("natural multi segment", cmp_nat("v1.9", "v1.10") == -1);
  EXPECT("natural prefix shorter first", cmp_nat("a1", "a1b") == -1);
  EXPECT("natural equal", cmp_nat("file3", "file3") == 0);
  EXPECT("compare is unsigned", cmp_lex("\xC3", "a") == 1 && cmp_nat("\xC3", "a") == 1);
  EXPECT("compare stops at a shared zero byte", vorn::strings::compare("ab\0x", 4, "ab\0y", 4) == 0);
  EXPECT("natural long runs", cmp_nat("a99999999999999999999", "a100000000000000000000") == -1 &&
                                  cmp_nat("x000", "x0") == 0 && cmp_nat("b2", "a10") == 1);
}

void case_markup_text() {
  EXPECT("markup plain passes through", markup_is("hello world", "hello world"));
  EXPECT("markup empty", markup_is("", ""));
  EXPECT("markup strips bold marks", markup_is("a **b** c", "a b c"));
  EXPECT("markup strips italic marks", markup_is("a *b* c", "a b c"));
  EXPECT("markup strips tag around text", markup_is("[red](color=#ff0000)", "red"));
  EXPECT("markup keeps text around a tag", markup_is("a [red](color=#ff0000) b", "a red b"));
  EXPECT("markup newline escape", markup_is("a\\nb", "a\nb"));
  EXPECT("markup strips code marks", markup_is("a `b` c", "a b c"));
  EXPECT("markup code is literal", markup_is("`**b** [x](y) $icon`", "**b** [x](y) $icon"));
  EXPECT("markup code keeps an escaped backtick and an escaped line feed",
         markup_is("`a\\`b`", "a`b") && markup_is("`a\\nb`", "a\nb"));
  {
    Parse p("[a](k='it\\'s x' m=1)");
    EXPECT("markup a quoted value keeps an escaped quote and the blank after it, and the value after it",
           p.ok && p.attrs.count == 1 && markup_has_tag(p.attrs[0], "k", "it's x") && markup_has_tag(p.attrs[0], "m", "1"));
  }
  {
    Parse p("`a\\`b` c");
    EXPECT("markup a code span runs past its escaped backtick",
           p.ok && strcmp(vn::str::c_str(p.out), "a`b c") == 0 && p.attrs.count == 1 && p.attrs[0].count == 3);
  }
  {
    // Characters of four, three and two bytes each count once in a span.
    Parse p("[\xF0\x9F\x98\x80\xE2\x82\xAC\xC3\xA9](k=v)b");
    EXPECT("markup spans count characters of every length once",
           p.ok && strcmp(vn::str::c_str(p.out), "\xF0\x9F\x98\x80\xE2\x82\xAC\xC3\xA9" "b") == 0 && p.attrs.count == 1 &&
               p.attrs[0].start == 0 && p.attrs[0].count == 3);
  }
  EXPECT("markup unclosed code keeps the text", markup_is("a `b c", "a b c"));
}

void case_markup_escapes() {
  EXPECT("markup escaped star is a star", markup_is("game \\*", "game *"));
  EXPECT("markup escaped star pair", markup_is("\\*\\*bold\\*\\*", "**bold**"));
  EXPECT("markup escaped icon", markup_is("\\$code.circle", "$code.circle"));
  EXPECT("markup escaped open bracket", markup_is("a \\[b", "a [b"));
  EXPECT("markup escaped bracket pair", markup_is("\\[link\\](x)", "[link](x)"));
  EXPECT("markup escaped backslash", markup_is("a \\\\ b", "a \\ b"));
  EXPECT("markup escaped backslash then n", markup_is("a\\\\nb", "a\\nb"));
  EXPECT("markup lone backslash kept", markup_is("a \\ b", "a \\ b"));
  EXPECT("markup escaped hash is a hash", markup_is("\\#not a header", "#not a header"));
  EXPECT("markup escaped hash after a newline", markup_is("a\\n\\#b", "a\n#b"));
  EXPECT("markup escaped hash run", markup_is("\\#\\#two", "##two"));
  EXPECT("markup escaped backtick", markup_is("a \\`b\\` c", "a `b` c"));
  EXPECT("markup escaped backtick inside code", markup_is("`a\\`b`", "a`b"));
  {
    // Each escapable character alone, and the bytes just beside the set, which keep their '\\'.
    const struct {
      const char *text, *plain;
    } rows[] = {{"a\\#b", "a#b"},   {"a\\$b", "a$b"},   {"a\\*b", "a*b"},   {"a\\[b", "a[b"},
                {"a\\\\b", "a\\b"}, {"a\\]b", "a]b"},   {"a\\`b", "a`b"},   {"a\\\"b", "a\\\"b"},
                {"a\\%b", "a\\%b"}, {"a\\)b", "a\\)b"}, {"a\\+b", "a\\+b"}, {"a\\Zb", "a\\Zb"},
                {"a\\^b", "a\\^b"}, {"a\\_b", "a\\_b"}, {"a\\ab", "a\\ab"}, {"`a\\*b`", "a\\*b"}};
    for (const auto& r : rows)
      EXPECT(std::string("markup escape row `") + r.text + "` reads `" + r.plain + "`", markup_is(r.text, r.plain));
  }
  {
    Parse p("\\*not italic\\*", 14);
    EXPECT("markup escaped star has no attrs", vn::array::size(p.attrs) == 0);
  }
  {
    Parse p("\\#not a header", 14);
    EXPECT("markup escaped hash has no attrs", vn::array::size(p.attrs) == 0);
  }
}

void case_markup_attrs() {
  {
    Parse p("a **b** c");
    auto& attrs = p.attrs;
    EXPECT("markup bold one attr", vn::array::size(attrs) == 1);
    EXPECT("markup bold spans the word", vn::array::size(attrs) == 1 && attrs[0].start == 2 && attrs[0].count == 1);
    EXPECT("markup bold tag", vn::array::size(attrs) == 1 && markup_has_tag(attrs[0], "font.style", "bold"));
  }
  {
    Parse p("a `bc` d");
    auto& attrs = p.attrs;
    EXPECT("markup code one attr", vn::array::size(attrs) == 1);
    EXPECT("markup code spans the text", vn::array::size(attrs) == 1 && attrs[0].start == 2 && attrs[0].count == 2);
    EXPECT("markup code tag", vn::array::size(attrs) == 1 && markup_has_tag(attrs[0], "font.style", "code"));
  }
  {
    Parse p("`a*b*`");
    auto& attrs = p.attrs;
    EXPECT("markup code has no emphasis inside", vn::array::size(attrs) == 1 && markup_has_tag(attrs[0], "font.style", "code"));
  }
  {
    Parse p("[see `x`](color=#ff0000)");
    auto& attrs = p.attrs;
    auto& out = p.out;
    EXPECT("markup code inside a tag",
               strcmp(vn::str::c_str(out), "see x") == 0 && markup_any_has_tag(attrs, "font.style", "code") &&
                   markup_any_has_tag(attrs, "color", "#ff0000"));
    EXPECT("markup inner span closes first",
               attrs.count == 2 && attrs[0].start == 4 && attrs[0].count == 1 && attrs[1].start == 0 && attrs[1].count == 5);
  }
  {
    Parse p("a *b* c");
    auto& attrs = p.attrs;
    EXPECT("markup italic tag", vn::array::size(attrs) == 1 && markup_has_tag(attrs[0], "font.style", "italic"));
  }
  {
    Parse p("a [red](color=#ff0000) b");
    auto& attrs = p.attrs;
    EXPECT("markup tag one attr", vn::array::size(attrs) == 1);
    EXPECT("markup tag spans the text", vn::array::size(attrs) == 1 && attrs[0].start == 2 && attrs[0].count == 3);
    EXPECT("markup tag key and value", vn::array::size(attrs) == 1 && markup_has_tag(attrs[0], "color", "#ff0000"));
  }
  {
    Parse p("[x](color=#fff size=12)");
    auto& attrs = p.attrs;
    EXPECT("markup two tags on one attr", vn::array::size(attrs) == 1 && attrs[0].tag_count == 2);
    EXPECT("markup second tag value", vn::array::size(attrs) == 1 && markup_has_tag(attrs[0], "size", "12"));
  }
  {
    Parse p("[x](fx=rainbow fx.hover=rainbow)");
    auto& attrs = p.attrs;
    EXPECT("markup dotted key keeps its dots", vn::array::size(attrs) == 1 && markup_has_tag(attrs[0], "fx.hover", "rainbow"));
    EXPECT("markup dotted key beside a plain one", vn::array::size(attrs) == 1 && markup_has_tag(attrs[0], "fx", "rainbow"));
  }
  {
    Parse p("[x](fx=bounce fx.hover.reveal=bounce)");
    auto& attrs = p.attrs;
    EXPECT("markup two dot key keeps both dots",
               vn::array::size(attrs) == 1 && markup_has_tag(attrs[0], "fx.hover.reveal", "bounce"));
  }
  {
    Parse p("only [this bit](fx=shake fx.hover=shake fx.hover.rate=3) reacts");
    auto& attrs = p.attrs;
    EXPECT("markup three tags on one attr", vn::array::size(attrs) == 1 && attrs[0].tag_count == 3);
    EXPECT("markup partial span starts after the plain text",
               vn::array::size(attrs) == 1 && attrs[0].start == 5 && attrs[0].count == 8);
  }
  {
    Parse p("[$code.close](press=remove)");
    auto& attrs = p.attrs;
    auto& out = p.out;
    EXPECT("markup icon in tag carries press", markup_any_has_tag(attrs, "press", "remove"));
    EXPECT("markup icon in tag leaves no brackets", vn::str::c_str(out) != nullptr && strchr(vn::str::c_str(out), '[') == nullptr);
    EXPECT("markup icon in tag leaves no parens", vn::str::c_str(out) != nullptr && strchr(vn::str::c_str(out), '(') == nullptr);
  }
  {
    Parse p("a [$code.close] b");
    auto& out = p.out;
    EXPECT("markup icon closes its tag", vn::str::c_str(out) != nullptr && strchr(vn::str::c_str(out), ']') == nullptr);
  }
  {
    Parse p("[$code.eye$code.close](press=both)");
    EXPECT("markup two icons in one tag", markup_any_has_tag(p.attrs, "press", "both"));
  }
  {
    Parse p("[x](name='with space')");
    auto& attrs = p.attrs;
    EXPECT("markup quoted tag value", vn::array::size(attrs) == 1 && markup_has_tag(attrs[0], "name", "with space"));
  }
  {
    Parse p("# Title");
    auto& attrs = p.attrs;
    auto& out = p.out;
    EXPECT("markup header text", strcmp(vn::str::c_str(out), "Title") == 0);
    EXPECT("markup header spans the line", vn::array::size(attrs) == 1 && attrs[0].start == 0 && attrs[0].count == 5);
    EXPECT("markup header level", vn::array::size(attrs) == 1 && markup_has_tag(attrs[0], "header", "1"));
    EXPECT("markup header is bold", vn::array::size(attrs) == 1 && markup_has_tag(attrs[0], "font.style", "bold"));
    EXPECT("markup a header span holds its two tags", vn::array::size(attrs) == 1 && attrs[0].tag_count == 2);
  }
  {
    Parse p("### Deep");
    EXPECT("markup header level three", vn::array::size(p.attrs) == 1 && markup_has_tag(p.attrs[0], "header", "3"));
  }
  {
    Parse two("# a\n# b"), empty("#\nx"), italic("a *b* c");
    EXPECT("markup each header counts its own level",
           vn::array::size(two.attrs) == 2 && markup_has_tag(two.attrs[0], "header", "1") && markup_has_tag(two.attrs[1], "header", "1"));
    EXPECT("markup an empty header makes no span", empty.ok && vn::array::size(empty.attrs) == 0 && strcmp(vn::str::c_str(empty.out), "\nx") == 0);
    EXPECT("markup a one-tag span holds one tag", vn::array::size(italic.attrs) == 1 && italic.attrs[0].tag_count == 1);
  }
  {
    // A tag list's blanks, '=' and ')' at each place, and the bytes beside them, which are text.
    const struct {
      const char *text, *key, *value;
    } rows[] = {{"[x]( k=v)", "k", "v"},      {"[x](k =v)", "k", "v"},       {"[x](k= v)", "k", "v"},
                {"[x](k=v )", "k", "v"},      {"[x](!k=v)", "!k", "v"},      {"[x](\x1fk=v)", "\x1fk", "v"},
                {"[x](k<=v)", "k<", "v"},     {"[x](k>=v)", "k>", "v"},      {"[x](k)=v)", "k)", "v"},
                {"[x](k=a=b)", "k", "a=b"},   {"[x](k=!v)", "k", "!v"},      {"[x](k=v\x1f)", "k", "v\x1f"},
                {"[x](k=(v)", "k", "(v"},     {"[x](k=v*)", "k", "v*"},      {"[x](k=&v)", "k", "&v"},
                {"[x](k='a b')", "k", "a b"}, {"[x](k='a\\'b')", "k", "a'b"}, {"[x](k=a\\&b)", "k", "a\\&b"},
                {"[x](k\t=v)", "k\t", "v"},  {"[x](k=v\tw=u)", "k", "v\tw=u"}, {"[x](\tk=v)", "\tk", "v"},
                {"[x](k=\tv)", "k", "\tv"}};
    for (const auto& r : rows) {
      Parse p(r.text);
      EXPECT(std::string("markup tag list row `") + r.text + "` gives `" + r.key + "` = `" + r.value + "`",
             p.ok && p.attrs.count == 1 && p.attrs[0].tag_count == 1 && markup_has_tag(p.attrs[0], r.key, r.value) &&
                 strcmp(vn::str::c_str(p.out), "x") == 0);
    }
  }
}

void case_markup_edges() {
  Modules m;
  EXPECT("markup header no space", markup_is("#header", "header"));
  EXPECT("markup header with space", markup_is("# header", "header"));
  EXPECT("markup header keeps trailing spaces", markup_is("#spaces after  ", "spaces after  "));
  EXPECT("markup header only", markup_is("#only", "only"));
  EXPECT("markup indented hash is text", markup_is("  #spaces up front", "  #spaces up front"));
  EXPECT("markup indented hash has no attr", vn::array::size(Parse("  #spaces up front").attrs) == 0);
  {
    Parse p("#header");
    EXPECT("markup header no space spans all", vn::array::size(p.attrs) == 1 && p.attrs[0].start == 0 && p.attrs[0].count == 6);
  }
  {
    Parse p("#spaces after  ");
    EXPECT("markup header covers trailing spaces",
               vn::array::size(p.attrs) == 1 && p.attrs[0].start == 0 && p.attrs[0].count == 14);
  }
  {
    Parse p("#only");
    EXPECT("markup header only spans all", vn::array::size(p.attrs) == 1 && p.attrs[0].start == 0 && p.attrs[0].count == 4);
  }
  {
    Parse p("# Title\nbody", 12);
    EXPECT("markup header stops at newline", vn::array::size(p.attrs) == 1 && p.attrs[0].start == 0 && p.attrs[0].count == 5);
  }
  {
    Parse p("# Title\\nbody", 13);
    EXPECT("markup header stops at escaped newline",
               vn::array::size(p.attrs) == 1 && p.attrs[0].start == 0 && p.attrs[0].count == 5);
  }
  {
    Parse p("intro\n## Second\nbody");
    EXPECT("markup header after a line break",
               p.ok && strcmp(vn::str::c_str(p.out), "intro\nSecond\nbody") == 0 && p.attrs.count == 1 &&
                   p.attrs[0].start == 6 && p.attrs[0].count == 6 && markup_has_tag(p.attrs[0], "header", "2"));
  }
  const ID32 key = vorn::strings::add("icon.test.dot");
  vorn::settings::set_string(key, "\\ue000", 6, false);
  EXPECT("markup icon only", markup_is("$test.dot", "\xEE\x80\x80"));
  EXPECT("markup icon after text", markup_is("text $test.dot", "text " "\xEE\x80\x80"));
  EXPECT("markup icon before text", markup_is("$test.dot text", "\xEE\x80\x80" " text"));
  EXPECT("markup icon between text", markup_is("a $test.dot b", "a " "\xEE\x80\x80" " b"));
  EXPECT("markup icon before newline", markup_is("$test.dot\nb", "\xEE\x80\x80" "\nb"));
  {
    Parse p("$test.dot");
    EXPECT("markup icon only one attr", vn::array::size(p.attrs) == 1 && p.attrs[0].start == 0 && p.attrs[0].count == 1);
    EXPECT("markup icon carries the default font", p.attrs.count == 1 && markup_has_tag(p.attrs[0], "font", "icons: font/icons"));
  }
  {
    Parse p("text $test.dot");
    EXPECT("markup icon after text is at the end",
               vn::array::size(p.attrs) == 1 && p.attrs[0].start == 5 && p.attrs[0].count == 1);
  }
  {
    Parse p("$test.dot text");
    EXPECT("markup icon before text is at the start",
               vn::array::size(p.attrs) == 1 && p.attrs[0].start == 0 && p.attrs[0].count == 1);
  }
  {
    // Each character that ends an icon's name, and the bytes beside them, which stay in the name
    // (so "test.dot" and what follows is no icon). icons_apply reads names alike.
    const struct {
      const char *text, *plain, *applied;
    } rows[] = {{"$test.dot x", "\xEE\x80\x80 x", "\xEE\x80\x80 x"},
                {"$test.dot\nx", "\xEE\x80\x80\nx", "\xEE\x80\x80\nx"},
                {"$test.dot(x", "\xEE\x80\x80(x", "\xEE\x80\x80(x"},
                {"$test.dot)x", "\xEE\x80\x80)x", "\xEE\x80\x80)x"},
                {"$test.dot[x](k=v)", "\xEE\x80\x80x", "\xEE\x80\x80[x](k=v)"},
                {"[$test.dot](k=v)", "\xEE\x80\x80", "[\xEE\x80\x80](k=v)"},
                {"$test.dot!x", "$test.dot!x", "$test.dot!x"},
                {"$test.dot\x1fx", "$test.dot\x1fx", "$test.dot\x1fx"},
                {"$test.dot\tx", "$test.dot\tx", "$test.dot\tx"},
                {"$test.dot\x0bx", "$test.dot\x0bx", "$test.dot\x0bx"},
                {"$test.dot'x", "$test.dot'x", "$test.dot'x"},
                {"$test.dot*x", "$test.dot*x", "$test.dot*x"},
                {"$test.dotZx", "$test.dotZx", "$test.dotZx"},
                {"$test.dot\\x", "$test.dot\\x", "$test.dot\\x"},
                {"$test.dot^x", "$test.dot^x", "$test.dot^x"}};
    for (const auto& r : rows) {
      vn::Array<char> applied(vn::default_allocator(), 1);
      vorn::strings::icons_apply(r.text, -1, applied);
      EXPECT(std::string("markup icon name row `") + r.text + "`",
             markup_is(r.text, r.plain) && strcmp(vn::str::c_str(applied), r.applied) == 0);
    }
  }
  EXPECT("markup unknown icon kept", markup_is("$test.nope text", "$test.nope text"));
  vorn::settings::remove(key);
  EXPECT("markup removed icon is text again", markup_is("$test.dot", "$test.dot"));
}

void case_markup_malformed() {
  LogCapture log;
  EXPECT("markup unclosed open bracket", markup_fails("[oops"));
  EXPECT("markup close without parens", markup_fails("[oops]"));
  EXPECT("markup close without open", markup_fails("oops](color=#fff)"));
  EXPECT("markup unclosed tag list", markup_fails("[oops](color=#fff"));
  EXPECT("markup malformed warnings",
             log.has("vorn / string / markup / some tags are still open (not enough closing `]`or`)`)!\n") &&
                 log.has("vorn / string / markup / too many closing `]`!\n"));
}

void case_path_extension() {
  EXPECT("path_extension file", ext_is("file.png", "png"));
  EXPECT("path_extension nested", ext_is("a/b/file.png", "png"));
  EXPECT("path_extension last dot", ext_is("a/b/file.meta.vn", "vn"));
  EXPECT("path_extension none", ext_is("noext", nullptr));
  EXPECT("path_extension dotted folder", ext_is("vorn.editor/bundled.vn", "vn"));
  EXPECT("path_extension dotted folder none", ext_is("vorn.editor/bundled", nullptr));
  EXPECT("path_extension dotted folders none", ext_is("a.b/c.d/file", nullptr));
  EXPECT("path_extension backslash", ext_is("vorn.editor\\bundled", nullptr));
  EXPECT("path_extension trailing slash", ext_is("vorn.editor/", nullptr));
  EXPECT("path_extension dot file", ext_is(".gitignore", "gitignore"));
  EXPECT("path_extension dot file nested", ext_is("a.b/.gitignore", "gitignore"));
}

void case_format_args() {
  const char* two[] = {"a", "bb"};
  const char* nested[] = {"{1}", "z"};
  EXPECT("format_args replaces each index", format_is("{0} {1}", two, 2, "a bb"));
  EXPECT("format_args repeats and reorders", format_is("{1}{0}{1}", two, 2, "bbabb"));
  EXPECT("format_args keeps text around", format_is("x {0} y", two, 2, "x a y"));
  EXPECT("format_args no placeholders", format_is("plain", two, 2, "plain"));
  EXPECT("format_args empty format", format_is("", two, 2, ""));
  EXPECT("format_args index past the arguments is left", format_is("{0} {2}", two, 2, "a {2}"));
  EXPECT("format_args non index braces are left", format_is("{} {x} {0", two, 2, "{} {x} {0"));
  EXPECT("format_args trailing brace is left", format_is("{0}{", two, 2, "a{"));
  EXPECT("format_args long digits are left", format_is("{12345678901}", two, 2, "{12345678901}"));
  EXPECT("format_args arguments are not formatted again", format_is("{0}", nested, 2, "{1}"));
  EXPECT("format_args no arguments", format_is("{0}", nullptr, 0, "{0}"));
  EXPECT("format_args nine digits with a leading zero", format_is("{000000001}", two, 2, "bb"));
  EXPECT("format_args ten digits with leading zeros are left", format_is("{0000000001}", two, 2, "{0000000001}"));
  const char* twelve[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
  EXPECT("format_args two-digit indices", format_is("{10}{11}{1}", twelve, 12, "klb"));
}

void case_markup_limits() {
  LogCapture log;
  std::string text = "[x](";
  for (i32 i = 0; i < 40; ++i) text += "k" + std::to_string(i) + "=v" + std::to_string(i) + " ";
  text += ") [y](a=b)";
  Parse p(text.c_str());
  EXPECT("a span keeps its first 32 tags",
             p.ok && p.attrs.count == 2 && p.attrs[0].tag_count == 32 && markup_has_tag(p.attrs[0], "k31", "v31") &&
                 !markup_has_tag(p.attrs[0], "k32", "v32"));
  EXPECT("the next span is untouched", p.attrs.count == 2 && p.attrs[1].tag_count == 1 && markup_has_tag(p.attrs[1], "a", "b"));
  EXPECT("dropped tags are reported", log.has("vorn / string / markup / a span holds at most 32 tags"));
  Parse nested("[a [b](x=1) c](y=2)");
  EXPECT("nested spans", nested.ok && strcmp(vn::str::c_str(nested.out), "a b c") == 0 && nested.attrs.count == 2 &&
                             nested.attrs[0].start == 2 && nested.attrs[0].count == 1 && nested.attrs[1].count == 5);
  Parse length_cut("**bold** tail", 8);
  EXPECT("a length reads that many bytes", length_cut.ok && strcmp(vn::str::c_str(length_cut.out), "bold") == 0 &&
                                             length_cut.attrs.count == 1);
  Parse multibyte("\xC3\xA9 **\xE2\x82\xAC**");
  EXPECT("spans count code points", multibyte.attrs.count == 1 && multibyte.attrs[0].start == 2 && multibyte.attrs[0].count == 1);
  vn::Array<char> plain(vn::default_allocator(), 1);
  vorn::strings::strip_markup("a **b** [c](d=e)", -1, plain);
  EXPECT("strip_markup keeps the plain text", strcmp(vn::str::c_str(plain), "a b c") == 0);
}

void case_icons() {
  Modules m;
  const ID32 dot = vorn::strings::add("icon.test.dot");
  const ID32 close = vorn::strings::add("icon.code.close");
  const ID32 group = vorn::strings::add("icon.code.icon_font");
  const ID32 short_key = vorn::strings::add("icon.test.short");
  vorn::settings::set_string(dot, "\\ue000", 6, false);
  vorn::settings::set_string(close, "\\u1F600", 7, false);
  vorn::settings::set_string(group, "code: font/glyphs", 17, false);
  vorn::settings::set_string(short_key, "x", 1, false);
  const ID32 two = vorn::strings::add("icon.test.two");
  vorn::settings::set_string(two, "\\u00e9", 6, false);
  char bytes[32];
  ID32 font = 0;
  EXPECT("a two-byte icon encodes as two bytes",
         vorn::strings::icon_lookup("test.two", bytes, &font) && memcmp(bytes, "\xC3\xA9\0", 3) == 0);
  // Through markup too, and with every payload bit of the lead and middle bytes used.
  const ID32 middle = vorn::strings::add("icon.test.middle"), top = vorn::strings::add("icon.test.top"),
             digit = vorn::strings::add("icon.test.digit");
  vorn::settings::set_string(middle, "\\ue7c1", 6, false);
  vorn::settings::set_string(top, "\\u10FFFF", 8, false);
  vorn::settings::set_string(digit, "\\u9", 3, false);
  EXPECT("icons of two, three and four bytes in markup",
         markup_is("$test.two", "\xC3\xA9") && markup_is("$code.close", "\xF0\x9F\x98\x80") &&
             markup_is("$test.middle", "\xEE\x9F\x81") && markup_is("$test.top", "\xF4\x8F\xBF\xBF"));
  EXPECT("a setting of one digit is the icon of that code point", markup_is("$test.digit", "\t"));
  {
    Parse p("$test.two");
    EXPECT("a two-byte icon writes its two bytes and no more", p.ok && p.out.count == 2);
  }
  vorn::settings::remove(middle);
  vorn::settings::remove(top);
  vorn::settings::remove(digit);
  EXPECT("icon_lookup encodes UTF-8 and pads with zeros",
             vorn::strings::icon_lookup("test.dot", bytes, &font) && memcmp(bytes, "\xEE\x80\x80\0\0", 5) == 0 && bytes[31] == 0 &&
                 font == vorn::core::id32("icons: font/icons"));
  {
    // The output is 32 bytes: each one past the character zeroed, none written after them.
    char wide[40];
    memset(wide, 0x7f, sizeof(wide));
    bool zeros = vorn::strings::icon_lookup("test.dot", wide, &font);
    for (i32 k = 3; k < 32; ++k) zeros = zeros && wide[k] == 0;
    EXPECT("icon_lookup writes its 32 bytes and no more", zeros && wide[32] == 0x7f);
  }
  EXPECT("a group may name its own font",
             vorn::strings::icon_lookup("code.close", bytes, &font) && memcmp(bytes, "\xF0\x9F\x98\x80", 4) == 0 &&
                 font == vorn::core::id32("code: font/glyphs"));
  EXPECT("icons_font and icon_codepoint take an optional $",
             vorn::strings::icon_codepoint("$test.dot") == 0xE000 && vorn::strings::icon_codepoint("code.close") == 0x1F600 &&
                 strcmp(vorn::strings::icons_font("$code.close"), "code: font/glyphs") == 0);
  EXPECT("a setting shorter than two characters is refused",
             !vorn::strings::icon_lookup("test.short", bytes, &font) && vorn::strings::icon_codepoint("test.short") == -1 &&
                 markup_is("$test.short", "$test.short"));
  EXPECT("unknown icons", vorn::strings::icons_font("nope") == nullptr && !vorn::strings::icon_lookup("", bytes, &font) &&
                              !vorn::strings::icon_lookup(nullptr, bytes, &font));
  vn::Array<char> out(vn::default_allocator(), 1);
  vorn::strings::icons_apply("a $test.dot \\$test.dot $nope $ (x)", -1, out);
  EXPECT("icons_apply replaces known icons only",
             strcmp(vn::str::c_str(out), "a \xEE\x80\x80 $test.dot $nope $ (x)") == 0);
  EXPECT("icons_apply's count is the text's length, with the zero byte past it",
         out.count == strlen("a \xEE\x80\x80 $test.dot $nope $ (x)") && out.items[out.count] == 0);
  vn::Array<char> none(vn::default_allocator(), 1);
  vorn::strings::icons_apply(nullptr, 4, none);
  EXPECT("icons_apply of no text gives an empty text", none.count == 0);
  vorn::settings::remove(dot);
  vorn::settings::remove(close);
  vorn::settings::remove(group);
  vorn::settings::remove(short_key);
  vorn::settings::remove(two);
}

void case_helpers() {
  auto owned = [](char* p, const char* want) {
    bool ok = p && want && strcmp(p, want) == 0;
    if (!want) ok = p == nullptr;
    free(p);
    return ok;
  };
  EXPECT("path_join collapses slashes", owned(vorn::strings::path_join("a//b", "c"), "a/b/c"));
  EXPECT("path_join keeps one slash", owned(vorn::strings::path_join("dir/", "/file"), "dir/file"));
  EXPECT("path_join of an empty dir copies the file", owned(vorn::strings::path_join("", "x\\y"), "x\\y"));
  EXPECT("path_normalize lowers the drive", owned(vorn::strings::path_normalize("C:\\Game\\\\Data"), "c:/Game/Data"));
  EXPECT("a short drive path keeps its letter", owned(vorn::strings::path_normalize("C:/"), "C:/"));
  EXPECT("a drive path of four bytes lowers its letter", owned(vorn::strings::path_normalize("C:/a"), "c:/a") &&
                                                           owned(vorn::strings::path_normalize("C://"), "c:/"));
  EXPECT("path_simplify keeps a short drive's root", owned(vorn::strings::path_simplify("C:/"), "C:/"));
  EXPECT("path_dir", owned(vorn::strings::path_dir("a/b/c.txt"), "a/b/") && owned(vorn::strings::path_dir("c.txt"), nullptr));
  EXPECT("wildcard_match", vorn::strings::wildcard_match("*.png", "a.png") && !vorn::strings::wildcard_match("a?c", "ac") &&
                               vorn::strings::wildcard_match("*", "") && !vorn::strings::wildcard_match("a**", "a"));
  char text[] = "  \t trimmed \n";
  char blanks[] = "   ";
  EXPECT("trim", strcmp(vorn::strings::trim(text), "trimmed") == 0 && strcmp(vorn::strings::trim(blanks), "") == 0 &&
                     vorn::strings::trim(nullptr) == nullptr);
  u64 v = 0;
  EXPECT("parse_u64", vorn::strings::parse_u64("0x1F rest", &v, 16) && v == 31 &&
                          !vorn::strings::parse_u64("99999999999999999999999", &v, 10) && v == 31 &&
                          !vorn::strings::parse_u64("", &v, 10));
  char buf[32];
  bool sizes = true;
  vorn::strings::format_size(1023, buf, sizeof(buf));
  sizes = sizes && strcmp(buf, "1023B") == 0;
  vorn::strings::format_size(1536, buf, sizeof(buf));
  sizes = sizes && strcmp(buf, "1.5K") == 0;
  vorn::strings::format_size(3ull << 30, buf, sizeof(buf));
  sizes = sizes && strcmp(buf, "3.00G") == 0;
  EXPECT("format_size", sizes);
  // Each step's edges and the rounding of its decimals, as printf's formats write them.
  const u64 edges[] = {0, 1023, 1024, 1075, 1076, (1ull << 20) - 1, 1ull << 20, 5767168, (1ull << 30) - 1,
                       1ull << 30, (1ull << 40) - 1, 1ull << 40, 3ull << 41, ~0ull};
  std::string wrong;
  for (u64 bytes : edges) {
    char want[32];
    const double b = (double)bytes;
    if (bytes >= (1ull << 40))
      snprintf(want, sizeof want, "%.2fT", b / (double)(1ull << 40));
    else if (bytes >= (1ull << 30))
      snprintf(want, sizeof want, "%.2fG", b / (double)(1ull << 30));
    else if (bytes >= (1ull << 20))
      snprintf(want, sizeof want, "%.2fM", b / (double)(1ull << 20));
    else if (bytes >= 1024)
      snprintf(want, sizeof want, "%.1fK", b / 1024.0);
    else
      snprintf(want, sizeof want, "%lluB", (unsigned long long)bytes);
    vorn::strings::format_size(bytes, buf, sizeof(buf));
    if (strcmp(buf, want) != 0) wrong += std::to_string(bytes) + " gave " + buf + " for " + want + "; ";
  }
  EXPECT(("format_size writes the printf texts (" + wrong + ")").c_str(), wrong.empty());
  char cut[4] = {'x', 'x', 'x', 'x'};
  vorn::strings::format_size(1536, cut, sizeof cut);
  EXPECT("format_size cuts to its buffer", strcmp(cut, "1.5") == 0);
  EXPECT("dup_n stops at the count", owned(vorn::strings::dup_n("abcdef", 3), "abc") && owned(vorn::strings::dup_n("ab", 9), "ab"));
}

// Repeated letters make the matcher's search branch at every position: under its work
// bound the answer must still be a valid match (its speed is measured in bench/).
void case_fuzzy_bound() {
  std::string text(256, 'a');
  std::string pattern(20, 'a');
  std::string long_pattern(200, 'a');
  for (const std::string* p : {&pattern, &long_pattern}) {
    vn::Array<u32> matches(vn::default_allocator(), 4);
    i32 score = 0;
    bool ok = vorn::strings::fuzzy_match(p->c_str(), text.c_str(), &score, &matches);
    bool ordered = matches.count == p->size();
    for (u64 i = 1; ordered && i < matches.count; ++i) ordered = matches[i] > matches[i - 1];
    EXPECT("a pathological pattern still matches, in order", ok && ordered);
  }
  // A match keeps 256 positions at most.
  for (const size_t n : {256, 257}) {
    const std::string same(n, 'a');
    vn::Array<u32> matches(vn::default_allocator(), 4);
    i32 score = 0;
    EXPECT(std::to_string(n) + " letters matched in themselves: " + (n == 256 ? "taken" : "refused"),
           vorn::strings::fuzzy_match(same.c_str(), same.c_str(), &score, &matches) == (n == 256));
  }
  // The best of the alternatives is sought among the first ten places a letter matches.
  for (const i32 before : {9, 10}) {
    const std::string hay = "a" + std::string((size_t)before, 'x') + "_x";
    vn::Array<u32> matches(vn::default_allocator(), 4);
    i32 score = 0;
    const u32 want = before == 9 ? 11u : 1u;
    EXPECT("\"x\" in \"" + hay + "\" matches at " + std::to_string(want),
           vorn::strings::fuzzy_match("x", hay.c_str(), &score, &matches) && matches.count == 1 && matches[0] == want);
  }
  std::string none = std::string(30, 'a') + "b";
  vn::Array<u32> matches(vn::default_allocator(), 4);
  i32 score = 0;
  EXPECT("a pathological miss fails", !vorn::strings::fuzzy_match(none.c_str(), text.c_str(), &score, &matches));
}

// Bounded formatting never leaves half a character at the cut.
void case_utf8_cuts() {
  const struct {
    const char* text;
    u64 size;
    const char* want;
  } rows[] = {
      {"abc\xc3\xa9", 6, "abc\xc3\xa9"},        // fits exactly
      {"abc\xc3\xa9", 5, "abc"},                // the two-byte character would be split
      {"ab\xe2\x82\xac!", 6, "ab\xe2\x82\xac"},  // the three-byte character fits, "!" does not
      {"ab\xe2\x82\xac", 5, "ab"},             // a three-byte character cut after two bytes
      {"\xf0\x9f\x98\x80x", 4, ""},           // a four-byte character in three kept bytes
      {"ab\xf0\x9f\x98\x80x", 7, "ab\xf0\x9f\x98\x80"},  // a four-byte character that ends the kept bytes
      {"ab\xc3\xa9x", 5, "ab\xc3\xa9"},      // and a two-byte one
      {"plain", 3, "pl"},
      {"", 1, ""},
  };
  for (const auto& r : rows) {
    char out[16];
    memset(out, 'z', sizeof out);
    const i32 n = vorn::strings::format_cut(out, r.size, "%s", r.text);
    EXPECT(r.want, strcmp(out, r.want) == 0 && n == (i32)strlen(r.want));
  }
  const struct {
    const char* text;
    u64 cap;
    u64 want;
  } prefixes[] = {{"abc\xc3\xa9", 4, 3}, {"abc\xc3\xa9", 5, 5}, {"abc\xc3\xa9", 9, 5}, {"\xe2\x82\xac", 2, 0}};
  for (const auto& p : prefixes)
    EXPECT("utf8_prefix keeps whole characters", vorn::strings::utf8_prefix(p.text, strlen(p.text), p.cap) == p.want);
}

// The classes of bytes the helpers read: blanks for trim, drive letters and separators for
// paths, A to Z for the matchers' case folding; each member alone and the bytes just outside.
void case_byte_classes() {
  auto owned = [](char* p) {
    std::string s = p ? p : "<null>";
    free(p);
    return s;
  };
  for (const char c : {' ', '\t', '\n', '\v', '\f', '\r', '\x08', '\x0E', '\x1F', '!', '\x85', '\xA0'}) {
    const bool blank = c == ' ' || (c >= '\t' && c <= '\r');
    std::string text = std::string(1, c) + "x" + c;
    const std::string before = text;
    const std::string got = vorn::strings::trim(text.data());
    EXPECT("trim with byte " + std::to_string((u8)c) + " at both ends", got == (blank ? "x" : before));
  }
  for (const char c : {'A', 'Z', 'a', 'z', '@', '[', '`', '{', '1', '\xC3'}) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const std::string drive = std::string(1, c) + ":/a", back = std::string(1, c) + ":\\a";
    const char low = letter ? (char)(c | 0x20) : c;
    EXPECT("byte " + std::to_string((u8)c) + (letter ? " is" : " is not") + " a drive letter",
           vorn::strings::path_is_absolute(drive.c_str()) == letter &&
               vorn::strings::path_is_absolute(back.c_str()) == letter &&
               owned(vorn::strings::path_normalize(drive.c_str())) == std::string(1, low) + ":/a" &&
               owned(vorn::strings::path_simplify((std::string(1, c) + ":/..").c_str())) ==
                   (letter ? std::string(1, low) + ":/" : "."));
  }
  EXPECT("a path is absolute from a slash or a backslash, not another byte",
         vorn::strings::path_is_absolute("/a") && vorn::strings::path_is_absolute("\\a") &&
             !vorn::strings::path_is_absolute("|a") && !vorn::strings::path_is_absolute(".a"));
  for (const char c : {'A', 'Z', '@', '['}) {
    const bool letter = c >= 'A' && c <= 'Z';
    const char pattern[2] = {(char)(c + 32), 0}, text[2] = {c, 0};
    i32 score = 0;
    EXPECT("byte " + std::to_string((u8)c) + (letter ? " folds" : " does not fold") + " to byte " +
               std::to_string((u8)pattern[0]),
           vorn::strings::fuzzy_match_simple(pattern, text) == letter &&
               vorn::strings::fuzzy_match(pattern, text, &score, nullptr) == letter);
  }
}

void _vorn_test_register_strings() {
  vorn::test::register_test("strings", "fuzzy_match_simple", case_fuzzy_match_simple);
  vorn::test::register_test("strings", "fuzzy_match", case_fuzzy_match);
  vorn::test::register_test("strings", "split", case_split);
  vorn::test::register_test("strings", "compare", case_compare);
  vorn::test::register_test("strings", "markup_text", case_markup_text);
  vorn::test::register_test("strings", "markup_escapes", case_markup_escapes);
  vorn::test::register_test("strings", "markup_attrs", case_markup_attrs);
  vorn::test::register_test("strings", "markup_edges", case_markup_edges);
  vorn::test::register_test("strings", "markup_malformed", case_markup_malformed);
  vorn::test::register_test("strings", "path_extension", case_path_extension);
  vorn::test::register_test("strings", "format_args", case_format_args);
  vorn::test::register_test("strings", "markup_limits", case_markup_limits);
  vorn::test::register_test("strings", "icons", case_icons);
  vorn::test::register_test("strings", "helpers", case_helpers);
  vorn::test::register_test("strings", "fuzzy_bound", case_fuzzy_bound);
  vorn::test::register_test("strings", "utf8 cuts", case_utf8_cuts);
  vorn::test::register_test("strings", "byte classes", case_byte_classes);
}
VORN_TEST_REGISTRAR(_vorn_test_register_strings);

}  // namespace

}}  // namespace VORN_UNIT

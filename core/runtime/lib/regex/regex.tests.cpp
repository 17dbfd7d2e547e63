#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/lib/regex/regex.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("regex");

// Printable text: control and non-ASCII bytes as \xHH.
std::string printable(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x7F) {
      static const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string describe(const char* pattern, const char* subject) {
  std::string text = "/" + printable(pattern) + "/";
  if (subject) text += " on \"" + printable(subject) + "\"";
  return text;
}


std::string repeat(const std::string& text, size_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (size_t i = 0; i < count; ++i) out += text;
  return out;
}

// ---------------------------------------------------------------------------
// Compile errors

struct ErrorCase {
  std::string pattern;
  int flags;
  const char* error;  // null: compiles
};

void run_error_cases(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    const char* error = "unset";
    RegexProgram* program = regex_compile(c.pattern.c_str(), c.flags, &error);
    std::string what = describe(c.pattern.size() > 60 ? (c.pattern.substr(0, 60) + "...").c_str() : c.pattern.c_str(),
                                nullptr);
    if (c.error) {
      EXPECT(what + " fails with \"" + c.error + "\"", !program && error && std::strcmp(error, c.error) == 0);
    } else {
      EXPECT(what + " compiles", program && error == nullptr);
    }
    regex_free(program);
  }
}

std::string groups(int count) { return repeat("(a)", static_cast<size_t>(count)); }

void compile_errors() {
  run_error_cases({
      {"a{255}", 0, "numeric overflow"},
      {"a{1,999999999999}", 0, "numeric overflow"},
      {"a{254}", 0, nullptr},
      {"a{3,2}", 0, "invalid quantifier"},
      {"a{x}", 0, "invalid quantifier"},
      {"a{", 0, "invalid quantifier"},
      {"a{2", 0, "invalid quantifier"},
      {"a{2,x}", 0, "invalid quantifier"},
      {"a{,2}", 0, "invalid quantifier"},
      {"[z-a]", 0, "invalid character class range"},
      {"[a-\\d]", 0, "invalid character class range"},
      {"[abc", 0, "unterminated character class"},
      {"[", 0, "unterminated character class"},
      {"[a\\", 0, "unterminated escape sequence"},
      {"\\q", 0, "invalid escape character"},
      {"\\_", 0, "invalid escape character"},
      {"[\\q]", 0, "invalid escape character"},
      {")", 0, "unmatched ')'"},
      {"a)b", 0, "unmatched ')'"},
      {"(a", 0, "unmatched '('"},
      {"((a)", 0, "unmatched '('"},
      {"(?:a", 0, "unmatched '('"},
      {"*a", 0, "syntax error"},
      {"a**", 0, "syntax error"},
      {"a|+", 0, "syntax error"},
      {"^*", 0, "syntax error"},
      {"\\b+", 0, "syntax error"},
      {"{2}", 0, "syntax error"},
      {"(?<a)", 0, "syntax error"},
      {"a\\", 0, "unterminated escape sequence"},
      {"\\c", 0, "unterminated escape sequence"},
      {"\\x4", 0, "invalid escape sequence"},
      {"\\xZZ", 0, "invalid escape sequence"},
      {"\\u12G4", 0, "invalid escape sequence"},
      {"[\\x1]", 0, "invalid escape sequence"},
      {"(a)\\2", 0, "invalid back-reference"},
      {"(a)(b)\\3", 0, "invalid back-reference"},
      {"(a\\1)", 0, "invalid back-reference"},
      {"\\1(a)", 0, "invalid back-reference"},
      {"(a)(b)\\2", 0, nullptr},
      {groups(31), 0, nullptr},
      {groups(31) + "\\31", 0, nullptr},
      {groups(32), 0, "too many captures"},
      {"(a*)*", 0, "infinite loop matching the empty string"},
      {"(a*)+", 0, "infinite loop matching the empty string"},
      {"(a*){2,}", 0, "infinite loop matching the empty string"},
      {"(?:a|)*", 0, "infinite loop matching the empty string"},
      {"(^)*", 0, "infinite loop matching the empty string"},
      {"(?=a)+", 0, "infinite loop matching the empty string"},
      {"(a?b?)*", 0, "infinite loop matching the empty string"},
      {"(a)(?:\\1)*", 0, nullptr},
      {"(a*){2}", 0, nullptr},
      {"(a*)?", 0, nullptr},
      {"(a|b*c)*", 0, nullptr},
      {repeat("\\d", 64), 0, nullptr},
      {repeat("\\d", 65), 0, "too many character classes"},
      {repeat("[a]", 64) + "\\W", 0, "too many character classes"},
      {"[" + repeat("a", 32) + "]", 0, nullptr},
      {"[" + repeat("a", 33) + "]", 0, "too many character class ranges"},
      {"[\\S\\S\\S\\S\\S\\S]", 0, "too many character class ranges"},
      {std::string(16384, 'a'), 0, nullptr},
      {std::string(16385, 'a'), 0, "program too large"},
      {"(?:a{200}){200}", 0, "program too large"},
      {"(?:(?:a{100}){100}){100}", 0, "program too large"},
      {"(?:a{100}){100}", 0, nullptr},
      {"", 0, nullptr},
      {"|", 0, nullptr},
      {"()", 0, nullptr},
  });
}

// Deep nesting is refused with an error instead of exhausting the stack.
void nesting_limit() {
  run_error_cases({
      {std::string(10000, '('), 0, "too many captures"},
      {std::string(8000, '(') + std::string(8000, ')'), 0, "too many captures"},
      {repeat("(?:", 4000), 0, "regular expression nested too deeply"},
      {repeat("(?:", 4000) + repeat(")", 4000), 0, "regular expression nested too deeply"},
      {repeat("(?=", 4000) + repeat(")", 4000), 0, "regular expression nested too deeply"},
      {repeat("(?:a|", 2500) + repeat(")", 2500), 0, "regular expression nested too deeply"},
      {repeat("(?:", 256) + repeat(")", 256), 0, "regular expression nested too deeply"},
      {repeat("(?:", 255) + repeat(")", 255), 0, nullptr},
      {repeat("(?:", 200) + "a" + repeat(")", 200), 0, nullptr},
  });

  // Long flat patterns are not nesting: they compile and match.
  std::string alternatives = repeat("a|", 8000) + "b";
  const char* error = nullptr;
  RegexProgram* program = regex_compile(alternatives.c_str(), 0, &error);
  EXPECT("8,001 alternatives compile", program != nullptr);
  RegexMatch m;
  EXPECT("8,001 alternatives match their last branch", program && regex_execute(program, "xxb", &m, 0) == REGEX_MATCH &&
                                                           m.group[0].end - m.group[0].start == 1);
  regex_free(program);

  std::string flat(16384, 'a');
  program = regex_compile(flat.c_str(), 0, &error);
  EXPECT("16,384 literals compile", program != nullptr);
  EXPECT("16,384 literals match", program && regex_execute(program, flat.c_str(), nullptr, 0) == REGEX_MATCH);
  EXPECT("16,384 literals do not match a shorter run",
         program && regex_execute(program, std::string(300, 'a').c_str(), nullptr, 0) == REGEX_NO_MATCH);
  regex_free(program);

  std::string nested = repeat("(?:", 200) + "ab" + repeat(")", 200) + "+";
  program = regex_compile(nested.c_str(), 0, &error);
  EXPECT("200 nested groups match", program && regex_execute(program, "xabab", &m, 0) == REGEX_MATCH &&
                                        std::string(m.group[0].start, m.group[0].end) == "abab");
  regex_free(program);
}

// ---------------------------------------------------------------------------
// Matching

constexpr const char* UNSET = "\x01unset";

struct MatchCase {
  const char* pattern;
  int compile_flags;
  const char* subject;
  int exec_flags;
  int result;
  int offset;                        // of group 0; -1 not checked
  std::vector<const char*> captured;  // group 0, 1, ...: text or UNSET
};

void run_match_cases(const char* group_name, const std::vector<MatchCase>& cases) {
  for (const MatchCase& c : cases) {
    std::string what = std::string(group_name) + ": " + describe(c.pattern, c.subject);
    const char* error = nullptr;
    RegexProgram* program = regex_compile(c.pattern, c.compile_flags, &error);
    if (!program) {
      EXPECT(what + " compiles (" + (error ? error : "?") + ")", false);
      continue;
    }
    RegexMatch m;
    int result = regex_execute(program, c.subject, &m, c.exec_flags);
    EXPECT(what + " result " + std::to_string(c.result), result == c.result);
    if (result == REGEX_MATCH && c.result == REGEX_MATCH) {
      if (c.offset >= 0) EXPECT(what + " offset", m.group[0].start - c.subject == c.offset);
      for (size_t g = 0; g < c.captured.size(); ++g) {
        const RegexGroup& got = m.group[g];
        if (c.captured[g] == UNSET) {
          EXPECT(what + " group " + std::to_string(g) + " unset", got.start == nullptr && got.end == nullptr);
        } else {
          bool ok = got.start && got.end && std::string(got.start, got.end) == c.captured[g];
          EXPECT(what + " group " + std::to_string(g) + " is \"" + printable(c.captured[g]) + "\"", ok);
        }
      }
    } else if (result != REGEX_MATCH) {
      EXPECT(what + " leaves the groups cleared", m.group[0].start == nullptr && m.group[1].start == nullptr);
    }
    regex_free(program);
  }
}

constexpr int NL = REGEX_NEWLINE;
constexpr int IC = REGEX_IGNORE_CASE;
constexpr int NB = REGEX_NOT_BOL;
constexpr int M = REGEX_MATCH;
constexpr int NO = REGEX_NO_MATCH;

void literals_and_escapes() {
  run_match_cases("literal", {
      {"a|b", 0, "xxb", 0, M, 2, {"b"}},
      {"abc", 0, "xabxabcx", 0, M, 4, {"abc"}},
      {"abc", 0, "ab", 0, NO, -1, {}},
      {"", 0, "abc", 0, M, 0, {""}},
      {"", 0, "", 0, M, 0, {""}},
      {"a|", 0, "b", 0, M, 0, {""}},
      {"caf\xc3\xa9", 0, "un caf\xc3\xa9", 0, M, 3, {"caf\xc3\xa9"}},
      {"\\x41\\u00e9", 0, "A\xc3\xa9", 0, M, 0, {"A\xc3\xa9"}},
      {"\\u2028", 0, "a\xe2\x80\xa8", 0, M, 1, {"\xe2\x80\xa8"}},
      {"\\t\\n\\r\\v\\f", 0, "\t\n\r\v\f", 0, M, 0, {"\t\n\r\v\f"}},
      {"\\cJ\\ci", 0, "x\n\t", 0, M, 1, {"\n\t"}},
      {"\\0", 0, "a\xc0\x80", 0, M, 1, {"\xc0\x80"}},
      {"\\.\\*\\+\\?\\(\\)\\[\\]\\{\\}\\|\\^\\$\\\\", 0, "x.*+?()[]{}|^$\\", 0, M, 1, {".*+?()[]{}|^$\\"}},
      {"\\-\\/\\,", 0, "a-/,", 0, M, 1, {"-/,"}},
      {"a]}", 0, "a]}", 0, M, 0, {"a]}"}},
      {"a.c", 0, "abc", 0, M, 0, {"abc"}},
      {"a.c", 0, "a\xc3\xa9" "c", 0, M, 0, {"a\xc3\xa9" "c"}},
      {"a.c", 0, "a\nc", 0, NO, -1, {}},
      {"a.c", 0, "a\rc", 0, NO, -1, {}},
      {"a.c", 0, "a\xe2\x80\xa8" "c", 0, NO, -1, {}},
      {"a.c", 0, "a\xe2\x80\xa9" "c", 0, NO, -1, {}},
  });
}

void classes() {
  run_match_cases("class", {
      {"[a-c]+", 0, "xxbcay", 0, M, 2, {"bca"}},
      {"[^a-c]+", 0, "abxyc", 0, M, 2, {"xy"}},
      {"[^a]", 0, "a\nb", 0, M, 1, {"\n"}},
      {"\\d+", 0, "ab123c", 0, M, 2, {"123"}},
      {"\\D+", 0, "12ab3", 0, M, 2, {"ab"}},
      {"\\s+", 0, "a \t\n\v\f\rb", 0, M, 1, {" \t\n\v\f\r"}},
      {"\\s", 0, "a\xc2\xa0" "b", 0, M, 1, {"\xc2\xa0"}},
      {"\\s", 0, "a\xef\xbb\xbf" "b", 0, M, 1, {"\xef\xbb\xbf"}},
      {"\\s", 0, "a\xe2\x80\xa9", 0, M, 1, {"\xe2\x80\xa9"}},
      {"\\s", 0, "a\xe2\x80\x83" "b", 0, NO, -1, {}},
      {"\\S+", 0, "  ab  ", 0, M, 2, {"ab"}},
      {"\\w+", 0, "--foo_1--", 0, M, 2, {"foo_1"}},
      {"\\w", 0, "\xc3\xa9", 0, NO, -1, {}},
      {"\\W+", 0, "ab--cd", 0, M, 2, {"--"}},
      {"[\\d.]+", 0, "v1.25x", 0, M, 1, {"1.25"}},
      {"[\\D]", 0, "12a", 0, M, 2, {"a"}},
      {"[\\W]+", 0, "ab-+", 0, M, 2, {"-+"}},
      {"[\\S]", 0, "  x", 0, M, 2, {"x"}},
      {"[\\s\\d]+", 0, "a1 2b", 0, M, 1, {"1 2"}},
      {"[^\\d]+", 0, "12ab3", 0, M, 2, {"ab"}},
      {"[\\W]", 0, "\xf0\x9f\x98\x80", 0, NO, -1, {}},  // complements stop at U+FFFF
      {"[-a]+", 0, "x-a-", 0, M, 1, {"-a-"}},
      {"[a-]+", 0, "x-a-", 0, M, 1, {"-a-"}},
      {"[a-c-e]+", 0, "xb-ed", 0, M, 1, {"b-e"}},
      {"[\\d-z]+", 0, "x1-z", 0, M, 1, {"1-z"}},
      {"[a\\-z]+", 0, "-mno", 0, M, 1, {"mno"}},
      {"[--/]+", 0, "a-./", 0, M, 1, {"-./"}},
      {"[\\b]", 0, "a\bb", 0, M, 1, {"\b"}},
      {"[\\B\\1]+", 0, "aB1", 0, M, 1, {"B1"}},
      {"[\\0]", 0, "a\xc0\x80", 0, M, 1, {"\xc0\x80"}},
      {"[\\x41-\\x43]+", 0, "zABCD", 0, M, 1, {"ABC"}},
      {"[\\]\\[]+", 0, "a][", 0, M, 1, {"]["}},
      {"[\xc3\xa0-\xc3\xbf]+", 0, "a\xc3\xa9\xc3\xbf", 0, M, 1, {"\xc3\xa9\xc3\xbf"}},
      {"[^\xc3\xa9]", 0, "\xc3\xa9" "a", 0, M, 2, {"a"}},
      {"a[]", 0, "a", 0, NO, -1, {}},
      {"a[^]b", 0, "a\nb", 0, M, 0, {"a\nb"}},
  });
}

void groups_and_lookahead() {
  run_match_cases("group", {
      {"(a)(b)\\2", 0, "abb", 0, M, 0, {"abb", "a", "b"}},
      {"(a)(b)\\2", 0, "abab", 0, NO, -1, {}},
      {"(a+)-\\1", 0, "aa-a aa-aa", 0, M, 1, {"a-a", "a"}},
      {"(?:ab)+", 0, "ababx", 0, M, 0, {"abab"}},
      {"(a|b)+", 0, "abba", 0, M, 0, {"abba", "a"}},
      {"(a)|(b)", 0, "b", 0, M, 0, {"b", UNSET, "b"}},
      {"(a)?b", 0, "b", 0, M, 0, {"b", UNSET}},
      {"(a)?\\1b", 0, "b", 0, M, 0, {"b", UNSET}},  // an unset group matches empty
      {"((a)|b)+", 0, "ab", 0, M, 0, {"ab", "b", "a"}},
      {"(a|ab)(c|bcd)(d*)", 0, "abcd", 0, M, 0, {"abcd", "a", "bcd", ""}},
      {"(?:(a)|b)c", 0, "bc", 0, M, 0, {"bc", UNSET}},
      {"(a)(?:x|(b))\\2", 0, "ax", 0, M, 0, {"ax", "a", UNSET}},
      {"a(?=b)", 0, "acab", 0, M, 2, {"a"}},
      {"a(?!b)", 0, "abac", 0, M, 2, {"a"}},
      {"(?=(a+))a", 0, "aaa", 0, M, 0, {"a", "aaa"}},
      {"(?=(a+))\\1b", 0, "aaab", 0, M, 0, {"aaab", "aaa"}},
      {"(?!(a))b", 0, "b", 0, M, 0, {"b", UNSET}},
      {"(?=a)(?=.b)..", 0, "xaby", 0, M, 1, {"ab"}},
      {"(?!a|b).", 0, "abc", 0, M, 2, {"c"}},
      {"x(?=)", 0, "x", 0, M, 0, {"x"}},
      {"x(?!)", 0, "x", 0, NO, -1, {}},
      {"(?=(a|ab))(\\1)c", 0, "abc", 0, NO, -1, {}},  // a lookahead is not re-entered
  });
}

void anchors() {
  run_match_cases("anchor", {
      {"^b", 0, "a\nb", 0, NO, -1, {}},
      {"^b", NL, "a\nb", 0, M, 2, {"b"}},
      {"^b", NL, "a\rb", 0, M, 2, {"b"}},
      {"^b", NL, "a\xe2\x80\xa8" "b", 0, NO, -1, {}},
      {"^a", 0, "ab", NB, NO, -1, {}},
      {"^a", NL, "ab\na", NB, M, 3, {"a"}},
      {"^a", 0, "ab", 0, M, 0, {"a"}},
      {"a$", 0, "a\nb", 0, NO, -1, {}},
      {"a$", NL, "a\nb", 0, M, 0, {"a"}},
      {"a$", NL, "a\r\n", 0, M, 0, {"a"}},
      {"b$", 0, "ab", 0, M, 1, {"b"}},
      {"^$", 0, "", 0, M, 0, {""}},
      {"^$", NL, "a\n\nb", 0, M, 2, {""}},
      {"x^", 0, "x", 0, NO, -1, {}},
      {"\\bfoo\\b", 0, "a foo b", 0, M, 2, {"foo"}},
      {"\\bfoo\\b", 0, "afoo", 0, NO, -1, {}},
      {"\\bfoo\\b", 0, "foo_", 0, NO, -1, {}},
      {"\\Boo", 0, "foo", 0, M, 1, {"oo"}},
      {"\\b", 0, "", 0, NO, -1, {}},
      {"\\B", 0, "", 0, M, 0, {""}},
      {"\\b", 0, "  x", 0, M, 2, {""}},
      {"\\b\xc3\xa9", 0, "a\xc3\xa9", 0, M, 1, {"\xc3\xa9"}},  // word characters are ASCII bytes
      {"\\B\xc3\xa9", 0, "a\xc3\xa9", 0, NO, -1, {}},
  });
}

void repeats() {
  run_match_cases("repeat", {
      {"a*", 0, "aaa", 0, M, 0, {"aaa"}},
      {"a*", 0, "baa", 0, M, 0, {""}},
      {"a*?", 0, "aaa", 0, M, 0, {""}},
      {"a+", 0, "baab", 0, M, 1, {"aa"}},
      {"a+?", 0, "aaa", 0, M, 0, {"a"}},
      {"a?b", 0, "ab", 0, M, 0, {"ab"}},
      {"a??b", 0, "ab", 0, M, 0, {"ab"}},
      {"a??", 0, "a", 0, M, 0, {""}},
      {"a{2}", 0, "aaaa", 0, M, 0, {"aa"}},
      {"a{2}", 0, "a", 0, NO, -1, {}},
      {"a{2,}", 0, "aaaa", 0, M, 0, {"aaaa"}},
      {"a{2,}?", 0, "aaaa", 0, M, 0, {"aa"}},
      {"a{2,3}", 0, "aaaa", 0, M, 0, {"aaa"}},
      {"a{2,3}?", 0, "aaaa", 0, M, 0, {"aa"}},
      {"a{0,2}b", 0, "aaab", 0, M, 1, {"aab"}},
      {"a{0}b", 0, "ab", 0, M, 1, {"b"}},
      {"a{0,0}", 0, "a", 0, M, 0, {""}},
      {"a{1,1}", 0, "a", 0, M, 0, {"a"}},
      {"a{254}", 0, std::string(254, 'a').c_str(), 0, M, 0, {}},
      {"(ab){2,3}", 0, "abababab", 0, M, 0, {"ababab", "ab"}},
      {"x(a|b){0,2}y", 0, "xaby", 0, M, 0, {"xaby", "b"}},
      {"x(a|b){0,2}y", 0, "xabay", 0, NO, -1, {}},
      {"(a*){2}", 0, "aa", 0, M, 0, {"aa", ""}},
      {"(a|b)*?c", 0, "abc", 0, M, 0, {"abc", "b"}},
      {"<.+?>", 0, "<a><b>", 0, M, 0, {"<a>"}},
      {"<.+>", 0, "<a><b>", 0, M, 0, {"<a><b>"}},
      {".*", 0, "abc\ndef", 0, M, 0, {"abc"}},
      {"(\\w+)\\s(\\w+)", 0, "hello big world", 0, M, 0, {"hello big", "hello", "big"}},
      {"(a+)+b", 0, "aaab", 0, M, 0, {"aaab", "aaa"}},
      {"(?:a|ab)+c", 0, "abac", 0, M, 0, {"abac"}},
  });
}

void case_folding() {
  run_match_cases("ignore case", {
      {"k", IC, "K", 0, M, 0, {"K"}},
      {"K", IC, "k", 0, M, 0, {"k"}},
      {"k", 0, "K", 0, NO, -1, {}},
      {"[a-z]+", IC, "1QwE2", 0, M, 1, {"QwE"}},
      {"[A-Z]+", IC, "1qWe2", 0, M, 1, {"qWe"}},
      {"[^a-z]", IC, "Q", 0, NO, -1, {}},
      {"[^a-z]+", IC, "Qz12", 0, M, 2, {"12"}},
      {"\xc3\xa9", IC, "\xc3\x89", 0, M, 0, {"\xc3\x89"}},  // é matches É
      {"\xc3\x89", IC, "\xc3\xa9", 0, M, 0, {"\xc3\xa9"}},
      {"caf\xc3\xa9", IC, "CAF\xc3\x89", 0, M, 0, {"CAF\xc3\x89"}},
      {"[\xc3\xa0-\xc3\xbe]", IC, "\xc3\x89", 0, M, 0, {"\xc3\x89"}},
      {"[\xc3\xa0-\xc3\xbf]", IC, "\xc5\xb8", 0, M, 0, {"\xc5\xb8"}},  // ÿ folds to Ÿ
      {"\xe2\x84\xaa", IC, "k", 0, NO, -1, {}},                         // the Kelvin sign folds to itself
      {"\xe2\x84\xaa", IC, "K", 0, NO, -1, {}},
      {"k", IC, "\xe2\x84\xaa", 0, NO, -1, {}},
      {"[a-z]", IC, "\xe2\x84\xaa", 0, NO, -1, {}},
      {"\xe2\x84\xaa", IC, "\xe2\x84\xaa", 0, M, 0, {"\xe2\x84\xaa"}},
      {"s", IC, "\xc5\xbf", 0, NO, -1, {}},  // long s keeps itself
      {"i", IC, "\xc4\xb1", 0, NO, -1, {}},  // dotless i keeps itself
      {"\xcf\x83", IC, "\xce\xa3", 0, M, 0, {"\xce\xa3"}},  // σ Σ
      {"\xcf\x82", IC, "\xcf\x83", 0, M, 0, {"\xcf\x83"}},  // ς σ
      {"[\xcf\x82]", IC, "\xce\xa3", 0, M, 0, {"\xce\xa3"}},
      {"[\xd0\xb0-\xd1\x8f]+", IC, "\xd0\x9f\xd1\x80\xd0\x98", 0, M, 0, {"\xd0\x9f\xd1\x80\xd0\x98"}},  // Cyrillic
      {"\xef\xbd\x81", IC, "\xef\xbc\xa1", 0, M, 0, {"\xef\xbc\xa1"}},  // fullwidth a, A
      {"[\\u0100-\\uffff]", IC, "a", 0, NO, -1, {}},
      {"[\\u0100-\\uffff]", IC, "\xc4\x80", 0, M, 0, {"\xc4\x80"}},
      {"[\\x00-\\uffff]", IC, "a", 0, M, 0, {"a"}},
      {"(a)\\1", IC, "aA", 0, M, 0, {"aA", "a"}},
      {"(\xc3\xa9)\\1", IC, "\xc3\xa9\xc3\x89", 0, M, 0, {"\xc3\xa9\xc3\x89"}},
      {"\\w+", IC, "aBc", 0, M, 0, {"aBc"}},
      {"\\bK", IC, "ok k", 0, M, 3, {"k"}},
  });
  // Ignore case given only when executing still folds literals and classes.
  run_match_cases("ignore case at execution", {
      {"k", 0, "K", IC, M, 0, {"K"}},
      {"[a-z]", 0, "Q", IC, M, 0, {"Q"}},
      {"[\xc3\xa0-\xc3\xbf]", 0, "\xc5\xb8", IC, M, 0, {"\xc5\xb8"}},
  });
}

// Invalid UTF-8 in subjects: each bad byte is one U+FFFD, and decoding stops at
// the terminator. Subjects live in exactly sized heap blocks so that the
// sanitizer build sees any read past the end.
void invalid_utf8() {
  struct Case {
    const char* pattern;
    const char* subject;
    int result;
    int length;  // of group 0
  };
  const Case cases[] = {
      {"^.$", "\xf0\x9f\x98\x80", M, 4},
      {"^.$", "\xf0\x9f\x98", NO, 0},
      {"^...$", "\xf0\x9f\x98", M, 3},
      {"^.$", "\xe2\x82", NO, 0},
      {"^..$", "\xe2\x82", M, 2},
      {"^.$", "\xc3", M, 1},
      {"^\\uFFFD$", "\xff", M, 1},
      {"^\\uFFFD{3}$", "\xe0\x80\x80", M, 3},  // overlong
      {"^\\uFFFD{4}$", "\xf4\x90\x80\x80", M, 4},  // above U+10FFFF
      {"^\\uFFFD{2}$", "\xc1\xbf", M, 2},
      {"^\\0$", "\xc0\x80", M, 2},
      {"^\\uFFFD$", "\xc0", M, 1},
      {"\xc3\xa9", "\xc3", NO, 0},
      {"\xe2\x82\xac", "\xe2\x82", NO, 0},
      {"[^a]+", "\xf0\x9f", M, 2},
      {"(.)\\1", "\xe2\xe2", M, 2},
      {"\\b", "\xe2", NO, 0},
      {"\\W$", "a\xf0", M, 1},
  };
  for (const Case& c : cases) {
    for (int flags : {0, IC}) {
      std::string what = describe(c.pattern, nullptr) + (flags ? " ignoring case" : "") + " on invalid UTF-8";
      size_t length = std::strlen(c.subject);
      char* subject = static_cast<char*>(std::malloc(length + 1));
      std::memcpy(subject, c.subject, length + 1);
      RegexProgram* program = regex_compile(c.pattern, flags, nullptr);
      RegexMatch m;
      int result = program ? regex_execute(program, subject, &m, 0) : -2;
      EXPECT(what, result == c.result && (result != M || m.group[0].end - m.group[0].start == c.length));
      regex_free(program);
      std::free(subject);
    }
  }

  struct Decode {
    const char* bytes;
    uint32_t cp;
    int length;
  };
  const Decode decodes[] = {
      {"A", 'A', 1},          {"\xc3\xa9", 0xE9, 2},       {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4}, {"\xc0\x80", 0, 2},  {"\xc0\xaf", 0xFFFD, 1},
      {"\xe0\x9f\xbf", 0xFFFD, 1},      {"\xf8\x80\x80\x80", 0xFFFD, 1}, {"\x80", 0xFFFD, 1},
      {"\xc3(", 0xFFFD, 1},             {"\xf0\x9f\x98", 0xFFFD, 1},
  };
  for (const Decode& d : decodes) {
    int length = 0;
    const char* end = d.bytes + std::strlen(d.bytes);
    uint32_t cp = regex_decode_utf8(d.bytes, end, &length);
    EXPECT(std::string("decode ") + std::to_string(d.cp), cp == d.cp && length == d.length);
  }
  // The end bound holds even inside a valid sequence.
  int length = 0;
  const char* euro = "\xe2\x82\xac";
  EXPECT("decode stops at the end it is given", regex_decode_utf8(euro, euro + 2, &length) == 0xFFFD && length == 1);
}

// ---------------------------------------------------------------------------
// Limits

int execute(const char* pattern, const std::string& subject, RegexMatch* m = nullptr, int cflags = 0) {
  const char* error = nullptr;
  RegexProgram* program = regex_compile(pattern, cflags, &error);
  if (!program) return -100;
  int result = regex_execute(program, subject.c_str(), m, 0);
  regex_free(program);
  return result;
}

void long_subjects() {
  RegexMatch m;
  std::string text(50000, 'x');
  EXPECT(".* covers a 50,000-character subject",
         execute(".*", text, &m) == REGEX_MATCH && m.group[0].end - m.group[0].start == 50000);
  EXPECT("(x)* over 50,000 characters keeps its last capture",
         execute("(x)*$", text, &m) == REGEX_MATCH && m.group[0].end - m.group[0].start == 50000 &&
             m.group[1].end - m.group[1].start == 1);
  EXPECT(".*? up to the last character of 50,000", execute("^.*?y", text + "y", &m) == REGEX_MATCH &&
                                                      m.group[0].end - m.group[0].start == 50001);

  std::string words = repeat("lorem ipsum dolor ", 2000);  // 36,000 bytes
  EXPECT("^(\\w+\\s?)*$ over 36,000 bytes", execute("^(\\w+\\s?)*$", words, &m) == REGEX_MATCH &&
                                                 m.group[0].end - m.group[0].start == (long)words.size());
  EXPECT("(a|b)*c over 40,000 bytes", execute("(a|b)*c", repeat("ab", 20000) + "c", &m) == REGEX_MATCH &&
                                          m.group[0].end - m.group[0].start == 40001);
  EXPECT("greedy lines in newline mode", execute("^.*$", "first\n" + text, &m, REGEX_NEWLINE) == REGEX_MATCH &&
                                             std::string(m.group[0].start, m.group[0].end) == "first");

  // A failing search that would retry the same states from every start.
  EXPECT(".*y fails cleanly over 30,000 characters", execute(".*y", std::string(30000, 'x')) == REGEX_NO_MATCH);
  EXPECT("(a+)+b fails cleanly (nested repetition)", execute("(a+)+b", std::string(40, 'a')) == REGEX_NO_MATCH);
  EXPECT("(a|aa)*c fails cleanly", execute("(a|aa)*c", std::string(5000, 'a')) == REGEX_NO_MATCH);
  EXPECT("(x+x+)+y fails cleanly over 3,000 characters",
         execute("(x+x+)+y", std::string(3000, 'x')) == REGEX_NO_MATCH);
}

void limits() {
  // Backtracking states beyond the limit: reported as a limit, not as no match.
  std::string huge(REGEX_BACKTRACK_LIMIT + 16, 'x');
  EXPECT(".* past the backtracking limit reports REGEX_LIMIT", execute(".*", huge) == REGEX_LIMIT);
  EXPECT("a failing search past the limit reports REGEX_LIMIT", execute("(x|y)*z", huge) == REGEX_LIMIT);
  // Exponential work (back-references rule out state memoisation): bounded.
  EXPECT("exponential backtracking reports REGEX_LIMIT", execute("(a+)+b\\1", std::string(40, 'a')) == REGEX_LIMIT);
  EXPECT("exponential lookahead backtracking reports REGEX_LIMIT",
         execute("(?=(a+)+b)", std::string(40, 'a')) == REGEX_LIMIT);
  // The match record stays cleared when the limit is hit.
  RegexMatch m;
  m.group[0].start = "stale";
  EXPECT("limit leaves the match record cleared",
         execute("(a+)+b\\1", std::string(40, 'a'), &m) == REGEX_LIMIT && m.group[0].start == nullptr && m.groups == 2);
}

// ---------------------------------------------------------------------------
// Memory

struct Allocations {
  int live = 0;
  int calls = 0;
  int fail_at = -1;  // refuse the n-th allocation (0-based)
};
Allocations g_allocations;

void* counting_reallocate(void* memory, size_t size) {
  if (size == 0) {
    if (memory) {
      g_allocations.live--;
      std::free(memory);
    }
    return nullptr;
  }
  if (!memory) {
    if (g_allocations.calls++ == g_allocations.fail_at) return nullptr;
    void* p = std::malloc(size);
    if (p) g_allocations.live++;
    return p;
  }
  return std::realloc(memory, size);
}

void memory() {
  regex_set_reallocate(counting_reallocate);

  // Each early allocation refused gives its own text and leaks nothing.
  const char* expected[] = {"cannot allocate regular expression", "cannot allocate regular expression parse list",
                            "cannot allocate regular expression instruction list"};
  for (int i = 0; i < 3; ++i) {
    g_allocations = Allocations{};
    g_allocations.fail_at = i;
    const char* error = nullptr;
    RegexProgram* program = regex_compile("(a|b)[c-e]\\d", REGEX_IGNORE_CASE, &error);
    EXPECT(std::string("refused allocation gives \"") + expected[i] + "\"",
           !program && error && std::strcmp(error, expected[i]) == 0);
    EXPECT("refused allocation leaks nothing", g_allocations.live == 0);
  }

  // Compile errors release everything allocated so far.
  for (const char* pattern : {"(a)[b-c]\\d\\2", "[a-z](?:x|y)*)", "[\\u0100-\\uffff](a*)*", "(((a)"}) {
    g_allocations = Allocations{};
    const char* error = nullptr;
    RegexProgram* program = regex_compile(pattern, REGEX_IGNORE_CASE, &error);
    EXPECT(describe(pattern, nullptr) + " fails and leaks nothing", !program && error && g_allocations.live == 0);
  }

  // Refusals after parsing (class tables, search tables) leak nothing either.
  for (int i = 3; i < 8; ++i) {
    g_allocations = Allocations{};
    g_allocations.fail_at = i;
    RegexProgram* program = regex_compile("[a-z]x[\\u0100-\\u0200]", REGEX_IGNORE_CASE, nullptr);
    bool works = !program || regex_execute(program, "aQX\xc4\x81", nullptr, 0) == REGEX_MATCH;
    regex_free(program);
    EXPECT("allocation " + std::to_string(i) + " refused: no leak, and a program still matches",
           works && g_allocations.live == 0);
  }

  // A match that spills its backtracking states to the heap frees them.
  g_allocations = Allocations{};
  RegexProgram* program = regex_compile("(a|b)*c", REGEX_IGNORE_CASE, nullptr);
  int live_after_compile = g_allocations.live;
  std::string subject = repeat("ab", 5000) + "c";
  EXPECT("deep match succeeds through the reallocator", program && regex_execute(program, subject.c_str(), nullptr, 0) ==
                                                                       REGEX_MATCH);
  EXPECT("deep match frees its states", g_allocations.live == live_after_compile);
  EXPECT("short match allocates nothing",
         [&] {
           int calls = g_allocations.calls;
           return program && regex_execute(program, "abc", nullptr, 0) == REGEX_MATCH && g_allocations.calls == calls;
         }());
  std::string failing(20000, 'a');
  EXPECT("memoised failing search frees its table",
         regex_execute(program, failing.c_str(), nullptr, 0) == REGEX_NO_MATCH && g_allocations.live == live_after_compile);
  regex_free(program);
  EXPECT("free releases the program", g_allocations.live == 0);

  // A refused allocation while matching is a limit, not a crash.
  program = regex_compile(".*", 0, nullptr);
  g_allocations.fail_at = g_allocations.calls;
  EXPECT("refused state allocation reports REGEX_LIMIT",
         regex_execute(program, subject.c_str(), nullptr, 0) == REGEX_LIMIT);
  regex_free(program);
  EXPECT("nothing left after the refused match", g_allocations.live == 0);

  regex_set_reallocate(nullptr);
}

// ---------------------------------------------------------------------------
// Unicode tables

void unicode_tables() {
  EXPECT("fold a", regex_fold('a') == 'A');
  EXPECT("fold é", regex_fold(0xE9) == 0xC9);
  EXPECT("fold É", regex_fold(0xC9) == 0xC9);
  EXPECT("fold Kelvin sign keeps it", regex_fold(0x212A) == 0x212A);
  EXPECT("lower Kelvin sign is k", regex_to_lower(0x212A) == 'k');
  EXPECT("fold long s keeps it", regex_fold(0x17F) == 0x17F && regex_to_upper(0x17F) == 'S');
  EXPECT("upper ÿ is Ÿ", regex_to_upper(0xFF) == 0x178 && regex_to_lower(0x178) == 0xFF);
  EXPECT("upper µ is Μ", regex_to_upper(0xB5) == 0x39C);
  EXPECT("upper fullwidth z", regex_to_upper(0xFF5A) == 0xFF3A && regex_to_lower(0xFF3A) == 0xFF5A);
  EXPECT("upper ǆ is Ǆ (title case too)", regex_to_upper(0x1C6) == 0x1C4 && regex_to_upper(0x1C5) == 0x1C4);
  EXPECT("upper Georgian", regex_to_upper(0x10D0) == 0x1C90);
  EXPECT("non-BMP is unmapped", regex_to_upper(0x10428) == 0x10428 && !regex_is_letter(0x10428));
  EXPECT("is_upper", regex_is_upper('A') && regex_is_upper(0xC9) && !regex_is_upper('a') && !regex_is_upper('1'));
  EXPECT("is_lower", regex_is_lower('a') && regex_is_lower(0xE9) && !regex_is_lower('A') && !regex_is_lower(0x2C));
  EXPECT("is_letter", regex_is_letter('q') && regex_is_letter(0x4E2D) && regex_is_letter(0x5D0) &&
                          regex_is_letter(0xAC00) && regex_is_letter(0x3042) && regex_is_letter(0xAA));
  EXPECT("not letters", !regex_is_letter('1') && !regex_is_letter(' ') && !regex_is_letter(0x2028) &&
                            !regex_is_letter(0x300) && !regex_is_letter(0xE000));

  // Folding is stable: folding twice changes nothing anywhere in the plane.
  bool stable = true;
  bool ascii_closed = true;  // nothing outside ASCII folds into it
  for (uint32_t cp = 0; cp <= 0xFFFF; ++cp) {
    uint32_t f = regex_fold(cp);
    if (regex_fold(f) != f) stable = false;
    if (cp >= 128 && f < 128) ascii_closed = false;
  }
  EXPECT("folding is idempotent over the plane", stable);
  EXPECT("no code point above ASCII folds into ASCII", ascii_closed);
}

void register_regex_tests() {
  vorn::test::register_test("regex", "compile errors", compile_errors);
  vorn::test::register_test("regex", "nesting limit", nesting_limit);
  vorn::test::register_test("regex", "literals and escapes", literals_and_escapes);
  vorn::test::register_test("regex", "classes", classes);
  vorn::test::register_test("regex", "groups and lookahead", groups_and_lookahead);
  vorn::test::register_test("regex", "anchors", anchors);
  vorn::test::register_test("regex", "repeats", repeats);
  vorn::test::register_test("regex", "case folding", case_folding);
  vorn::test::register_test("regex", "invalid utf-8", invalid_utf8);
  vorn::test::register_test("regex", "long subjects", long_subjects);
  vorn::test::register_test("regex", "limits", limits);
  vorn::test::register_test("regex", "memory", memory);
  vorn::test::register_test("regex", "unicode tables", unicode_tables);
}

}  // namespace

VORN_TEST_REGISTRAR(register_regex_tests);

}}  // namespace VORN_UNIT

#include <climits>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

namespace {

using vorn::ID32;

VORN_TEST_SUITE("loc");

using vorn::test::LogCapture;

// A fresh localisation module (after the string table) for each case; a running engine's
// module is put aside and restored, so its texts are not touched.
struct Module {
  bool own_strings = !vorn::strings::initialized();
  bool was = vorn::loc::initialized();
  Module() {
    if (own_strings) vorn::strings::init();
    if (!was) vorn::loc::init();
  }
  ~Module() {
    if (!was) vorn::loc::shutdown();
    if (own_strings) vorn::strings::shutdown();
  }
};

// Evaluates a gettext plural expression the slow way, as an oracle for the compiled rules:
// 32-bit signed arithmetic, C precedence, ?: grouping to the right. Stops at ';', at the
// end of the text or at an unmatched ')'.
struct Expr {
  const char* p;
  i32 n;

  void skip() {
    while (*p == ' ') ++p;
  }
  bool eat(const char* op) {
    skip();
    size_t k = strlen(op);
    if (strncmp(p, op, k) != 0) return false;
    // Keep "=" of "==" and "!=" from matching "<" and ">" alone.
    if ((op[0] == '<' || op[0] == '>') && k == 1 && p[1] == '=') return false;
    if (op[0] == '!' && k == 1 && p[1] == '=') return false;
    p += k;
    return true;
  }
  i32 primary() {
    skip();
    if (eat("(")) {
      i32 v = conditional();
      eat(")");
      return v;
    }
    if (eat("!")) return !primary();
    if (*p == 'n') {
      ++p;
      return n;
    }
    i32 v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
    return v;
  }
  i32 mul() {
    i32 v = primary();
    for (;;) {
      if (eat("%")) v = v % primary();
      else return v;
    }
  }
  i32 rel() {
    i32 v = mul();
    for (;;) {
      if (eat("<=")) v = v <= mul();
      else if (eat(">=")) v = v >= mul();
      else if (eat("<")) v = v < mul();
      else if (eat(">")) v = v > mul();
      else return v;
    }
  }
  i32 eq() {
    i32 v = rel();
    for (;;) {
      if (eat("==")) v = v == rel();
      else if (eat("!=")) v = v != rel();
      else return v;
    }
  }
  i32 land() {
    i32 v = eq();
    while (eat("&&")) {
      i32 r = eq();
      v = v && r;
    }
    return v;
  }
  i32 lor() {
    i32 v = land();
    while (eat("||")) {
      i32 r = land();
      v = v || r;
    }
    return v;
  }
  i32 conditional() {
    i32 c = lor();
    if (!eat("?")) return c;
    i32 a = conditional();
    eat(":");
    i32 b = conditional();
    return c ? a : b;
  }
};

i32 oracle(const char* text, i32 n) {
  const char* at = strstr(text, "plural=");
  Expr e{at + 7, n};
  return e.conditional();
}

i32 nplurals_of(const char* text) { return atoi(strstr(text, "nplurals=") + 9); }

constexpr ID32 kUi = vorn::core::id32("ui");
constexpr ID32 kTitle = vorn::core::id32("title");

void register_loc() {
  vorn::test::register_test("loc", "plural rules", [] {
    Module m;
    std::vector<i32> counts = {0, 1, -1, 2, 5, 11, 21, INT_MIN, INT_MAX, -2, -10, -100, -111, 1000, 1001, 1011};
    // Every count where a last digit, a last two digits or a hundred changes a rule's answer.
    for (i32 n = -250; n <= 250; ++n) counts.push_back(n);
    for (i32 n = 990; n <= 1130; ++n) counts.push_back(n);
    // The teens of every hundred up to 20000: a remainder by 99 or 101 taken for one by 100
    // agrees with it inside the teens near 0 and 1000, and parts from it further out.
    for (i32 h = 0; h <= 20000; h += 100)
      for (i32 n = h + 10; n <= h + 19; ++n) counts.push_back(n);
    i32 wrong_rows = 0;
    std::string first_wrong;
    for (i32 row = 0; row < vorn::loc::kPluralFormCount; ++row) {
      const char* text = vorn::loc::plural_form_text(row);
      vorn::loc::PluralForm form = vorn::loc::find_plural_form(vorn::core::hash_64(text, strlen(text)));
      bool ok = form.nplural == (u32)nplurals_of(text) && form.fn != nullptr;
      for (i32 n : counts) {
        if (!ok) break;
        i32 got = form.fn(n), want = oracle(text, n);
        if (got != want || got < 0) {
          ok = false;
          if (first_wrong.empty())
            first_wrong = "row " + std::to_string(row + 1) + " n " + std::to_string(n) + " got " + std::to_string(got) +
                          " want " + std::to_string(want);
        }
      }
      if (!ok) ++wrong_rows;
    }
    if (!first_wrong.empty()) spdlog::warn("loc / plural rules / first difference: {}\n", first_wrong);
    EXPECT("every rule agrees with its expression on every count", wrong_rows == 0);

    // Points the rules are easy to get wrong on, by row (1-based), count and form.
    struct Point {
      i32 row, n, form;
    };
    const Point points[] = {
        {2, 0, 1},       {2, -1, 1},       {4, 0, 0},         {4, -1, 0},       {5, 111, 0},    {5, 0, 1},
        {7, 0, 2},       {7, -1, 1},       {7, 11, 1},        {8, -5, 2},       {13, 0, 3},     {13, 5, 3},
        {13, 103, 2},    {13, -1, 3},      {14, -100, 2},     {14, -1, 1},      {14, 0, 1},     {14, INT_MIN, 1},
        {15, 0, 3},      {15, 5, 3},       {15, -1, 3},       {16, 3, 1},       {17, 1, 0},     {17, 3, 1},
        {17, 5, 2},      {17, 11, 2},      {17, 21, 0},       {17, 22, 1},      {17, -1, 3},    {17, -10, 2},
        {17, INT_MIN, 3}, {17, INT_MAX, 2}, {21, -1, 3},       {21, INT_MIN, 3}, {22, -1, 3},    {22, -10, 2},
        {22, 0, 2},      {22, 11, 2},      {22, INT_MIN, 3},  {22, INT_MAX, 2}, {19, 8, 3},     {19, 11, 3},
        {19, 0, 2},      {20, 0, 3},       {20, 10, 3},       {20, 12, 3},      {20, 21, 0},    {20, INT_MAX, 1},
        {9, INT_MAX, 1}, {23, 20, 2},      {23, 10, 3},       {23, 0, 3},       {24, 0, 2},     {24, -3, 2},
        {25, 100, 5},    {25, 101, 5},     {25, 102, 5},      {25, 103, 3},     {25, 111, 4},   {25, -1, 5},
        {25, 0, 0},      {25, INT_MIN, 5}, {25, INT_MAX, 4},  {18, 0, 3},       {18, 12, 1},    {18, 19, 2},
    };
    i32 bad = 0;
    for (const Point& p : points) {
      const char* text = vorn::loc::plural_form_text(p.row - 1);
      vorn::loc::PluralForm form = vorn::loc::find_plural_form(vorn::core::hash_64(text, strlen(text)));
      if (!form.fn || form.fn(p.n) != p.form) {
        ++bad;
        spdlog::warn("loc / plural rules / row {} n {} gives {} not {}\n", p.row, p.n, form.fn ? form.fn(p.n) : -1, p.form);
      }
    }
    EXPECT("the listed hard points give their forms", bad == 0);

    const char* near_misses[] = {
        "Plural-Forms: nplurals=2;plural=(n!=1);", "Plural-Forms:nplurals=2; plural=(n!=1);",
        "Plural-Forms:nplurals=2;plural=(n != 1);", "plural-forms:nplurals=2;plural=(n!=1);",
        "Plural-Forms:nplurals=2;plural=(n!=1)",   "Plural-Forms:nplurals=2;plural=(n!=1);;",
        "Plural-Forms:nplurals=3;plural=n%10==1&&n%100!=11?0:n!=0?1:2;", "",
    };
    bool none = true;
    for (const char* t : near_misses) none = none && vorn::loc::find_plural_form(vorn::core::hash_64(t, strlen(t))).nplural == 0;
    EXPECT("texts that differ in one byte have no rule", none && vorn::loc::find_plural_form(0).nplural == 0);
    bool distinct = true;
    for (i32 a = 0; a < vorn::loc::kPluralFormCount; ++a)
      for (i32 b = a + 1; b < vorn::loc::kPluralFormCount; ++b)
        distinct = distinct && strcmp(vorn::loc::plural_form_text(a), vorn::loc::plural_form_text(b)) != 0;
    EXPECT("25 distinct texts", distinct && vorn::loc::plural_form_text(25) == nullptr);
  });

  vorn::test::register_test("loc", "lookups", [] {
    Module m;
    const ID32 en = vorn::strings::add("en"), de = vorn::strings::add("de");
    vorn::strings::add("ui");
    vorn::strings::add("files");
    vorn::loc::set_primary(en);
    vorn::loc::set_language(de);
    vorn::loc::add(en, kUi, kTitle, "Title");
    i32 length = 0;
    EXPECT("a missing text falls back to the primary language",
               strcmp(vorn::loc::get_current(kUi, kTitle, &length), "Title") == 0 && length == 5);
    EXPECT("has does not fall back", !vorn::loc::has(de, kUi, kTitle) && vorn::loc::has(en, kUi, kTitle));
    EXPECT("missing everywhere",
               strcmp(vorn::loc::get_in(de, kUi, 77, &length), "MISSING.STRING") == 0 && length == 14);
    vorn::loc::add(de, kUi, kTitle, "Titel");
    EXPECT("the current language wins", strcmp(vorn::loc::get(kUi, kTitle), "Titel") == 0);
    vorn::loc::add(de, kUi, kTitle, "Ueberschrift");
    EXPECT("adding again replaces", strcmp(vorn::loc::get_in_text(de, kUi, kTitle), "Ueberschrift") == 0);

    const ID32 files = vorn::core::id32("files");
    const char* forms[] = {"file", "files"};
    LogCapture log;
    vorn::loc::add_language(de, "Plural-Forms:nplurals=2;plural=(n!=1);");
    EXPECT("add_language logs the rule it found",
               log.has("vorn / strings / loc / add language `de` plural forms `Plural-Forms:nplurals=2;plural=(n!=1);`") &&
                   log.has("found plural form with nplural `2`") && log.has("fn `yes`"));
    vorn::loc::add_plural(de, kUi, files, forms, 2);
    EXPECT("plural forms by count",
               strcmp(vorn::loc::get_plural(de, kUi, files, 1, nullptr), "file") == 0 &&
                   strcmp(vorn::loc::get_plural(de, kUi, files, 0, nullptr), "files") == 0 &&
                   strcmp(vorn::loc::get_plural(de, kUi, files, 2, nullptr), "files") == 0);
    vorn::loc::add_language(de, "Plural-Forms:nplurals=2;plural=(n!=1); ");
    EXPECT("a header with an extra blank gets no rule",
               strcmp(vorn::loc::get_plural(de, kUi, files, 2, nullptr), "file") == 0 && log.has("fn `no`"));
    vorn::loc::add_language(de, nullptr);
    EXPECT("no header: form 0", strcmp(vorn::loc::get_plural(de, kUi, files, 5, nullptr), "file") == 0 &&
                                   log.has("plural forms `<none>` (`0`)"));
    vorn::loc::add_language(de, "Plural-Forms:nplurals=3;plural=n==1?0:n==2?1:2;");
    EXPECT("a form past the stored ones is missing and warns",
               strcmp(vorn::loc::get_plural(de, kUi, files, 5, &length), "MISSING.STRING") == 0 && length == 14 &&
                   log.has("plural index missing for lang `de` space `ui` key `files`, index `2` requested but `2` exist."));
    const ID32 ru = vorn::strings::add("ru");
    vorn::loc::add_language(ru, vorn::loc::plural_form_text(16));
    const char* ru_forms[] = {"one", "few", "many", "other"};
    vorn::loc::add_plural(ru, kUi, files, ru_forms, 4);
    const i32 ns[] = {1, 3, 5, 11, 21, 22};
    const char* want[] = {"one", "few", "many", "many", "one", "few"};
    bool all = true;
    for (i32 i = 0; i < 6; ++i) all = all && strcmp(vorn::loc::get_plural(ru, kUi, files, ns[i], nullptr), want[i]) == 0;
    EXPECT("a four-form rule picks its forms", all);
    EXPECT("a plural key missing in the language falls back with its form",
               strcmp(vorn::loc::get_plural(ru, kUi, kTitle, 1, nullptr), "Title") == 0 &&
                   strcmp(vorn::loc::get_plural(ru, kUi, kTitle, 3, nullptr), "MISSING.STRING") == 0);
  });

  vorn::test::register_test("loc", "pseudo language", [] {
    Module m;
    const ID32 en = vorn::strings::add("en"), test = vorn::strings::add("test");
    vorn::loc::set_primary(en);
    vorn::loc::add(en, kUi, kTitle, "0123456789");
    bool shape = true;
    vorn::loc::get_in(test, kUi, kTitle, nullptr);
    u64 before = vorn::strings::alloc()->total_allocated();
    for (i32 i = 0; i < 50; ++i) {
      i32 length = -1;
      const char* t = vorn::loc::get_in(test, kUi, kTitle, &length);
      shape = shape && length >= 6 && length <= 15 && (i32)strlen(t) == length;
      for (i32 k = 0; k < length; ++k) shape = shape && isalnum((unsigned char)t[k]);
      vorn::runtime::advance_clock(1.0);
    }
    EXPECT("pseudo text is 6 to 15 alphanumerics for a 10-byte text", shape);
    u64 after = vorn::strings::alloc()->total_allocated();
    EXPECT("pseudo lookups do not pile up", after <= before + 32);
    i32 a_len = 0, b_len = 0;
    const char* a = vorn::loc::get_in(test, kUi, kTitle, &a_len);
    const char* b = vorn::loc::get_in(test, kUi, kTitle, &b_len);
    EXPECT("within one second a key reads the same", a == b && a_len == b_len);
    i32 length = 0;
    EXPECT("a key missing in the primary stays missing",
               strcmp(vorn::loc::get_in(test, kUi, 1234, &length), "MISSING.STRING") == 0 && length == 14);
    vorn::loc::set_primary(test);
    vorn::loc::set_language(test);
    EXPECT("test as primary does not recurse", strcmp(vorn::loc::get(kUi, kTitle), "MISSING.STRING") == 0);
    vorn::loc::set_language(vorn::strings::add("fr"));
    EXPECT("a fallback to a test primary ends", strcmp(vorn::loc::get(kUi, kTitle), "MISSING.STRING") == 0);
    vorn::loc::set_primary(en);
  });
}
VORN_TEST_REGISTRAR(register_loc);

}  // namespace

}}  // namespace VORN_UNIT

#include "core/runtime/strings/vorn.loc.h"

#include <cmath>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/hash.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::loc {

namespace {

struct Text {
  u32 space;
  u32 key;
  u32 language;
  u32 plural;
  vn::Array<char*>* forms;
};

struct Language {
  ID32 language;
  u64 rule_key;
};

// Pseudo-language text of one (space, key), kept until the key is looked up again in a
// later second (the seed changes) or the module shuts down.
struct Pseudo {
  i64 second;
  i32 length;
  char* text;
};

struct State {
  vn::Allocator* allocator;
  vn::Hash<Text> texts;
  vn::Hash<PluralForm> rules;
  vn::Hash<Language> languages;
  vn::Hash<Pseudo> pseudo;
  ID32 current;
  ID32 primary;
  random::State random;

  explicit State(vn::Allocator* a) : allocator(a), texts(a), rules(a), languages(a), pseudo(a) {}
};

State* g = nullptr;

const ID32 kEnglish = core::id32("en");
const ID32 kTest = core::id32("test");
constexpr const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

u64 text_key(ID32 space, ID32 key, ID32 language) {
  u8 bytes[12];
  const u32 words[3] = {space, key, language};
  for (i32 w = 0; w < 3; ++w)
    for (i32 b = 0; b < 4; ++b) bytes[w * 4 + b] = (u8)(words[w] >> (8 * b));
  return core::hash_64((const char*)bytes, 12);
}

const char* missing(i32* out_length) {
  if (out_length) *out_length = kMissingLength;
  return kMissing;
}

bool is_missing(const char* text, i32 length) {
  return length == kMissingLength && core::hash_32(text, (u64)length) == core::hash_32(kMissing, kMissingLength);
}

void free_forms(Text& t) {
  if (!t.forms) return;
  for (char* f : *t.forms) g->allocator->deallocate(f);
  VN_DELETE(g->allocator, t.forms);
  t.forms = nullptr;
}

const char* lookup(ID32 language, ID32 space, ID32 key, i32 index, i32* out_length, bool pseudo_allowed);

// Random text of about the primary text's length. The primary text is read from the real
// tables only, so a primary language of "test" cannot recurse.
const char* pseudo(ID32 space, ID32 key, i32* out_length) {
  i32 g_length = 0;
  const char* base = lookup(g->primary, space, key, 0, &g_length, false);
  if (is_missing(base, g_length)) return missing(out_length);
  i64 second = (i64)std::floor(runtime::now());
  u64 slot = ((u64)space << 32) | key;
  Pseudo* cached = vn::hash::get_ptr(g->pseudo, slot);
  if (cached && cached->second == second && cached->length == g_length) {
    if (out_length) *out_length = (i32)strlen(cached->text);
    return cached->text;
  }
  i32 lo = g_length - (i32)std::lround(0.4 * g_length);
  i32 hi = g_length + (i32)std::lround(0.6 * g_length);
  random::init_state(&g->random, (i32)second);
  i32 m = lo < hi ? random::int_range(&g->random, lo, hi) : lo;
  char* text = (char*)VN_ALLOC_TAG(g->allocator, (u64)m + 1, 1, "pseudo");
  if (!text) return missing(out_length);
  for (i32 i = 0; i < m; ++i) text[i] = kAlphabet[random::next_u32(&g->random) % 62];
  text[m] = 0;
  if (cached) {
    g->allocator->deallocate(cached->text);
    *cached = Pseudo{second, g_length, text};
  } else {
    vn::hash::set(g->pseudo, slot, Pseudo{second, g_length, text});
  }
  if (out_length) *out_length = m;
  return text;
}

const char* lookup(ID32 language, ID32 space, ID32 key, i32 index, i32* out_length, bool pseudo_allowed) {
  if (!g) return missing(out_length);
  if (language == kTest && pseudo_allowed) return pseudo(space, key, out_length);
  const Text* t = vn::hash::get_ptr(g->texts, text_key(space, key, language));
  if (t && (t->language || t->plural)) {
    i32 count = t->forms ? (i32)t->forms->count : 0;
    if (index >= 0 && index < count) {
      const char* text = t->forms->items[index];
      if (out_length) *out_length = (i32)strlen(text);
      return text;
    }
    spdlog::warn(
        "vorn / strings / loc / plural index missing for lang `{}` space `{}` key `{}`, index `{}` requested but `{}` "
        "exist.\n",
        strings::get(language), strings::get(space), strings::get(key), index, count);
    return missing(out_length);
  }
  if (t) {
    if (g->primary && language != g->primary) return lookup(g->primary, space, key, 0, out_length, pseudo_allowed);
    return missing(out_length);
  }
  if (language != g->primary) return lookup(g->primary, space, key, index, out_length, pseudo_allowed);
  return missing(out_length);
}

}  // namespace

void add_plural_form(u32 nplural, PluralFn fn, const char* text) {
  if (!g || !text) return;
  u64 key = core::hash_64(text, strlen(text));
  vn::hash::set(g->rules, key, PluralForm{nplural, key, fn ? fn : plural_zero});
}

PluralForm find_plural_form(u64 key) {
  PluralForm none{0, 0, plural_zero};
  if (!g || key == 0) return none;
  return vn::hash::get(g->rules, key, none);
}

void init() {
  if (g) return;
  vn::Allocator* a = strings::alloc();
  if (!a) {
    spdlog::error("vorn / strings / loc / init needs the string table\n");
    return;
  }
  g = VN_NEW_TAG(a, "init", State, a);
  g->current = kEnglish;
  g->primary = kEnglish;
  init_plural_forms();
  strings::add("en");
  strings::add("test");
}

void shutdown() {
  if (!g) return;
  for (auto& e : g->texts) free_forms(e.value);
  for (auto& e : g->pseudo) g->allocator->deallocate(e.value.text);
  VN_DELETE(g->allocator, g);
  g = nullptr;
}

bool initialized() { return g != nullptr; }

void set_primary(ID32 language) {
  if (g) g->primary = language;
}
ID32 get_primary() { return g ? g->primary : kEnglish; }
void set_language(ID32 language) {
  if (g) g->current = language;
}
ID32 get_language() { return g ? g->current : kEnglish; }

void add_language(ID32 language, const char* plural_forms) {
  if (!g) return;
  u64 key = plural_forms ? core::hash_64(plural_forms, strlen(plural_forms)) : 0;
  vn::hash::set(g->languages, (u64)language, Language{language, key});
  PluralForm found = find_plural_form(key);
  bool has_rule = found.nplural != 0;
  spdlog::info(
      "vorn / strings / loc / add language `{}` plural forms `{}` (`{}`). found plural form with nplural `{}`, key `{}`, "
      "fn `{}`\n",
      strings::get(language), plural_forms ? plural_forms : "<none>", key, found.nplural, found.key,
      has_rule ? "yes" : "no");
}

void add(ID32 language, ID32 space, ID32 key, const char* text) { add_plural(language, space, key, &text, 1); }

void add_plural(ID32 language, ID32 space, ID32 key, const char* const* texts, i32 count) {
  if (!g) return;
  if (count < 0) count = 0;
  u64 k = text_key(space, key, language);
  if (Text* old = vn::hash::get_ptr(g->texts, k)) free_forms(*old);
  auto* forms = VN_NEW_TAG(g->allocator, "add_plural", vn::Array<char*>, g->allocator, 8);
  if (!forms) return;
  for (i32 i = 0; i < count; ++i) {
    const char* src = texts[i] ? texts[i] : "";
    u64 n = strlen(src);
    char* copy = (char*)VN_ALLOC_TAG(g->allocator, n + 1, 1, "add_plural");
    if (!copy) continue;
    memcpy(copy, src, n + 1);
    vn::array::push(*forms, copy);
  }
  vn::hash::set(g->texts, k, Text{space, key, language, count >= 2 ? 1u : 0u, forms});
}

const char* get_plural(ID32 language, ID32 space, ID32 key, i32 count, i32* out_length) {
  if (!g) return missing(out_length);
  const Language* l = vn::hash::get_ptr(g->languages, (u64)language);
  PluralForm rule = find_plural_form(l ? l->rule_key : 0);
  i32 index = rule.nplural ? rule.fn(count) : 0;
  return lookup(language, space, key, index, out_length, true);
}

bool has(ID32 language, ID32 space, ID32 key) {
  return g && vn::hash::has(g->texts, text_key(space, key, language));
}

const char* get(ID32 space, ID32 key) { return get_current(space, key, nullptr); }

const char* get_current(ID32 space, ID32 key, i32* out_length) {
  return lookup(get_language(), space, key, 0, out_length, true);
}

const char* get_in(ID32 language, ID32 space, ID32 key, i32* out_length) {
  return lookup(language, space, key, 0, out_length, true);
}

const char* get_in_text(ID32 language, ID32 space, ID32 key) { return get_in(language, space, key, nullptr); }

}  // namespace vorn::loc

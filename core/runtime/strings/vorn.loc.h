#pragma once

#include "core/runtime/core/vorn.id.h"

// Translated texts addressed by (language, space, key), with plural forms chosen by the
// language's Plural-Forms rule. Two languages are held: the current one and the primary
// one, the fallback for missing texts. The language "test" answers every key with random
// text of about the primary text's length. Main thread only.
namespace vorn::loc {

// Form index for a count. Pure; never negative.
using PluralFn = i32 (*)(i32 n);

struct PluralForm {
  u32 nplural = 0;
  u64 key = 0;
  PluralFn fn = nullptr;
};

constexpr const char* kMissing = "MISSING.STRING";
constexpr i32 kMissingLength = 14;
constexpr i32 kPluralFormCount = 25;

i32 plural_zero(i32 n);
// The registered texts, in registration order (kPluralFormCount of them).
const char* plural_form_text(i32 index);
// Stores an entry under the text's FNV-1a 64 key.
void add_plural_form(u32 nplural, PluralFn fn, const char* text);
// Registers the built-in rows.
void init_plural_forms();
// The entry of a key; nplural 0 and plural_zero when absent.
PluralForm find_plural_form(u64 key);

void init();
void shutdown();
bool initialized();

void set_primary(ID32 language);
ID32 get_primary();
void set_language(ID32 language);
ID32 get_language();
// plural_forms may be null (the language then has no rule).
void add_language(ID32 language, const char* plural_forms);
void add(ID32 language, ID32 space, ID32 key, const char* text);
void add_plural(ID32 language, ID32 space, ID32 key, const char* const* texts, i32 count);
// Texts stay valid until replaced or until shutdown. Pseudo-language texts are owned by
// the module too and stay valid until the same key is looked up again in a later second.
const char* get_plural(ID32 language, ID32 space, ID32 key, i32 count, i32* out_length);
bool has(ID32 language, ID32 space, ID32 key);
const char* get(ID32 space, ID32 key);
const char* get_current(ID32 space, ID32 key, i32* out_length);
const char* get_in(ID32 language, ID32 space, ID32 key, i32* out_length);
const char* get_in_text(ID32 language, ID32 space, ID32 key);

}  // namespace vorn::loc

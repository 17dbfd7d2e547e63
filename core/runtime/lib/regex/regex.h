/* Small backtracking regular-expression engine over UTF-8 text, with an
   ECMAScript-like syntax. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Compile flags (kept in the program and or-ed with the execution flags). */
#define REGEX_IGNORE_CASE 1
#define REGEX_NEWLINE 2
/* Execution flag: `^` does not match at the start of the subject. */
#define REGEX_NOT_BOL 4

/* Results of regex_execute. */
#define REGEX_MATCH 0
#define REGEX_NO_MATCH 1
#define REGEX_LIMIT (-1) /* backtracking or work limit reached: neither a match nor a failure */

#define REGEX_MAX_GROUPS 32        /* group 0 and 31 capture groups */
#define REGEX_MAX_CLASSES 64
#define REGEX_MAX_CLASS_RANGES 32
#define REGEX_MAX_PROGRAM 32768    /* instructions; also twice the longest pattern in bytes */
#define REGEX_MAX_NESTING 256      /* nested groups and alternatives while parsing */
#define REGEX_BACKTRACK_LIMIT (1u << 20) /* saved backtracking states during one match */
#define REGEX_STEP_LIMIT 50000000u /* instructions run by one match, plus 64 per subject byte */

typedef struct RegexProgram RegexProgram;

typedef struct RegexGroup {
  const char* start;
  const char* end;
} RegexGroup;

typedef struct RegexMatch {
  int groups;                          /* groups of the program, group 0 included */
  RegexGroup group[REGEX_MAX_GROUPS];  /* null pointers for groups that did not take part */
} RegexMatch;

/* Allocation, freeing (size 0) and resizing of every block the engine uses. */
typedef void* (*RegexReallocateFn)(void* memory, size_t size);

/* Replaces the reallocation function; null restores the C library's. */
void regex_set_reallocate(RegexReallocateFn fn);

/* Compiles a NUL-terminated UTF-8 pattern. Returns null and sets *error to a
   static text on failure; sets *error to null on success. */
RegexProgram* regex_compile(const char* pattern, int flags, const char** error);

/* Finds the leftmost match in a NUL-terminated subject. Returns REGEX_MATCH,
   REGEX_NO_MATCH or REGEX_LIMIT; match (may be null) receives the groups. */
int regex_execute(const RegexProgram* program, const char* subject, RegexMatch* match, int flags);

void regex_free(RegexProgram* program);

/* Simple case mappings and letter tests of the basic multilingual plane. */
uint32_t regex_to_upper(uint32_t cp);
uint32_t regex_to_lower(uint32_t cp);
/* Case folding used with REGEX_IGNORE_CASE: the upper case, except that a code
   point at or above 128 whose upper case is below 128 keeps itself. */
uint32_t regex_fold(uint32_t cp);
int regex_is_upper(uint32_t cp);
int regex_is_lower(uint32_t cp);
int regex_is_letter(uint32_t cp);

/* Decodes one code point of s (s < end). Invalid sequences give U+FFFD and
   one byte; the two bytes C0 80 give U+0000. Never reads at or past end. */
uint32_t regex_decode_utf8(const char* s, const char* end, int* length);

#ifdef __cplusplus
}
#endif

// Regex: a compiled regular expression of "vorn/io" over the engine's regex engine.

#include <cstring>

#include "core/runtime/lib/regex/regex.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/script/vorn.script.io.proc.h"

namespace vorn::script::io {

namespace {

constexpr int kFlagGlobal = 8;
constexpr int kFlagMultiline = REGEX_NEWLINE;
constexpr int kMaxGlobalMatches = 1000000;

struct RegexData {
  RegexProgram* program;
  u8 flags;
};

void allocate_regex(WrenVM* vm) {
  const char* pattern = slot_text(vm, 1);
  if (!pattern) {
    abort_fiber(vm, "regex pattern must be a string");
    return;
  }
  u8 flags = (u8)slot_i32(vm, 2);
  const char* error = nullptr;
  // i and m are compile flags of the engine, b one of its search flags; g only steers exec_.
  RegexProgram* program = regex_compile(pattern, flags & (REGEX_IGNORE_CASE | REGEX_NEWLINE), &error);
  if (!program) {
    abort_fiber(vm, error ? error : "syntax error");
    return;
  }
  wrenEnsureSlots(vm, 1);
  auto* data = (RegexData*)wrenSetSlotNewForeign(vm, 0, 0, sizeof(RegexData));
  data->program = program;
  data->flags = flags;
}

void finalize_regex(void* raw) {
  auto* data = (RegexData*)raw;
  if (data->program) regex_free(data->program);
  data->program = nullptr;
}

// Appends one match (a list of [count, offset, text] per group) to the list in slot 0.
// Slots 2 to 4 are scratch; slot 1 keeps the subject alive.
void append_match(WrenVM* vm, const char* subject, const RegexMatch& m) {
  wrenSetSlotNewList(vm, 2);
  for (int g = 0; g < m.groups; ++g) {
    const RegexGroup& group = m.group[g];
    // A group that took part has its offset, an empty one too; one that did not gives 0.
    const bool took_part = group.start && group.end;
    i64 count = took_part ? (i64)(group.end - group.start) : 0;
    i64 offset = took_part ? (i64)(group.start - subject) : 0;
    wrenSetSlotNewList(vm, 3);
    wrenSetSlotDouble(vm, 4, (double)count);
    wrenInsertInList(vm, 3, -1, 4);
    wrenSetSlotDouble(vm, 4, (double)offset);
    wrenInsertInList(vm, 3, -1, 4);
    if (count > 0)
      wrenSetSlotBytes(vm, 4, group.start, (size_t)count);
    else
      wrenSetSlotString(vm, 4, "");
    wrenInsertInList(vm, 3, -1, 4);
    wrenInsertInList(vm, 2, -1, 3);
  }
  wrenInsertInList(vm, 0, -1, 2);
}

void limit_error(WrenVM* vm) {
  abort_fiber(vm, "regex / the match hit the engine's work limit (pattern backtracks too much for this subject)");
}

void vorn_io_Regex_exec_(WrenVM* vm) {
  auto* data = (RegexData*)wrenGetSlotForeign(vm, 0);
  if (!data || !data->program) {
    abort_fiber(vm, "regex object is in an invalid state?!");
    return;
  }
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_STRING) {
    abort_fiber(vm, "exec requires a string argument");
    return;
  }
  int length = 0;
  const char* subject = wrenGetSlotBytes(vm, 1, &length);
  const char* end = subject + length;
  RegexMatch m;
  int r = regex_execute(data->program, subject, &m, data->flags & REGEX_NOT_BOL);
  if (r == REGEX_LIMIT) {
    limit_error(vm);
    return;
  }
  if (r != REGEX_MATCH) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  // The subject stays in slot 1 (rooted) while the result is built.
  wrenEnsureSlots(vm, 5);
  wrenSetSlotNewList(vm, 0);
  append_match(vm, subject, m);
  if (!(data->flags & kFlagGlobal)) return;
  const char* at = m.group[0].end;
  bool empty = m.group[0].end == m.group[0].start;
  // The search goes on at the end of a match, the subject's end included (where an empty
  // match may follow a longer one).
  for (int n = 0; n < kMaxGlobalMatches && at <= end; ++n) {
    // An empty match moves on by one character, or the search would find it again.
    if (empty) {
      if (at >= end) break;
      int step = 1;
      regex_decode_utf8(at, end, &step);
      at += step > 0 ? step : 1;
      if (at > end) break;
    }
    int flags = REGEX_NOT_BOL;
    if ((data->flags & kFlagMultiline) && at > subject && at[-1] == '\n') flags = 0;
    r = regex_execute(data->program, at, &m, flags);
    if (r == REGEX_LIMIT) {
      limit_error(vm);
      return;
    }
    if (r != REGEX_MATCH) break;
    append_match(vm, subject, m);
    empty = m.group[0].end == m.group[0].start;
    at = m.group[0].end;
  }
}

WrenForeignMethodFn regex_method(const char* class_name, bool, const char* signature) {
  if (strcmp(class_name, "Regex") == 0 && strcmp(signature, "exec_(_)") == 0) return vorn_io_Regex_exec_;
  return nullptr;
}

bool regex_class(const char* class_name, WrenForeignClassMethods* out) {
  if (strcmp(class_name, "Regex") != 0) return false;
  out->allocate = allocate_regex;
  out->finalize = finalize_regex;
  return true;
}

}  // namespace

VORN_IO_SECTION(regex, "regex", regex_method, regex_class, nullptr);

}  // namespace vorn::script::io

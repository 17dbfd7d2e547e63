// Regular expressions: the first line of the input is a pattern (compiled with each flag set),
// the rest a subject; every compile ends with a program or an error text, every execution with
// a match inside the subject, no match or the work limit.
#include <cstring>
#include <string>

#include "core/runtime/lib/regex/regex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input((const char*)data, size);
  size_t cut = input.find('\n');
  std::string pattern = input.substr(0, cut);
  std::string subject = cut == std::string::npos ? std::string() : input.substr(cut + 1);
  // The engine reads NUL-terminated texts.
  pattern = pattern.c_str();
  subject = subject.c_str();
  for (int flags : {0, REGEX_IGNORE_CASE, REGEX_NEWLINE | REGEX_IGNORE_CASE}) {
    const char* error = nullptr;
    RegexProgram* program = regex_compile(pattern.c_str(), flags, &error);
    if (!program) {
      if (!error) __builtin_trap();
      continue;
    }
    if (error) __builtin_trap();
    RegexMatch match;
    const char* begin = subject.c_str();
    const char* end = begin + subject.size();
    int result = regex_execute(program, begin, &match, 0);
    if (result == REGEX_MATCH) {
      if (match.groups < 1 || match.groups > REGEX_MAX_GROUPS) __builtin_trap();
      for (int g = 0; g < match.groups; ++g) {
        const RegexGroup& group = match.group[g];
        if (!group.start) continue;
        if (group.start < begin || group.end > end || group.end < group.start) __builtin_trap();
      }
    } else if (result != REGEX_NO_MATCH && result != REGEX_LIMIT) {
      __builtin_trap();
    }
    regex_execute(program, begin, nullptr, REGEX_NOT_BOL);
    regex_free(program);
  }
  return 0;
}

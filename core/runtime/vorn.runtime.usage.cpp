#include "core/runtime/vorn.runtime.usage.h"

#include <cstring>
#include <iterator>

#include "core/runtime/vorn.runtime.h"

namespace vorn::script {
// The stored version module's text (vorn.script.stored.cpp).
extern const char kVersionWrenSource[];
}  // namespace vorn::script

namespace vorn::runtime {

namespace {

constexpr const char* kUsageTextLines[] = {
    "usage: vorn <action> <options>\n",
    "projects:",
    "  - vorn run <project>",
    "  - vorn build <project>",
    "  - vorn deploy <project>",
    " <project> is optional:",
    "    > it is a .vorn project file (no extension needed) ",
    "    > if not specified, will use `project.vorn`",
    "    > a folder runs the `project.vorn` inside it",
};

// Actions the runtime script runs besides the project actions.
constexpr const char* kUsageOtherActions[] = {"module", "install", "update"};

// First arguments that only ask for help: no part of the engine reads them, and the runtime
// answers them as a word that is no action.
constexpr const char* kUsageHelpWords[] = {"--help", "-h", "--version"};

bool usage_word_in(const char* word, const char* const* words, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (strcmp(word, words[i]) == 0) return true;
  return false;
}

}  // namespace

UsageLines usage_lines() { return {kUsageTextLines, (int)(sizeof kUsageTextLines / sizeof kUsageTextLines[0])}; }

std::string script_runtime_version() {
  static const char kMarker[] = "RuntimeVersion = \"";
  const char* at = strstr(script::kVersionWrenSource, kMarker);
  if (!at) return {};
  at += sizeof kMarker - 1;
  const char* end = strchr(at, '"');
  return end ? std::string(at, end) : std::string();
}

bool usage_answer(int argc, char** argv, UsageAnswer& out) {
  for (int i = 1; i < argc; ++i)
    if (!argv[i] || strchr(argv[i], '"')) return false;
  const char* action = argc > 1 ? argv[1] : nullptr;
  bool unknown = false;
  if (action) {
    if (is_project_action(action) || usage_word_in(action, kUsageOtherActions, std::size(kUsageOtherActions)))
      return false;
    unknown = !usage_word_in(action, kUsageHelpWords, std::size(kUsageHelpWords));
    if (unknown && action[0] == '-') {
      // Flags first: only the self-tests run without an action.
      for (int i = 1; i < argc; ++i)
        if (strncmp(argv[i], "--run-tests", 11) == 0 && (argv[i][11] == 0 || argv[i][11] == '=')) return false;
    }
  }
  std::string text = "vorn / Engine / " + script_runtime_version() + "\nvorn / Engine / dev mode\n";
  if (unknown) text += std::string("\nvorn / cli\nunknown action: `") + action + "`\n";
  UsageLines usage = usage_lines();
  for (int i = 0; i < usage.count; ++i) {
    text += usage.lines[i];
    text += '\n';
  }
  out.text = std::move(text);
  out.exit_code = unknown ? 2 : 0;
  out.to_stderr = unknown;
  return true;
}

bool release_requested(int argc, char** argv) {
  if (argc < 3 || !argv[1] || strcmp(argv[1], "run") != 0) return false;
  for (int i = 2; i < argc; ++i)
    if (argv[i] && strcmp(argv[i], kReleaseFlag) == 0) return true;
  return false;
}

}  // namespace vorn::runtime

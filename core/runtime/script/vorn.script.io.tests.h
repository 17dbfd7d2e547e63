#pragma once

// Test support shared by the io module suites: a VM configured like the host's whose runtime
// errors are counted instead of ending the process, the text of an expression evaluated in
// a fiber, and temporary folders under the working directory.


#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/runtime/io/vorn.io.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::script::io::testing {

// Runtime errors seen since the last ScriptVM was made.
inline int g_quits = 0;
inline void count_quit(int) { ++g_quits; }

struct ScriptVM {
  WrenVM* vm = nullptr;
  int next = 0;
  ScriptVM() {
    if (!vorn::strings::initialized()) vorn::strings::init();
    g_quits = 0;
    set_quit_fn(count_quit);
    WrenConfiguration config;
    configure(config);
    vm = wrenNewVM(&config);
  }
  ScriptVM(const ScriptVM&) = delete;
  ScriptVM& operator=(const ScriptVM&) = delete;
  ~ScriptVM() { free_vm(); }
  // Releases what the modules keep for the VM, then frees it (once).
  void free_vm() {
    if (!vm) return;
    release_vm(vm);
    release_frame_callbacks(vm);
    wrenFreeVM(vm);
    vm = nullptr;
    set_quit_fn(nullptr);
  }
  bool interpret(const std::string& module, const std::string& source) {
    return wrenInterpret(vm, module.c_str(), source.c_str()) == WREN_RESULT_SUCCESS;
  }
  // A module variable as text, or "<not a string>".
  std::string text_of(const std::string& module, const char* name) {
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, module.c_str(), name, 0);
    if (wrenGetSlotType(vm, 0) != WREN_TYPE_STRING) return "<not a string>";
    int n = 0;
    const char* bytes = wrenGetSlotBytes(vm, 0, &n);
    return std::string(bytes, (size_t)n);
  }
};

// Source that sets `result` to the text of the last line's expression, after running the lines
// before it (or of the whole text as one expression), or to "<error: ...>" with the fiber's
// error text. `fiber` names the fiber variable.
inline std::string eval_source(const std::string& expr, const std::string& result = "R", const std::string& fiber = "F",
                               bool whole = false) {
  size_t last = whole ? std::string::npos : expr.rfind('\n');
  std::string body = last == std::string::npos ? "" : expr.substr(0, last + 1);
  std::string value = last == std::string::npos ? expr : expr.substr(last + 1);
  return "var " + fiber + " = Fiber.new {\n" + body + "return (" + value + ").toString\n}\nvar " + result + " = " +
         fiber + ".try()\nif (" + fiber + ".error != null) " + result + " = \"<error: %(" + fiber + ".error)>\"\n";
}

// An empty folder `root`/`name` under the working directory, which the case has moved into a
// temporary folder (vorn::test::TempWorkingDir) that goes with everything in it.
inline std::string temp_folder(const char* root, const char* name) {
  char* cwd = vorn::io::cwd();
  std::string folder = std::string(cwd) + "/" + root + "/" + name;
  free(cwd);
  vorn::io::delete_path(folder.c_str());
  vorn::io::make_directory(folder.c_str());
  return folder;
}

// Whether a descriptor of this process is open on path, from /proc/self/fd; *readable is false
// (and the answer false) where that folder cannot be read.
inline bool descriptor_open_on(const std::string& path, bool* readable) {
  DIR* dir = opendir("/proc/self/fd");
  *readable = dir != nullptr;
  if (!dir) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, (size_t)n) == path) found = true;
  }
  closedir(dir);
  return found;
}

inline void write(const std::string& path, const std::string& text) {
  vorn::io::make_parent_directory(path.c_str());
  vorn::io::write_file(path.c_str(), text.data(), text.size());
}

}  // namespace vorn::script::io::testing

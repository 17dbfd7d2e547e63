// Cursors, text input, the clipboard, file dialogs and file streams.
#include <SDL2/SDL.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/strings/vorn.strings.h"

extern char** environ;

namespace vorn::runtime::game::bind {

// --- cursors ---------------------------------------------------------------------------------

namespace {
// The system cursors, each made at its first use and kept until shutdown.
SDL_Cursor* g_system_cursors[kSystemCursorCount] = {};

// `image` is an image cursor the state then owns (the one it held goes); a system cursor stays
// in its table.
void install_cursor(SDL_Cursor* cursor, bool image) {
  State& s = state();
  if (s.cursor) SDL_FreeCursor((SDL_Cursor*)s.cursor);
  s.cursor = image ? cursor : nullptr;
  SDL_SetCursor(cursor);
}
}  // namespace

void free_system_cursors() {
  for (SDL_Cursor*& c : g_system_cursors) {
    if (c) SDL_FreeCursor(c);
    c = nullptr;
  }
}

bool set_mouse_cursor_pixels(const u8* rgba, i32 width, i32 height, i32 hot_x, i32 hot_y) {
  if (!rgba || width <= 0 || height <= 0) {
    spdlog::warn("vorn / input / mouse / failed to get image bytes for cursor!\n");
    return false;
  }
  // Engine pixels are bytes in R, G, B, A order: SDL's byte-order format, not a packed one.
  SDL_Surface* surface =
      SDL_CreateRGBSurfaceWithFormatFrom((void*)rgba, width, height, 32, width * 4, SDL_PIXELFORMAT_RGBA32);
  if (!surface) {
    spdlog::warn("vorn / input / mouse / failed to create surface for cursor: {}\n", SDL_GetError());
    return false;
  }
  SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hot_x, hot_y);
  SDL_FreeSurface(surface);
  if (!cursor) {
    spdlog::warn("vorn / input / mouse / failed to create cursor: {}\n", SDL_GetError());
    return false;
  }
  install_cursor(cursor, true);
  return true;
}

bool set_mouse_system_cursor(i32 index) {
  static const SDL_SystemCursor kTable[kSystemCursorCount] = {
      SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_ARROW,   SDL_SYSTEM_CURSOR_HAND,     SDL_SYSTEM_CURSOR_NO,
      SDL_SYSTEM_CURSOR_IBEAM,    SDL_SYSTEM_CURSOR_WAIT,    SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_CROSSHAIR,
      SDL_SYSTEM_CURSOR_SIZEALL,  SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZEWE,
      SDL_SYSTEM_CURSOR_SIZENS};
  if (index < 0 || index >= kSystemCursorCount) {
    spdlog::warn("vorn / input / mouse / no system cursor `{}`\n", index);
    return false;
  }
  SDL_Cursor*& cursor = g_system_cursors[index];
  if (!cursor) cursor = SDL_CreateSystemCursor(kTable[index]);
  if (!cursor) return false;
  install_cursor(cursor, false);
  return true;
}

// --- text input ------------------------------------------------------------------------------

void text_input_start(u32 flags) {
  // SDL2 has no input-kind properties; the flags only matter to platforms with soft keyboards.
  (void)flags;
  SDL_StartTextInput();
}

void text_input_stop() { SDL_StopTextInput(); }

void text_input_area(i32 x, i32 y, i32 w, i32 h) {
  SDL_Rect r{x, y, w, h};
  SDL_SetTextInputRect(&r);
}

// --- clipboard -------------------------------------------------------------------------------

char* clipboard_get() {
  if (!SDL_HasClipboardText()) return nullptr;
  char* text = SDL_GetClipboardText();
  if (!text) return nullptr;
  char* copy = strings::dup(text);
  SDL_free(text);
  return copy;
}

void clipboard_set(const char* text) { SDL_SetClipboardText(text ? text : ""); }

// --- file dialogs ----------------------------------------------------------------------------

namespace {

const char* find_helper() {
  static const char* kHelpers[] = {"zenity", "kdialog"};
  const char* path = getenv("PATH");
  if (!path) return nullptr;
  for (const char* helper : kHelpers) {
    std::string dirs = path;
    size_t at = 0;
    while (at <= dirs.size()) {
      size_t end = dirs.find(':', at);
      if (end == std::string::npos) end = dirs.size();
      std::string candidate = dirs.substr(at, end - at) + "/" + helper;
      if (end > at && access(candidate.c_str(), X_OK) == 0) return helper;
      at = end + 1;
    }
  }
  return nullptr;
}

char* own(const char* text) { return strings::dup(text ? text : ""); }

// Runs the helper with an argument vector (no shell); collects its standard output.
bool run_helper(char* const* argv, std::string& out, int& status) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (r != 0) {
    close(fds[0]);
    return false;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, (size_t)n);
  close(fds[0]);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace

bool dialog_argv(const DialogRequest& request, const char* helper, vn::Array<char*>& out) {
  if (!helper) return false;
  auto push = [&](const char* t) { vn::array::push(out, own(t)); };
  bool zenity = strcmp(helper, "zenity") == 0;
  push(helper);
  if (zenity) {
    push("--file-selection");
    if (request.kind == kDialogSaveFile) {
      push("--save");
      push("--confirm-overwrite");
    }
    if (request.kind == kDialogOpenFolder) push("--directory");
    if (request.allow_many && request.kind != kDialogSaveFile) {
      push("--multiple");
      push("--separator=\n");
    }
    if (request.location && request.location[0]) {
      push("--filename");
      push(request.location);
    }
    for (i32 i = 0; i < request.filter_count && i < 8 && request.kind != kDialogOpenFolder; ++i) {
      const DialogFilter& f = request.filters[i];
      // "name | *.png *.jpg": patterns are given as "png;jpg".
      std::string text = std::string("--file-filter=") + (f.name ? f.name : "") + " |";
      std::string pattern = f.pattern ? f.pattern : "*";
      size_t at = 0;
      while (at <= pattern.size()) {
        size_t end = pattern.find(';', at);
        if (end == std::string::npos) end = pattern.size();
        std::string one = pattern.substr(at, end - at);
        if (!one.empty()) text += one == "*" ? " *" : " *." + one;
        at = end + 1;
      }
      push(text.c_str());
    }
  } else {
    const char* start = request.location && request.location[0] ? request.location : ".";
    if (request.kind == kDialogOpenFolder) {
      push("--getexistingdirectory");
      push(start);
    } else {
      push(request.kind == kDialogSaveFile ? "--getsavefilename" : "--getopenfilename");
      push(start);
      std::string filter;
      for (i32 i = 0; i < request.filter_count && i < 8; ++i) {
        const DialogFilter& f = request.filters[i];
        std::string pattern = f.pattern ? f.pattern : "*";
        std::string globs;
        size_t at = 0;
        while (at <= pattern.size()) {
          size_t end = pattern.find(';', at);
          if (end == std::string::npos) end = pattern.size();
          std::string one = pattern.substr(at, end - at);
          if (!one.empty()) globs += (globs.empty() ? "" : " ") + (one == "*" ? std::string("*") : "*." + one);
          at = end + 1;
        }
        if (!filter.empty()) filter += "\n";
        filter += globs + "|" + (f.name ? f.name : "");
      }
      if (!filter.empty()) push(filter.c_str());
      if (request.allow_many && request.kind == kDialogOpenFile) {
        push("--multiple");
        push("--separate-output");
      }
    }
  }
  vn::array::push(out, (char*)nullptr);
  return true;
}

namespace {

struct DialogResult {
  vn::Array<const char*>* paths = nullptr;
  DialogRequest* request = nullptr;
  char* error = nullptr;
};

void deliver(DialogResult* result) {
  if (result->request && result->request->on_done)
    result->request->on_done(result->request->user, result->paths, result->error);
  if (result->paths) {
    for (const char* p : *result->paths) free((void*)p);
    VN_DELETE(core::alloc(), result->paths);
  }
  free(result->error);
  VN_DELETE(core::alloc(), result);
}

}  // namespace

void dialog_finish(DialogRequest* request, const char* output, const char* error) {
  state().dialog_open.store(false, std::memory_order_release);
  DialogResult* result = VN_NEW_TAG(core::alloc(), "dialog", DialogResult);
  result->request = request;
  if (error) {
    result->error = own(error);
  } else if (output && output[0]) {
    result->paths = VN_NEW_TAG(core::alloc(), "dialog", vn::Array<const char*>, core::alloc());
    const char* at = output;
    while (*at) {
      const char* end = strchr(at, '\n');
      u64 n = end ? (u64)(end - at) : strlen(at);
      if (n > 0) vn::array::push(*result->paths, (const char*)strings::dup_n(at, n));
      at += n;
      if (*at == '\n') ++at;
    }
    if (result->paths->count == 0) {
      VN_DELETE(core::alloc(), result->paths);
      result->paths = nullptr;
    }
  }
  if (tasks::initialized())
    tasks::post(tasks::kTargetQueue, 0, result, [](u32, void* data) { deliver((DialogResult*)data); });
  else
    deliver(result);
}

bool show_dialog(DialogRequest* request) {
  if (!request || request->kind < kDialogOpenFile || request->kind > kDialogOpenFolder) return false;
  bool expected = false;
  // Only one dialog at a time: the flag is claimed atomically.
  if (!state().dialog_open.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
  const char* helper = find_helper();
  if (!helper) {
    dialog_finish(request, nullptr, "unavailable");
    return true;
  }
  vn::Array<char*>* argv = VN_NEW_TAG(core::alloc(), "dialog", vn::Array<char*>, core::alloc());
  dialog_argv(*request, helper, *argv);
  std::thread([request, argv] {
    std::string out;
    int status = 0;
    bool ran = run_helper(argv->items, out, status);
    for (char* a : *argv) free(a);
    VN_DELETE(core::alloc(), argv);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    if (!ran)
      dialog_finish(request, nullptr, "unavailable");
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
      dialog_finish(request, out.c_str(), nullptr);
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 1)
      dialog_finish(request, nullptr, nullptr);  // cancelled
    else
      dialog_finish(request, nullptr, "dialog helper failed");
  }).detach();
  return true;
}

// --- file streams ----------------------------------------------------------------------------

void file_open(SDL_RWops** slot, const char* path, const char* mode) {
  VORN_ASSERT(slot && "dest");
  VORN_ASSERT(path && "file");
  VORN_ASSERT(mode && "mode");
  *slot = SDL_RWFromFile(path, mode);
  if (!*slot) spdlog::error("vorn / sdl / SDL_IOFromFile failed!\n - error = {}\n", SDL_GetError());
}

u64 file_read(SDL_RWops** slot, void* dst, u64 size, u64 count) {
  if (!slot || !*slot || size < 1) return 0;
  // SDL_RWread counts whole objects already; read bytes so partial trailing data is not lost.
  u64 total = 0, want = size * count;
  while (total < want) {
    size_t n = SDL_RWread(*slot, (char*)dst + total, 1, want - total);
    if (n == 0) break;
    total += n;
  }
  return total / size;
}

u64 file_write(SDL_RWops** slot, const void* src, u64 size, u64 count) {
  if (!slot || !*slot || size < 1) return 0;
  return SDL_RWwrite(*slot, src, 1, size * count) / size;
}

i64 file_seek(SDL_RWops** slot, i64 offset, int whence) {
  if (!slot || !*slot) return -1;
  int w = whence == 1 ? RW_SEEK_CUR : whence == 2 ? RW_SEEK_END : RW_SEEK_SET;
  return SDL_RWseek(*slot, offset, w);
}

i64 file_tell(SDL_RWops** slot) {
  if (!slot || !*slot) return 0;
  return SDL_RWtell(*slot);
}

bool file_close(SDL_RWops** slot) {
  VORN_ASSERT(slot && "src");
  if (!*slot) return false;
  int r = SDL_RWclose(*slot);
  *slot = nullptr;
  return r == 0;
}

}  // namespace vorn::runtime::game::bind

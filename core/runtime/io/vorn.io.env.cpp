#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <SDL.h>
#include <spdlog/spdlog.h>

#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.h"

namespace vorn::io {

namespace {

// SDL hands out a new copy; the module keeps the first one for the whole process.
char* g_app_directory = nullptr;
std::once_flag g_app_directory_once;

// Normalised heap copy of an SDL-owned text, which is released here.
char* from_sdl(char* text) {
  if (!text) return nullptr;
  char* r = vorn::strings::path_normalize(text);
  SDL_free(text);
  return r;
}

}  // namespace

const char* os() { return "linux"; }

char* home_directory() {
  const char* home = getenv("HOME");
  if (home && home[0]) return vorn::strings::path_normalize(home);
  struct passwd pw;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &pw, buffer, sizeof(buffer), &found) == 0 && found && found->pw_dir && found->pw_dir[0])
    return vorn::strings::path_normalize(found->pw_dir);
  return nullptr;
}

const char* app_directory() {
  std::call_once(g_app_directory_once, [] {
    char* base = SDL_GetBasePath();
    if (!base) return;
    g_app_directory = vorn::strings::dup(base);
    SDL_free(base);
  });
  return g_app_directory;
}

char* process_path() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) {
    spdlog::warn("vorn / io / process path: `/proc/self/exe` unreadable: {}\n", strerror(errno));
    return nullptr;
  }
  buffer[n] = 0;
  return vorn::strings::path_normalize(buffer);
}

char* prefs_directory(const char* organisation, const char* application) {
  if (!organisation || !application) return nullptr;
  char* path = SDL_GetPrefPath(organisation, application);
  if (!path) {
    spdlog::warn("vorn / io / prefs directory `{}` `{}` unavailable: {}\n", organisation, application, SDL_GetError());
    return nullptr;
  }
  return from_sdl(path);
}

char* env_get(const char* name) {
  if (!name || !name[0]) return nullptr;
  const char* value = getenv(name);
  if (!value || !value[0]) return nullptr;
  return vorn::strings::dup(value);
}

bool env_set(const char* name, const char* value) {
  if (!name || !value) return false;
  if (setenv(name, value, 1) == 0) return true;
  spdlog::warn("vorn / io / env set `{}` failed: {}\n", name, strerror(errno));
  return false;
}

bool env_unset(const char* name) {
  if (!name) return false;
  if (unsetenv(name) == 0) return true;
  spdlog::warn("vorn / io / env unset `{}` failed: {}\n", name, strerror(errno));
  return false;
}

bool env_path_add(const char* folder) {
  char* path = env_get("PATH");
  if (!path) {
    spdlog::debug("no PATH value found in env_path_add?\n");
    return false;
  }
  free(path);
  // There is no machine-wide search path to edit here; shell profiles are the user's.
  spdlog::warn("vorn / io / env_path_add / the machine-wide PATH is not edited on {}, `{}` not added\n", os(),
               folder ? folder : "(null)");
  return false;
}

}  // namespace vorn::io

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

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

namespace {

// Why a name cannot be one folder of the preferences path, or null when it can.
const char* prefs_name_fault(const char* name, u64 length) {
  // "" and "." name the folder above (the preferences root, or the organisation's folder).
  if (length == 0) return "is empty";
  if (length == 1 && name[0] == '.') return "is `.`, the folder it stands in";
  if (memchr(name, 0, length)) return "holds a NUL byte";
  for (u64 start = 0; start <= length;) {
    u64 end = start;
    while (end < length && name[end] != '/' && name[end] != '\\') ++end;
    if (end - start == 2 && name[start] == '.' && name[start + 1] == '.') return "holds `..` as a part";
    start = end + 1;
  }
  if (memchr(name, '/', length) || memchr(name, '\\', length)) return "holds a path separator";
  return nullptr;
}

// A name as a log line shows it: control bytes as \xNN.
std::string shown(const char* name, u64 length) {
  std::string out;
  for (u64 i = 0; i < length; ++i) {
    unsigned char c = (unsigned char)name[i];
    if (c < 0x20 || c == 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += (char)c;
    }
  }
  return out;
}

}  // namespace

char* prefs_directory(const char* organisation, const char* application) {
  if (!organisation || !application) return nullptr;
  return prefs_directory(organisation, strlen(organisation), application, strlen(application));
}

char* prefs_directory(const char* organisation, u64 organisation_length, const char* application,
                      u64 application_length) {
  if (!organisation || !application) return nullptr;
  const struct {
    const char* what;
    const char* name;
    u64 length;
  } names[] = {{"organisation", organisation, organisation_length}, {"application", application, application_length}};
  for (const auto& n : names)
    if (const char* fault = prefs_name_fault(n.name, n.length)) {
      spdlog::warn("vorn / io / prefs directory refused: the {} name `{}` {}; each name is one folder name\n", n.what,
                   shown(n.name, n.length), fault);
      return nullptr;
    }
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

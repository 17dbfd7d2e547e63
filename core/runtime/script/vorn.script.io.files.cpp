// IO statics: files, folders, archives, compression, environment, processes and the desktop.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <spdlog/spdlog.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.compress.h"
#include "core/runtime/io/vorn.io.exe.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.process.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/strings/vorn.strings.h"

namespace vorn::script::io {

namespace {

// A path argument; an empty text stands for a missing one.
const char* path_arg(WrenVM* vm, int slot) {
  const char* p = slot_text(vm, slot);
  return p ? p : "";
}

void set_bytes(WrenVM* vm, int slot, const vn::Array<u8>& bytes) {
  wrenSetSlotBytes(vm, slot, bytes.count ? (const char*)bytes.items : "", (size_t)bytes.count);
}

// --- files and folders -------------------------------------------------------------------------

void vorn_io_IO_exists(WrenVM* vm) {
  const char* path = slot_text(vm, 1);
  if (!path) {
    abort_fiber(vm, "requires a string argument for path!");
    return;
  }
  wrenSetSlotBool(vm, 0, vorn::io::exists(path));
}

void vorn_io_IO_delete_path(WrenVM* vm) {
  const char* path = path_arg(vm, 1);
  wrenSetSlotBool(vm, 0, *path && vorn::io::exists(path) && vorn::io::delete_path(path));
}

void vorn_io_IO_copy_path(WrenVM* vm) {
  const char* from = path_arg(vm, 1);
  const char* to = path_arg(vm, 2);
  wrenSetSlotBool(vm, 0, *from && *to && vorn::io::copy_path(from, to, slot_bool(vm, 3)));
}

void vorn_io_IO_rename_path(WrenVM* vm) {
  const char* from = path_arg(vm, 1);
  const char* to = path_arg(vm, 2);
  wrenSetSlotBool(vm, 0, *from && *to && vorn::io::rename_path(from, to));
}

void vorn_io_IO_modified_time(WrenVM* vm) { wrenSetSlotDouble(vm, 0, vorn::io::modified_time(path_arg(vm, 1))); }

void vorn_io_IO_make_directory(WrenVM* vm) {
  const char* path = path_arg(vm, 1);
  if (*path) vorn::io::make_directory(path);
  wrenSetSlotBool(vm, 0, *path && vorn::io::exists(path));
}

void vorn_io_IO_is_directory(WrenVM* vm) {
  const char* path = path_arg(vm, 1);
  wrenSetSlotBool(vm, 0, *path && vorn::io::is_directory(path));
}

// The file's bytes, read whole as native reads are: a file that is not a regular one (a FIFO,
// a device, a link to one) is refused with its line and gives "" at once; a missing one null.
void vorn_io_IO_read_file_(WrenVM* vm) {
  const char* path = path_arg(vm, 1);
  if (!*path || !vorn::io::exists(path)) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  u64 size = 0;
  u8* data = vorn::io::read_file(path, &size);
  wrenSetSlotBytes(vm, 0, data ? (const char*)data : "", data ? size : 0);
  free(data);
}

// The size of a regular file; one of another kind is refused with its line and gives 0.
void vorn_io_IO_file_size_(WrenVM* vm) {
  const char* path = path_arg(vm, 1);
  wrenSetSlotDouble(vm, 0, *path ? (double)vorn::io::file_size(path) : 0.0);
}

// How many bytes of a content of `available` bytes slot `slot` asks for: a whole number from 0
// to `available`; otherwise -1, with the write's failure line.
i64 wanted_length(WrenVM* vm, int slot, u64 available, const char* path) {
  double d = wrenGetSlotType(vm, slot) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, slot) : -1.0;
  if (!(d >= 0.0) || d != std::trunc(d)) {
    spdlog::warn("vorn / io / write `{}` failed: {}\n", path, "the length is not a whole number of bytes");
    return -1;
  }
  if (d > (double)available) {
    spdlog::warn("vorn / io / write `{}` failed: the content holds {} bytes, fewer than the length {}\n", path,
                 available, (u64)d);
    return -1;
  }
  return (i64)d;
}

// Saves a whole file through io::save_file (a temporary file beside it, synced, then renamed):
// true only when every byte reached the file. Slot 2 holds a String with the length in slot 3,
// or a List of Strings written one after another (the length is not read).
void vorn_io_IO_write_file_(WrenVM* vm) {
  const char* path = path_arg(vm, 1);
  if (wrenGetSlotType(vm, 2) == WREN_TYPE_LIST) {
    wrenEnsureSlots(vm, 5);
    vn::Array<char> text(vn::default_allocator());
    int count = wrenGetListCount(vm, 2);
    for (int i = 0; i < count; ++i) {
      wrenGetListElement(vm, 2, i, 4);
      if (wrenGetSlotType(vm, 4) != WREN_TYPE_STRING) {
        spdlog::warn("vorn / io / write `{}` failed: line {} is not a String\n", path, i);
        wrenSetSlotBool(vm, 0, false);
        return;
      }
      int n = 0;
      const char* line = wrenGetSlotBytes(vm, 4, &n);
      vn::array::append(text, line, (u64)n);
    }
    wrenSetSlotBool(vm, 0, vorn::io::save_file(path, text.count ? text.items : "", text.count));
    return;
  }
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_STRING) {
    spdlog::warn("vorn / io / write `{}` failed: {}\n", path, "the content is not a String");
    wrenSetSlotBool(vm, 0, false);
    return;
  }
  int n = 0;
  const char* bytes = wrenGetSlotBytes(vm, 2, &n);
  i64 length = wanted_length(vm, 3, (u64)n, path);
  wrenSetSlotBool(vm, 0, length >= 0 && vorn::io::save_file(path, bytes, (u64)length));
}

// The same for the first `length` bytes of a Bytes.
void vorn_io_IO_write_bytes_file_(WrenVM* vm) {
  const char* path = path_arg(vm, 1);
  const BytesData* b = read_bytes(vm, 2, "data");
  if (!b) return;
  i64 length = wanted_length(vm, 3, b->data ? b->length : 0, path);
  wrenSetSlotBool(vm, 0, length >= 0 && vorn::io::save_file(path, b->data ? (const void*)b->data : "", (u64)length));
}

void vorn_io_IO_is_directory_empty(WrenVM* vm) {
  vn::Array<vorn::io::DirEntry> entries(vn::scratch_allocator());
  const char* path = path_arg(vm, 1);
  if (*path) vorn::io::list_directory(path, false, entries, true);
  wrenSetSlotBool(vm, 0, entries.count == 0);
}

void vorn_io_IO_list_directory_(WrenVM* vm) {
  const char* path = path_arg(vm, 1);
  bool recurse = slot_bool(vm, 2);
  bool skip_dot_files = slot_bool(vm, 3);
  vn::Array<vorn::io::DirEntry> entries(vn::default_allocator());
  if (*path) vorn::io::list_directory(path, recurse, entries, skip_dot_files);
  wrenEnsureSlots(vm, 3);
  wrenSetSlotNewList(vm, 0);
  for (const vorn::io::DirEntry& e : entries) {
    wrenSetSlotNewList(vm, 1);
    wrenSetSlotString(vm, 2, e.path);
    wrenInsertInList(vm, 1, -1, 2);
    wrenSetSlotString(vm, 2, e.name);
    wrenInsertInList(vm, 1, -1, 2);
    wrenSetSlotString(vm, 2, e.ext);
    wrenInsertInList(vm, 1, -1, 2);
    wrenSetSlotBool(vm, 2, e.is_regular != 0);
    wrenInsertInList(vm, 1, -1, 2);
    wrenSetSlotBool(vm, 2, e.is_directory != 0);
    wrenInsertInList(vm, 1, -1, 2);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void vorn_io_IO_path(WrenVM* vm) {
  const char* path = slot_text(vm, 1);
  if (!path) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  char* normal = vorn::strings::path_normalize(path);
  if (normal && *normal)
    wrenSetSlotString(vm, 0, normal);
  else
    wrenSetSlotString(vm, 0, path);
  free(normal);
}

// --- compression and archives -------------------------------------------------------------------

void vorn_io_IO_zip_decompress(WrenVM* vm) {
  int n = 0;
  const char* bytes = slot_bytes(vm, 1, &n);
  vn::Array<u8> out(vn::default_allocator());
  if (bytes) vorn::io::zlib_decompress(bytes, (u64)n, out);
  set_bytes(vm, 0, out);
}

void vorn_io_IO_zip_compress(WrenVM* vm) {
  int n = 0;
  const char* bytes = slot_bytes(vm, 1, &n);
  vn::Array<u8> out(vn::default_allocator());
  if (bytes && vorn::io::zlib_compress(bytes, (u64)n, out) != 0) out.count = 0;
  set_bytes(vm, 0, out);
}

void vorn_io_IO_zstd_decompress(WrenVM* vm) {
  int n = 0;
  const char* bytes = slot_bytes(vm, 1, &n);
  vn::Array<u8> out(vn::default_allocator());
  if (bytes && vorn::io::zstd_decompress(bytes, (u64)n, out) != 0) {
    spdlog::error("vorn / io / zstd / decompress failed, {}\n", "not a single zstd frame with its size");
    out.count = 0;
  }
  set_bytes(vm, 0, out);
}

void vorn_io_IO_zstd_compress_(WrenVM* vm) {
  int n = 0;
  const char* bytes = slot_bytes(vm, 1, &n);
  vn::Array<u8> out(vn::default_allocator());
  if (bytes && vorn::io::zstd_compress(bytes, (u64)n, out, slot_i32(vm, 2)) != 0) {
    spdlog::error("vorn / io / zstd / compress failed, {}\n", "the compressor refused the input");
    out.count = 0;
  }
  set_bytes(vm, 0, out);
}

// Compresses slot 1's Bytes into a new Bytes in slot 0.
void compress_bytes(WrenVM* vm, bool zstd, int level) {
  BytesData* in = read_bytes(vm, 1, "bytes");
  if (!in) return;
  vn::Array<u8> out(vn::default_allocator());
  if (in->data && in->length) {
    int code = zstd ? vorn::io::zstd_compress(in->data, in->length, out, level)
                    : vorn::io::zlib_compress(in->data, in->length, out);
    if (code != 0) {
      if (zstd) spdlog::error("vorn / io / zstd / compress failed, {}\n", "the compressor refused the input");
      out.count = 0;
    }
  }
  make_bytes(vm, out.items, out.count);
}

void vorn_io_IO_zip_compress_bytes(WrenVM* vm) { compress_bytes(vm, false, 0); }
void vorn_io_IO_zstd_compress_bytes_(WrenVM* vm) { compress_bytes(vm, true, slot_i32(vm, 2)); }

void vorn_io_IO_zip_extract(WrenVM* vm) {
  const char* zip = path_arg(vm, 1);
  const char* to = path_arg(vm, 2);
  wrenSetSlotBool(vm, 0, *zip && *to && vorn::io::zip_extract(zip, to));
}

void vorn_io_IO_zip_path_(WrenVM* vm) {
  const char* from = path_arg(vm, 1);
  const char* to = path_arg(vm, 2);
  const char* prefix = slot_text(vm, 4);
  wrenEnsureSlots(vm, 6);
  vn::Array<const char*> ignore(vn::default_allocator());
  vn::Array<char*> owned(vn::default_allocator());
  if (wrenGetSlotType(vm, 3) == WREN_TYPE_LIST) {
    int count = wrenGetListCount(vm, 3);
    for (int i = 0; i < count; ++i) {
      wrenGetListElement(vm, 3, i, 5);
      if (const char* text = slot_text(vm, 5)) {
        char* copy = vorn::strings::dup(text);
        vn::array::push(owned, copy);
        vn::array::push(ignore, (const char*)copy);
      }
    }
  }
  bool ok = *from && *to && vorn::io::zip_path(from, to, &ignore, prefix && *prefix ? prefix : nullptr);
  for (char* c : owned) free(c);
  wrenSetSlotBool(vm, 0, ok);
}

// --- environment and process ----------------------------------------------------------------------

void vorn_io_IO_env_get(WrenVM* vm) {
  const char* name = slot_text(vm, 1);
  set_owned_string(vm, 0, name ? vorn::io::env_get(name) : nullptr);
}

void vorn_io_IO_env_set(WrenVM* vm) {
  const char* name = slot_text(vm, 1);
  const char* value = slot_text(vm, 2);
  wrenSetSlotBool(vm, 0, name && value && *name && vorn::io::env_set(name, value));
}

void vorn_io_IO_env_unset(WrenVM* vm) {
  const char* name = slot_text(vm, 1);
  wrenSetSlotBool(vm, 0, name && *name && vorn::io::env_unset(name));
}

void vorn_io_IO_env_path_add(WrenVM* vm) {
  const char* folder = slot_text(vm, 1);
  wrenSetSlotBool(vm, 0, folder && vorn::io::env_path_add(folder));
}

void vorn_io_IO_cwd(WrenVM* vm) { set_owned_string(vm, 0, vorn::io::cwd()); }

void vorn_io_IO_set_cwd(WrenVM* vm) {
  const char* path = path_arg(vm, 1);
  wrenSetSlotDouble(vm, 0, *path && vorn::io::set_cwd(path) == 0 ? 0.0 : -1.0);
}

void vorn_io_IO_os(WrenVM* vm) { wrenSetSlotString(vm, 0, vorn::io::os()); }

void vorn_io_IO_isatty(WrenVM* vm) { wrenSetSlotBool(vm, 0, isatty(slot_i32(vm, 1)) == 1); }

void vorn_io_IO_home_directory(WrenVM* vm) { set_owned_string(vm, 0, vorn::io::home_directory()); }

void vorn_io_IO_app_directory(WrenVM* vm) {
  const char* folder = vorn::io::app_directory();
  if (folder)
    wrenSetSlotString(vm, 0, folder);
  else
    wrenSetSlotNull(vm, 0);
}

void vorn_io_IO_process_path(WrenVM* vm) { set_owned_string(vm, 0, vorn::io::process_path()); }

// The names are read whole (a NUL inside one is seen and refused).
void vorn_io_IO_prefs_directory(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_STRING || wrenGetSlotType(vm, 2) != WREN_TYPE_STRING) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  int organisation_length = 0, application_length = 0;
  const char* organisation = wrenGetSlotBytes(vm, 1, &organisation_length);
  const char* application = wrenGetSlotBytes(vm, 2, &application_length);
  set_owned_string(vm, 0,
                   vorn::io::prefs_directory(organisation, (u64)organisation_length, application, (u64)application_length));
}

void vorn_io_IO_process_exec_detached(WrenVM* vm) {
  const char* command = slot_text(vm, 1);
  if (!command || !*command) {
    wrenSetSlotDouble(vm, 0, 0);
    return;
  }
  wrenEnsureSlots(vm, 5);
  vn::Array<char*> owned(vn::default_allocator());
  vn::Array<const char*> args(vn::default_allocator());
  char* first = vorn::strings::dup(command);
  vn::array::push(owned, first);
  vn::array::push(args, (const char*)first);
  if (wrenGetSlotType(vm, 2) == WREN_TYPE_LIST) {
    int count = wrenGetListCount(vm, 2);
    for (int i = 0; i < count; ++i) {
      wrenGetListElement(vm, 2, i, 4);
      const char* text = slot_text(vm, 4);
      char* copy = vorn::strings::dup(text ? text : "");
      vn::array::push(owned, copy);
      vn::array::push(args, (const char*)copy);
    }
  }
  const char* folder = slot_text(vm, 3);
  vorn::process::Options options;
  options.cwd = folder && *folder ? folder : nullptr;
  options.stdin = vorn::process::kNone;
  options.stdout = vorn::process::kNone;
  options.stderr = vorn::process::kNone;
  options.stderr_to_stdout = false;
  options.background = true;
  vorn::process::ensure();
  u32 handle = vorn::process::create(options, args);
  for (char* c : owned) free(c);
  wrenSetSlotDouble(vm, 0, (double)handle);
}

void vorn_io_IO_process_exec_running(WrenVM* vm) {
  u32 handle = 0;
  if (!slot_plain(vm, 1, "vorn / io / process_exec_running expects a process handle", &handle)) return;
  if (handle && vorn::process::initialized() && vorn::process::valid(handle)) {
    if (vorn::process::running(handle)) {
      wrenSetSlotBool(vm, 0, true);
      return;
    }
    vorn::process::destroy(handle);
  }
  wrenSetSlotBool(vm, 0, false);
}

void vorn_io_IO_modify_exe(WrenVM* vm) {
  const char* exe = slot_text(vm, 1);
  wrenSetSlotBool(vm, 0, exe && vorn::io::modify_exe(exe, slot_text(vm, 2), slot_text(vm, 3), slot_text(vm, 4)));
}

void vorn_io_IO_clipboard_get(WrenVM* vm) { set_owned_string(vm, 0, runtime::game::bind::clipboard_get()); }

void vorn_io_IO_clipboard_set(WrenVM* vm) {
  if (const char* text = slot_text(vm, 1)) runtime::game::bind::clipboard_set(text);
}

constexpr Entry kEntries[] = {
    {"modify_exe(_,_,_,_)", vorn_io_IO_modify_exe},
    {"exists(_)", vorn_io_IO_exists},
    {"delete_path(_)", vorn_io_IO_delete_path},
    {"copy_path(_,_,_)", vorn_io_IO_copy_path},
    {"rename_path(_,_)", vorn_io_IO_rename_path},
    {"zip_decompress(_)", vorn_io_IO_zip_decompress},
    {"zip_compress(_)", vorn_io_IO_zip_compress},
    {"zip_compress_bytes(_)", vorn_io_IO_zip_compress_bytes},
    {"zstd_decompress(_)", vorn_io_IO_zstd_decompress},
    {"zstd_compress_(_,_)", vorn_io_IO_zstd_compress_},
    {"zstd_compress_bytes_(_,_)", vorn_io_IO_zstd_compress_bytes_},
    {"zip_extract(_,_)", vorn_io_IO_zip_extract},
    {"zip_path_(_,_,_,_)", vorn_io_IO_zip_path_},
    {"modified_time(_)", vorn_io_IO_modified_time},
    {"make_directory(_,_)", vorn_io_IO_make_directory},
    {"is_directory(_)", vorn_io_IO_is_directory},
    {"read_file_(_)", vorn_io_IO_read_file_},
    {"file_size_(_)", vorn_io_IO_file_size_},
    {"write_file_(_,_,_)", vorn_io_IO_write_file_},
    {"write_bytes_file_(_,_,_)", vorn_io_IO_write_bytes_file_},
    {"is_directory_empty(_)", vorn_io_IO_is_directory_empty},
    {"home_directory()", vorn_io_IO_home_directory},
    {"process_path()", vorn_io_IO_process_path},
    {"process_exec_detached(_,_,_)", vorn_io_IO_process_exec_detached},
    {"process_exec_running(_)", vorn_io_IO_process_exec_running},
    {"app_directory()", vorn_io_IO_app_directory},
    {"prefs_directory(_,_)", vorn_io_IO_prefs_directory},
    {"env_get(_)", vorn_io_IO_env_get},
    {"env_set(_,_)", vorn_io_IO_env_set},
    {"env_unset(_)", vorn_io_IO_env_unset},
    {"env_path_add(_)", vorn_io_IO_env_path_add},
    {"os()", vorn_io_IO_os},
    {"list_directory_(_,_,_)", vorn_io_IO_list_directory_},
    {"cwd()", vorn_io_IO_cwd},
    {"set_cwd(_)", vorn_io_IO_set_cwd},
    {"isatty(_)", vorn_io_IO_isatty},
    {"clipboard_get()", vorn_io_IO_clipboard_get},
    {"clipboard_set(_)", vorn_io_IO_clipboard_set},
    {"path(_)", vorn_io_IO_path},
};

}  // namespace

const Entry* file_entries(u32* count) {
  *count = sizeof(kEntries) / sizeof(kEntries[0]);
  return kEntries;
}

}  // namespace vorn::script::io

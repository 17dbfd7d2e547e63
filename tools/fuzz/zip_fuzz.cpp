// Zip extraction of any bytes: nothing lands outside the destination folder, whatever the
// entry names. Works in a temporary folder of its own, emptied after every input.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/runtime/io/vorn.io.compress.h"
#include "core/runtime/io/vorn.io.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

std::string g_root;

// Names in a folder, "." and ".." left out.
int count_entries(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++n;
  closedir(d);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/vorn-zip-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) abort();
  g_root = pattern;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string zip = g_root + "/in.zip";
  std::string dest = g_root + "/dest";
  if (!vorn::io::write_file(zip.c_str(), data, size)) abort();
  vorn::io::zip_extract(zip.c_str(), dest.c_str());
  // The root holds the archive and at most the destination folder.
  int n = count_entries(g_root);
  bool has_dest = vorn::io::exists(dest.c_str());
  if (n != 1 + (has_dest ? 1 : 0)) __builtin_trap();
  vorn::io::delete_path(dest.c_str());
  return 0;
}

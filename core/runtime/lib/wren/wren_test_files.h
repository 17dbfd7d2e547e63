#pragma once

// Script files of the VM suites: reading one, listing the ".wren" files of a folder, and
// the output a program expects.

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"

namespace vorn::script_test {

// The folder of the programs run with their expected output.
inline std::string runFolder() { return std::string(vorn::test::source_root()) + "core/runtime/lib/wren/tests/run/"; }

// Programs of that folder about what a collection must keep (closures outliving the fiber
// they captured from, methods inherited from a class reached only as a superclass, a stack
// trace's frame maps, maps growing, shrinking and iterated, fibers whose stacks move as they
// grow, objects of every cell size reusing each other's cells, objects coming to hold memory of
// their own); also run under a collection at every allocation and under the engine's collector.
inline const char* const kCollectionPrograms[] = {"fiber_outlived_by_closure.wren", "fiber_outlived_by_block.wren",
                                                  "inherited_after_collection.wren", "stack_trace_after_collection.wren",
                                                  "map_after_collection.wren", "fiber_growth.wren", "cells.wren",
                                                  "holders.wren"};

// The texts of the "// expect: " comments of a program, in order.
inline std::vector<std::string> expectedOutput(const std::string& source) {
  const std::string mark = "// expect: ";
  std::vector<std::string> expected;
  std::istringstream lines(source);
  std::string line;
  while (std::getline(lines, line)) {
    size_t at = line.find(mark);
    if (at != std::string::npos) expected.push_back(line.substr(at + mark.size()));
  }
  return expected;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream stream;
  stream << in.rdbuf();
  return stream.str();
}

// The ".wren" files of a folder (given with its trailing slash), sorted by name.
inline std::vector<std::string> listWrenFiles(const std::string& folder) {
  std::vector<std::string> files;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".wren") == 0) files.push_back(folder + name);
    }
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace vorn::script_test

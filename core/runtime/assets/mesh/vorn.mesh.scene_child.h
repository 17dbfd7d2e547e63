#pragma once

// Scene files read in a child process: the engine runs its own executable again in an internal
// mode ("--mesh-scene-read") that reads one FBX or OBJ file through the library and writes the
// records to a result file in a private temporary folder; the parent waits for it with a bound
// and reads the records back. A crash, a signal, a timeout or a malformed result inside the
// library fails that one read with its reason; the engine goes on.

#include <string>
#include <utility>
#include <vector>

#include "core/runtime/assets/mesh/vorn.mesh.scene_file.h"

namespace vorn::mesh {

constexpr const char* kSceneChildFlag = "--mesh-scene-read";

// What a read in the child gives back: its success, its reason when it failed, the lines the
// reader logged (spdlog level, text) and the scene when it succeeded.
struct SceneResult {
  bool ok = false;
  std::string why;
  std::vector<std::pair<u8, std::string>> lines;
  SceneFile scene;
};

// A result as bytes, and back. Decoding refuses bytes that are cut, overlong or whose indices
// leave their lists.
std::string scene_result_encode(const SceneResult& result);
bool scene_result_decode(const void* bytes, u64 size, SceneResult& result);

// The child's exit code when an allocation passed its memory bound.
constexpr int kSceneChildOutOfMemory = 4;

// True when argv asks for the child mode; its entry ends the process once the result is
// written (exit code 0, else 3; 2 for a wrong argument count; kSceneChildOutOfMemory).
bool scene_child_command(int argc, char** argv);
int scene_child_main(int argc, char** argv);

// Reads through a child of `exe` (the engine's executable); the reason of a child that stopped
// is "the importer stopped (signal N)", "... (exit code N)", "the importer ran past N s" or
// "the importer passed its memory bound of N bytes".
bool scene_file_read_in_child(const char* exe, const char* path, SceneFile& out, const SceneReadOptions& options,
                              std::string* why);

// Makes scene_file_read use a child of this executable (/proc/self/exe); false when it cannot
// be found, and the reads stay in this process.
bool scene_child_install();
// The executable the installed reader runs, empty when none is installed.
const std::string& scene_child_exe();

}  // namespace vorn::mesh

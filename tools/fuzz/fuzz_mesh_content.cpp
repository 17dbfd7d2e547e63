// The services the mesh content target's sources call beyond the asset, blocks, config, wire
// and mesh readers (the frame loop and clock come from fuzz_frame.cpp): no renderer, so no
// record ever holds a preview level's vertices; no file watching, no script VM, no boot.
#include <cstring>

#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/vorn.runtime.filewatch.h"
#include "core/runtime/vorn.runtime.game.h"

namespace vorn::render {
Renderer* current() { return nullptr; }
void vertices_destroy(Vertices) { __builtin_trap(); }
}  // namespace vorn::render
namespace vorn::runtime {
void filewatch_add(const char*) {}
}  // namespace vorn::runtime
namespace vorn::runtime::game {
bool booting() { return false; }
}  // namespace vorn::runtime::game
namespace vorn::script {
void unload_module(const char*) {}
}  // namespace vorn::script
namespace vorn::io {
char* process_path() { return strdup("/fuzz/bin/vorn"); }
// No variable of the environment steers a fuzz run.
char* env_get(const char*) { return nullptr; }
}  // namespace vorn::io

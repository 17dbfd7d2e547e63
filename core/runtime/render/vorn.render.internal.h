#pragma once

// Shared between the render core's sources only.

#include "core/runtime/render/vorn.render.h"

namespace vorn::render::internal {

// Makes a renderer current for the length of a scope (ready and shutdown act on the record
// they are given even when the caller has not stored it yet).
struct CurrentScope {
  explicit CurrentScope(Renderer* r) : saved(current()) { set_current(r); }
  ~CurrentScope() { set_current(saved); }
  // A record that is being freed is not made current again.
  void forget(Renderer* r) {
    if (saved == r) saved = nullptr;
  }
  Renderer* saved;
};

// Text of an id for log lines ("<unknown>" when it has none).
const char* text_of(ID32 id);

// Constant rings and the binding array: made by ready, freed by shutdown.
void constants_create(Renderer* r);
void constants_destroy(Renderer* r);

// Frees one path record and its layers.
void path_free(Renderer* r, RenderPathRecord* path);

}  // namespace vorn::render::internal

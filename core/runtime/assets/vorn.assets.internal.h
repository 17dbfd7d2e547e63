#pragma once

// Between the asset module's files and its tests: the database pool's start and stop, and
// the registry state, which a test can set aside for a private one.

#include "core/runtime/core/vn/allocator.h"

namespace vorn::assets::detail {

void db_pool_init(vn::Allocator* allocator);
void db_pool_shutdown();

struct Registry;
Registry* create_registry(vn::Allocator* allocator);
void destroy_registry(vn::Allocator* allocator, Registry* registry);
// Installs a registry and returns the one it replaces (null before init).
Registry* swap_registry(Registry* registry);
bool change_listening();

}  // namespace vorn::assets::detail

#pragma once

// The engine's three-float vector of geometry interfaces (boxes pass as a min and a max).

#include <glm/vec3.hpp>

namespace vorn {

using float3 = glm::vec3;

}  // namespace vorn

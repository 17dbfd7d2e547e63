#pragma once

// Cases of the "geometry" suite that live in their own sources; vorn.geometry.tests.cpp
// registers them in the suite's order.

namespace vorn::test::geometry_suite {

void grid_slice_case();      // vorn.geometry.mesh.tests.cpp
void primitives_case();      // vorn.geometry.mesh.tests.cpp
void slice_limits_case();    // vorn.geometry.mesh.tests.cpp
void primitive_shapes_case();  // vorn.geometry.mesh.tests.cpp
void primitive_limits_case();  // vorn.geometry.mesh.tests.cpp

}  // namespace vorn::test::geometry_suite

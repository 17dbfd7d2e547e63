#pragma once

// The shared helpers moved to vorn.test.support.h; this name stays for the suites not moved yet.
#include "core/runtime/vorn.test.support.h"

// The stored script modules' texts, each embedded at build time from its .wren file under
// core/runtime/script/stored/: the development runtime (served as "vorn/" and "vorn/dev"),
// the release runtime, the engine import list, the dialect sample, the version module,
// "vorn/semver" and the script side of "vorn/io".

#include "core/runtime/script/vorn.script.io.h"

namespace vorn::script {

extern const char kDevWrenSource[];
extern const u64 kDevWrenSize;
const char kDevWrenSource[] = {
#include "core/runtime/script/stored/dev.wren.inc"
};
const u64 kDevWrenSize = sizeof(kDevWrenSource) - 1;

extern const char kVornWrenSource[];
extern const u64 kVornWrenSize;
const char kVornWrenSource[] = {
#include "core/runtime/script/stored/vorn.wren.inc"
};
const u64 kVornWrenSize = sizeof(kVornWrenSource) - 1;

extern const char kImportsWrenSource[];
extern const u64 kImportsWrenSize;
const char kImportsWrenSource[] = {
#include "core/runtime/script/stored/imports.wren.inc"
};
const u64 kImportsWrenSize = sizeof(kImportsWrenSource) - 1;

extern const char kTestWrenSource[];
extern const u64 kTestWrenSize;
const char kTestWrenSource[] = {
#include "core/runtime/script/stored/test.wren.inc"
};
const u64 kTestWrenSize = sizeof(kTestWrenSource) - 1;

extern const char kVersionWrenSource[];
extern const u64 kVersionWrenSize;
const char kVersionWrenSource[] = {
#include "core/runtime/script/stored/version.wren.inc"
};
const u64 kVersionWrenSize = sizeof(kVersionWrenSource) - 1;

extern const char kSemverWrenSource[];
extern const u64 kSemverWrenSize;
const char kSemverWrenSource[] = {
#include "core/runtime/script/stored/semver.wren.inc"
};
const u64 kSemverWrenSize = sizeof(kSemverWrenSource) - 1;

namespace io {
extern const char kIoWrenSource[] = {
#include "core/runtime/script/stored/io.wren.inc"
};
extern const u64 kIoWrenSize = sizeof(kIoWrenSource) - 1;
}  // namespace io

}  // namespace vorn::script

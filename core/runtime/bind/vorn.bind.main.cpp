#include "core/runtime/vorn.runtime.h"

namespace vorn::runtime::game::bind {

int app_main(int argc, char** argv) { return vorn::engine::run(argc, argv); }

}  // namespace vorn::runtime::game::bind

int main(int argc, char** argv) { return vorn::runtime::game::bind::app_main(argc, argv); }

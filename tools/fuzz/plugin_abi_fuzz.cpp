// libFuzzer entry over the plugin ABI record reader (`read_abi_record`, the ELF file of a
// library read before it is mapped): any bytes give the record or a reason, never a read
// outside them; a record read lies inside the input.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/plugin/vorn.plugin.elf.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  vnPluginAbi abi;
  std::string why;
  const bool read = vorn::plugin::read_abi_record(bytes.data(), bytes.size(), abi, why);
  if (read == !why.empty()) __builtin_trap();  // a reason exactly when refused
  if (read && (size < sizeof abi || !memmem(bytes.data(), bytes.size(), &abi, sizeof abi))) __builtin_trap();
  return 0;
}

// The plugin ABI record read from a library's file before it is mapped: the library's dynamic
// symbol `vorn_plugin_abi` must be a data object of exactly the record's size inside a section
// that holds file bytes. Nothing of the library runs for this (no constructor, no resolver).
// Defined in vorn.plugin.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "core/api/core/vorn_plugin.h"

namespace vorn::plugin {

// Reads the record from an ELF64 little-endian shared object in memory; false with `why` (one
// line, no line feed) for anything else: not such a file, no dynamic symbol table, no record,
// a record of the wrong kind, size or place.
bool read_abi_record(const void* bytes, uint64_t size, vnPluginAbi& out, std::string& why);
// The same for a file, read whole.
bool read_abi_record_file(const char* path, vnPluginAbi& out, std::string& why);

}  // namespace vorn::plugin

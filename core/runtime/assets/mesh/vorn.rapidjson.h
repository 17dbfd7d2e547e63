#pragma once

// rapidjson's document, string buffer and writer for the sources that read or write JSON. Its
// parse stack starts as a null pointer and grows by offsetting that pointer before its first
// allocation, which clang's pointer-overflow check stops on: rapidjson's own functions go without
// that one check. Include it before any other rapidjson header.

#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif

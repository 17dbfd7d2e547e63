#pragma once

// Binding rate and instancing of a shader input block, read from the block's metas. The
// library writer and the library loader both use these, so a file always reads back the
// way it was written.

#include <cstdint>
#include <string_view>

namespace vorn::render {

enum class BindingRate : uint8_t { global = 0, view = 1, material = 2, draw = 3 };

// The first of "global", "view", "material", "draw" present among the metas (in that order of
// preference, wherever they stand); material when none is. `name_of(meta)` gives a meta's name.
template <class Metas, class NameOf>
BindingRate binding_rate_of(const Metas& metas, NameOf name_of) {
  static constexpr struct {
    std::string_view name;
    BindingRate rate;
  } kOrder[] = {{"global", BindingRate::global},
                {"view", BindingRate::view},
                {"material", BindingRate::material},
                {"draw", BindingRate::draw}};
  for (const auto& row : kOrder)
    for (const auto& m : metas)
      if (std::string_view(name_of(m)) == row.name) return row.rate;
  return BindingRate::material;
}

// A block is instanced when it has a meta "instanced" whose value is missing, empty, or
// anything but "0" and "false". `value_of(meta)` gives a null pointer for no value.
template <class Metas, class NameOf, class ValueOf>
bool block_instanced(const Metas& metas, NameOf name_of, ValueOf value_of) {
  for (const auto& m : metas) {
    if (std::string_view(name_of(m)) != "instanced") continue;
    const char* v = value_of(m);
    if (!v) return true;
    std::string_view value(v);
    return value != "0" && value != "false";
  }
  return false;
}

}  // namespace vorn::render

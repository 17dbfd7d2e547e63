#pragma once

// The names a debug panel keeps pinned (the Wires and Plots panels, saved in the ini file): in
// the order they were pinned, each once. A look-up and an add take constant time on average, so
// a saved file of many pins loads in time linear in its lines.

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vorn::imgui {

template <typename Equal = std::equal_to<std::string>>
class BasicPinSet {
 public:
  BasicPinSet() = default;
  BasicPinSet& operator=(const std::vector<std::string>& names) {
    clear();
    for (const std::string& name : names) add(name);
    return *this;
  }
  bool contains(const std::string& name) const { return index_.count(name) != 0; }
  // False when the name was pinned already.
  bool add(const std::string& name) {
    if (!index_.insert(name).second) return false;
    order_.push_back(name);
    return true;
  }
  // Pins a name, or unpins a pinned one.
  void toggle(const std::string& name) {
    if (index_.erase(name) == 0) {
      add(name);
      return;
    }
    for (auto it = order_.begin(); it != order_.end(); ++it)
      if (*it == name) {
        order_.erase(it);
        break;
      }
  }
  void clear() {
    index_.clear();
    order_.clear();
  }
  size_t size() const { return order_.size(); }
  const std::string& operator[](size_t i) const { return order_[i]; }
  operator std::vector<std::string>() const { return order_; }
  bool operator==(const std::vector<std::string>& names) const { return order_ == names; }
  bool empty() const { return order_.empty(); }
  std::vector<std::string>::const_iterator begin() const { return order_.begin(); }
  std::vector<std::string>::const_iterator end() const { return order_.end(); }

 private:
  std::unordered_set<std::string, std::hash<std::string>, Equal> index_;
  std::vector<std::string> order_;
};

using PinSet = BasicPinSet<>;

// A name one ini line can hold as a pin: not empty, no line break, no "]". The panels refuse
// to pin any other, so every pin comes back at the next load.
inline bool storable_pin(const std::string& name) {
  return !name.empty() && name.find_first_of("\r\n]") == std::string::npos;
}

}  // namespace vorn::imgui

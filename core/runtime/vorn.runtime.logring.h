#pragma once

// The log's in-memory ring: the last `capacity` messages, oldest first. Its storage grows with
// the messages logged, up to the capacity, instead of being made whole when the logger starts.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/sinks/base_sink.h>

namespace vorn::runtime {

class LogRingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit LogRingSink(size_t capacity) : capacity_(capacity) {}

  // The last limit messages (all for 0), oldest first.
  std::vector<spdlog::details::log_msg_buffer> last_raw(size_t limit = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<spdlog::details::log_msg_buffer> out;
    visit_last(limit, [&](const spdlog::details::log_msg_buffer& m) { out.push_back(m); });
    return out;
  }
  // The same, formatted by the sink's formatter.
  std::vector<std::string> last_formatted(size_t limit = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    visit_last(limit, [&](const spdlog::details::log_msg_buffer& m) {
      spdlog::memory_buf_t text;
      formatter_->format(m, text);
      out.emplace_back(text.data(), text.size());
    });
    return out;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (capacity_ == 0) return;
    if (items_.size() < capacity_) {
      items_.emplace_back(msg);
      return;
    }
    items_[oldest_] = spdlog::details::log_msg_buffer(msg);
    oldest_ = (oldest_ + 1) % capacity_;
  }
  void flush_() override {}

 private:
  template <typename Fn>
  void visit_last(size_t limit, Fn&& fn) const {
    size_t n = items_.size();
    size_t k = limit > 0 ? std::min(limit, n) : n;
    for (size_t i = n - k; i < n; ++i) fn(items_[(oldest_ + i) % n]);
  }

  size_t capacity_;
  size_t oldest_ = 0;  // index of the oldest message once the ring is full
  std::vector<spdlog::details::log_msg_buffer> items_;
};

}  // namespace vorn::runtime

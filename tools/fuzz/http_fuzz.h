// What the HTTP fuzz targets share: a stream of the library's kind over bytes in memory, which
// hands the input to reads and keeps (or drops) what is written, and a client whose response
// reader reads from such a stream.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/runtime/script/vorn.script.io.http.h"

namespace vorn::fuzz {

class MemoryStream final : public httplib::Stream {
 public:
  // Writes are appended to `written` when it is given.
  MemoryStream(const uint8_t* data, size_t size, std::string* written = nullptr) : data_(data), size_(size), written_(written) {}
  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    size_t n = std::min(size, size_ - at_);
    memcpy(ptr, data_ + at_, n);
    at_ += n;
    return (ssize_t)n;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (written_) written_->append(ptr, size);
    return (ssize_t)size;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 80;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 50000;
  }
  socket_t socket() const override { return INVALID_SOCKET; }
  size_t consumed() const { return at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  std::string* written_;
};

// The client with its response reader open to the targets; set up as the engine's clients are.
class ReaderClient final : public httplib::ClientImpl {
 public:
  ReaderClient() : httplib::ClientImpl("localhost", 80) {}
  bool read(httplib::Stream& stream, httplib::Request& request, httplib::Response& response, httplib::Error& error) {
    return process_request(stream, request, response, true, error);
  }
};

}  // namespace vorn::fuzz

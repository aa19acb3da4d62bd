// Bytes moved out of memory into an unnamed file and mapped back from it.
// A reader that goes through them front to back lets the pages it has read
// leave the process's memory; read again, they come back from the file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

namespace zev::platform {

class SpilledBytes {
 public:
  // None when `dir` cannot hold such a file (no O_TMPFILE there, a full
  // disk, no mapping): the caller then keeps the bytes in memory.
  static std::unique_ptr<SpilledBytes> make(const std::filesystem::path& dir, std::string_view bytes);
  SpilledBytes(const SpilledBytes&) = delete;
  SpilledBytes& operator=(const SpilledBytes&) = delete;
  ~SpilledBytes();

  std::string_view view() const { return {data_, size_}; }
  // Lets the whole pages before `n` leave memory. From the start each
  // time: pages read again since go too, and pages already gone cost next
  // to nothing.
  void drop_before(std::size_t n);

 private:
  SpilledBytes(const char* data, std::size_t size) : data_(data), size_(size) {}
  const char* data_;
  std::size_t size_;
};

}  // namespace zev::platform

// Reading a fuzzer's input as a few fields, and the check that ends a run
// when a property does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // A field of up to `max` bytes, ended by a zero byte or by the input.
  std::string Field(size_t max) {
    std::string s;
    while (at_ < size_ && data_[at_] != 0 && s.size() < max) s += static_cast<char>(data_[at_++]);
    if (at_ < size_ && data_[at_] == 0) ++at_;
    return s;
  }
  // Whatever is left, zero bytes included, up to `max` bytes.
  std::string Rest(size_t max) {
    const size_t n = size_ - at_ < max ? size_ - at_ : max;
    std::string s(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
  std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::fuzz::Fail(#condition, __FILE__, __LINE__))

// DOS streams over a host file opened in binary, shared by the Linux and the
// Win32 DOS layers: the modes, the reading buffer and the text rules (a
// carriage return dropped and Ctrl-Z the end of the data on reading, a line
// feed stored as CR LF on writing). Opening a stream's file is each layer's
// own business.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <optional>

#include "host/dos.h"

namespace dos {

// What a file system counts of its streams' bytes: the Linux layer's fault
// budgets and its count of changes. A stream without one lets every byte
// through.
class StreamSeam {
 public:
  // Whether one more byte may be read; a byte let through is counted.
  virtual bool TakeReadByte() = 0;
  // How many of `wanted` stored bytes may be written now.
  virtual std::size_t WriteAllowance(std::size_t wanted) = 0;
  virtual void Wrote(std::size_t n) = 0;
  virtual void Closing(Stream* stream) = 0;

 protected:
  ~StreamSeam() = default;
};

struct StreamMode {
  bool writing = false;
  bool text = false;
};
// FOpen's modes; none for one DOS streams do not have.
std::optional<StreamMode> ParseStreamMode(const char* mode);

struct Stream {
  std::FILE* file = nullptr;
  StreamSeam* seam = nullptr;
  bool text = false;
  bool writing = false;
  bool at_end = false;
  std::array<char, 4096> buffer{};
  std::size_t pos = 0;
  std::size_t len = 0;
};

// A stream over `file` (opened "rb" or "wb"), which it then owns; FClose
// closes both.
Stream* NewStream(std::FILE* file, StreamMode mode, StreamSeam* seam);

}  // namespace dos

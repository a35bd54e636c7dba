#include "host/dos/dos_stream.h"

#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace dos {

namespace {

constexpr unsigned char kCtrlZ = 0x1A;

// Next byte of a reading stream: 1 and the byte, 0 at the end, -1 on failure.
int NextByte(Stream* s, char* out) {
  for (;;) {
    if (s->at_end) return 0;
    if (s->pos == s->len) {
      s->pos = 0;
      s->len = std::fread(s->buffer.data(), 1, s->buffer.size(), s->file);
      if (s->len == 0) {
        if (std::ferror(s->file)) return -1;
        s->at_end = true;
        return 0;
      }
    }
    const char c = s->buffer[s->pos];
    if (s->text && static_cast<unsigned char>(c) == kCtrlZ) {
      s->at_end = true;
      return 0;
    }
    ++s->pos;
    if (s->text && c == '\r') continue;
    if (s->seam != nullptr && !s->seam->TakeReadByte()) {
      --s->pos;
      return -1;
    }
    *out = c;
    return 1;
  }
}

// Caller bytes of `data` whose stored form fits entirely in `stored` bytes.
std::size_t WholeBytes(const char* data, std::size_t n, bool text, std::size_t stored) {
  std::size_t used = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t width = (text && data[i] == '\n') ? 2 : 1;
    if (used + width > stored) return i;
    used += width;
  }
  return n;
}

}  // namespace

std::optional<StreamMode> ParseStreamMode(const char* mode) {
  if (mode == nullptr) return std::nullopt;
  const std::string_view m = mode;
  StreamMode out;
  out.writing = m == "w" || m == "wt" || m == "w+t" || m == "wb" || m == "w+b";
  out.text = m == "r" || m == "rt" || m == "w" || m == "wt" || m == "w+t";
  if (!out.writing && !out.text && m != "rb") return std::nullopt;
  return out;
}

Stream* NewStream(std::FILE* file, StreamMode mode, StreamSeam* seam) {
  auto* s = new Stream;
  s->file = file;
  s->seam = seam;
  s->text = mode.text;
  s->writing = mode.writing;
  return s;
}

size_t FRead(void* buffer, size_t size, size_t count, Stream* stream) {
  if (stream == nullptr || stream->writing || buffer == nullptr || size == 0 || count == 0) {
    return 0;
  }
  if (count > std::numeric_limits<size_t>::max() / size) {
    count = std::numeric_limits<size_t>::max() / size;
  }
  char* out = static_cast<char*>(buffer);
  const size_t total = size * count;
  size_t got = 0;
  while (got < total && NextByte(stream, out + got) == 1) ++got;
  return got / size;
}

int FGetLine(char* buffer, int n, Stream* stream) {
  if (buffer == nullptr || n <= 0) return -1;
  buffer[0] = '\0';
  // A buffer with room for the terminator alone can hold no line.
  if (stream == nullptr || stream->writing || n == 1) return -1;
  int got = 0;
  while (got < n - 1) {
    const int rc = NextByte(stream, buffer + got);
    if (rc < 0) {
      buffer[0] = '\0';
      return -1;
    }
    if (rc == 0) break;
    if (buffer[got++] == '\n') break;
  }
  buffer[got] = '\0';
  return got == 0 ? -1 : got;
}

size_t FWrite(const void* buffer, size_t size, size_t count, Stream* stream) {
  if (stream == nullptr || !stream->writing || buffer == nullptr || size == 0 || count == 0) {
    return 0;
  }
  if (count > std::numeric_limits<size_t>::max() / size) return 0;
  const char* data = static_cast<const char*>(buffer);
  const size_t total = size * count;

  std::string stored;
  if (stream->text) {
    stored.reserve(total + total / 8);
    for (size_t i = 0; i < total; ++i) {
      if (data[i] == '\n') stored += '\r';
      stored += data[i];
    }
  } else {
    stored.assign(data, total);
  }
  const size_t allowed =
      stream->seam != nullptr ? stream->seam->WriteAllowance(stored.size()) : stored.size();
  const size_t written = allowed == 0 ? 0 : std::fwrite(stored.data(), 1, allowed, stream->file);
  if (stream->seam != nullptr) stream->seam->Wrote(written);
  return WholeBytes(data, total, stream->text, written) / size;
}

int FPuts(const char* text, Stream* stream) {
  if (text == nullptr) return -1;
  const size_t n = std::strlen(text);
  if (n == 0) return stream != nullptr && stream->writing ? 0 : -1;
  return FWrite(text, 1, n, stream) == n ? 0 : -1;
}

int FClose(Stream* stream) {
  if (stream == nullptr) return -1;
  if (stream->seam != nullptr) stream->seam->Closing(stream);
  const int rc = std::fclose(stream->file) == 0 ? 0 : -1;
  delete stream;
  return rc;
}

}  // namespace dos

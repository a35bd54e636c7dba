// Runs a script of profile calls and prints each result, so that the same
// script can go through this project's profile functions and, built with
// MinGW-w64 and run under Wine, through a real implementation of them.
//
//   op_runner DIR < script
//
// DIR is the directory of the files the script names: a host directory,
// mapped as drive C, for the native build; a Windows path ("Z:\dir\") for
// the Windows build. Script lines, strings in hex after an "x" and "-" for
// a null pointer:
//   R FILE SECTION KEY DEFAULT SIZE  ->  RESULT HEX  (the buffer up to two
//                                        bytes past the result, at most SIZE)
//   W FILE SECTION KEY VALUE         ->  RESULT
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <map>
#include <memory>

#include "host/dos.h"
#include "host/session.h"
#include "host/sim/sim_platform.h"
#include "host/win.h"
#endif

namespace {

int ReadProfile(const char* section, const char* key, const char* dflt, char* buffer, int size,
                const char* file) {
#ifdef _WIN32
  return static_cast<int>(
      GetPrivateProfileStringA(section, key, dflt, buffer, static_cast<DWORD>(size), file));
#else
  return GetPrivateProfileString(section, key, dflt, buffer, size, file);
#endif
}

bool WriteProfile(const char* section, const char* key, const char* value, const char* file) {
#ifdef _WIN32
  return WritePrivateProfileStringA(section, key, value, file) != FALSE;
#else
  return WritePrivateProfileString(section, key, value, file) != FALSE;
#endif
}

std::optional<std::string> Decode(const std::string& token) {
  if (token == "-") return std::nullopt;
  std::string bytes;
  for (size_t i = 1; i + 1 < token.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(token.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

const char* Pointer(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }

std::string Hex(const char* bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "x";
  for (size_t i = 0; i < count; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

int Run(const std::string& dir) {
  std::string line;
  std::string out;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream in(line);
    std::string op, file, a, b, c;
    in >> op >> file >> a >> b >> c;
    std::string path = dir + file;
    if (op == "R") {
      int size = 0;
      in >> size;
      std::optional<std::string> section = Decode(a), key = Decode(b), dflt = Decode(c);
      std::vector<char> buffer(static_cast<size_t>(size) + 8, '\x7E');
      int result = ReadProfile(Pointer(section), Pointer(key), Pointer(dflt), buffer.data(), size,
                               path.c_str());
      size_t shown = static_cast<size_t>(result) + 2;
      if (shown > static_cast<size_t>(size)) shown = static_cast<size_t>(size);
      out += std::to_string(result) + " " + Hex(buffer.data(), shown) + "\n";
    } else if (op == "W") {
      std::optional<std::string> section = Decode(a), key = Decode(b), value = Decode(c);
      bool result = WriteProfile(Pointer(section), Pointer(key), Pointer(value), path.c_str());
      out += result ? "1\n" : "0\n";
    } else if (!op.empty()) {
      std::fprintf(stderr, "op_runner: unknown operation %s\n", op.c_str());
      return 2;
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: op_runner DIR < script\n");
    return 2;
  }
#ifdef _WIN32
  return Run(argv[1]);
#else
  dos::FileSystem fs(std::map<char, std::string>{{'C', argv[1]}});
  dos::Use(&fs);
  host::sim::SimPlatform sim;
  host::StartWindows(sim, "C:\\");
  int status = Run("C:\\");
  host::PutHeldProfileWrites();
  dos::Use(nullptr);
  return status;
#endif
}

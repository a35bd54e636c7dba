// Times the profile functions per call on generated files, each beside its
// floor: the plainest code that does the same work on the same files. Built
// natively against host/ and with MinGW-w64 for a real implementation under
// Wine, so that both run the same calls on the same files.
//
//   profile_bench DIR ROUNDS SPEC...
//
// DIR is where the files go: a host directory, mapped as drive C, natively;
// a Windows path ("Z:\dir\") under Wine. A SPEC is "read:SIZE" (a read of a
// file changed since the last read, and a repeated read of an unchanged
// one) or "write:SIZE" (a write of one key of an existing file, the file
// replaced whole). Prints "OPERATION SIZE ENGINE NANOSECONDS" lines, one per
// round and engine: the engines are "runway" and "floor" natively, "wine"
// under Wine. The rounds of the engines alternate, so that a loaded machine
// weighs on both alike.
//
// The floors: a read is open, read the whole file into a buffer kept from
// call to call, close. A write reads the whole file likewise, writes it to a
// new file beside it with the old one's permission bits, and renames that over
// the old: what the project's replacement does, with the same durability (no
// fsync; ext4 starts the writeback of a file renamed over another itself).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "host/dos.h"
#include "host/posix/dos_services.h"
#include "host/posix/posix_platform.h"
#include "host/session.h"
#include "host/win.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double Nanoseconds(Clock::duration d) {
  return std::chrono::duration<double, std::nano>(d).count();
}

// Sections of 25 keys, as many as the size takes; 40 of them make 22.5 KB.
std::string MakeFile(size_t size) {
  std::string out;
  char line[64];
  for (int s = 0; out.size() < size; ++s) {
    std::snprintf(line, sizeof line, "[Section%05d]\r\n", s);
    out += line;
    for (int k = 0; k < 25; ++k) {
      std::snprintf(line, sizeof line, "Key%02d=Value of key %02d\r\n", k, k);
      out += line;
    }
  }
  return out;
}

int Sections(const std::string& content) {
  int n = 0;
  for (char c : content) n += c == '[';
  return n;
}

bool Write(const char* section, const char* key, const char* value, const char* file) {
#ifdef _WIN32
  return WritePrivateProfileStringA(section, key, value, file) != FALSE;
#else
  const bool ok = WritePrivateProfileString(section, key, value, file) != FALSE;
  // Each write goes to the file, as the first write of a script does: the
  // held writes that would follow it are the script bench's figure.
  host::PutHeldProfileWrites();
  return ok;
#endif
}

int Read(const char* section, const char* key, char* buffer, int size, const char* file) {
#ifdef _WIN32
  return static_cast<int>(GetPrivateProfileStringA(section, key, "", buffer, size, file));
#else
  return GetPrivateProfileString(section, key, "", buffer, size, file);
#endif
}

// Gives the file a new modification time, so that no cache of it holds.
void Touch(const std::string& host_file) {
#ifdef _WIN32
  static ULONGLONG tick = 0;
  HANDLE h = CreateFileA(host_file.c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  t.QuadPart += ++tick * 10000;  // a millisecond apart from the last
  now.dwLowDateTime = t.LowPart;
  now.dwHighDateTime = t.HighPart;
  SetFileTime(h, nullptr, nullptr, &now);
  CloseHandle(h);
#else
  ::utimensat(AT_FDCWD, host_file.c_str(), nullptr, 0);
#endif
}

void Store(const std::string& host_file, const std::string& content) {
#ifdef _WIN32
  HANDLE h = CreateFileA(host_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD done = 0;
  WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &done, nullptr);
  CloseHandle(h);
#else
  std::FILE* f = std::fopen(host_file.c_str(), "wb");
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
#endif
}

#ifndef _WIN32
// The floors, on host paths. The buffer lives from call to call, as a plain
// program's would.
std::vector<char> g_floor_buffer;

size_t FloorRead(const std::string& host_file, struct stat* st) {
  const int fd = ::open(host_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  ::fstat(fd, st);
  const size_t size = static_cast<size_t>(st->st_size);
  if (g_floor_buffer.size() < size + 1) g_floor_buffer.resize(size + 1);
  size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd, g_floor_buffer.data() + got, g_floor_buffer.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got;
}

void FloorWrite(const std::string& host_file, const std::string& temp, bool flip) {
  struct stat st {};
  const size_t size = FloorRead(host_file, &st);
  // The value of one key, changed in place: the file keeps its size.
  g_floor_buffer[size / 2] = flip ? 'A' : 'B';
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, g_floor_buffer.data() + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::fchmod(fd, st.st_mode & 07777);
  ::close(fd);
  if (::rename(temp.c_str(), host_file.c_str()) != 0) std::abort();
}
#endif

// The per-call time of `call` over a batch of at least 3 calls and 40 ms;
// `before` runs ahead of each call, outside the time.
template <typename Before, typename Call>
double Batch(Before before, Call call) {
  int n = 0;
  Clock::duration spent{};
  const auto start = Clock::now();
  do {
    before();
    const auto t0 = Clock::now();
    call();
    spent += Clock::now() - t0;
    ++n;
  } while (n < 3 || Clock::now() - start < std::chrono::milliseconds(40));
  return Nanoseconds(spent) / n;
}

void Print(const char* op, size_t size, const char* engine, double ns) {
  std::printf("%s %zu %s %.0f\n", op, size, engine, ns);
  std::fflush(stdout);
}

struct Spec {
  bool write = false;
  size_t size = 0;
};

// What a cache may trust: a file whose last change is older than this.
constexpr auto kSettle = std::chrono::milliseconds(3500);

int Run(const std::string& dir, const std::string& host_dir, int rounds,
        const std::vector<Spec>& specs) {
  struct File {
    Spec spec;
    size_t size = 0;
    std::string name, path, host, temp;
    char mid[32] = {};
  };
  std::vector<File> files;
  int index = 0;
  for (const Spec& spec : specs) {
    File f;
    f.spec = spec;
    const std::string content = MakeFile(spec.size);
    f.size = content.size();
    // A DOS name: eight characters at most.
    f.name = "BENCH" + std::to_string(index++) + ".INI";
    f.path = dir + f.name;
    // The file as this program's own calls name it.
    f.host = host_dir.empty() ? f.path : host_dir + f.name;
    f.temp = host_dir + "floor" + std::to_string(index) + ".tmp";
    Store(f.host, content);
    std::snprintf(f.mid, sizeof f.mid, "Section%05d", Sections(content) / 2);
    files.push_back(f);
  }
  const auto made = Clock::now();
  char buffer[256];
  const bool native = !host_dir.empty();
  bool flip = false;
  // The reads of changed files and the writes first: the files of the
  // repeated reads meanwhile grow old enough to be trusted.
  for (int round = 0; round < rounds; ++round) {
    for (const File& f : files) {
      const char* path = f.path.c_str();
      const char* op = f.spec.write ? "write" : "read";
      auto ours = [&] {
        if (f.spec.write) {
          Print(op, f.size, native ? "runway" : "wine",
                Batch([] {},
                      [&] {
                        flip = !flip;
                        Write(f.mid, "Key12", flip ? "A" : "B", path);
                      }));
        } else {
          Print(op, f.size, native ? "runway" : "wine",
                Batch([&] { Touch(f.host); },
                      [&] { Read(f.mid, "Key12", buffer, sizeof buffer, path); }));
        }
      };
#ifndef _WIN32
      auto floor = [&] {
        struct stat st {};
        if (f.spec.write) {
          Print(op, f.size, "floor",
                Batch([] {},
                      [&] {
                        flip = !flip;
                        FloorWrite(f.host, f.temp, flip);
                      }));
        } else {
          Print(op, f.size, "floor",
                Batch([&] { Touch(f.host); }, [&] { FloorRead(f.host, &st); }));
        }
      };
      if (round % 2 == 0) {
        ours();
        floor();
      } else {
        floor();
        ours();
      }
#else
      ours();
#endif
    }
  }
  // The reads above changed the files' times: they settle first.
  (void)made;
  std::this_thread::sleep_for(kSettle);
  for (int round = 0; round < rounds; ++round) {
    for (const File& f : files) {
      if (f.spec.write) continue;
      Read(f.mid, "Key12", buffer, sizeof buffer, f.path.c_str());  // the first read
      Print("reread", f.size, native ? "runway" : "wine",
            Batch([] {}, [&] { Read(f.mid, "Key12", buffer, sizeof buffer, f.path.c_str()); }));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: profile_bench DIR ROUNDS read:SIZE|write:SIZE...\n");
    return 2;
  }
  const int rounds = std::atoi(argv[2]);
  std::vector<Spec> specs;
  for (int i = 3; i < argc; ++i) {
    const char* colon = std::strchr(argv[i], ':');
    if (colon == nullptr) return 2;
    specs.push_back({std::strncmp(argv[i], "write", 5) == 0, std::strtoul(colon + 1, nullptr, 10)});
  }
#ifdef _WIN32
  return Run(argv[1], "", rounds, specs);
#else
  std::string host_dir = argv[1];
  if (host_dir.empty() || host_dir.back() != '/') host_dir += '/';
  dos::FileSystem fs(std::map<char, std::string>{{'C', host_dir}});
  // The services runway installs: the drive's claim, and what its reads and
  // replacements rest on.
  fs.SetServices(host::posix::DosServices());
  dos::Use(&fs);
  // The real machine's platform, as runway has it, without a trace.
  host::posix::PosixPlatform platform{host::posix::Options{}};
  host::StartWindows(platform, "C:\\");
  const int status = Run("C:\\", host_dir, rounds, specs);
  dos::Use(nullptr);
  return status;
#endif
}

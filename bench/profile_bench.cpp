// Times the profile functions per call on generated files from 2 KB to 2 MB:
// read hit, read miss, write new, write existing and delete, and reading the
// file whole. Built natively against host/ and with MinGW-w64 for a real
// implementation under Wine, so that both run the same calls on the same
// files.
//
//   profile_bench DIR [SIZE...]
//
// DIR is where the files go: a host directory, mapped as drive C, natively;
// a Windows path ("Z:\dir\") under Wine. Prints "SIZE OPERATION NANOSECONDS"
// lines, the per-call time of each operation.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <map>

#include "host/dos.h"
#include "host/posix/posix_platform.h"
#include "host/profile/profile.h"
#include "host/session.h"
#include "host/win.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Sections of 25 keys, as many as the size takes; 40 of them make 22.5 KB.
std::string MakeFile(size_t size) {
  std::string out;
  char line[64];
  for (int s = 0; out.size() < size; ++s) {
    std::snprintf(line, sizeof line, "[Section%04d]\r\n", s);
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
  return WritePrivateProfileString(section, key, value, file) != FALSE;
#endif
}

int Read(const char* section, const char* key, char* buffer, int size, const char* file) {
#ifdef _WIN32
  return static_cast<int>(GetPrivateProfileStringA(section, key, "", buffer, size, file));
#else
  return GetPrivateProfileString(section, key, "", buffer, size, file);
#endif
}

// Per-call time of `call`, repeated until 150 ms have gone and at least 5 times.
template <typename F>
double PerCall(F call) {
  call();  // warms the caches
  int n = 0;
  auto start = Clock::now();
  auto elapsed = Clock::duration::zero();
  do {
    call();
    ++n;
    elapsed = Clock::now() - start;
  } while (n < 5 || elapsed < std::chrono::milliseconds(150));
  return std::chrono::duration<double, std::nano>(elapsed).count() / n;
}

void Print(size_t size, const char* what, double ns) {
  std::printf("%zu %s %.0f\n", size, what, ns);
}

int Run(const std::string& dir, [[maybe_unused]] const std::string& host_dir,
        const std::vector<size_t>& sizes) {
  int index = 0;
  for (size_t size : sizes) {
    const std::string content = MakeFile(size);
    // A DOS name: eight characters at most.
    const std::string name = "BENCH" + std::to_string(index++) + ".INI";
    const std::string file = dir + name;
    if (!Write("Section0000", "Key00", "x", file.c_str())) {
      std::fprintf(stderr, "profile_bench: cannot write %s\n", file.c_str());
      return 1;
    }
    // The generated content over the one-key file just written.
    {
#ifdef _WIN32
      HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      DWORD done = 0;
      WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &done, nullptr);
      CloseHandle(h);
#else
      std::FILE* f = std::fopen((host_dir + name).c_str(), "wb");
      std::fwrite(content.data(), 1, content.size(), f);
      std::fclose(f);
#endif
    }
    char mid[32];
    std::snprintf(mid, sizeof mid, "Section%04d", Sections(content) / 2);
    const char* path = file.c_str();
    char buffer[256];
    Print(content.size(), "read_hit", PerCall([&] { Read(mid, "Key12", buffer, 256, path); }));
    Print(content.size(), "read_miss",
          PerCall([&] { Read("NoSuchSection", "Key12", buffer, 256, path); }));
    double write_new = 0, del = 0;
    int rounds = 0;
    auto start = Clock::now();
    do {
      auto t0 = Clock::now();
      Write(mid, "NewKey", "1", path);
      auto t1 = Clock::now();
      Write(mid, "NewKey", nullptr, path);
      auto t2 = Clock::now();
      write_new += std::chrono::duration<double, std::nano>(t1 - t0).count();
      del += std::chrono::duration<double, std::nano>(t2 - t1).count();
      ++rounds;
    } while (rounds < 5 || Clock::now() - start < std::chrono::milliseconds(300));
    Print(content.size(), "write_new", write_new / rounds);
    Print(content.size(), "delete", del / rounds);
    bool flip = false;
    Print(content.size(), "write_existing", PerCall([&] {
            flip = !flip;
            Write(mid, "Key12", flip ? "A" : "B", path);
          }));
    std::string whole(content.size() + 1, '\0');
    Print(content.size(), "read_whole_file", PerCall([&] {
#ifdef _WIN32
            HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                   nullptr);
            DWORD done = 0;
            ReadFile(h, whole.data(), static_cast<DWORD>(whole.size()), &done, nullptr);
            CloseHandle(h);
#else
            int fd = ::open((host_dir + name).c_str(), O_RDONLY);
            ssize_t got = ::read(fd, whole.data(), whole.size());
            (void)got;
            ::close(fd);
#endif
          }));
#ifndef _WIN32
    // The engine alone, on the content in memory: the rest of a call is the
    // path and the file.
    std::string current = MakeFile(size), value, updated;
    Print(content.size(), "engine_read_hit",
          PerCall([&] { host::profile::Lookup(current, mid, "Key12", &value); }));
    Print(content.size(), "engine_read_miss",
          PerCall([&] { host::profile::Lookup(current, "NoSuchSection", "Key12", &value); }));
    Print(content.size(), "engine_write_new",
          PerCall([&] { host::profile::Update(current, mid, "NewKey", "1", &updated); }));
    Print(content.size(), "engine_write_existing",
          PerCall([&] { host::profile::Update(current, mid, "Key12", "A", &updated); }));
    Print(content.size(), "engine_delete",
          PerCall([&] { host::profile::Update(current, mid, "Key12", nullptr, &updated); }));
    // The DOS services a call rests on: resolving the path, reading the file
    // whole in one read, and replacing it.
    Print(content.size(), "dos_resolve", PerCall([&] { dos::Current().Resolve(path); }));
    Print(content.size(), "dos_read_whole", PerCall([&] {
            int h = dos::Open(path, dos::kOpenRead);
            dos::Read(h, whole.data(), static_cast<unsigned>(whole.size()));
            dos::Close(h);
          }));
    Print(content.size(), "dos_replace", PerCall([&] { dos::ReplaceFile(path, current); }));
#endif
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: profile_bench DIR [SIZE...]\n");
    return 2;
  }
  std::vector<size_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {2000, 22500, 200000, 2000000};
#ifdef _WIN32
  return Run(argv[1], "", sizes);
#else
  std::string host_dir = argv[1];
  if (host_dir.empty() || host_dir.back() != '/') host_dir += '/';
  dos::FileSystem fs(std::map<char, std::string>{{'C', host_dir}});
  dos::Use(&fs);
  // The real machine's platform, as runway has it, without a trace.
  host::posix::PosixPlatform platform{host::posix::Options{}};
  host::StartWindows(platform, "C:\\");
  int status = Run("C:\\", host_dir, sizes);
  dos::Use(nullptr);
  return status;
#endif
}

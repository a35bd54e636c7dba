// CD images as drives: images built here with genisoimage and xorriso, BIN
// files made from them sector by sector, read through libcdio and served
// through FUSE, and whole runs of runway from them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/cdimage/cd_image.h"
#include "host/cdimage/cd_mount.h"
#include "host/exit_status.h"
#include "tests/support/disc.h"
#include "tests/support/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using host::cdimage::CdImage;
using host::cdimage::CdMount;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::ReadHostFile;
using testing_support::TempDir;

bool Have(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// What the machine lacks for these tests; "" when nothing.
std::string Missing(bool fuse) {
  for (const char* tool : {"genisoimage", "xorriso"}) {
    if (!Have(tool)) return std::string(tool) + " is not installed";
  }
  if (fuse) return host::cdimage::FuseProblem();
  return "";
}

#define REQUIRE_TOOLS(fuse)                                                            \
  do {                                                                                 \
    const std::string why = Missing(fuse);                                             \
    if (!why.empty()) {                                                                \
      if (std::getenv("CI") != nullptr) GTEST_FAIL() << why << " (CI must run these)"; \
      GTEST_SKIP() << "CD image tests skipped: " << why;                               \
    }                                                                                  \
  } while (0)

void Sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A sector of 2352 bytes for 2048-byte sector `lba` of the data track.
std::string RawSector(const std::string& data, uint32_t lba, int mode) {
  auto bcd = [](uint32_t n) { return static_cast<char>(((n / 10) << 4) | (n % 10)); };
  const uint32_t a = lba + 150;
  std::string s = std::string(1, '\0') + std::string(10, '\xff') + std::string(1, '\0');
  s += bcd(a / 4500);
  s += bcd((a / 75) % 60);
  s += bcd(a % 75);
  s += static_cast<char>(mode);
  if (mode == 2) s += std::string("\0\0\x08\0\0\0\x08\0", 8);  // form 1 subheader
  s += data.substr(static_cast<size_t>(lba) * 2048, 2048);
  s.resize(2352, '\0');  // EDC and ECC: not checked by a reader
  return s;
}

// The BIN file of an ISO image with 2352-byte sectors, `audio_sectors` of
// audio after it.
void WriteBin(const std::string& iso, const std::string& bin, int mode, uint32_t audio_sectors) {
  const std::string data = ReadHostFile(iso);
  std::ofstream out(bin, std::ios::binary);
  for (uint32_t lba = 0; lba < data.size() / 2048; ++lba) out << RawSector(data, lba, mode);
  std::string audio(2352, '\0');
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 7);
  for (uint32_t i = 0; i < audio_sectors; ++i) out << audio;
}

std::string Msf(uint32_t sectors) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", sectors / 4500, (sectors / 75) % 60,
                sectors % 75);
  return text;
}

// The image kinds of the tests, each made from the directory `src`.
enum class Kind { kIso, kJoliet, kRockRidge, kCue2048, kCueMode1, kCueMode2, kMixed };

struct KindCase {
  Kind kind;
  const char* name;
};

const KindCase kKinds[] = {
    {Kind::kIso, "plain ISO 9660"},      {Kind::kJoliet, "Joliet"},
    {Kind::kRockRidge, "Rock Ridge"},    {Kind::kCue2048, "CUE MODE1/2048"},
    {Kind::kCueMode1, "CUE MODE1/2352"}, {Kind::kCueMode2, "CUE MODE2/2352"},
    {Kind::kMixed, "CUE data + audio"},
};

// Builds the image of `src` as `kind` in `dir`; returns the file to map.
std::string MakeImage(const TempDir& dir, const std::string& src, Kind kind,
                      const std::string& stem = "disc") {
  const std::string iso = dir.Host(stem + ".iso");
  const std::string quiet = " >/dev/null 2>&1";
  switch (kind) {
    case Kind::kJoliet:
      Sh("genisoimage -quiet -J -V SAMPLE -o " + iso + " " + src + quiet);
      return iso;
    case Kind::kRockRidge:
      Sh("xorriso -as mkisofs -R -V SAMPLE -o " + iso + " " + src + quiet);
      return iso;
    default:
      Sh("genisoimage -quiet -V SAMPLE -o " + iso + " " + src + quiet);
      break;
  }
  if (kind == Kind::kIso) return iso;
  const std::string data = ReadHostFile(iso);
  const uint32_t sectors = static_cast<uint32_t>(data.size() / 2048);
  // The BIN file's name differs from the sheet's, as it often does.
  const std::string bin = dir.Host(stem + " (Track 1).bin");
  std::string cue = "FILE \"" + stem + " (Track 1).bin\" BINARY\r\n  TRACK 01 ";
  if (kind == Kind::kCue2048) {
    fs::copy_file(iso, bin);
    cue += "MODE1/2048\r\n    INDEX 01 00:00:00\r\n";
  } else {
    const bool mixed = kind == Kind::kMixed;
    WriteBin(iso, bin, kind == Kind::kCueMode2 ? 2 : 1, mixed ? 300 : 0);
    cue += std::string(kind == Kind::kCueMode2 ? "MODE2/2352" : "MODE1/2352") +
           "\r\n    INDEX 01 00:00:00\r\n";
    if (mixed)
      cue += "  TRACK 02 AUDIO\r\n    INDEX 00 " + Msf(sectors) + "\r\n    INDEX 01 " +
             Msf(sectors + 150) + "\r\n";
  }
  dir.Write(stem + ".cue", cue);
  return dir.Host(stem + ".cue");
}

// A small tree with a file of several sectors, a nested directory, a name
// longer than 8.3 and a lower-case one.
std::string Content(const TempDir& dir) {
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 9));
  dir.Write("src/SUB/DEEP/BIG.DAT", big);
  dir.Write("src/readme.txt", "hello from the disc\r\n");
  dir.Write("src/NOEXT", "x");
  return big;
}

class CdImageKinds : public ::testing::TestWithParam<KindCase> {};

// Every kind reads as DOS sees the disc: names upper case without ";1",
// sizes and bytes exact at any offset, the label from the volume descriptor.
TEST_P(CdImageKinds, ReadsTheTreeAndBytes) {
  REQUIRE_TOOLS(false);
  TempDir dir;
  const std::string big = Content(dir);
  const std::string path = MakeImage(dir, dir.Host("src"), GetParam().kind);
  std::string error;
  std::unique_ptr<CdImage> image = CdImage::Open(path, dir.Host("scratch"), &error);
  ASSERT_TRUE(image) << GetParam().name << ": " << error;
  EXPECT_EQ(image->label(), "SAMPLE");
  const std::vector<std::string> root = {"NOEXT", "README.TXT", "SUB"};
  std::vector<std::string> names;
  for (uint32_t child : image->nodes()[0].children) names.push_back(image->nodes()[child].name);
  EXPECT_EQ(names, root) << GetParam().name;
  const int file = image->Find("/SUB/DEEP/BIG.DAT");
  ASSERT_GE(file, 0) << GetParam().name;
  ASSERT_EQ(image->nodes()[static_cast<size_t>(file)].size, big.size());
  for (const uint64_t offset : {0ul, 1ul, 2047ul, 2048ul, 4097ul, 299990ul}) {
    std::string got(5000, '\0');
    const long n = image->Read(static_cast<uint32_t>(file), offset, got.size(), got.data());
    const std::string want = big.substr(offset, 5000);
    ASSERT_EQ(n, static_cast<long>(want.size())) << GetParam().name << " at " << offset;
    got.resize(static_cast<size_t>(n));
    EXPECT_EQ(got, want) << GetParam().name << " at " << offset;
  }
  EXPECT_LT(image->Find("/readme.txt"), 0) << "names are matched as the disc spells them";
  EXPECT_LT(image->Find("/README.TXT;1"), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CdImageKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& param) { return std::to_string(param.index); });

// Damaged images are refused with a line that says what is wrong.
TEST(CdImageDamaged, RefusedWithTheReason) {
  REQUIRE_TOOLS(false);
  TempDir dir;
  Content(dir);
  const std::string iso = MakeImage(dir, dir.Host("src"), Kind::kIso, "whole");
  const std::string cue = MakeImage(dir, dir.Host("src"), Kind::kCueMode1, "raw");
  const std::string whole = ReadHostFile(iso);
  dir.Write("cut.iso", whole.substr(0, whole.size() / 2));
  const std::string raw = ReadHostFile(dir.Host("raw (Track 1).bin"));
  dir.Write("cut.bin", raw.substr(0, raw.size() / 2));
  dir.Write("cut.cue", "FILE \"cut.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
  dir.Write("bad.cue",
            "FILE \"raw (Track 1).bin\" BINARY\n  TRACK 01 MODE7/2352\n"
            "    INDEX 01 00:00:00\n");
  dir.Write("lost.cue", "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
  dir.Write("noise.iso", std::string(100000, 'x'));
  const struct {
    const char* file;
    const char* says;
  } cases[] = {
      {"cut.iso", "is cut short"},
      {"cut.cue", "is cut short"},
      {"bad.cue", "is no CUE sheet that can be read"},
      {"lost.cue", "names the BIN file gone.bin"},
      {"noise.iso", "is neither an ISO 9660 image nor a CUE sheet"},
      {"raw (Track 1).bin", "name its CUE sheet"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(CdImage::Open(dir.Host(c.file), dir.Host("scratch"), &error)) << c.file;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.file << ": " << error;
  }
}

// A sound image's directories are read when first used, from any thread:
// opening reads the root alone, a lookup reads the directories on its way.
TEST(CdImageLazy, DirectoriesAreReadWhenFirstUsed) {
  REQUIRE_TOOLS(false);
  TempDir dir;
  std::vector<std::string> deep;
  for (int branch = 0; branch < 4; ++branch) {
    const std::string path = "B" + std::to_string(branch) + "/L1/L2/L3/L4/L5/FILE.TXT";
    dir.Write("src/" + path, "branch " + std::to_string(branch));
    deep.push_back("/" + path);
  }
  for (int i = 0; i < 300; ++i) dir.Write("src/WIDE/F" + std::to_string(i) + ".TXT", "w");
  for (const Kind kind : {Kind::kIso, Kind::kCueMode1}) {
    std::string error;
    std::unique_ptr<CdImage> image =
        CdImage::Open(MakeImage(dir, dir.Host("src"), kind, "lazy"), dir.Host("scratch"), &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->nodes().size(), 1u + image->nodes()[0].children.size())
        << "only the root is read when the image is opened";
    std::vector<std::thread> lookups;
    std::vector<std::string> got(deep.size());
    for (size_t i = 0; i < deep.size(); ++i) {
      lookups.emplace_back([&, i] {
        const int file = image->Find(deep[i]);
        if (file < 0) return;
        got[i].resize(image->nodes()[static_cast<size_t>(file)].size);
        if (image->Read(static_cast<uint32_t>(file), 0, got[i].size(), got[i].data()) < 0)
          got[i] = "unreadable";
      });
    }
    for (std::thread& t : lookups) t.join();
    for (size_t i = 0; i < deep.size(); ++i)
      EXPECT_EQ(got[i], "branch " + std::to_string(i)) << deep[i];
    // The 300 entries of WIDE were never needed.
    const int wide = image->Find("/WIDE");
    ASSERT_GT(wide, 0);
    EXPECT_FALSE(image->nodes().read(static_cast<size_t>(wide)));
    EXPECT_EQ(image->nodes().size(), 1u + 5u + 4u * 6u);
    EXPECT_EQ(image->Children(static_cast<uint32_t>(wide)).size(), 300u);
    EXPECT_GE(image->Find("/WIDE/F299.TXT"), 0);
    fs::remove(dir.Host("lazy.iso"));
    fs::remove(dir.Host("lazy.cue"));
    fs::remove(dir.Host("lazy (Track 1).bin"));
  }
}

// An image whose volume descriptor claims no more than the file holds,
// while a file's extent runs past the end (a damaged record, as no tree is
// read up front to find it): the file reads as an error, through the mount
// too, and the rest of the disc as it is.
TEST(CdImageLazy, AFilePastTheEndReadsAsAnError) {
  REQUIRE_TOOLS(true);
  TempDir dir;
  Content(dir);
  const std::string iso = MakeImage(dir, dir.Host("src"), Kind::kIso, "whole");
  std::string error;
  std::unique_ptr<CdImage> whole = CdImage::Open(iso, "", &error);
  ASSERT_TRUE(whole) << error;
  const int big = whole->Find("/SUB/DEEP/BIG.DAT");
  const int readme = whole->Find("/README.TXT");
  ASSERT_TRUE(big > 0 && readme > 0);
  const uint32_t big_lsn = whole->nodes()[static_cast<size_t>(big)].lsn;
  ASSERT_LT(whole->nodes()[static_cast<size_t>(readme)].lsn, big_lsn)
      << "the test wants BIG.DAT after the root's files";
  // Cut inside BIG.DAT, the volume size made to match.
  const uint32_t sectors = big_lsn + 10;
  std::string data = ReadHostFile(iso).substr(0, static_cast<size_t>(sectors) * 2048);
  for (int i = 0; i < 4; ++i) {
    data[16 * 2048 + 80 + i] = static_cast<char>(sectors >> (8 * i));
    data[16 * 2048 + 87 - i] = static_cast<char>(sectors >> (8 * i));
  }
  dir.Write("short.iso", data);
  std::unique_ptr<CdImage> image = CdImage::Open(dir.Host("short.iso"), "", &error);
  ASSERT_TRUE(image) << error;
  const int file = image->Find("/SUB/DEEP/BIG.DAT");
  ASSERT_GT(file, 0);
  EXPECT_TRUE(image->nodes()[static_cast<size_t>(file)].unreadable);
  std::string got(4096, '\0');
  EXPECT_EQ(image->Read(static_cast<uint32_t>(file), 0, got.size(), got.data()), -1);
  image.reset();

  std::map<char, std::string> drives = {{'D', dir.Host("short.iso")}};
  std::map<char, std::unique_ptr<CdMount>> mounts;
  ASSERT_TRUE(host::cdimage::MountImages(&drives, false, &mounts, &error)) << error;
  EXPECT_EQ(ReadHostFile(drives['D'] + "/README.TXT"), "hello from the disc\r\n");
  errno = 0;
  const int fd = ::open((drives['D'] + "/SUB/DEEP/BIG.DAT").c_str(), O_RDONLY);
  EXPECT_LT(fd, 0);
  EXPECT_EQ(errno, EIO);
  if (fd >= 0) ::close(fd);
}

// Mounts of this file system whose process (named by the mount point,
// PID-LETTER) is gone: what a run that ended, or was killed and followed by
// a new start, must not leave. Other tests' live mounts do not count.
// Mounts under `base` whose run is gone.
std::vector<std::string> DeadMounts(const std::string& base) {
  std::vector<std::string> dead;
  std::istringstream lines(ReadHostFile("/proc/self/mountinfo"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(" - fuse.runway-cd ") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string id, parent, dev, root, point;
    fields >> id >> parent >> dev >> root >> point;
    if (point.rfind(base + "/", 0) != 0) continue;
    const std::string name = fs::path(point).filename();
    const long pid = std::strtol(name.c_str(), nullptr, 10);
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) dead.push_back(point);
  }
  return dead;
}

bool MountedAt(const std::string& point) {
  return ReadHostFile("/proc/self/mountinfo").find(" " + point + " ") != std::string::npos;
}

// Through the mount: every directory, exact bytes, read-only, the label
// files when asked for, and nothing left once the mount stops.
TEST(CdImageMount, ServesTheDiscReadOnly) {
  REQUIRE_TOOLS(true);
  TempDir dir;
  const std::string big = Content(dir);
  std::map<char, std::string> drives = {{'C', dir.Host("src")},
                                        {'D', MakeImage(dir, dir.Host("src"), Kind::kMixed)}};
  std::map<char, std::unique_ptr<CdMount>> mounts;
  std::string error;
  ASSERT_TRUE(host::cdimage::MountImages(&drives, true, &mounts, &error)) << error;
  ASSERT_EQ(mounts.size(), 1u);
  EXPECT_EQ(drives['C'], dir.Host("src")) << "a directory stays a directory";
  const std::string point = drives['D'];
  EXPECT_TRUE(MountedAt(point));
  struct stat st;
  ASSERT_EQ(::stat(fs::path(point).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the mount lies in a private directory";
  EXPECT_EQ(ReadHostFile(point + "/SUB/DEEP/BIG.DAT"), big);
  EXPECT_EQ(ReadHostFile(point + "/README.TXT"), "hello from the disc\r\n");
  EXPECT_EQ(ReadHostFile(point + "/.windows-label"), "SAMPLE");
  EXPECT_EQ(ReadHostFile(point + "/.windows-serial").size(), 8u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(point + "/SUB")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"DEEP"});
  errno = 0;
  EXPECT_LT(::open((point + "/README.TXT").c_str(), O_WRONLY), 0);
  EXPECT_EQ(errno, EROFS);
  EXPECT_LT(::mkdir((point + "/NEW").c_str(), 0755), 0);
  mounts.clear();
  EXPECT_FALSE(MountedAt(point));
  EXPECT_FALSE(fs::exists(point));
}

// A CD directory served with the environment's label: the directory's own
// label file is replaced in the mount, never in the directory.
TEST(CdImageMount, ADirectoryCdWithTheEnvironmentsLabel) {
  REQUIRE_TOOLS(true);
  TempDir dir;
  const std::string big = Content(dir);
  dir.Write("src/.windows-label", "OWN\n");
  dir.Write("src/.windows-serial", "0badf00d\n");
  std::map<char, std::string> drives = {{'D', dir.Host("src")}};
  std::map<char, std::unique_ptr<CdMount>> mounts;
  std::string error;
  EXPECT_FALSE(host::cdimage::MountCdDirectory(&drives, 'D', "ENV", "12345678X", &mounts, &error));
  EXPECT_NE(error.find("RUNWAY_CD_SERIAL: 12345678X is not a volume serial number"),
            std::string::npos)
      << error;
  EXPECT_TRUE(mounts.empty());
  ASSERT_TRUE(host::cdimage::MountCdDirectory(&drives, 'D', "ENV", std::nullopt, &mounts, &error))
      << error;
  const std::string point = drives['D'];
  ASSERT_NE(point, dir.Host("src"));
  EXPECT_EQ(ReadHostFile(point + "/.windows-label"), "ENV");
  EXPECT_EQ(ReadHostFile(point + "/.windows-serial"), "0badf00d");
  EXPECT_EQ(ReadHostFile(point + "/SUB/DEEP/BIG.DAT"), big);
  EXPECT_EQ(ReadHostFile(point + "/readme.txt"), "hello from the disc\r\n");
  int labels = 0;
  for (const auto& e : fs::directory_iterator(point))
    labels += e.path().filename() == ".windows-label";
  EXPECT_EQ(labels, 1);
  EXPECT_LT(::open((point + "/NOEXT").c_str(), O_WRONLY), 0);
  mounts.clear();
  EXPECT_EQ(ReadHostFile(dir.Host("src/.windows-label")), "OWN\n");
}

// A mount whose process is gone (as after kill -9, with the watcher that
// would unmount it killed too) is removed by the next start's sweep.
TEST(CdImageMount, StaleMountOfADeadRunIsRemoved) {
  REQUIRE_TOOLS(true);
  TempDir dir;
  Content(dir);
  const std::string iso = MakeImage(dir, dir.Host("src"), Kind::kIso);
  // A base of its own: other runs' sweeps would remove the dead run's
  // directory before it is mounted.
  fs::create_directory(dir.Host("runtime"));
  ::chmod(dir.Host("runtime").c_str(), 0700);
  const testing_support::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Host("runtime").c_str());
  std::string error;
  const std::string base = host::cdimage::MountBase(&error);
  ASSERT_EQ(base, dir.Host("runtime") + "/runway-cd");
  ASSERT_FALSE(base.empty()) << error;
  // A process that has ended: its number names the mount.
  pid_t dead = ::fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  int status = 0;
  ::waitpid(dead, &status, 0);
  const std::string point = base + "/" + std::to_string(dead) + "-D";
  fs::create_directory(point);
  std::unique_ptr<CdImage> image = CdImage::Open(iso, dir.Host("scratch"), &error);
  ASSERT_TRUE(image) << error;
  std::unique_ptr<CdMount> mount = CdMount::Start(std::move(image), point, {}, &error);
  ASSERT_TRUE(mount) << error;
  ASSERT_TRUE(MountedAt(point));
  host::cdimage::RemoveStaleMounts();
  EXPECT_FALSE(MountedAt(point));
  EXPECT_FALSE(fs::exists(point));
  mount->Stop();
}

// Large files through the mount, for both sector sizes: bytes exact when
// read in order (which puts the pieces ahead of the reader into the
// kernel's cache) and when read piece by piece out of order.
TEST(CdImageMount, LargeFilesReadExactlyInAnyOrder) {
  REQUIRE_TOOLS(true);
  for (const Kind kind : {Kind::kIso, Kind::kCueMode1}) {
    TempDir dir;
    // Every byte differs from its neighbours and from the same byte of
    // the other file, sizes not a whole number of sectors.
    std::string a(5 * 1024 * 1024 + 1234, '\0'), b(a.size() + 777, '\0');
    uint32_t x = 1;
    for (char& c : a) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    for (char& c : b) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    dir.Write("src/A.DAT", a);
    dir.Write("src/B.DAT", b);
    std::map<char, std::string> drives = {{'D', MakeImage(dir, dir.Host("src"), kind)}};
    std::map<char, std::unique_ptr<CdMount>> mounts;
    std::string error;
    ASSERT_TRUE(host::cdimage::MountImages(&drives, false, &mounts, &error)) << error;
    const std::string point = drives['D'];
    const std::string got_a = ReadHostFile(point + "/A.DAT");
    ASSERT_EQ(got_a.size(), a.size()) << static_cast<int>(kind);
    EXPECT_EQ(std::mismatch(a.begin(), a.end(), got_a.begin()).first - a.begin(),
              static_cast<long>(a.size()))
        << "the first byte that differs, " << static_cast<int>(kind);
    const int fd = ::open((point + "/B.DAT").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const size_t piece = 64 * 1024 + 100;
    const size_t pieces = (b.size() + piece - 1) / piece;
    for (size_t i = 0; i < pieces; ++i) {
      const size_t at = (i * 37 % pieces) * piece;  // every piece once, out of order
      std::string got(piece, '\0');
      const ssize_t n = ::pread(fd, got.data(), got.size(), static_cast<off_t>(at));
      ASSERT_GE(n, 0);
      got.resize(static_cast<size_t>(n));
      ASSERT_TRUE(got == b.substr(at, piece)) << static_cast<int>(kind) << " at " << at;
    }
    ::close(fd);
  }
}

// Many files read in order at once, each ahead of its reader into the
// kernel's cache: every byte exact, and the mount keeps answering (the
// kernel's own read-ahead holds pages that the pieces put in ahead wait
// for, and only a thread that is free answers it). A mount that stops
// answering is aborted so that the test fails instead of hanging.
TEST(CdImageMount, ManyFilesReadInOrderAtOnce) {
  REQUIRE_TOOLS(true);
  for (const Kind kind : {Kind::kIso, Kind::kCueMode1}) {
    TempDir dir;
    constexpr int kFiles = 4;
    std::vector<std::string> want(kFiles);
    uint32_t x = 7;
    for (int i = 0; i < kFiles; ++i) {
      want[i].resize(32 * 1024 * 1024 + 333 * static_cast<size_t>(i));
      for (char& c : want[i]) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
      dir.Write("src/F" + std::to_string(i) + ".DAT", want[i]);
    }
    std::map<char, std::string> drives = {{'D', MakeImage(dir, dir.Host("src"), kind)}};
    std::map<char, std::unique_ptr<CdMount>> mounts;
    std::string error;
    ASSERT_TRUE(host::cdimage::MountImages(&drives, false, &mounts, &error)) << error;
    const std::string point = drives['D'];
    struct stat mount_st;
    ASSERT_EQ(::stat(point.c_str(), &mount_st), 0);
    std::vector<std::string> got(kFiles);
    std::atomic<int> finished{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kFiles; ++i) {
      readers.emplace_back([&, i] {
        const int fd = ::open((point + "/F" + std::to_string(i) + ".DAT").c_str(), O_RDONLY);
        std::vector<char> buf(1024 * 1024);
        ssize_t n;
        while (fd >= 0 && (n = ::read(fd, buf.data(), buf.size())) > 0)
          got[i].append(buf.data(), n);
        if (fd >= 0) ::close(fd);
        ++finished;
      });
    }
    bool answered = true;
    for (int waited = 0; finished < kFiles; ++waited) {
      if (waited == 600) {  // 60 s
        answered = false;
        std::ofstream("/sys/fs/fuse/connections/" + std::to_string(minor(mount_st.st_dev)) +
                      "/abort")
            << "1";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (std::thread& t : readers) t.join();
    ASSERT_TRUE(answered) << "the mount stopped answering, " << static_cast<int>(kind);
    for (int i = 0; i < kFiles; ++i) {
      ASSERT_EQ(got[i].size(), want[i].size()) << static_cast<int>(kind) << " file " << i;
      EXPECT_TRUE(got[i] == want[i]) << static_cast<int>(kind) << " file " << i;
    }
  }
}

// libcdio opens image files without O_CLOEXEC: a product started while
// images are served (an ISO image, a CUE sheet of each sector size, a
// mixed-mode disc) holds no descriptor of any of their files.
TEST(CdImageMount, AStartedChildHoldsNoDescriptorOfTheImages) {
  REQUIRE_TOOLS(true);
  TempDir dir;
  const std::string big = Content(dir);
  std::map<char, std::string> drives;
  const Kind kinds[] = {Kind::kIso, Kind::kCue2048, Kind::kCueMode1, Kind::kMixed};
  char letter = 'D';
  for (const Kind kind : kinds) {
    drives[letter] = MakeImage(dir, dir.Host("src"), kind, "disc" + std::string(1, letter));
    ++letter;
  }
  std::map<char, std::unique_ptr<CdMount>> mounts;
  std::string error;
  ASSERT_TRUE(host::cdimage::MountImages(&drives, false, &mounts, &error)) << error;
  ASSERT_EQ(mounts.size(), 4u);
  // Each served once, so that every image file has been opened and read.
  for (const auto& [unused, point] : drives)
    EXPECT_EQ(ReadHostFile(point + "/SUB/DEEP/BIG.DAT"), big) << point;
  ProcessOptions options;
  // The glob's own descriptor is gone by the time it is read.
  options.args = {"-c", "for f in /proc/self/fd/*; do readlink \"$f\"; done; true"};
  const ProcessResult r = testing_support::RunProcess("/bin/sh", options);
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_EQ(r.out.find("socket:"), std::string::npos) << "nor the mounts' own: " << r.out;
  EXPECT_NE(r.out.find("pipe:"), std::string::npos) << "the listing names the child's own";
  // The image files, BIN files and CUE sheets are all named disc*.
  EXPECT_EQ(r.out.find(dir.Host("disc")), std::string::npos) << r.out;
}

// Whole runs of runway with the sample disc as an image.
class CdImageRun : public ::testing::TestWithParam<KindCase> {
 protected:
  void SetUpDisc(Kind kind) {
    testing_support::CopySampleDrives(dir);
    image = MakeImage(dir, dir.Host("D"), kind);
    fs::remove_all(dir.Host("D"));  // only the image is left
    before = Inis();
    tree_before = testing_support::SnapshotTree(dir.Host("C"));
  }
  // The INI files the sample disc's script edits for the run.
  std::string Inis() const {
    return ReadHostFile(dir.Host("C/WINDOWS/WIN.INI")) + "|" +
           ReadHostFile(dir.Host("C/WINDOWS/SYSTEM.INI"));
  }
  ProcessResult Run(const std::string& path_env = "/usr/bin:/bin",
                    const std::string& kill_when = "") {
    ProcessOptions options;
    options.args = {"D:\\DEMO", "C", "VGA", "SB"};
    options.env = {{"RUNWAY_DRIVE_C", dir.Host("C")},
                   {"RUNWAY_DRIVE_D", image},
                   {"RUNWAY_ANSWERS", "yes"},
                   {"DEMO_SNAPSHOT", dir.Host("snap")},
                   {"PATH", path_env},
                   // Mounts of its own, which no other run's sweep meets.
                   {"XDG_RUNTIME_DIR", dir.Host("runtime")}};
    fs::create_directories(dir.Host("runtime"));
    ::chmod(dir.Host("runtime").c_str(), 0700);
    if (!kill_when.empty()) options.kill_when_exists = kill_when;
    fs::create_directories(dir.Host("snap"));
    return testing_support::RunProcess(program, options);
  }
  bool NoMountLeft(pid_t pid) const {
    const std::string mounts = ReadHostFile("/proc/self/mountinfo");
    return mounts.find("/" + std::to_string(pid) + "-D ") == std::string::npos;
  }
  TempDir dir;
  std::string program = RUNWAY_BIN;
  std::string image;
  std::string before;
  std::map<std::string, std::string> tree_before;
};

TEST_P(CdImageRun, WholeRunFromTheImage) {
  REQUIRE_TOOLS(true);
  SetUpDisc(GetParam().kind);
  const ProcessResult r = Run();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("[product] ends"), std::string::npos) << r.out << r.err;
  // The settings script on the disc edited WIN.INI for the run.
  EXPECT_NE(ReadHostFile(dir.Host("snap/WIN.INI")).find("InstalledFromD=1"), std::string::npos);
  EXPECT_EQ(Inis(), before) << "put back afterwards";
  // This run's mount, where the product was started: other tests' runs may
  // be killed meanwhile, and leave theirs for their next start.
  const size_t at = r.out.find("started as: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string started = r.out.substr(at + 12, r.out.find('\n', at) - at - 12);
  const std::string point = started.substr(0, started.find("/DEMO/"));
  ASSERT_NE(point, started) << r.out;
  EXPECT_FALSE(MountedAt(point)) << "the mount ended with the run";
}

const KindCase kRunKinds[] = {{Kind::kJoliet, "Joliet ISO"},
                              {Kind::kCueMode1, "CUE MODE1/2352"},
                              {Kind::kMixed, "CUE data + audio"}};
INSTANTIATE_TEST_SUITE_P(Kinds, CdImageRun, ::testing::ValuesIn(kRunKinds),
                         [](const auto& param) { return std::to_string(param.index); });

class CdImageRunOnce : public CdImageRun {};

// kill -9 while the product runs: the next start finds no mount in its way
// and runs cleanly, putting the INI files back first.
TEST_F(CdImageRunOnce, KilledRunThenCleanStart) {
  REQUIRE_TOOLS(true);
  SetUpDisc(Kind::kIso);
  const ProcessResult killed = Run("/usr/bin:/bin", dir.Host("snap/WIN.INI"));
  EXPECT_EQ(killed.signal, SIGKILL) << killed.err;
  fs::remove_all(dir.Host("snap"));
  const ProcessResult next = Run();
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_NE(next.err.find("put back from the earlier run"), std::string::npos) << next.err;
  EXPECT_NE(next.out.find("[product] ends"), std::string::npos);
  EXPECT_EQ(Inis(), before);
  EXPECT_EQ(DeadMounts(dir.Host("runtime") + "/runway-cd"), std::vector<std::string>{});
}

// Refusals come before anything is written: no FUSE, a damaged image.
TEST_F(CdImageRunOnce, RefusedBeforeAnythingIsWritten) {
  REQUIRE_TOOLS(true);
  SetUpDisc(Kind::kIso);
  const std::string whole = ReadHostFile(image);
  dir.Write("cut.iso", whole.substr(0, 40000));
  dir.Write("bad.cue", "FILE \"disc.iso\" BINARY\n  TRACK 01 MODE1/9999\n");
  const struct {
    std::string image;
    std::string path;
    const char* says;
  } cases[] = {
      {image, dir.Host("nopath"), "FUSE, which is not available here: fusermount3 is not on PATH"},
      {dir.Host("cut.iso"), "/usr/bin:/bin", "is cut short"},
      {dir.Host("bad.cue"), "/usr/bin:/bin", "is no CUE sheet that can be read"},
  };
  for (const auto& c : cases) {
    image = c.image;
    const ProcessResult r = Run(c.path);
    EXPECT_EQ(r.exit_code, kExitHostSetup) << c.image;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
    EXPECT_EQ(testing_support::SnapshotTree(dir.Host("C")), tree_before) << c.image;
  }
}

// The images are read by a module that lies in runway's library directory:
// a runway without it still runs directories, and refuses an image before
// anything is written.
TEST_F(CdImageRunOnce, WithoutTheModuleDirectoriesRunAndImagesAreRefused) {
  REQUIRE_TOOLS(true);
  SetUpDisc(Kind::kIso);
  fs::create_directories(dir.Host("alone/bin"));
  program = dir.Host("alone/bin/runway");
  fs::copy_file(RUNWAY_BIN, program);
  const ProcessResult refused = Run();
  EXPECT_EQ(refused.exit_code, kExitHostSetup) << refused.err;
  EXPECT_NE(refused.err.find("RUNWAY_DRIVE_D: " + image +
                             " is a CD image, and runway reads "
                             "images through runway's module, which cannot be loaded ("),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("runway-cdimage.so"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("nothing was changed"), std::string::npos) << refused.err;
  EXPECT_EQ(testing_support::SnapshotTree(dir.Host("C")), tree_before);

  fs::copy(fs::path(RUNWAY_SOURCE_DIR) / "examples/disc", dir.Host("D"),
           fs::copy_options::recursive);
  image = dir.Host("D");
  const ProcessResult ran = Run();
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_NE(ran.out.find("[product] ends"), std::string::npos) << ran.out << ran.err;
  EXPECT_EQ(Inis(), before) << "put back afterwards";
}

// What a killed run left in the mount directory goes at the next start, an
// image run or not; another run's, whose process lives, stays.
TEST_F(CdImageRunOnce, ADirectoryRunRemovesWhatADeadRunLeft) {
  REQUIRE_TOOLS(true);
  testing_support::CopySampleDrives(dir);
  image = dir.Host("D");
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string base = dir.Host("runtime/runway-cd");
  const std::string dead = base + "/" + std::to_string(gone) + "-D";
  const std::string live = base + "/" + std::to_string(::getpid()) + "-E";
  fs::create_directories(dead);
  fs::create_directories(live);
  ::chmod(base.c_str(), 0700);
  const ProcessResult r = Run();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(dead)) << dead;
  EXPECT_TRUE(fs::exists(live)) << live;
}

}  // namespace

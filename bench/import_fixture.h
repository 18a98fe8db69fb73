// Sample BBSes for the benchmarks: made by bbstool on a drive of their own, an area
// that already holds many entries, one upload list, and runs of the real zandrel
// binary over them without a shell.
#ifndef ZANDREL_BENCH_IMPORT_FIXTURE_H_
#define ZANDREL_BENCH_IMPORT_FIXTURE_H_

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "util/hash.h"

namespace zandrel::bench {

namespace fs = std::filesystem;

// The programs under test: those of this build, or of another build named by
// ZANDREL_BENCH_BIN_DIR (to set an older build's figures beside this one's).
inline std::string BinDir() {
  const char* other = std::getenv("ZANDREL_BENCH_BIN_DIR");
  return other != nullptr && *other != '\0' ? other : ZANDREL_BIN_DIR;
}
inline std::string Bin(const std::string& name) { return BinDir() + "/" + name; }

// The fixture's root is drive D:, as an emulator's drive folder would be, so the BBS's
// paths stay as short as DOS paths must be; C: stays the host root for PATH.
inline fs::path DriveRoot() {
  return fs::temp_directory_path() / ("zandrel_bench_" + std::to_string(getpid()));
}

inline std::string DosPath(const fs::path& host) {
  std::string dos = "D:" + host.string().substr(DriveRoot().string().size());
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  return dos;
}

inline const std::vector<std::string>& DriveMap() {
  static const std::vector<std::string> env = {"ZANDREL_DRIVE_C=/",
                                               "ZANDREL_DRIVE_D=" + DriveRoot().string()};
  return env;
}

// What a finished program used: its peak resident set, and the processor time (user
// and system) of it and the children it waited for.
struct Usage {
  long max_rss_kib = 0;
  double cpu_seconds = 0;
};

// Runs a program without a shell, its output thrown away (or, with `output`, written
// there); answers its exit code.
inline int Run(const std::vector<std::string>& argv, const fs::path& cwd,
               const std::vector<std::string>& env = DriveMap(), Usage* used = nullptr,
               const fs::path& output = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(output.empty() ? null : open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(null, 2);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (used != nullptr) {
    used->max_rss_kib = usage.ru_maxrss;
    used->cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Eight letters scrambled from the number: uploads arrive in no particular name order,
// as on a real board, so the BBS's unbalanced name tree keeps its usual depth.
inline std::string ScrambledName(int i) {
  uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 12345u;
  std::string name;
  for (int k = 0; k < 8; ++k) {
    name += static_cast<char>('A' + x % 26);
    x = x / 26 + (x % 7) * 1000003u;
  }
  return name;
}

// Names in rising order, as a CD-ROM's listing brings them: each hangs below the last.
inline std::string SortedName(int i) {
  const std::string digits = std::to_string(i % 10000000);
  return "S" + std::string(7 - digits.size(), '0') + digits;
}

struct FixtureOptions {
  int existing = 1000;  // entries the area holds before the run
  int uploads = 100;
  bool announce = true;
  bool sorted = false;
  int zip_every = 0;  // every n-th upload a ZIP with a FILE_ID.DIZ; 0 = none
  bool entry_files = false;  // every existing entry gets a file of its own in the area
  std::string settings;      // zandrel.ini; empty: none
  bool tic = false;          // the uploads come as file echo pairs in root/in, not listed
};

struct Fixture {
  fs::path root, bbs, home, area;
  bool ok() const { return !root.empty(); }
};

// The members of the sample ZIP: a FILE_ID.DIZ and a program.
inline constexpr char kZipMember[] = "FILE_ID.DIZ";

// A BBS whose UPLOADS area holds `existing` entries and `uploads` new files named in
// one upload list; the job announces them on GENERAL or, without announce, on none.
// Each lies in a folder of its own on the drive, so several can be kept at once.
inline Fixture Make(const FixtureOptions& o) {
  static int made = 0;
  Fixture f;
  f.root = DriveRoot() / ("s" + std::to_string(++made));
  fs::remove_all(f.root);
  f.bbs = f.root / "bbs";
  f.home = f.root / "home";
  f.area = f.bbs / "FILES" / "UPLOADS";
  fs::create_directories(f.home);
  if (Run({Bin("bbstool"), "init", f.bbs.string(), "--file-area", "UPLOADS", "--subboard",
           "GENERAL", "--entries", "UPLOADS=" + std::to_string(o.existing)},
          f.root) != 0) {
    return Fixture{};
  }
  if (o.zip_every > 0) {
    fs::create_directories(f.root / "pack");
    std::ofstream(f.root / "pack" / kZipMember) << "A benchmark upload\r\nwith two lines\r\n";
    std::ofstream(f.root / "pack" / "PROGRAM.EXE") << std::string(20000, 'x');
    Run({"zip", "-q", (f.root / "sample.zip").string(), kZipMember, "PROGRAM.EXE"},
        f.root / "pack");
  }
  if (o.entry_files) {
    // The entries' names as bbstool lists them: "NAME  SIZE  DATE  DESCRIPTION".
    const fs::path listing = f.root / "entries.txt";
    if (Run({Bin("bbstool"), "files", f.bbs.string(), "UPLOADS"}, f.root, DriveMap(), nullptr,
            listing) != 0) {
      return Fixture{};
    }
    std::ifstream names(listing);
    int n = 0;
    for (std::string line; std::getline(names, line);) {
      if (line.empty() || line[0] == ' ' || line.find(':') != std::string::npos) continue;
      std::ofstream(f.area / line.substr(0, line.find(' '))) << "entry file " << ++n << "\n";
    }
  }
  std::string settings = o.settings;
  const fs::path inbound = f.root / "in";
  if (o.tic) {
    fs::create_directories(inbound);
    settings += "[tic]\r\ninbound = " + DosPath(inbound) +
                "\r\n[uplink 2:280/464]\r\npassword = pw\r\n[echo BENCH]\r\narea = UPLOADS\r\nsubboard = " +
                (o.announce ? "GENERAL" : "*") + "\r\n";
  }
  if (!settings.empty()) std::ofstream(f.home / "zandrel.ini", std::ios::binary) << settings;
  std::ofstream list(f.home / "UPLOADS.LST", std::ios::binary);
  for (int i = 0; i < o.uploads; ++i) {
    const bool zip = o.zip_every > 0 && i % o.zip_every == 0;
    const std::string name =
        (o.sorted ? SortedName(i) : ScrambledName(i)) + (zip ? ".ZIP" : ".TXT");
    const fs::path path = (o.tic ? inbound : f.area) / name;
    if (zip) {
      fs::copy_file(f.root / "sample.zip", path, fs::copy_options::overwrite_existing);
    } else {
      std::ofstream(path) << std::string(1000 + i % 5000, 'u');
    }
    if (!o.tic) {
      list << name << " Benchmark upload number " << i << "\r\n";
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    Crc32 crc;
    crc.Update(bytes.data(), bytes.size());
    std::ofstream(inbound / ("BE" + std::to_string(100000 + i) + ".TIC"), std::ios::binary)
        << "Area BENCH\r\nOrigin 2:280/1\r\nFrom 2:280/464\r\nPw pw\r\nFile " << name << "\r\nSize "
        << bytes.size() << "\r\nCrc " << HexCrc32(crc.Value()) << "\r\nDesc Benchmark upload number " << i
        << "\r\nPath 2:280/1 1767225600\r\nSeenby 2:280/464\r\n";
  }
  std::ofstream(f.home / "zandrel.cfg", std::ios::binary)
      << "UPLOADS " << DosPath(f.home / "UPLOADS.LST") << " " << (o.announce ? "GENERAL" : "*")
      << "\r\n";
  return f;
}

// The environment zandrel runs in over the fixture, with `extra` added.
inline std::vector<std::string> ZandrelEnv(const Fixture& f,
                                           const std::vector<std::string>& extra = {}) {
  std::vector<std::string> env = DriveMap();
  env.push_back("SLBBS=" + DosPath(f.bbs));
  env.push_back("PATH=" + BinDir() + ":/usr/bin:/bin");
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Keeps the fixture as made, so that every timed run can start from it again: a run
// enters its uploads once, and the next would find them old.
inline void SavePristine(const Fixture& f) {
  for (const char* dir : {"bbs", "home", "in"}) {
    if (!fs::exists(f.root / dir)) continue;
    fs::remove_all(f.root / (std::string(dir) + ".pristine"));
    // cp -a keeps the files' times, which the hash index compares.
    Run({"cp", "-a", (f.root / dir).string(), (f.root / (std::string(dir) + ".pristine")).string()},
        f.root);
  }
}

inline void RestorePristine(const Fixture& f) {
  for (const char* dir : {"bbs", "home", "in"}) {
    if (!fs::exists(f.root / (std::string(dir) + ".pristine"))) continue;
    fs::remove_all(f.root / dir);
    Run({"cp", "-a", (f.root / (std::string(dir) + ".pristine")).string(), (f.root / dir).string()},
        f.root);
  }
}

// One zandrel run over the fixture (the list kept); `prefix` runs before it, as
// strace or a timer would.
inline int RunZandrel(const Fixture& f, const std::vector<std::string>& extra_env = {},
                      Usage* used = nullptr, const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> argv = prefix;
  // ZANDREL_BENCH_WRAP="perf record -g -o FILE" profiles the runs.
  if (const char* wrap = std::getenv("ZANDREL_BENCH_WRAP"); wrap != nullptr && prefix.empty()) {
    std::istringstream words(wrap);
    for (std::string word; words >> word;) argv.push_back(word);
  }
  argv.push_back(Bin("zandrel"));
  argv.push_back("/NODELETE");
  return Run(argv, f.home, ZandrelEnv(f, extra_env), used);
}

}  // namespace zandrel::bench

#endif  // ZANDREL_BENCH_IMPORT_FIXTURE_H_

// Whole runs of the real zandrel binary over many uploads, the way sysops measure
// upload importers side by side: a sample BBS made by bbstool, an area that already
// holds many entries, one upload list, one run. Reports the time per upload and the
// peak memory of the run, which must stay flat however many uploads there are.
// BM_JournalCost runs the same import with and without the run's journal: without,
// a directory named zandrel.jnl stands in HomeDir, so the run can keep none.
//
//   build/bin/import_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Bin(const std::string& name) { return std::string(ZANDREL_BIN_DIR) + "/" + name; }

// The fixture's root is drive D:, as an emulator's drive folder would be, so the BBS's
// paths stay as short as DOS paths must be; C: stays the host root for PATH.
fs::path DriveRoot() { return fs::temp_directory_path() / ("zandrel_bench_" + std::to_string(getpid())); }

std::string DosPath(const fs::path& host) {
  std::string dos = "D:" + host.string().substr(DriveRoot().string().size());
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  return dos;
}

const std::vector<std::string>& DriveMap() {
  static const std::vector<std::string> env = {"ZANDREL_DRIVE_C=/",
                                               "ZANDREL_DRIVE_D=" + DriveRoot().string()};
  return env;
}

// Runs a program without a shell; answers its exit code, and its peak resident set in
// KiB through max_rss_kib.
int Run(const std::vector<std::string>& argv, const fs::path& cwd,
        const std::vector<std::string>& env = DriveMap(), long* max_rss_kib = nullptr) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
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
  if (max_rss_kib) *max_rss_kib = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Eight letters scrambled from the number: uploads arrive in no particular name order,
// as on a real board, so the BBS's unbalanced name tree keeps its usual depth.
std::string UploadName(int i) {
  uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 12345u;
  std::string name;
  for (int k = 0; k < 8; ++k) {
    name += static_cast<char>('A' + x % 26);
    x = x / 26 + (x % 7) * 1000003u;
  }
  return name;
}

struct Fixture {
  fs::path root, bbs, home;
};

// A BBS whose UPLOADS area holds `existing` entries, and `uploads` new files (every
// tenth a ZIP with a FILE_ID.DIZ) named in one upload list.
Fixture Make(int existing, int uploads, bool announce, bool journal = true) {
  Fixture f;
  f.root = DriveRoot();
  fs::remove_all(f.root);
  f.bbs = f.root / "bbs";
  f.home = f.root / "home";
  fs::create_directories(f.home);
  if (!journal) fs::create_directories(f.home / "zandrel.jnl");
  if (Run({Bin("bbstool"), "init", f.bbs.string(), "--file-area", "UPLOADS", "--subboard",
           "GENERAL", "--entries", "UPLOADS=" + std::to_string(existing)},
          f.root) != 0) {
    f.root.clear();
    return f;
  }
  fs::path area = f.bbs / "FILES" / "UPLOADS";
  fs::create_directories(f.root / "pack");
  std::ofstream(f.root / "pack" / "FILE_ID.DIZ") << "A benchmark upload\r\nwith two lines\r\n";
  std::ofstream(f.root / "pack" / "PROGRAM.EXE") << std::string(20000, 'x');
  Run({"zip", "-q", (f.root / "sample.zip").string(), "FILE_ID.DIZ", "PROGRAM.EXE"},
      f.root / "pack");
  std::ofstream list(f.home / "UPLOADS.LST", std::ios::binary);
  for (int i = 0; i < uploads; ++i) {
    bool zip = i % 10 == 0;
    std::string name = UploadName(i) + (zip ? ".ZIP" : ".TXT");
    if (zip) {
      fs::copy_file(f.root / "sample.zip", area / name);
    } else {
      std::ofstream(area / name) << std::string(1000 + i, 'u');
    }
    list << name << " Benchmark upload number " << i << "\r\n";
  }
  std::ofstream(f.home / "zandrel.cfg", std::ios::binary)
      << "UPLOADS " << DosPath(f.home / "UPLOADS.LST") << " " << (announce ? "GENERAL" : "*")
      << "\r\n";
  return f;
}

void ImportRuns(benchmark::State& state, int existing, int uploads, bool announce, bool journal) {
  long max_rss = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Fixture f = Make(existing, uploads, announce, journal);
    if (f.root.empty()) {
      state.SkipWithError("bbstool init failed");
      break;
    }
    std::vector<std::string> env = DriveMap();
    env.push_back("SLBBS=" + DosPath(f.bbs));
    env.push_back("PATH=" + std::string(ZANDREL_BIN_DIR) + ":/usr/bin:/bin");
    state.ResumeTiming();
    int code = Run({Bin("zandrel"), "/NODELETE"}, f.home, env, &max_rss);
    state.PauseTiming();
    if (code != 0) state.SkipWithError("zandrel failed");
    if (!fs::exists(f.home / "zandrel.log")) state.SkipWithError("zandrel logged nothing");
    fs::remove_all(f.root);
    state.ResumeTiming();
  }
  state.counters["uploads_per_s"] =
      benchmark::Counter(static_cast<double>(uploads) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["max_rss_kib"] = static_cast<double>(max_rss);
}

void BM_ImportRun(benchmark::State& state) {
  ImportRuns(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
             state.range(2) != 0, true);
}

// journal (1 kept, 0 none): 1,000 uploads into an area of 1,000 entries, announced.
void BM_JournalCost(benchmark::State& state) { ImportRuns(state, 1000, 1000, true, state.range(0) != 0); }

// existing entries, uploads, announce (0 = "*")
BENCHMARK(BM_ImportRun)
    ->Args({1000, 100, 1})
    ->Args({1000, 1000, 1})
    ->Args({20000, 1000, 0})
    ->Args({20000, 1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

BENCHMARK(BM_JournalCost)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

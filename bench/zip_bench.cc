// What a ZIP upload with a FILE_ID.DIZ costs in a whole zandrel run, against the
// floor set by Info-ZIP: one `unzip -p -C` (-C: the name matched without regard
// to case, as zandrel matches it) of the same member of the same archive,
// measured in the same run. The uploads are the DOS-era archives of the shared test
// data when it is there (else one Info-ZIP archive), each copied many times under
// scrambled names into an area without announcements.
//
//   build/bin/zip_bench
//
// Reports ms_per_zip_upload, ms_per_unzip, ratio (goal: at most 1.2; cpu_ratio is
// the same in processor time) and zip_uploads_per_s (goal: ten times a peer
// importer's 89, so 890).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr size_t kCopiesPerArchive = 60;
const char* const kRealArchives[] = {"CGACOMP.ZIP", "HNI0104.ZIP", "RXGD101.ZIP", "DRCTL015.ZIP",
                                     "DF2MINI.ZIP"};

// Starts `argv` in `cwd` with `env` added to ours, output to /dev/null, and waits:
// true when it exited with 0. Adds the processor time it and the children it waited
// for used to `cpu_seconds`.
bool Spawn(const std::vector<std::string>& argv, const fs::path& cwd,
           const std::vector<std::string>& env = {}, double* cpu_seconds = nullptr) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> owned = env;
  for (char** e = environ; *e != nullptr; ++e) owned.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : owned) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  if (cpu_seconds != nullptr) {
    for (const timeval& t : {usage.ru_utime, usage.ru_stime}) {
      *cpu_seconds += static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    }
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Bin(const std::string& name) { return std::string(ZANDREL_BIN_DIR) + "/" + name; }

std::string DosPath(const fs::path& host) {
  std::string dos = "C:" + host.string();
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  return dos;
}

// The archives the uploads are copies of.
std::vector<fs::path> SourceArchives(const fs::path& root) {
  std::vector<fs::path> archives;
  const fs::path data = fs::path(ZANDREL_TESTDATA_DIR) / "zip";
  for (const char* name : kRealArchives) {
    if (fs::exists(data / name)) archives.push_back(data / name);
  }
  if (archives.empty()) {
    fs::create_directories(root / "pack");
    std::ofstream(root / "pack" / "FILE_ID.DIZ") << "A benchmark upload\r\nwith two lines\r\n";
    std::ofstream(root / "pack" / "PROGRAM.EXE") << std::string(20000, 'x');
    Spawn({"zip", "-q", (root / "sample.zip").string(), "FILE_ID.DIZ", "PROGRAM.EXE"},
          root / "pack");
    archives.push_back(root / "sample.zip");
  }
  return archives;
}

// Names in shuffled order, so the name tree keeps the depth it has on a real board.
std::vector<std::string> UploadNames(size_t count) {
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) names.push_back("Z" + std::to_string(1000000 + i) + ".ZIP");
  std::shuffle(names.begin(), names.end(), std::mt19937(20261223));
  return names;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_ZipUploadAgainstUnzip(benchmark::State& state) {
  const fs::path root =
      fs::temp_directory_path() / ("zandrel_zipbench_" + std::to_string(getpid()));
  double zandrel_seconds = 0, unzip_seconds = 0, zandrel_cpu = 0, unzip_cpu = 0;
  int64_t uploads = 0, unzips = 0;
  for (auto _ : state) {
    fs::remove_all(root);
    const fs::path bbs = root / "bbs", home = root / "home", area = root / "area";
    fs::create_directories(home);
    fs::create_directories(area);
    if (!Spawn({Bin("bbstool"), "init", bbs.string(), "--file-area", "UPLOADS=" + area.string()},
               root)) {
      state.SkipWithError("bbstool init failed");
      break;
    }
    const std::vector<fs::path> sources = SourceArchives(root);
    const std::vector<std::string> names = UploadNames(kCopiesPerArchive * sources.size());
    std::vector<fs::path> copies;
    std::ofstream list(home / "UPLOADS.LST", std::ios::binary);
    for (size_t i = 0; i < names.size(); ++i) {
      copies.push_back(area / names[i]);
      fs::copy_file(sources[i % sources.size()], copies.back());
      list << names[i] << " Benchmark upload\r\n";
    }
    list.close();
    std::ofstream(home / "zandrel.cfg", std::ios::binary)
        << "UPLOADS " << DosPath(home / "UPLOADS.LST") << " *\r\n";

    // The floor: one unzip -p per archive, the same files.
    auto start = std::chrono::steady_clock::now();
    for (const fs::path& copy : copies) {
      if (!Spawn({"unzip", "-p", "-C", copy.string(), "FILE_ID.DIZ"}, root, {}, &unzip_cpu)) {
        state.SkipWithError("unzip failed");
        break;
      }
    }
    unzip_seconds += Seconds(start);
    unzips += static_cast<int64_t>(copies.size());

    start = std::chrono::steady_clock::now();
    const bool ran = Spawn({Bin("zandrel"), "/NODELETE"}, home,
                           {"SLBBS=" + DosPath(bbs),
                            "PATH=" + std::string(ZANDREL_BIN_DIR) + ":/usr/bin:/bin"},
                           &zandrel_cpu);
    const double run = Seconds(start);
    state.SetIterationTime(run);
    zandrel_seconds += run;
    uploads += static_cast<int64_t>(copies.size());
    if (!ran) state.SkipWithError("zandrel failed");
  }
  fs::remove_all(root);
  if (uploads == 0 || unzips == 0) return;
  const double per_upload = zandrel_seconds / static_cast<double>(uploads);
  const double per_unzip = unzip_seconds / static_cast<double>(unzips);
  state.counters["ms_per_zip_upload"] = per_upload * 1e3;
  state.counters["ms_per_unzip"] = per_unzip * 1e3;
  state.counters["ratio"] = per_upload / per_unzip;
  // The same in processor time, which a busy machine disturbs less.
  state.counters["cpu_ratio"] = zandrel_cpu / unzip_cpu;
  state.counters["zip_uploads_per_s"] = 1.0 / per_upload;
  state.SetLabel("goals: ratio <= 1.2, zip_uploads_per_s >= 890");
}

BENCHMARK(BM_ZipUploadAgainstUnzip)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

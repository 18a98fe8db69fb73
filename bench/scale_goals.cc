// The scale goals of the importer, each measured in one run of this program and
// printed beside its target: whole runs of the real zandrel binary over sample BBSes.
// A run's cost is its processor time (user and system, children included), which a
// machine busy with other work disturbs far less than the wall clock; the best of a
// few runs counts, net of the run's start-up (the same run with an empty upload
// list). Not a test: figures depend on the machine.
//
//   build-bench/bin/scale_goals          (./dev bench builds and runs it)
//   ZANDREL_BENCH_REPS=N                 timed runs per figure, best kept (default 3)
//   ZANDREL_BENCH_BIN_DIR=DIR            measure the programs of another build
//   ZANDREL_BENCH_WRAP="perf record -o F" run every zandrel under another program
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/clamd_testing.h"
#include "import_fixture.h"

namespace zandrel::bench {
namespace {

int Reps() {
  const char* reps = std::getenv("ZANDREL_BENCH_REPS");
  return reps != nullptr && std::atoi(reps) > 0 ? std::atoi(reps) : 3;
}

// The best of `reps` processor times of `run`, which answers 0 and the usage of one
// run; -1 when a run fails.
double BestSeconds(const std::function<int(Usage&)>& run, int reps) {
  double best = -1;
  for (int i = 0; i < reps; ++i) {
    Usage used;
    if (run(used) != 0) return -1;
    if (best < 0 || used.cpu_seconds < best) best = used.cpu_seconds;
  }
  return best;
}

// A fixture made once and restored before every run.
class Sample {
 public:
  explicit Sample(const FixtureOptions& o) : options_(o), f_(Make(o)) {
    if (f_.ok()) SavePristine(f_);
  }
  ~Sample() { fs::remove_all(f_.root); }
  bool ok() const { return f_.ok(); }
  const Fixture& fixture() const { return f_; }
  int uploads() const { return options_.uploads; }

  // One run from the fixture as made.
  int Run(const std::vector<std::string>& env = {}, Usage* used = nullptr,
          const std::vector<std::string>& prefix = {}) const {
    RestorePristine(f_);
    return RunZandrel(f_, env, used, prefix);
  }

  // The best processor time of a whole run, start-up included. Small runs are cheap
  // and noisy: they get more tries.
  double RunSeconds() const {
    const int reps = options_.uploads <= 1000 ? 3 * Reps() : Reps();
    return BestSeconds([&](Usage& used) { return Run({}, &used); }, reps);
  }

 private:
  FixtureOptions options_;
  Fixture f_;
};

// Seconds per upload of a run of these options, net of the same run's start-up. With
// `checked`, the BBS a run left behind is then checked with bbstool: true when clean.
double PerUpload(FixtureOptions o, bool* checked = nullptr) {
  const int uploads = o.uploads;
  double whole = 0;
  {
    Sample s(o);
    if (!s.ok()) return -1;
    whole = s.RunSeconds();
    if (checked != nullptr) {
      *checked = Run({Bin("bbstool"), "check", s.fixture().bbs.string()}, s.fixture().root) == 0;
    }
  }
  o.uploads = 0;
  Sample empty(o);
  if (!empty.ok() || whole < 0) return -1;
  const double start_up = empty.RunSeconds();
  return start_up < 0 ? -1 : std::max(whole - start_up, 0.0) / uploads;
}

struct Row {
  std::string goal, what, measured, target;
};
std::vector<Row> rows;

void Print(const Row& row) {
  std::printf("%-5s %-58s %-22s %s\n", row.goal.c_str(), row.what.c_str(), row.measured.c_str(),
              row.target.c_str());
  std::fflush(stdout);
  rows.push_back(row);
}

std::string Format(const char* format, double a, double b = 0, double c = 0) {
  char text[128];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

void Failed(const std::string& goal, const std::string& what) {
  Print({goal, what, "run failed", ""});
}

// A ratio of two per-upload costs, with both costs beside it, and whether the larger
// run left its BBS as bbstool check wants it.
void RatioRow(const std::string& goal, const std::string& what, const FixtureOptions& large,
              const FixtureOptions& small, const std::string& target) {
  bool clean = false;
  const double a = PerUpload(large, &clean);
  const double b = PerUpload(small);
  if (a < 0 || b <= 0) return Failed(goal, what);
  Print({goal, what, Format("%.2fx (%.3f/%.3f ms)", a / b, a * 1e3, b * 1e3), target});
  Print({"", "  bbstool check after the larger run", clean ? "clean" : "DAMAGE FOUND", "clean"});
}

FixtureOptions Options(int existing, int uploads, bool announce, bool sorted = false,
                       int zip_every = 0) {
  FixtureOptions o;
  o.existing = existing;
  o.uploads = uploads;
  o.announce = announce;
  o.sorted = sorted;
  o.zip_every = zip_every;
  return o;
}

// The peak heap of zandrel's own process over one run (the hook leaves its children
// alone).
long PeakHeap(const Sample& s) {
  const fs::path out = DriveRoot().string() + ".heap";
  fs::remove(out);
  const int code =
      s.Run({"LD_PRELOAD=" ZANDREL_HEAP_HOOK, "ZANDREL_HEAP_PEAK_FILE=" + out.string()});
  if (code != 0) return -1;
  std::ifstream in(out);
  long pid = 0, best_peak = -1;
  in >> pid >> best_peak;
  fs::remove(out);
  return best_peak;
}

// System calls per upload of a run (strace -f -c), net of the empty run: all of
// them, and the stat family among them.
struct Calls {
  double all = -1, stats = -1;
};
Calls SyscallsOf(const Sample& s) {
  const fs::path out = DriveRoot().string() + ".strace";
  Calls c;
  if (s.Run({}, nullptr, {"strace", "-f", "-c", "-o", out.string()}) != 0) return c;
  std::ifstream in(out);
  std::string line;
  c.all = c.stats = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() < 5 || w[0].find('.') == std::string::npos) continue;
    const double calls = std::atof(w[3].c_str());
    const std::string& name = w.back();
    if (name == "total") {
      c.all = calls;
    } else if (name.find("stat") != std::string::npos) {
      c.stats += calls;
    }
  }
  fs::remove(out);
  return c;
}

// --- Goal 1, 2, 4: per-upload cost against scale --------------------------------------

void ScaleRows(const std::function<bool(const char*)>& wanted) {
  if (wanted("1")) RatioRow("1", "MessageIds: announced 10,000 random vs 100, per upload",
           Options(1000, 10000, true), Options(1000, 100, true), "<= 1.5x");
  if (wanted("2")) RatioRow("2", "sorted names: announced 10,000 sorted vs 100, per upload",
           Options(1000, 10000, true, true), Options(1000, 100, true, true), "<= 3x");
  // The rebalanced tree's figure belongs here once `bbstool rebalance` has landed.
  if (wanted("4")) RatioRow("4", "directory: 1,000 plain into 100,000 entries vs into 100",
           Options(100000, 1000, false), Options(100, 1000, false), "<= 1.5x");
}

// --- Goal 5: heap ----------------------------------------------------------------------

void HeapRows() {
  const auto peak = [](const FixtureOptions& o) {
    Sample s(o);
    return s.ok() ? PeakHeap(s) : -1;
  };
  const long small = peak(Options(1000, 100, true));
  const long large = peak(Options(1000, 10000, true));
  const long sorted = peak(Options(1000, 10000, true, true));
  if (small < 0 || large < 0 || sorted < 0) return Failed("5", "peak heap");
  Print({"5", "peak heap: announced 10,000 uploads, scrambled names (100)",
         Format("%.0f B (%.0f B)", static_cast<double>(large), static_cast<double>(small)),
         "< 355,360 B, flat"});
  Print({"5", "peak heap: announced 10,000 uploads, sorted names",
         Format("%.0f B", static_cast<double>(sorted)), "< 355,360 B"});
}

// --- Goal 6: system calls and the peer importer ----------------------------------------

void PeerRows() {
  Sample plain(Options(1000, 200, false));
  Sample empty(Options(1000, 0, false));
  if (!plain.ok() || !empty.ok()) return Failed("6", "plain uploads");
  const Calls with = SyscallsOf(plain);
  const Calls without = SyscallsOf(empty);
  if (with.all < 0 || without.all < 0) {
    Print({"6", "system calls per plain unannounced upload", "strace failed", ""});
  } else {
    Print({"6", "system calls per plain unannounced upload (stat family)",
           Format("%.1f (%.1f)", (with.all - without.all) / 200,
                  (with.stats - without.stats) / 200),
           "fewer than 70 (40)"});
  }
  const double per = PerUpload(Options(1000, 200, false));
  if (per <= 0) return Failed("6", "plain uploads per second");
  Print({"6", "plain uploads per second, net of start-up (peer 765/s)",
         Format("%.0f/s = %.1fx peer", 1 / per, 1 / per / 765), ">= 10x"});
  Usage used;
  Sample zips(Options(1000, 200, false, false, 1));
  if (zips.ok() && zips.Run({}, &used) == 0) {
    const double mb = static_cast<double>(used.max_rss_kib) / 1024;
    Print({"6", "peak resident memory, 200 ZIP uploads (peer 107 MB)",
           Format("%.1f MB = 1/%.0f of peer", mb, 107 / mb), "<= 1/20"});
  }
}

// --- Goal 3 and the ZIP side of goal 6, on one Info-ZIP archive; bench/zip_bench.cc
// measures the same over the DOS-era test archives. -------------------------------

void ZipRows() {
  const double per = PerUpload(Options(1000, 200, false, false, 1));
  if (per <= 0) return Failed("6", "ZIP uploads per second");
  Print({"6", "ZIP uploads per second, net of start-up (peer 89/s)",
         Format("%.0f/s = %.1fx peer", 1 / per, 1 / per / 89), ">= 10x"});
  Sample one(Options(1000, 1, false, false, 1));
  if (!one.ok()) return Failed("3", "unzip -p");
  const fs::path zip = one.fixture().area / (ScrambledName(0) + ".ZIP");
  constexpr int kUnzips = 200;
  const double unzip = BestSeconds(
      [&](Usage& all) {
        for (int i = 0; i < kUnzips; ++i) {
          Usage used;
          if (Run({"unzip", "-p", "-C", zip.string(), kZipMember}, one.fixture().root, DriveMap(),
                  &used) != 0) {
            return 1;
          }
          all.cpu_seconds += used.cpu_seconds;
        }
        return 0;
      },
      Reps());
  if (unzip <= 0) return Failed("3", "unzip -p");
  Print({"3", "ZIP upload with FILE_ID.DIZ vs one unzip -p -C of it",
         Format("%.2fx (%.3f/%.3f ms)", per / (unzip / kUnzips), per * 1e3, unzip / kUnzips * 1e3),
         "<= 1.2x"});
}

// --- Goal 7: screening --------------------------------------------------------------

constexpr char kDuplicatesOn[] = "[screening]\r\nduplicates = skip\r\n";

FixtureOptions Screened(int existing, int uploads, const std::string& settings) {
  FixtureOptions o = Options(existing, uploads, false);
  o.entry_files = true;
  o.settings = settings;
  return o;
}

// What screening adds to each upload: the duplicate check alone, and with ClamAV's
// clamscan run on every upload (a one-signature database of its own: nothing else
// loaded, nothing downloaded).
void ScreeningRows() {
  const double off = PerUpload(Screened(1000, 1000, ""));
  const double dup = PerUpload(Screened(1000, 1000, kDuplicatesOn));
  if (off <= 0 || dup < 0) return Failed("7", "screening per upload");
  Print({"7", "1,000 plain uploads, duplicates = skip vs off, per upload",
         Format("+%.3f ms (%.3f/%.3f ms)", (dup - off) * 1e3, dup * 1e3, off * 1e3),
         "< 1 ms added"});
  if (fs::exists("/usr/bin/clamscan")) {
    const fs::path db = DriveRoot().string() + ".ndb";
    std::ofstream(db) << "Zandrel.Bench:0:*:5a414e4452454c\n";
    const double scan = PerUpload(Screened(
        1000, 100,
        std::string(kDuplicatesOn) + "scanner = /usr/bin/clamscan --no-summary -d " + db.string() +
            "\r\n"));
    fs::remove(db);
    if (scan < 0) return Failed("7", "clamscan per upload");
    Print({"7", "100 plain uploads, duplicates and clamscan, per upload",
           Format("%.1f ms", scan * 1e3), "the scanner's own cost"});
  }
  // The night's start: the index brought up to date with every entry's file, once
  // built (the first night) and once kept (every later night), net of a run without
  // screening over the same BBS.
  for (const int entries : {10000, 100000}) {
    Sample plain(Screened(entries, 0, ""));
    Sample screened(Screened(entries, 0, kDuplicatesOn));
    if (!plain.ok() || !screened.ok()) return Failed("7", "night start");
    const double base = plain.RunSeconds();
    Usage first;
    if (screened.Run({}, &first) != 0) return Failed("7", "first night");
    SavePristine(screened.fixture());  // from now on with the index the first night left
    const double kept = screened.RunSeconds();
    Usage used;
    screened.Run({}, &used);
    const uintmax_t index_size = fs::file_size(screened.fixture().home / "zandrel.hix");
    const std::string at = entries == 10000 ? "10,000" : "100,000";
    Print({"7", "night start, " + at + " entries: index kept, per entry",
           Format("%.2f us (%.0f ms a night)", (kept - base) / entries * 1e6, (kept - base) * 1e3),
           "flat per entry, < 1 s"});
    Print({"7", "night start, " + at + " entries: first night's build, per entry",
           Format("%.2f us (%.0f ms)", (first.cpu_seconds - base) / entries * 1e6,
                  (first.cpu_seconds - base) * 1e3),
           "once"});
    Print({"7", "  hash index, peak resident memory (" + at + " entries)",
           Format("%.1f MB, %.1f MB", static_cast<double>(index_size) / 1e6,
                  static_cast<double>(used.max_rss_kib) / 1024),
           "bounded"});
  }
}

// --- Goal 8: file echoes ----------------------------------------------------------

// 1,000 TIC pairs, half of them ZIPs with a FILE_ID.DIZ, against the same files listed.
void FileEchoRows() {
  FixtureOptions listed = Options(1000, 1000, true, false, 2);
  FixtureOptions tic = listed;
  tic.tic = true;
  bool clean = false;
  const double pair = PerUpload(tic, &clean);
  const double upload = PerUpload(listed);
  if (pair < 0 || upload <= 0) return Failed("8", "file echo pairs");
  Print({"8", "1,000 TIC pairs (half ZIPs) vs the same files listed, per upload",
         Format("%.2fx (%.3f/%.3f ms)", pair / upload, pair * 1e3, upload * 1e3), "<= 1.2x"});
  Print({"", "  bbstool check after the pairs", clean ? "clean" : "DAMAGE FOUND", "clean"});
}

// --- Goal 9: scanning at a real database's size ----------------------------------------

// A night scanned by a running clamd against clamdscan run on every upload, over a
// synthetic database of a million signatures (MD5 signatures, which clamd loads as it
// loads the real ones; nothing downloaded). Wall time: the scan's work is clamd's, in
// a process of its own. The database is loaded once, when clamd starts.
double BestWallSeconds(const std::function<int()>& run, int reps) {
  double best = -1;
  for (int i = 0; i < reps; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (run() != 0) return -1;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (best < 0 || took < best) best = took;
  }
  return best;
}

void ClamdRows() {
  if (!testing::ClamdInstalled() || !fs::exists("/usr/bin/clamdscan")) {
    Print({"9", "clamd nights", "not measured", "clamav-daemon and clamdscan installed"});
    return;
  }
  constexpr int kSignatures = 1000000;
  const fs::path db = DriveRoot().string() + ".clamdb";
  fs::create_directories(db);
  {
    std::ofstream hdb(db / "bench.hdb");
    char line[80];
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < kSignatures; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      const uint64_t y = x * 0xD6E8FEB86659FD93u;
      std::snprintf(line, sizeof line, "%016llx%016llx:%d:Zandrel.Bench.%d\n",
                    static_cast<unsigned long long>(x), static_cast<unsigned long long>(y),
                    100 + i % 100000, i);
      hdb << line;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  testing::PrivateClamd clamd(db, 600);
  const double load = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!clamd.Running()) {
    fs::remove_all(db);
    return Failed("9", "clamd with 1,000,000 signatures");
  }
  Print({"9", "clamd start, 1,000,000 signatures loaded", Format("%.1f s", load), "once, before the nights"});
  const int reps = Reps();
  for (const int uploads : {100, 1000}) {
    const std::string settings = "[screening]\r\nclamd = " + clamd.Socket() + "\r\n";
    Sample scanned(Screened(1000, uploads, settings));
    Sample plain(Screened(1000, uploads, ""));
    if (!scanned.ok() || !plain.ok()) return Failed("9", "clamd night");
    const double with = BestWallSeconds([&] { return scanned.Run(); }, reps);
    const double without = BestWallSeconds([&] { return plain.Run(); }, reps);
    // clamdscan once per upload, on the same files and the same clamd.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(scanned.fixture().area)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    const double client = BestWallSeconds([&] {
      for (const fs::path& file : files) {
        if (Run({"/usr/bin/clamdscan", "-c", clamd.Config(), "--fdpass", "--no-summary", file.string()},
                DriveRoot()) != 0) {
          return 1;
        }
      }
      return 0;
    }, reps);
    if (with < 0 || without < 0 || client < 0) return Failed("9", "clamd night");
    const std::string at = uploads == 100 ? "100" : "1,000";
    const double per_upload = (with - without) / uploads;
    const double per_file = client / static_cast<double>(files.size());
    Print({"9", "night of " + at + " uploads asking clamd, scan per upload vs clamdscan",
           Format("%.2fx (%.2f/%.2f ms)", per_upload / per_file, per_upload * 1e3, per_file * 1e3),
           "<= 2x"});
    Print({"", "  the whole night (and without screening)", Format("%.2f s (%.2f s)", with, without), ""});
  }
  // What per-upload clamscan would pay for the same database: its load, every time.
  if (fs::exists("/usr/bin/clamscan")) {
    const fs::path one = DriveRoot().string() + ".one";
    std::ofstream(one) << "clean\n";
    const double clamscan = BestWallSeconds([&] {
      return Run({"/usr/bin/clamscan", "--no-summary", "-d", db.string(), one.string()}, DriveRoot());
    }, 1);
    fs::remove(one);
    Print({"9", "  one clamscan of one file on that database (its load)", Format("%.1f s", clamscan),
           "paid per upload without clamd"});
  }
  const std::string log = clamd.Log();
  int loads = 0;
  for (size_t at = log.find("Loaded "); at != std::string::npos; at = log.find("Loaded ", at + 1)) ++loads;
  Print({"9", "database loads over all those nights", Format("%.0f (clamd's start)", loads), "<= 1 a night"});
  fs::remove_all(db);
}

}  // namespace
}  // namespace zandrel::bench

// With goal numbers as arguments, only their rows are measured.
int main(int argc, char** argv) {
  using namespace zandrel::bench;
  const std::vector<std::string> only(argv + 1, argv + argc);
  const auto wanted = [&](const char* goal) {
    return only.empty() || std::find(only.begin(), only.end(), goal) != only.end();
  };
  std::printf(
      "Programs from %s; processor time, best of %d runs (small runs %d);\n"
      "per upload = (run - the same run with an empty list) / uploads\n\n",
      BinDir().c_str(), Reps(), 3 * Reps());
  Print({"goal", "what", "measured", "target"});
  if (wanted("1") || wanted("2") || wanted("4")) ScaleRows(wanted);
  if (wanted("5")) HeapRows();
  if (wanted("6")) PeerRows();
  if (wanted("3") || wanted("6")) ZipRows();
  if (wanted("7")) ScreeningRows();
  if (wanted("8")) FileEchoRows();
  if (wanted("9")) ClamdRows();
  fs::remove_all(DriveRoot());
  return 0;
}

// Whole runs of the real zandrel binary over many uploads, the way sysops measure
// upload importers side by side: a sample BBS made by bbstool, an area that already
// holds many entries, one upload list, one run. Reports the time per upload and the
// peak memory of the run, which must stay flat however many uploads there are.
// BM_JournalCost runs the same import with and without the run's journal: without,
// a directory named zandrel.jnl stands in HomeDir, so the run can keep none.
// BM_CommitCost is the journal's night with what it costs to keep a power cut from
// losing or doubling anything: the time per upload, and the disk commits (fsync,
// fdatasync) per upload, counted in one more run under strace.
//
//   build/bin/import_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "import_fixture.h"

namespace zandrel::bench {
namespace {

void ImportRuns(benchmark::State& state, const FixtureOptions& o, bool journal) {
  Usage used;
  for (auto _ : state) {
    state.PauseTiming();
    Fixture f = Make(o);
    if (!f.ok()) {
      state.SkipWithError("bbstool init failed");
      break;
    }
    if (!journal) fs::create_directories(f.home / "zandrel.jnl");
    state.ResumeTiming();
    int code = RunZandrel(f, {}, &used);
    state.PauseTiming();
    if (code != 0) state.SkipWithError("zandrel failed");
    if (!fs::exists(f.home / "zandrel.log")) state.SkipWithError("zandrel logged nothing");
    fs::remove_all(f.root);
    state.ResumeTiming();
  }
  fs::remove_all(DriveRoot());
  state.counters["uploads_per_s"] =
      benchmark::Counter(static_cast<double>(o.uploads) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["max_rss_kib"] = static_cast<double>(used.max_rss_kib);
}

void BM_ImportRun(benchmark::State& state) {
  FixtureOptions o;
  o.existing = static_cast<int>(state.range(0));
  o.uploads = static_cast<int>(state.range(1));
  o.announce = state.range(2) != 0;
  o.zip_every = 10;
  ImportRuns(state, o, true);
}

// journal (1 kept, 0 none): 1,000 uploads, every tenth a ZIP, into an area of 1,000
// entries, announced.
void BM_JournalCost(benchmark::State& state) {
  FixtureOptions o;
  o.existing = 1000;
  o.uploads = 1000;
  o.zip_every = 10;
  ImportRuns(state, o, state.range(0) != 0);
}

// The commits (fsync and fdatasync) a run makes per upload; -1 when strace fails.
double CommitsPerUpload(const FixtureOptions& o) {
  Fixture f = Make(o);
  const fs::path out = f.root / "commits.strace";
  double commits = -1;
  if (f.ok() && RunZandrel(f, {}, nullptr,
                           {"strace", "-f", "-c", "-e", "trace=fsync,fdatasync", "-o", out.string()}) == 0) {
    commits = 0;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string word; words >> word;) w.push_back(word);
      if (w.size() >= 5 && (w.back() == "fsync" || w.back() == "fdatasync")) {
        commits += std::atof(w[3].c_str());
      }
    }
  }
  fs::remove_all(f.root);
  return commits / o.uploads;
}

void BM_CommitCost(benchmark::State& state) {
  FixtureOptions o;
  o.existing = 1000;
  o.uploads = static_cast<int>(state.range(0));
  o.zip_every = 10;
  ImportRuns(state, o, true);
  state.counters["commits_per_upload"] = CommitsPerUpload(o);
  state.counters["us_per_upload"] =
      benchmark::Counter(static_cast<double>(o.uploads) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// existing entries, uploads, announce (0 = "*"); every tenth upload a ZIP
BENCHMARK(BM_ImportRun)
    ->Args({1000, 100, 1})
    ->Args({1000, 1000, 1})
    ->Args({20000, 1000, 0})
    ->Args({20000, 1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

BENCHMARK(BM_JournalCost)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// uploads
BENCHMARK(BM_CommitCost)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace zandrel::bench

BENCHMARK_MAIN();

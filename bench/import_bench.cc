// Whole runs of the real zandrel binary over many uploads, the way sysops measure
// upload importers side by side: a sample BBS made by bbstool, an area that already
// holds many entries, one upload list, one run. Reports the time per upload and the
// peak memory of the run, which must stay flat however many uploads there are.
//
//   build/bin/import_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include "import_fixture.h"

namespace zandrel::bench {
namespace {

void BM_ImportRun(benchmark::State& state) {
  FixtureOptions o;
  o.existing = static_cast<int>(state.range(0));
  o.uploads = static_cast<int>(state.range(1));
  o.announce = state.range(2) != 0;
  o.zip_every = 10;
  Usage used;
  for (auto _ : state) {
    state.PauseTiming();
    Fixture f = Make(o);
    if (!f.ok()) {
      state.SkipWithError("bbstool init failed");
      break;
    }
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

// existing entries, uploads, announce (0 = "*"); every tenth upload a ZIP
BENCHMARK(BM_ImportRun)
    ->Args({1000, 100, 1})
    ->Args({1000, 1000, 1})
    ->Args({20000, 1000, 0})
    ->Args({20000, 1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace
}  // namespace zandrel::bench

BENCHMARK_MAIN();

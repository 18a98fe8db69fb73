// What the extractor costs for each archive kind against its floor: the cheapest
// single command of a free tool that gets one member out of that kind, measured in
// the same run, turn about, on the same archive. The extractor is run as zandrel
// runs it (PKUNZIP.EXE, the archive, the members asked for: a .ZIP one member, any
// other archive FILE_ID.DIZ and DESC.SDI together); the archives are the ones the
// extractor's corpus script makes, and for ZOO, PAK and RAR the real archives of the
// shared test data (which hold no FILE_ID.DIZ: one of their members is asked for),
// as are the members of LHA, ARJ and ARC of the shared test data that are coded
// (the archivers of the corpus store its small members).
//
//   build/bin/floor_bench
//
// Reports, per kind, ms_ours and ms_floor (processor time of the command and every
// program it ran, the median of the runs) and ratio (goal: at most 1.5).
#include <benchmark/benchmark.h>

#include <algorithm>

#include "archive_corpus.h"

namespace zandrel::bench {
namespace {

constexpr int kRuns = 21;

struct Kind {
  const char* name;
  const char* source;   // corpus/<kind>/..., or testdata archives/<name>
  const char* members;  // the extractor's members, as zandrel asks for them
  // The floor's command; "@" stands for the archive's host path.
  std::vector<std::string> floor;
};

const Kind kKinds[] = {
    {"ZIP", "zip/diz.zip", "FILE_ID.DIZ", {"unzip", "-p", "@", "FILE_ID.DIZ"}},
    {"ZIP SFX", "sfx/zip.exe", "FILE_ID.DIZ DESC.SDI", {"unzip", "-p", "@", "FILE_ID.DIZ"}},
    {"ARJ", "arj/diz.arj", "FILE_ID.DIZ DESC.SDI", {"arj", "p", "-y", "@", "FILE_ID.DIZ"}},
    {"ARJ SFX", "sfx/arj.exe", "FILE_ID.DIZ DESC.SDI", {"arj", "p", "-y", "@", "FILE_ID.DIZ"}},
    {"LHA", "lha/diz.lzh", "FILE_ID.DIZ DESC.SDI", {"lhasa", "pq", "@", "file_id.diz"}},
    {"LHA SFX", "sfx/lha.exe", "FILE_ID.DIZ DESC.SDI", {"lhasa", "pq", "@", "file_id.diz"}},
    {"ARC", "arc/diz.arc", "FILE_ID.DIZ DESC.SDI", {"nomarch", "-pU", "@", "FILE_ID.DIZ"}},
    {"7-Zip", "7z/diz.7z", "FILE_ID.DIZ DESC.SDI", {"bsdtar", "-xOf", "@", "FILE_ID.DIZ"}},
    {"CAB", "cab/diz.cab", "FILE_ID.DIZ DESC.SDI", {"bsdtar", "-xOf", "@", "FILE_ID.DIZ"}},
    {"tar.gz", "tar/diz.tgz", "FILE_ID.DIZ DESC.SDI", {"tar", "-xzOf", "@", "FILE_ID.DIZ"}},
    {"LHA -lh5-", "LHA213.LZH", "GPL-2", {"lhasa", "pq", "@", "gpl-2"}},
    {"ARJ method 1", "ARJ020B.ARJ", "TESTDAT1.TXT", {"arj", "p", "-y", "@", "TESTDAT1.TXT"}},
    {"ARC crunched", "ARC601.ARC", "TESTDAT1.TXT", {"nomarch", "-pU", "@", "TESTDAT1.TXT"}},
    {"ARC squashed", "SQUASHED.ARC", "LICENSE", {"nomarch", "-pU", "@", "LICENSE"}},
    {"ZOO", "ZOO210.ZOO", "24MHZHCK.TXT", {"unar", "-o", "-", "-q", "@", "24mhzhck.txt"}},
    {"PAK", "CRUSHED.PAK", "LICENSE", {"unar", "-o", "-", "-q", "@", "LICENSE"}},
    {"RAR 2.0 solid", "RAR250.RAR", "TESTDAT2.TXT", {"unar", "-o", "-", "-q", "@", "TESTDAT2.TXT"}},
    {"RAR 2.9 solid", "RAR29SLD.RAR", "STEST2.TXT", {"unar", "-o", "-", "-q", "@", "stest2.txt"}},
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_ExtractorAgainstFloor(benchmark::State& state) {
  const Kind& kind = kKinds[state.range(0)];
  const fs::path archive = ArchiveSource(kind.source);
  if (!fs::exists(archive)) {
    state.SkipWithError("no archive of this kind");
    return;
  }
  const fs::path out = Corpus() / ("out_" + std::to_string(state.range(0)));
  fs::create_directories(out);
  std::string dos = "C:" + archive.string();
  std::replace(dos.begin(), dos.end(), '/', '\\');
  std::vector<std::string> ours = {Bin("PKUNZIP.EXE"), dos};
  std::istringstream words(kind.members);
  for (std::string word; words >> word;) ours.push_back(word);
  std::vector<std::string> floor = kind.floor;
  std::replace(floor.begin(), floor.end(), std::string("@"), archive.string());
  const std::vector<std::string> env = {"ZANDREL_DRIVE_C=/",
                                        "PATH=" + BinDir() + ":/usr/bin:/bin"};

  std::vector<double> our_runs, floor_runs;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      Usage used;
      fs::remove_all(out);
      fs::create_directories(out);
      if (Run(ours, out, env, &used) != 0) {
        state.SkipWithError("the extractor failed");
        return;
      }
      our_runs.push_back(used.cpu_seconds);
      if (Run(floor, out, env, &used) != 0) {
        state.SkipWithError("the floor's command failed");
        return;
      }
      floor_runs.push_back(used.cpu_seconds);
    }
  }
  fs::remove_all(out);
  const double ours_ms = Median(our_runs) * 1e3, floor_ms = Median(floor_runs) * 1e3;
  state.counters["ms_ours"] = ours_ms;
  state.counters["ms_floor"] = floor_ms;
  state.counters["ratio"] = floor_ms > 0 ? ours_ms / floor_ms : 0;
  state.SetLabel(std::string(kind.name) + " vs " + kind.floor[0] + " (goal: ratio <= 1.5)");
}

BENCHMARK(BM_ExtractorAgainstFloor)
    ->DenseRange(0, std::size(kKinds) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zandrel::bench

BENCHMARK_MAIN();

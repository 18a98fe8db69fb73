// What one upload costs in a whole zandrel run for each archive kind, beside a ZIP's
// and beside a plain file's: the same area and list of uploads, every upload a copy
// of one archive of the kind. The archives are the ones the extractor's corpus
// script makes with Debian's archivers (each with a FILE_ID.DIZ, a self-extractor
// among them), and the real RAR, ZOO and PAK archives of the shared test data (they
// hold none, so the extractor is asked twice) when it is there.
//
//   build/bin/archive_bench
//
// Reports ms_per_upload (processor time of zandrel and every program it ran, per
// upload) and ms_over_plain (the same less a plain upload's).
#include <benchmark/benchmark.h>

#include <map>

#include "archive_corpus.h"

namespace zandrel::bench {
namespace {

constexpr int kUploads = 40;

struct Kind {
  const char* name;
  const char* source;  // corpus/<kind>/diz.<ext>, or testdata archives/<name>
  const char* extension;
};
const Kind kKinds[] = {
    {"plain", "", "TXT"},           {"ZIP", "zip/diz.zip", "ZIP"},
    {"ZIP SFX", "sfx/zip.exe", "EXE"}, {"ARJ", "arj/diz.arj", "ARJ"},
    {"ARJ SFX", "sfx/arj.exe", "EXE"}, {"LHA", "lha/diz.lzh", "LZH"},
    {"LHA SFX", "sfx/lha.exe", "EXE"}, {"ARC", "arc/diz.arc", "ARC"},
    {"7-Zip", "7z/diz.7z", "7Z"},      {"CAB", "cab/diz.cab", "CAB"},
    {"tar.gz", "tar/diz.tgz", "TGZ"},  {"RAR (no DIZ)", "RAR250.RAR", "RAR"},
    {"ZOO (no DIZ)", "DEFAULT.ZOO", "ZOO"}, {"PAK (no DIZ)", "CRUSHED.PAK", "PAK"},
};

fs::path SourceOf(const Kind& kind) {
  if (*kind.source == '\0') return fs::path();
  return ArchiveSource(kind.source);
}

std::map<std::string, double>& PlainCost() {
  static std::map<std::string, double> cost;
  return cost;
}

void BM_UploadOfKind(benchmark::State& state) {
  const Kind& kind = kKinds[state.range(0)];
  const fs::path source = SourceOf(kind);
  if (!source.empty() && !fs::exists(source)) {
    state.SkipWithError("no archive of this kind");
    return;
  }
  FixtureOptions o;
  o.existing = 100;
  o.uploads = kUploads;
  o.announce = false;
  double best = 1e30;
  for (auto _ : state) {
    state.PauseTiming();
    Fixture f = Make(o);
    if (!f.ok()) {
      state.SkipWithError("bbstool init failed");
      break;
    }
    // The fixture's plain uploads become copies of the archive under its extension.
    std::ofstream list(f.home / "UPLOADS.LST", std::ios::binary);
    for (int i = 0; i < kUploads; ++i) {
      const std::string name = ScrambledName(i) + "." + kind.extension;
      fs::remove(f.area / (ScrambledName(i) + ".TXT"));
      if (source.empty()) {
        std::ofstream(f.area / name) << std::string(1000 + i, 'u');
      } else {
        fs::copy_file(source, f.area / name);
      }
      list << name << " Benchmark upload\r\n";
    }
    list.close();
    state.ResumeTiming();
    Usage used;
    const int code = RunZandrel(f, {}, &used);
    state.PauseTiming();
    if (code != 0) state.SkipWithError("zandrel failed");
    best = std::min(best, used.cpu_seconds / kUploads);
    fs::remove_all(f.root);
    state.ResumeTiming();
  }
  fs::remove_all(DriveRoot());
  if (source.empty()) PlainCost()["plain"] = best;
  state.counters["ms_per_upload"] = best * 1e3;
  if (PlainCost().count("plain") != 0) {
    state.counters["ms_over_plain"] = (best - PlainCost()["plain"]) * 1e3;
  }
  state.SetLabel(kind.name);
}

BENCHMARK(BM_UploadOfKind)
    ->DenseRange(0, std::size(kKinds) - 1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zandrel::bench

BENCHMARK_MAIN();

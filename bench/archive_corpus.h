// The archives the extractor's benchmarks read: those its corpus script makes with
// Debian's archivers, made once per process, and the real ones of the shared test data.
#ifndef ZANDREL_BENCH_ARCHIVE_CORPUS_H_
#define ZANDREL_BENCH_ARCHIVE_CORPUS_H_

#include <string>

#include "import_fixture.h"

namespace zandrel::bench {

inline const fs::path& Corpus() {
  static const fs::path corpus = [] {
    const fs::path dir = fs::temp_directory_path() / ("zandrel_corpus_" + std::to_string(getpid()));
    Run({ZANDREL_CORPUS_SCRIPT, dir.string()}, fs::temp_directory_path(), {});
    return dir;
  }();
  return corpus;
}

// corpus/<source> when the script made it, else the shared test data's archives/<source>.
inline fs::path ArchiveSource(const std::string& source) {
  const fs::path made = Corpus() / source;
  if (fs::exists(made)) return made;
  return fs::path(ZANDREL_TESTDATA_DIR) / "archives" / source;
}

}  // namespace zandrel::bench

#endif  // ZANDREL_BENCH_ARCHIVE_CORPUS_H_

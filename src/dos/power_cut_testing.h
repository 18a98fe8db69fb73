// Test support: the states a power cut can leave of the files a recorded run changed
// through the DOS layer (TestHooks::record). Of a file, what was written before its
// last commit is on disk; later writes are dropped, kept, kept in part (any subset of
// them) or torn within their last 512-byte sector. A name made, renamed or deleted is
// there for certain only once its directory was committed; before, it may be undone.
#ifndef ZANDREL_DOS_POWER_CUT_TESTING_H_
#define ZANDREL_DOS_POWER_CUT_TESTING_H_

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dos/dos.h"

namespace zandrel::testing {

using dos::FileEvent;
using dos::FileEventKind;

constexpr int64_t kSector = 512;

// A positive number from the environment variable `name`, else `otherwise`: how many
// interruptions or cut states a test tries, from which seed.
inline int64_t SettingOr(const char* name, int64_t otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atoll(value) > 0 ? std::atoll(value) : otherwise;
}

inline std::string DirectoryOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// A file as the test found it before the run.
struct Original {
  uint64_t file;
  std::string bytes;
  timespec mtime;
};

inline std::string ReadHostBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteHostBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The host file at `path` now, its identity being what the record names it by.
inline Original OriginalOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return {st.st_ino, ReadHostBytes(path), st.st_mtim};
}

// A write (`bytes` at `position`) or a size change (to `position`).
struct Change {
  bool resize;
  int64_t position;
  std::string bytes;
};

inline void ApplyChange(const Change& c, std::string& bytes) {
  const auto position = static_cast<size_t>(c.position);
  if (c.resize) {
    bytes.resize(position);
    return;
  }
  if (bytes.size() < position + c.bytes.size()) bytes.resize(position + c.bytes.size());
  bytes.replace(position, c.bytes.size(), c.bytes);
}

// What a cut leaves of the changes since a file's last commit, or of the name
// changes since a directory's (for names, kSubset and kTorn keep a first part).
enum class Fate { kDropped, kKept, kSubset, kTorn };

// The kinds of state, in turn.
enum Kind {
  kEachItsOwn,  // each file keeps all its uncommitted writes or none, each directory
                // all its uncommitted names, none or a first part
  kAllLost,     // nothing uncommitted is kept
  kDataKept,    // every write kept, every uncommitted name lost
  kTornInside,  // each file keeps a subset of its uncommitted writes, or all of them
                // with the last one torn at a sector; a first part of the names
  kKinds,
};

// The disk after the first `count` changes of the record: what is on it for certain,
// and what may or may not be.
class Disk {
 public:
  Disk(const std::map<std::string, Original>& before, const std::vector<FileEvent>& record,
       size_t count) {
    for (const auto& [path, original] : before) {
      live_[path] = durable_[path] = original.file;
      files_[original.file].durable = original.bytes;
    }
    for (size_t i = 0; i < count; ++i) Apply(record[i]);
  }

  // The files of the state, by host path, with whether the run changed them.
  struct Left {
    std::string bytes;
    bool changed;
  };
  std::map<std::string, Left> Cut(std::mt19937& random, int kind) const {
    std::map<std::string, uint64_t> names = durable_;
    for (const auto& [dir, changes] : pending_names_) {
      const Fate fate = FateOf(random, kind, /*for_names=*/true);
      size_t keep = fate == Fate::kDropped ? 0 : changes.size();
      if (fate == Fate::kSubset || fate == Fate::kTorn) {
        keep = std::uniform_int_distribution<size_t>(0, changes.size())(random);
      }
      // The host commits a directory's changes in order: a prefix survives.
      for (size_t i = 0; i < keep; ++i) Rename(changes[i], names);
    }
    std::map<std::string, Left> left;
    for (const auto& [path, file] : names) {
      const Inode& inode = files_.at(file);
      Left& l = left[path];
      l.bytes = inode.durable;
      l.changed = inode.changed;
      const Fate fate = FateOf(random, kind, false);
      for (size_t i = 0; i < inode.pending.size(); ++i) {
        Change c = inode.pending[i];
        if (fate == Fate::kDropped) break;
        if (fate == Fate::kSubset && random() % 2 == 0) continue;
        if (fate == Fate::kTorn && i + 1 == inode.pending.size() && !c.resize) {
          // The last write reaches the disk up to a sector boundary inside it.
          const int64_t first = c.position / kSector + 1;
          const int64_t last = (c.position + static_cast<int64_t>(c.bytes.size()) - 1) / kSector;
          if (first > last) break;
          const int64_t cut = std::uniform_int_distribution<int64_t>(first, last)(random) * kSector;
          c.bytes.resize(static_cast<size_t>(cut - c.position));
        }
        ApplyChange(c, l.bytes);
        l.changed = true;
      }
    }
    return left;
  }

 private:
  struct Inode {
    std::string durable;
    std::vector<Change> pending;
    bool changed = false;  // by a change on disk for certain
  };
  struct NameChange {
    FileEventKind kind;
    std::string path, to;
    uint64_t file;
  };

  static Fate FateOf(std::mt19937& random, int kind, bool for_names) {
    switch (kind) {
      case kEachItsOwn:
        return for_names ? static_cast<Fate>(random() % 3) : static_cast<Fate>(random() % 2);
      case kAllLost:
        return Fate::kDropped;
      case kDataKept:
        return for_names ? Fate::kDropped : Fate::kKept;
      default:  // kTornInside
        return random() % 2 == 0 ? Fate::kSubset : Fate::kTorn;
    }
  }

  static void Rename(const NameChange& c, std::map<std::string, uint64_t>& names) {
    switch (c.kind) {
      case FileEventKind::kCreate:
        names[c.path] = c.file;
        break;
      case FileEventKind::kDelete:
        names.erase(c.path);
        break;
      default:  // kRename
        if (names.count(c.path) != 0) names[c.to] = names[c.path];
        names.erase(c.path);
        break;
    }
  }

  void ChangeName(const NameChange& c) {
    Rename(c, live_);
    pending_names_[DirectoryOf(c.kind == FileEventKind::kRename ? c.to : c.path)].push_back(c);
  }

  void Apply(const FileEvent& e) {
    switch (e.kind) {
      case FileEventKind::kWrite:
        files_[e.file].pending.push_back({false, e.position, e.bytes});
        break;
      case FileEventKind::kSetSize:
        files_[e.file].pending.push_back({true, e.position, {}});
        break;
      case FileEventKind::kCommitFile: {
        Inode& inode = files_[e.file];
        for (const Change& c : inode.pending) ApplyChange(c, inode.durable);
        inode.changed = inode.changed || !inode.pending.empty();
        inode.pending.clear();
        break;
      }
      case FileEventKind::kCreate: {
        const auto it = live_.find(e.path);
        if (it != live_.end() && it->second == e.file) {
          // An existing file truncated: a change of its data, not of a name.
          files_[e.file].pending.push_back({true, 0, {}});
        } else {
          files_[e.file];
          ChangeName({e.kind, e.path, {}, e.file});
        }
        break;
      }
      case FileEventKind::kDelete:
      case FileEventKind::kRename:
        ChangeName({e.kind, e.path, e.to, 0});
        break;
      case FileEventKind::kCommitDirectory: {
        std::vector<NameChange>& changes = pending_names_[e.path];
        for (const NameChange& c : changes) Rename(c, durable_);
        changes.clear();
        break;
      }
      case FileEventKind::kMakeDirectory:
        break;  // the night's directories are there before it
    }
  }

  std::map<uint64_t, Inode> files_;
  std::map<std::string, uint64_t> live_;     // the names as the run saw them
  std::map<std::string, uint64_t> durable_;  // the names on disk for certain
  std::map<std::string, std::vector<NameChange>> pending_names_;  // by directory
};

}  // namespace zandrel::testing

#endif  // ZANDREL_DOS_POWER_CUT_TESTING_H_

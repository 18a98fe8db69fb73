#include "msgbase/taken_ids.h"

#include <cstdlib>
#include <iterator>
#include <limits>

namespace zandrel {

namespace {

constexpr int32_t kLowest = std::numeric_limits<int32_t>::min();
constexpr int32_t kHighest = std::numeric_limits<int32_t>::max();

int64_t Distance(int32_t a, int32_t b) { return std::llabs(int64_t{a} - b); }

}  // namespace

void TakenIdMemory::UseFor(const std::string& header_path) {
  if (header_path == path_) return;
  Forget();
  path_ = header_path;
}

void TakenIdMemory::Forget() {
  runs_.clear();
  path_.clear();
}

int32_t TakenIdMemory::FreeAtOrBelow(int32_t id) const {
  // Each step leaves one run below it; more steps than runs means every id is taken,
  // which no base can hold, so the id itself is then as good as any.
  for (size_t step = 0; step <= runs_.size(); ++step) {
    auto above = runs_.upper_bound(id);
    if (above == runs_.begin()) return id;
    const auto& [first, last] = *std::prev(above);
    if (last < id) return id;
    if (first != kLowest) return first - 1;  // runs never touch: first - 1 is free
    // The run starts at the lowest id: counting down wraps to the highest.
    id = kHighest;
  }
  return id;
}

void TakenIdMemory::Remember(int32_t id) {
  auto above = runs_.upper_bound(id);
  if (above != runs_.begin()) {
    auto run = std::prev(above);
    if (run->second >= id) return;  // known already
    if (run->second == id - 1) {
      // Grows the run below upwards, joining the one above when they now touch.
      run->second = id;
      if (above != runs_.end() && above->first == id + 1) {
        run->second = above->second;
        runs_.erase(above);
      }
      return;
    }
  }
  if (above != runs_.end() && above->first == id + 1) {
    const int32_t last = above->second;
    runs_.erase(above);
    runs_.emplace(id, last);
    return;
  }
  runs_.emplace(id, id);
  if (runs_.size() <= kMaxRuns) return;
  auto lowest = runs_.begin();
  auto highest = std::prev(runs_.end());
  runs_.erase(Distance(lowest->second, id) > Distance(highest->first, id) ? lowest : highest);
}

}  // namespace zandrel

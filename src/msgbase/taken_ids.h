// What a run has learnt of the MessageIds taken in one subboard: every id it found
// taken while making a new one unique, and every id it gave out. A burst of posts in
// one minute then starts each search below the ids known to be taken instead of
// trying them one by one again. The memory is only a hint: every id it offers is
// still confirmed against the header index under the header file's lock, so a
// message another node added meanwhile is never collided with. A message deleted
// meanwhile frees an id the memory still counts as taken; the search then passes
// over it and gives a lower id than a search of the index alone would.
#ifndef ZANDREL_MSGBASE_TAKEN_IDS_H_
#define ZANDREL_MSGBASE_TAKEN_IDS_H_

#include <cstdint>
#include <map>
#include <string>

namespace zandrel {

class TakenIdMemory {
 public:
  // Runs kept at most; beyond them the run farthest from the id last remembered goes, so
  // memory stays flat however long the run. Forgetting only costs tries.
  static constexpr size_t kMaxRuns = 256;

  // Keeps what is known when `header_path` is the file it was learnt on, else starts
  // afresh for it.
  void UseFor(const std::string& header_path);
  void Forget();
  // The first id at or below `id`, counting down with 32-bit wrap-around, that is not
  // known to be taken.
  int32_t FreeAtOrBelow(int32_t id) const;
  void Remember(int32_t id);
  size_t Runs() const { return runs_.size(); }

 private:
  std::string path_;
  // Disjoint runs of taken ids, first id -> last id, never touching each other.
  std::map<int32_t, int32_t> runs_;
};

}  // namespace zandrel

#endif  // ZANDREL_MSGBASE_TAKEN_IDS_H_

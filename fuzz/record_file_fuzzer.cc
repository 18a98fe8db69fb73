// The record file engine over a damaged file: open and header, the free chain, tree
// search, insert and delete, chain insert and remove, in an order the input picks.
// Input: a part of operations (two bytes each: what, and a key or record number),
// then the file's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/record_file.h"
#include "engine/shared_access.h"
#include "engine/tree_index.h"
#include "fuzz/fuzz_support.h"

namespace zandrel {
namespace {

// Keys are one byte of owner data, so inputs can make them collide.
constexpr int kKey = record_links::kOwnerData;
uint8_t CompareKeys(const uint8_t* key, const uint8_t* stored) {
  return key[kKey] < stored[kKey] ? 0 : key[kKey] == stored[kKey] ? 1 : 2;
}

void Run(const std::string& operations) {
  fuzz::ScopedRecordFile scoped("FUZZ.DAT");
  RecordFile& f = scoped.file;
  if (!OpenRecordFile(f)) return;
  // Owners of trees and chains keep their links and key inside their records.
  const bool linked = f.RecordSize > kKey;
  std::vector<uint8_t> record(f.RecordSize > kKey ? f.RecordSize : kKey + 1, 0);
  for (size_t i = 0; i + 1 < operations.size(); i += 2) {
    const uint8_t what = static_cast<uint8_t>(operations[i]) % 8;
    const uint8_t arg = static_cast<uint8_t>(operations[i + 1]);
    std::fill(record.begin(), record.end(), 0);
    record[kKey] = arg;
    int32_t n = 0, m = 0, parent = 0;
    uint8_t result = 0;
    switch (what) {
      case 0:
        LockRecordFile(f);
        AllocateRecord(f, n);
        UnlockRecordFile(f);
        break;
      case 1:
        if (arg >= 1 && arg <= RecordCount(f)) {
          LockRecordFile(f);
          FreeRecord(f, arg);
          UnlockRecordFile(f);
        }
        break;
      case 2:
        NextFreeRecord(f, n);
        break;
      case 3:
        if (linked) TreeSearch(f, record.data(), CompareKeys, n, parent, result);
        break;
      case 4:
        if (linked) TreeInsert(f, record.data(), CompareKeys, 0, m);
        break;
      case 5:
        if (linked) TreeDelete(f, record.data(), CompareKeys);
        break;
      case 6:
        if (linked) ChainInsert(f, record.data(), CompareKeys, 0, m);
        break;
      case 7:
        if (linked) ChainRemove(f, record.data(), CompareKeys);
        break;
    }
  }
}

}  // namespace
}  // namespace zandrel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zandrel::fuzz::Setup();
  zandrel::fuzz::InputReader input(data, size);
  const std::string operations = input.Part();
  zandrel::fuzz::WriteFile("FUZZ.DAT", input.Rest());
  zandrel::fuzz::RunToEnd([&] { zandrel::Run(operations); });
  return 0;
}

// The redo log read back whatever its bytes, as a recovery reads a log a cut left:
// a group decodes only from the bytes its encoding gives (the state byte aside), and
// every record it holds is judged against any bytes on disk.
// Input: the log's bytes, then the bytes found at each record's offset.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/redo_log.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zandrel::fuzz::InputReader input(data, size);
  const std::string log = input.Part();
  const std::string now = input.Rest();
  zandrel::LogGroup group;
  if (!zandrel::DecodeLogGroup(log, group)) return 0;
  std::string again = zandrel::EncodeLogGroup(group);
  if (log.compare(0, again.size(), again) != 0) __builtin_trap();
  for (const zandrel::LoggedFile& f : group.Files) {
    for (const zandrel::RecordChange& r : f.Records) {
      zandrel::StateOfRecord(r, now);
      zandrel::DescribeLoggedRecord(f, r.Offset);
    }
  }
  return 0;
}

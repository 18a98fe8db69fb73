// PKUNZIP.EXE's reading: ZIP with its own code, the DOS-era kinds libarchive does not
// read through their outside reader, started from here; the rest (7-Zip, CAB, tar,
// RAR, a ZIP its own code does not take) is the companion's.
#include "dos/dos.h"
#include "extractor.h"
#include "outside_readers.h"
#include "util/archive_kind.h"

namespace zandrel {
namespace {

bool ReadHere(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::kArj:
    case ArchiveKind::kLha:
    case ArchiveKind::kArc:
    case ArchiveKind::kZoo:
      return true;
    default:
      return false;
  }
}

}  // namespace

ExtractOutcome ExtractMember(const std::string& archive, const std::vector<std::string>& names,
                             size_t& which, std::string& data, std::string& reason) {
  std::string refusals;
  for (which = 0; which < names.size(); ++which) {
    const ExtractOutcome outcome = ReadZipMember(archive, names[which], data, reason);
    if (outcome == ExtractOutcome::kExtracted) return outcome;
    if (outcome == ExtractOutcome::kHandOver) break;
    if (outcome == ExtractOutcome::kRefused) refusals += (refusals.empty() ? "" : "; ") + reason;
  }
  if (which == names.size()) {
    if (refusals.empty()) return ExtractOutcome::kNotFound;
    reason = refusals;
    return ExtractOutcome::kRefused;
  }

  FileArchiveBytes bytes(archive);
  std::string head;
  if (!bytes.IsOpen() ||
      !bytes.Read(0, static_cast<size_t>(std::min<int64_t>(bytes.Size(), kSniffSize)), head)) {
    return ExtractOutcome::kHandOver;
  }
  size_t start = 0;
  const ArchiveKind kind = SniffArchive(head, &start);
  if (!ReadHere(kind)) return ExtractOutcome::kHandOver;
  std::string host_archive;
  if (uint16_t code = dos::HostPath(archive, host_archive); code != dos::kOk) {
    reason = "cannot open archive " + archive + " " + dos::ErrorNumber(code);
    return ExtractOutcome::kRefused;
  }
  data.clear();
  return ReadWithOutsideReader(kind, bytes, static_cast<int64_t>(start), host_archive, names,
                               which, data, reason);
}

}  // namespace zandrel

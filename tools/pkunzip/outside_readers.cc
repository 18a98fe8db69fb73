#include "outside_readers.h"

#include <algorithm>
#include <optional>

#include "dos/host_program.h"
#include "arc_decoder.h"
#include "extractor.h"
#include "lzh_decoder.h"
#include "util/hash.h"

namespace zandrel {
namespace {

// Each outside reader runs under bounds of its own, well inside the extractor's
// minute: DOS-era archives need a fraction of them, and a hostile one that makes
// a reader loop or grow is stopped before it costs the night or the machine.
constexpr int kReaderSeconds = 20;
constexpr dos::HostLimits kReaderLimits = {
    .memory_bytes = uint64_t{512} << 20,
    .cpu_seconds = kReaderSeconds,
    .file_bytes = kMaxMemberSize + 1,
};

// Packed data of more than this is no small member's: it is left to the reader.
constexpr size_t kMaxPacked = 2 * kMaxMemberSize;

// Where a reader puts the member.
enum class Output { kPipe, kFolder };

struct Reader {
  const char* program;
  const char* package;  // the Debian package that brings it
  Output output;
  // Its arguments for the member `name` at `index` of `archive`; `folder` is the
  // private folder of a reader that writes into one.
  std::vector<std::string> (*args)(const std::string& archive, size_t index,
                                   const std::string& name, const std::string& folder);
  // It takes the name as a pattern, which could select other members.
  bool patterns;
};

// arj's own extraction checks the member's CRC and exits non-zero on damage; it
// writes into a folder given with a trailing "/", answering every question yes.
const Reader kArj = {"arj", "arj", Output::kFolder,
                     [](const std::string& a, size_t, const std::string& name,
                        const std::string& folder) {
                       return std::vector<std::string>{"e", "-y", "-i", a, folder + "/", name};
                     },
                     true};
// lhasa prints a member that fails its CRC and exits 0: the CRC is checked here.
// It shows the all-capital names of DOS archives in small letters and matches names
// letter for letter, so it is given both spellings.
const Reader kLhasa = {"lhasa", "lhasa", Output::kPipe,
                       [](const std::string& a, size_t, const std::string& name,
                          const std::string&) {
                         std::string lower = name;
                         for (char& c : lower) {
                           if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
                         }
                         std::vector<std::string> args = {"pq", a, name};
                         if (lower != name) args.push_back(lower);
                         return args;
                       },
                       true};
const Reader kNomarch = {"nomarch", "nomarch", Output::kPipe,
                         [](const std::string& a, size_t, const std::string& name,
                            const std::string&) {
                           return std::vector<std::string>{"-pU", a, name};
                         },
                         true};
// unar writing to a folder exits 1 on a member that fails its check (writing to its
// standard output it exits 0). -D: no folder of the archive's name around it.
const Reader kUnar = {"unar", "unar", Output::kFolder,
                      [](const std::string& a, size_t index, const std::string&,
                         const std::string& folder) {
                        return std::vector<std::string>{"-o", folder, "-q", "-nr", "-D", "-i", a,
                                                        std::to_string(index)};
                      },
                      false};

// PAK's own methods, crushed and distilled, are unar's; nomarch reads ARC's.
constexpr uint8_t kPakCrushed = 10;

const Reader& ReaderFor(ArchiveKind kind, const ListedMember& m) {
  switch (kind) {
    case ArchiveKind::kArj:
      return kArj;
    case ArchiveKind::kLha:
      return kLhasa;
    case ArchiveKind::kArc:
      return m.method >= kPakCrushed ? kUnar : kNomarch;
    default:
      return kUnar;
  }
}

// The member of `members` that `name` asks for: the first regular file at the top
// level; or, without one, a link or folder of the name there, to be refused.
std::optional<size_t> Choose(const std::vector<ListedMember>& members, const std::string& name) {
  std::optional<size_t> other;
  for (size_t i = 0; i < members.size(); ++i) {
    if (!IsAtArchiveRoot(members[i].name) || !MemberNameMatches(members[i].name, name)) continue;
    if (members[i].regular) return i;
    if (!other) other = i;
  }
  return other;
}

// The path `stored` as lhasa shows it: "." and ".." and empty parts dropped.
std::string AsLhasaShowsIt(const std::string& stored) {
  std::string shown, part;
  for (size_t i = 0; i <= stored.size(); ++i) {
    if (i < stored.size() && stored[i] != '/' && stored[i] != '\\') {
      part += stored[i];
      continue;
    }
    if (!part.empty() && part != "." && part != "..") shown += (shown.empty() ? "" : "/") + part;
    part.clear();
  }
  return shown;
}

// True when a member of `members` other than the one at `chosen` would answer to
// that one's name at the top level of lhasa's view of the archive.
bool AnotherAnswersToTheName(const std::vector<ListedMember>& members, size_t chosen) {
  for (size_t i = 0; i < members.size(); ++i) {
    if (i == chosen) continue;
    const std::string shown = AsLhasaShowsIt(members[i].name);
    if (IsAtArchiveRoot(shown) && MemberNameMatches(shown, members[chosen].name)) return true;
  }
  return false;
}

bool Matches(const ListedMember& m, const std::string& data) {
  if (m.size >= 0 && static_cast<size_t>(m.size) != data.size()) return false;
  switch (m.check) {
    case MemberCheck::kCrc16:
      return Crc16(data) == m.crc;
    case MemberCheck::kCrc32: {
      Crc32 crc;
      crc.Update(data.data(), data.size());
      return crc.Value() == m.crc;
    }
    case MemberCheck::kNone:
      break;
  }
  return true;
}

// Decodes the member `m` in this process when its coding is one of ours: true when
// it gave the member whole. Anything else is left to the member's reader, which
// has the last word on damage.
bool DecodeHere(ArchiveBytes& bytes, const ListedMember& m, std::string& data) {
  if ((!m.stored && m.lzh_distance_codes == 0 && !m.arc_coding) || m.packed_size < 0 || m.size < 0 ||
      m.packed_size > static_cast<int64_t>(kMaxPacked) || m.check == MemberCheck::kNone) {
    return false;
  }
  std::string packed;
  if (!bytes.Read(m.data_offset, static_cast<size_t>(m.packed_size), packed)) return false;
  if (m.stored) {
    data = std::move(packed);
  } else if (m.arc_coding) {
    if (!DecodeArc(m.method, packed, static_cast<size_t>(m.size), data)) return false;
  } else if (!DecodeLzh(packed, {m.lzh_distance_codes, m.lzh_distance_codes == 14 ? 4 : 5},
                        static_cast<size_t>(m.size), data)) {
    return false;
  }
  if (Matches(m, data)) return true;
  data.clear();
  return false;
}

// Runs `reader` once for the member `m` at `index`; true with `data` when it gave
// the member whole.
bool RunReader(const Reader& reader, const std::string& archive, size_t index,
               const ListedMember& m, std::string& data, std::string& reason) {
  if (reader.patterns && HasWildcard(m.name)) {
    reason = std::string("a member name with wildcards is not handed to ") + reader.program;
    return false;
  }
  const std::string damaged =
      std::string("damaged archive: ") + reader.program + " cannot decode " + m.name;
  std::string folder;
  if (reader.output == Output::kFolder) {
    folder = dos::MakeHostScratchFolder();
    if (folder.empty()) {
      reason = std::string("no private folder for ") + reader.program;
      return false;
    }
  }
  const dos::HostRun run = dos::RunHostCommand(reader.program, reader.args(archive, index, m.name, folder),
                                     kMaxMemberSize + 1, kReaderSeconds * 1000, kReaderLimits);
  bool whole = run.started && !run.timed_out && run.exit_code == 0;
  if (!run.started) {
    reason = std::string(reader.program) + " (Debian package " + reader.package +
             ") is not installed";
  } else if (run.timed_out) {
    reason = std::string(reader.program) + " ran past its " + std::to_string(kReaderSeconds) +
             " seconds and was stopped";
  } else if (run.truncated) {
    reason = kTooLargeReason;
    whole = false;
  } else if (!whole) {
    reason = damaged;
  }
  if (whole && reader.output == Output::kPipe) data = run.output;
  if (whole && reader.output == Output::kFolder) {
    // Exactly the one member, under its own name, a file and no link.
    const std::vector<std::string> names = dos::HostFolderNames(folder);
    std::string why;
    whole = names.size() == 1 && MemberNameMatches(names[0], m.name) &&
            dos::ReadHostFile(folder + "/" + names[0], kMaxMemberSize, data, why);
    if (!whole) {
      reason = why == "link"        ? m.name + " is a link in the archive: refused"
               : why == "too large" ? std::string(kTooLargeReason)
                                    : damaged;
    }
  }
  dos::RemoveHostFolder(folder);
  if (whole && !Matches(m, data)) {
    whole = false;
    reason = damaged;
  }
  if (!whole) data.clear();
  return whole;
}

}  // namespace

FileArchiveBytes::FileArchiveBytes(const std::string& dos_path) {
  file_.path = dos_path;
  open_ = dos::OpenFile(file_, dos::kOpenRead) == dos::kOk &&
          dos::FileSize(file_, size_) == dos::kOk;
}

FileArchiveBytes::~FileArchiveBytes() {
  if (open_) dos::CloseFile(file_);
}

bool FileArchiveBytes::Read(int64_t offset, size_t length, std::string& out) {
  if (!open_ || offset < 0 || offset > size_ || static_cast<uint64_t>(size_ - offset) < length) {
    return false;
  }
  // Headers are small and close together: one read serves many of them.
  if (offset < window_start_ ||
      static_cast<uint64_t>(offset - window_start_) + length > window_.size()) {
    const size_t want = std::max<size_t>(length, kWindow);
    window_start_ = offset;
    window_.resize(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), size_ - offset)));
    if (!window_.empty() && dos::ReadAt(file_, window_.data(), offset,
                                        static_cast<uint32_t>(window_.size())) != dos::kOk) {
      window_.clear();
      return false;
    }
  }
  out.assign(window_, static_cast<size_t>(offset - window_start_), length);
  return true;
}

ExtractOutcome ReadWithOutsideReader(ArchiveKind kind, ArchiveBytes& bytes, int64_t start,
                                     const std::string& archive,
                                     const std::vector<std::string>& names, size_t& which,
                                     std::string& data, std::string& reason) {
  std::vector<ListedMember> members;
  if (!ListArchiveHeaders(kind, bytes, start, members, reason)) return ExtractOutcome::kRefused;
  std::string refusals;
  for (which = 0; which < names.size(); ++which) {
    const std::optional<size_t> chosen = Choose(members, names[which]);
    if (!chosen) continue;
    const ListedMember& m = members[*chosen];
    std::string why;
    if (!m.regular) {
      why = m.name + " is no file in the archive (a link or a folder): refused";
    } else if (m.encrypted) {
      why = m.name + " is encrypted: refused";
    } else if (m.size > static_cast<int64_t>(kMaxMemberSize)) {
      why = kTooLargeReason;
    } else if (DecodeHere(bytes, m, data)) {
      return ExtractOutcome::kExtracted;
    } else if (kind == ArchiveKind::kLha && AnotherAnswersToTheName(members, *chosen)) {
      // lhasa would give them joined into one text.
      reason = "two members answer to the name " + m.name + ": refused";
      return ExtractOutcome::kRefused;
    } else if (RunReader(ReaderFor(kind, m), archive, *chosen, m, data, reason)) {
      return ExtractOutcome::kExtracted;
    } else {
      // What the reader could not decode, the rest of the archive is not asked for.
      return ExtractOutcome::kRefused;
    }
    refusals += (refusals.empty() ? "" : "; ") + why;
  }
  if (!refusals.empty()) {
    reason = refusals;
    return ExtractOutcome::kRefused;
  }
  reason = names.empty() ? "no member asked for" : names.front() + " not found in archive";
  return ExtractOutcome::kNotFound;
}

}  // namespace zandrel

// Our stand-in for PKUNZIP.EXE, and its companion pkunzip-libarchive. Command tail:
// ARCHIVE MEMBER [MEMBER ...], where the archive's path is the shortest run of the
// first words that names a file (a host folder name may hold blanks; member names
// never do), else all words but the last. Writes the first of the members that the
// archive holds, and nothing else, into the current directory under exactly the
// name asked for; paths stored in the archive are never used as output paths. Never
// asks anything: an existing entry of that name is replaced by a new file, never
// written through. Exit code 0 when a member was written, 11 when the archive holds
// none of them; otherwise 1 and one line on standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host_program.h"
#include "extractor.h"

namespace {

// One line, whatever the reason's source put into it.
int Fail(std::string reason) {
  for (char& c : reason) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!reason.empty() && reason.back() == ' ') reason.pop_back();
  std::fprintf(stderr, "PKUNZIP: %s\n", reason.c_str());
  return 1;
}

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string::npos;
}

// Exit code 11, as PKUNZIP's: no member of the names asked for.
constexpr int kNoneFound = 11;

// libarchive gives a member's decoder what the archive's headers ask for (a 7-Zip
// dictionary may be said to be 1.5 GiB): the companion is bounded as the outside
// readers are. A build under AddressSanitizer bounds the time alone.
constexpr uint64_t kCompanionMemory =
    zandrel::kUnderAddressSanitizer ? 0 : uint64_t{512} << 20;
constexpr zandrel::dos::HostLimits kCompanionLimits = {.memory_bytes = kCompanionMemory,
                                                       .cpu_seconds = 20};

// The words of the archive's path: see the command tail above.
size_t ArchiveWords(const std::vector<std::string>& words) {
  std::string path;
  for (size_t n = 1; n < words.size(); ++n) {
    path += (n > 1 ? " " : "") + words[n - 1];
    zandrel::dos::File f;
    f.path = path;
    if (zandrel::dos::OpenFile(f, zandrel::dos::kOpenRead) == zandrel::dos::kOk) {
      zandrel::dos::CloseFile(f);
      return n;
    }
  }
  return words.size() - 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zandrel;
  if (argc < 3) return Fail("usage: PKUNZIP ARCHIVE MEMBER [MEMBER ...]");
  // The tail reaches us split at blanks; the archive's words are joined again.
  const std::vector<std::string> words(argv + 1, argv + argc);
  const size_t archive_words = ArchiveWords(words);
  std::string archive = words[0];
  for (size_t i = 1; i < archive_words; ++i) archive.append(" ").append(words[i]);
  const std::vector<std::string> names(words.begin() + static_cast<std::ptrdiff_t>(archive_words),
                                       words.end());
  for (const std::string& name : names) {
    if (!IsPlainName(name)) return Fail("member must be a plain file name: " + name);
  }

  try {
    std::string data, reason;
    size_t which = 0;
    switch (ExtractMember(archive, names, which, data, reason)) {
      case ExtractOutcome::kExtracted:
        break;
      case ExtractOutcome::kNotFound:
        std::fprintf(stderr, "PKUNZIP: %s not found in archive\n", names.front().c_str());
        return kNoneFound;
      case ExtractOutcome::kRefused:
        return Fail(reason);
      case ExtractOutcome::kHandOver: {
        // The companion starts in our place with the same command line.
        const std::string companion = dos::FindHostProgram(kCompanionName);
        if (!companion.empty()) dos::ReplaceWithHostProgram(companion, words, kCompanionLimits);
        return Fail(std::string("this archive needs ") + kCompanionName +
                    ", which cannot be started");
      }
    }
    const std::string& member = names[which];

    // Whatever holds the name now (a file of an earlier run, a planted link) is
    // removed, never followed or written into; the member is a file of its own.
    dos::File out;
    out.path = member;
    if (uint16_t code = dos::DeleteFile(member);
        code != dos::kOk && code != dos::kFileNotFound) {
      return Fail("cannot remove the old " + member + " " + dos::ErrorNumber(code));
    }
    if (uint16_t code = dos::CreateNewFile(out); code != dos::kOk) {
      return Fail("cannot create " + member + " " + dos::ErrorNumber(code));
    }
    uint16_t code = dos::kOk;
    if (!data.empty()) {
      code = dos::WriteAt(out, data.data(), 0, static_cast<uint32_t>(data.size()));
    }
    dos::CloseFile(out);
    if (code != dos::kOk) {
      dos::DeleteFile(member);
      return Fail("cannot write " + member + " " + dos::ErrorNumber(code));
    }
    std::printf("Extracting: %s\n", member.c_str());
    return 0;
  } catch (const dos::ProgramExit& e) {
    return e.code;
  }
}

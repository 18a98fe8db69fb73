// Our stand-in for PKUNZIP.EXE, and its companion pkunzip-libarchive. Command tail:
// ARCHIVE MEMBER, where everything before the last blank is the archive's path (a
// host folder name may hold blanks; member names never do). Writes MEMBER, and
// nothing else, into the current directory under exactly that name; paths stored in
// the archive are never used as output paths. Never asks anything: an existing entry
// of that name is replaced by a new file, never written through. Exit code 0 when the member was written; otherwise 1
// and one line on standard error.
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

}  // namespace

int main(int argc, char** argv) {
  using namespace zandrel;
  if (argc < 3) return Fail("usage: PKUNZIP ARCHIVE MEMBER");
  // The tail reaches us split at blanks; the archive's words are joined again.
  std::string archive = argv[1];
  for (int i = 2; i < argc - 1; ++i) archive.append(" ").append(argv[i]);
  const std::string member = argv[argc - 1];
  if (!IsPlainName(member)) return Fail("member must be a plain file name: " + member);

  try {
    std::string data, reason;
    switch (ExtractMember(archive, member, data, reason)) {
      case ExtractOutcome::kExtracted:
        break;
      case ExtractOutcome::kRefused:
        return Fail(reason);
      case ExtractOutcome::kHandOver: {
        // The companion starts in our place with the same command line.
        const std::string companion = dos::FindHostProgram(kCompanionName);
        if (!companion.empty()) {
          dos::ReplaceWithHostProgram(companion, std::vector<std::string>(argv + 1, argv + argc));
        }
        return Fail(std::string("this archive needs ") + kCompanionName +
                    ", which cannot be started");
      }
    }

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

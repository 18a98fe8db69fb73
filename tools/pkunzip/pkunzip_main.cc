// Our stand-in for PKUNZIP.EXE. Command tail: ARCHIVE MEMBER. Writes MEMBER, and
// nothing else, into the current directory under exactly that name; paths stored in
// the archive are never used as output paths. Never asks anything: an existing file
// of that name is overwritten. Exit code 0 when the member was written.
#include <cstdio>
#include <string>

#include "dos/dos.h"
#include "extractor.h"

namespace {

int Fail(const std::string& reason) {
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
  if (argc != 3) return Fail("usage: PKUNZIP ARCHIVE MEMBER");
  const std::string archive_path = argv[1];
  const std::string member = argv[2];
  if (!IsPlainName(member)) return Fail("member must be a plain file name: " + member);

  try {
    std::string host_archive;
    if (dos::HostPath(archive_path, host_archive) != dos::kOk) {
      return Fail("archive not found: " + archive_path);
    }
    std::string data, reason;
    if (!ExtractMember(host_archive, member, data, reason)) return Fail(reason);

    dos::File out;
    out.path = member;
    if (uint16_t code = dos::CreateFile(out); code != dos::kOk) {
      return Fail("cannot create " + member + " (DOS error " + std::to_string(code) + ")");
    }
    uint16_t code = dos::kOk;
    if (!data.empty()) {
      code = dos::WriteAt(out, data.data(), 0, static_cast<uint32_t>(data.size()));
    }
    dos::CloseFile(out);
    if (code != dos::kOk) {
      dos::DeleteFile(member);
      return Fail("cannot write " + member + " (DOS error " + std::to_string(code) + ")");
    }
    std::printf("Extracting: %s\n", member.c_str());
    return 0;
  } catch (const dos::ProgramExit& e) {
    return e.code;
  }
}

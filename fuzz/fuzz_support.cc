/*
 * Gives fuzz inputs a scratch drive and runs the program's code over them so that one input leaves
 * no open state for the next. Setup comes first: it makes the directory, keeps its path in
 * scratch_root and points the drive letters there, which the DOS paths of WriteFile rely on. A
 * harness then cuts its input with InputReader, writes the parts as files and runs its body inside
 * RunToEnd. CheckTakeBackAndRecheck is one such body: it checks, repairs, closes and checks again.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string_view>

#include "app/startup.h"
#include "bbs/bbs_config.h"
#include "dos/dos.h"
#include "engine/idle.h"
#include "engine/record_file.h"
#include "engine/shared_access.h"
#include "engine/tree_index.h"
#include "engine/finding.h"
#include "filedir/file_directory.h"
#include "msgbase/message_base.h"
#include "util/coding.h"

namespace zandrel::fuzz {

uint8_t InputReader::Byte() {
  if (size_ == 0) return 0;
  --size_;
  return *data_++;
}

uint16_t InputReader::Word() {
  // The low byte is taken in its own statement because the operands of | have no fixed order.
  // Bytes 34 12 give 0x1234; a lone 34 gives 0x0034.
  const uint16_t low = Byte();
  return static_cast<uint16_t>(low | Byte() << 8);
}

std::string InputReader::Part() {
  // min takes size_ by reference, so it compares what is left after Word has used its two bytes:
  // 05 00 61 62 asks for 5 and yields "ab".
  const size_t length = std::min<size_t>(Word(), size_);
  std::string part(reinterpret_cast<const char*>(data_), length);
  data_ += length;
  size_ -= length;
  return part;
}

std::string InputReader::Rest() {
  std::string rest(reinterpret_cast<const char*>(data_), size_);
  data_ += size_;
  size_ = 0;
  return rest;
}

namespace {
std::string scratch_root;
}  // namespace

void Setup() {
  if (!scratch_root.empty()) return;
  // In memory where the host offers it: every input writes its files afresh.
  char in_memory[] = "/dev/shm/zandrel_fuzz.XXXXXX";
  char on_disk[] = "/tmp/zandrel_fuzz.XXXXXX";
  // mkdtemp writes the chosen name into its argument, so both templates are writable arrays and
  // root points into one of them.
  const char* root = mkdtemp(in_memory);
  if (root == nullptr) root = mkdtemp(on_disk);
  if (root == nullptr) abort();
  scratch_root = root;
  atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_root, ignored);
  });
  // Clears drive mappings inherited from the caller; C and Z must be set after this loop, which
  // would erase them.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    unsetenv((std::string("ZANDREL_DRIVE_") + letter).c_str());
  }
  // Every drive a damaged file can name is the scratch directory, so nothing an input
  // says reaches the host's own files.
  setenv("ZANDREL_DRIVE_C", root, 1);
  setenv("ZANDREL_DRIVE_Z", root, 1);
  setenv("PATH", "", 1);
  unsetenv("SLBBS");
  if (chdir(root) != 0) abort();
  // The program's console lines would drown the fuzzer's own output.
  const int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) abort();
  close(null);
  // Start-up runs last, when the drives, the working directory and the silenced console are in
  // place.
  StartSubsystems();
  WaitMethod = 3;
}

std::string DosPath(const std::string& name) { return "C:\\" + name; }
std::string HostPath(const std::string& name) { return scratch_root + "/" + name; }

void WriteFile(const std::string& name, const std::string& bytes) {
  dos::File f;
  f.path = DosPath(name);
  if (dos::CreateFile(f) != dos::kOk) abort();
  if (!bytes.empty()) {
    dos::WriteAt(f, bytes.data(), 0, static_cast<uint32_t>(bytes.size()));
  }
  dos::CloseFile(f);
}

namespace {

uint8_t CompareAreaNames(const uint8_t* key, const uint8_t* stored) {
  // Gives 0, 1 or 2 for a key below, equal to or above the stored name, compared by bytes: "FILES"
  // against "FUZZ" gives 0.
  const std::string a = DecodeShortString(key + area_record::kName, area_record::kNameMax);
  const std::string b = DecodeShortString(stored + area_record::kName, area_record::kNameMax);
  return a < b ? 0 : a == b ? 1 : 2;
}

}  // namespace

void WriteAreaDefinition(AreaKind kind) {
  EncodeShortString(BbsConfig.data() + config_layout::kDataDir, config_layout::kDataDirMax,
                    "C:\\");
  RecordFile f = ClosedRecordFile;
  AssignRecordFile(f, DosPath(kind == kSubboards ? "SUBBOARD.SL2" : "FILEDIR.SL2"));
  f.RecordSize = 160;
  f.DataOffset = 128;
  if (!CreateRecordFile(f, 0)) abort();
  std::array<uint8_t, area_record::kBufferSize> area{};
  EncodeShortString(&area[area_record::kName], area_record::kNameMax, "FUZZ");
  EncodeShortString(&area[area_record::kDataPath], area_record::kDataPathMax, "C:\\");
  if (kind == kFileDirectories) {
    EncodeShortString(&area[area_record::kFilePath], area_record::kFilePathMax, "C:\\");
  }
  int32_t n = 0;
  TreeInsert(f, area.data(), CompareAreaNames, 0, n);
  CloseRecordFile(f);
}

ScopedRecordFile::ScopedRecordFile(const std::string& name) {
  AssignRecordFile(file, DosPath(name));
}

// area.Files must name at least one file, each by a path that starts with C:\.
void CheckTakeBackAndRecheck(const RepairedArea& area) {
  const std::vector<std::string>& files = area.Files;
  DamageReport report(DamageReport::Output::kHeld);
  area.Check(report);
  for (const Finding& f : report.Findings()) FindingLine(f);
  if (report.Count() == 0) return;
  std::deque<ScopedRecordFile> opened;  // never moved: each closes its file
  std::vector<RecordFile*> held;
  for (const std::string& path : files) {
    // Drops the "C:\" that ScopedRecordFile puts back through DosPath.
    RecordFile& f = opened.emplace_back(path.substr(3)).file;
    // A file that fails to open or lock keeps a null slot, so indexes in held still match those in
    // files.
    held.push_back(OpenRecordFile(f) && LockRecordFile(f) ? &f : nullptr);
  }
  if (held[0] == nullptr) return;
  const SortedDamage sorted = SortDamage(area, report, held[0]);
  if (!sorted.Changes) return;
  std::vector<std::vector<int32_t>> leaks(files.size());
  for (const auto& [file, leak] : sorted.Leaks) {
    // Every file with leaks is known to be held before the first change is made, so the freeing
    // loop below needs no null test.
    if (held[file] == nullptr) return;
    leaks[file].push_back(leak.Record);
  }
  for (const HalfDone& done : *sorted.Changes) {
    area.TakeBack(done, *held[0], held.size() > 1 ? held[1] : nullptr);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (!leaks[i].empty()) FreeRecords(*held[i], leaks[i]);
  }
  // Closed before the second check, which goes to the files through the area again, not through
  // these handles.
  for (ScopedRecordFile& f : opened) CloseRecordFile(f.file);
  DamageReport after(DamageReport::Output::kHeld);
  area.Check(after);
  if (after.Count() != 0) {
    for (const std::string& line : after.Lines()) fprintf(stderr, "left after take-back: %s\n", line.c_str());
    abort();
  }
}

void RunToEnd(void (*call)(void*), void* context) {
  try {
    call(context);
  } catch (const dos::ProgramExit&) {
    // The program ended as it ends on such files: that is an answer, not a crash.
  }
  // Reached after a normal return and after ProgramExit alike, so no open base, configuration or
  // area list carries over to the next input.
  CloseMessageBase(TheMessageBase);
  CloseBbsConfig();
  FreeAreaList();
  Multinode = false;
}

}  // namespace zandrel::fuzz

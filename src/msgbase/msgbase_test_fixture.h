// The scratch BBS the message base tests run on: a data directory whose
// SUBBOARD.SL2 names one subboard, GENERAL, with its .HDR, .MSG and .MBR beside it,
// laid out as the BBS lays them out, and the members SYSOP and JOHN DOE.
#ifndef ZANDREL_MSGBASE_MSGBASE_TEST_FIXTURE_H_
#define ZANDREL_MSGBASE_MSGBASE_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bbs/area_list.h"
#include "bbs/bbs_config.h"
#include "bbs/scratch_bbs_testing.h"
#include "dos/dos.h"
#include "engine/idle.h"
#include "engine/record_file.h"
#include "engine/shared_access.h"
#include "engine/tree_index.h"
#include "msgbase/header_index.h"
#include "msgbase/message_base.h"
#include "msgbase/posting.h"
#include "text/text.h"
#include "textstore/text_store.h"
#include "util/coding.h"

namespace zandrel::test {

constexpr char kSubboard[] = "GENERAL";
constexpr uint16_t kMemberRecordSize = 128;
constexpr int32_t kMemberReserved = 128;
constexpr int32_t kTextReserved = 128;

using Bytes = std::vector<uint8_t>;
using HeaderBytes = std::array<uint8_t, message_header::kSize>;
using MemberBytes = std::array<uint8_t, member_record::kSize>;

inline TextListVar Text(const std::vector<std::string>& lines) {
  TextListVar text;
  ClearTextList(text);
  for (const std::string& line : lines) AddLine(text, line);
  return text;
}

// A header as the announcer builds it: zero-filled, with sender, addressee,
// subject, date and time.
inline MessageHeader NewHeader(const std::string& to, const std::string& subject = "Subject") {
  MessageHeader h;
  h.From = "Zandrel v1.7a";
  h.To = to;
  h.Subject = subject;
  h.Date = PackedDate{25, 3, 15};
  h.Time = PackedTime{14, 37};
  return h;
}

// The run ends as the engine ends it on a damaged index: exit code 2, one line.
inline void ExpectDamagedIndex(const std::function<void()>& run, const std::string& path) {
  testing::internal::CaptureStdout();
  int code = -1;
  try {
    run();
  } catch (const dos::ProgramExit& e) {
    code = e.code;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 2);
  EXPECT_NE(out.find("Damaged index on file " + path), std::string::npos) << out;
}

class MessageBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineStartup();
    BbsConfigStartup();
    MessageBaseStartup();
    WaitMethod = 3;
    ASSERT_NO_FATAL_FAILURE(MakeScratchDataDir("msgbase_test", host_dir_, data_dir_));
    WriteSubboardList();
    CreateBase();
    LoadAreaList(kSubboards);
  }

  void TearDown() override {
    dos::RunExitHandlers();
    dos::Hooks() = dos::TestHooks{};
    Multinode = false;
    WaitMethod = 3;
    FreeAreaList();
    std::filesystem::remove_all(host_dir_);
  }

  static MessageBase& Base() { return TheMessageBase; }
  bool Open(uint8_t files = kHeaderFile | kTextFile | kMemberFile) {
    return OpenMessageBase(kSubboard, Base(), files);
  }

  std::string DosPath(const std::string& ext) const { return data_dir_ + kSubboard + ext; }
  std::string HostPath(const std::string& ext) const {
    return host_dir_ + "/" + kSubboard + ext;
  }
  Bytes FileBytes(const std::string& ext) const { return HostFileBytes(HostPath(ext)); }

  // One of the base's files, made as the BBS makes it: empty, no records yet.
  void CreateBaseFile(const std::string& ext, uint16_t record_size, int32_t reserved) {
    RecordFile f = ClosedRecordFile;
    AssignRecordFile(f, DosPath(ext));
    f.RecordSize = record_size;
    f.DataOffset = reserved;
    ASSERT_TRUE(CreateRecordFile(f, 0));
    CloseRecordFile(f);
  }

  // A fresh base: every counter 0, empty tables, the two members.
  void CreateBase() {
    CreateBaseFile(".HDR", header_file::kRecordSize, header_file::kReservedSize);
    CreateBaseFile(".MSG", text_block::kSize, kTextReserved);
    CreateBaseFile(".MBR", kMemberRecordSize, kMemberReserved);
    AddMembers({"SYSOP", "JOHN DOE"});
    // A base made anew holds none of the MessageIds the run has seen taken.
    Base().TakenIds.Forget();
  }

  // Members in the .MBR, whatever its record size; bytes of a record past its
  // first 128 are `beyond`.
  void AddMembers(const std::vector<std::string>& names, uint8_t beyond = 0) {
    RecordFile f = ClosedRecordFile;
    AssignRecordFile(f, DosPath(".MBR"));
    ASSERT_TRUE(OpenRecordFile(f));
    for (const std::string& name : names) {
      std::vector<uint8_t> r(std::max<size_t>(f.RecordSize, member_record::kSize), beyond);
      std::fill_n(r.begin(), member_record::kSize, 0);
      EncodeShortString(r.data() + member_record::kName, member_record::kNameMax, name);
      int32_t n = 0;
      TreeInsert(f, r.data(), CompareMemberNames, 0, n);
      ASSERT_NE(n, 0) << name;
    }
    CloseRecordFile(f);
  }

  // Writes the BaseInfo block straight into the closed header file.
  void WriteBaseInfoBytes(const std::array<uint8_t, base_info::kSize>& block) {
    RecordFile f = ClosedRecordFile;
    AssignRecordFile(f, DosPath(".HDR"));
    ASSERT_TRUE(OpenRecordFile(f));
    WriteBytes(f.File, block.data(), base_info::kFileOffset, base_info::kSize);
    CloseRecordFile(f);
  }

  // The whole BaseInfo block of the open base, as the file holds it now.
  static std::array<uint8_t, base_info::kSize> BaseInfoBytes() {
    std::array<uint8_t, base_info::kSize> block{};
    ReadBytes(Base().HeaderFile.File, block.data(), base_info::kFileOffset, base_info::kSize);
    return block;
  }
  static BaseInfo Info() {
    ReadBaseInfo(Base());
    return Base().Info;
  }
  static HeaderBytes HeaderRecordBytes(int32_t n) {
    HeaderBytes r{};
    ReadRecord(Base().HeaderFile, n, r.data());
    return r;
  }
  static MessageHeader StoredHeader(int32_t n) {
    MessageHeader h;
    ReadHeaderRecord(Base(), n, h);
    return h;
  }
  static MemberRecord Member(const std::string& name) {
    MemberRecord m;
    EXPECT_NE(FindMember(Base(), name, m), 0) << name;
    return m;
  }

  // Posts a one-line message as the announcer does; answers the record number.
  static int32_t Post(MessageHeader& h, int32_t reply_to = 0, bool new_id = true) {
    TextListVar text = Text({"Line of " + h.Subject});
    return PostMessage(Base(), text, h, {.ReplyTo = reply_to, .NewId = new_id});
  }

  std::string host_dir_;
  std::string data_dir_;

 private:
  void WriteSubboardList() {
    AreaDefinition r = AreaDefinitionOf(kSubboard, data_dir_);
    EncodeShortString(r.data() + area_record::kText40, area_record::kText40Max,
                      "General discussion");
    WriteDefinitionFile(data_dir_ + "SUBBOARD.SL2", r);
  }
};

}  // namespace zandrel::test

#endif  // ZANDREL_MSGBASE_MSGBASE_TEST_FIXTURE_H_

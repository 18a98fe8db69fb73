#include "msgbase/area_files.h"

#include <array>

#include "bbs/area_definitions.h"
#include "bbs/area_list.h"
#include "engine/record_creation.h"
#include "engine/shared_access.h"
#include "msgbase/message_base.h"
#include "msgbase/posting.h"
#include "textstore/text_store.h"
#include "util/coding.h"

namespace zandrel {

void CreateSubboard(RecordFile& definitions, const std::string& data_dir,
                    const std::string& name, bool compressed,
                    const std::vector<std::string>& members) {
  AreaDefinition area{name, data_dir, "Subboard " + name, ""};
  // Sized by the open file and zeroed, so bytes the encoder leaves alone are stored as zeros.
  std::vector<uint8_t> record(definitions.RecordSize, 0);
  EncodeAreaDefinition(area, record.data());
  InsertIntoTree(definitions, record, CompareAreaNames, "subboard " + name);

  RecordFile headers = ClosedRecordFile;
  CreateEmptyRecordFile(headers, data_dir + name + ".HDR", header_file::kRecordSize,
                        header_file::kReservedSize);
  BaseInfo info;
  info.Compressed = compressed ? 1 : 0;
  // The same Text40 the definition carries; it has to be in Raw before the block is encoded.
  EncodeShortString(&info.Raw[base_info::kText40], area_record::kText40Max, area.Text40);
  std::array<uint8_t, base_info::kSize> block{};
  EncodeBaseInfo(info, block.data());
  WriteBytes(headers.File, block.data(), base_info::kFileOffset, base_info::kSize);
  CloseRecordFile(headers);

  RecordFile text = ClosedRecordFile;
  CreateEmptyRecordFile(text, data_dir + name + ".MSG", text_block::kSize,
                        text_block::kReservedSize);
  CloseRecordFile(text);

  RecordFile member_file = ClosedRecordFile;
  CreateEmptyRecordFile(member_file, data_dir + name + ".MBR", member_record::kSize,
                        member_record::kSize);
  for (const std::string& member_name : members) {
    // Fields other than the name keep their defaults; an empty list leaves the file with no
    // members.
    MemberRecord member;
    member.Name = member_name;
    std::vector<uint8_t> member_bytes(member_record::kSize, 0);
    EncodeMemberRecord(member, member_bytes.data());
    InsertIntoTree(member_file, member_bytes, CompareMemberNames, "member " + member_name);
  }
  CloseRecordFile(member_file);
}

}  // namespace zandrel

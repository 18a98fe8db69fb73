// The scratch BBS the message base and file directory tests run on: a fresh host
// directory that BbsConfig names as the DataDir, and the definition file
// (SUBBOARD.SL2 or FILEDIR.SL2) naming one area in it.
#ifndef ZANDREL_BBS_SCRATCH_BBS_TESTING_H_
#define ZANDREL_BBS_SCRATCH_BBS_TESTING_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bbs/area_list.h"
#include "bbs/bbs_config.h"
#include "dos/dos.h"
#include "engine/record_file.h"
#include "engine/tree_index.h"
#include "util/coding.h"

namespace zandrel::test {

using AreaDefinition = std::array<uint8_t, area_record::kBufferSize>;

// The definition files' tree order: area names byte by byte, a prefix first.
inline uint8_t CompareAreaNames(const uint8_t* key, const uint8_t* stored) {
  const std::string a = DecodeShortString(key + area_record::kName, area_record::kNameMax);
  const std::string b = DecodeShortString(stored + area_record::kName, area_record::kNameMax);
  if (a == b) return 1;
  return a < b ? 0 : 2;
}

// Makes a fresh host directory /tmp/<prefix>_XXXXXX and names it, as a DOS path
// with its trailing "\", as BbsConfig's DataDir.
inline void MakeScratchDataDir(const std::string& prefix, std::string& host_dir,
                               std::string& data_dir) {
  std::string pattern = "/tmp/" + prefix + "_XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  host_dir = pattern;
  ASSERT_EQ(dos::DosPathFromHost(host_dir, data_dir), dos::kOk);
  data_dir += "\\";
  EncodeShortString(BbsConfig.data() + config_layout::kDataDir, config_layout::kDataDirMax,
                    data_dir);
}

// A definition of area `name` whose files lie in `data_dir`; the caller adds the
// fields of its kind.
inline AreaDefinition AreaDefinitionOf(const std::string& name, const std::string& data_dir) {
  AreaDefinition r{};
  EncodeShortString(r.data() + area_record::kName, area_record::kNameMax, name);
  EncodeShortString(r.data() + area_record::kDataPath, area_record::kDataPathMax, data_dir);
  return r;
}

// A node as LoadAreaList would leave it, with settings a refresh must replace.
inline std::unique_ptr<AreaNode> LoadedAreaNode(const std::string& name) {
  auto node = std::make_unique<AreaNode>();
  node->Name = name;
  node->DataPath = "C:\\SL\\" + name + "\\";
  node->RecordNumber = 7;
  node->Drive = 4;
  node->FilePath = "D:\\OLD\\";
  node->FilePathDiffers = true;
  node->Text40 = "old";
  return node;
}

// Writes the definition file at DOS path `path` as the BBS lays it out: 160-byte
// records after 128 reserved bytes, `area` the one record of its tree.
inline void WriteDefinitionFile(const std::string& path, const AreaDefinition& area) {
  RecordFile f = ClosedRecordFile;
  AssignRecordFile(f, path);
  f.RecordSize = 160;
  f.DataOffset = 128;
  ASSERT_TRUE(CreateRecordFile(f, 0));
  AreaDefinition r = area;
  int32_t n = 0;
  TreeInsert(f, r.data(), CompareAreaNames, 0, n);
  ASSERT_NE(n, 0);
  CloseRecordFile(f);
}

inline std::vector<uint8_t> HostFileBytes(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zandrel::test

#endif  // ZANDREL_BBS_SCRATCH_BBS_TESTING_H_

// Record files made new for a sample or a new area: created empty, their keyed
// records inserted through the tree. A failure is an UpkeepError naming the file.
#ifndef ZANDREL_ENGINE_RECORD_CREATION_H_
#define ZANDREL_ENGINE_RECORD_CREATION_H_

#include <cstdint>
#include <string>
#include <vector>

#include "engine/record_file.h"
#include "engine/tree_index.h"

namespace zandrel {

// Creates an empty record file (no records yet: the first allocation grows it).
void CreateEmptyRecordFile(RecordFile& f, const std::string& path, uint16_t record_size,
                           int32_t reserved);

// Inserts one record into the file's tree; `what` names it when its key is there
// already.
void InsertIntoTree(RecordFile& f, std::vector<uint8_t>& record, KeyCompare compare,
                    const std::string& what);

}  // namespace zandrel

#endif  // ZANDREL_ENGINE_RECORD_CREATION_H_

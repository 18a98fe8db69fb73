// One piece of damage found in the BBS's files, as a value: its kind, the file, the
// record and the numbers and names involved. Repair decides by the kind and numbers;
// the text shown for a finding is made from it here and nowhere else, so rewording a
// text changes no decision.
#ifndef ZANDREL_ENGINE_FINDING_H_
#define ZANDREL_ENGINE_FINDING_H_

#include <cstdint>
#include <string>
#include <utility>

namespace zandrel {

// The kinds of damage of every format, by the layer that finds them. In the comments,
// A, B and C are the finding's numbers and Name and Other its names.
enum class DamageKind : uint8_t {
  // The walks over links kept in records (the holder is the record holding the link,
  // or the walk's start).
  kLinkOutsideFile,    // A the link, B the record count
  kLinkToFreeRecord,   // A the link
  kLinkToRecordInUse,  // on the free chain: A the link, B its marker
  kChainLoop,          // A the link met again
  kTreeRevisit,        // A the link the tree holds already
  // Any record file.
  kMissing,
  kMissingForDefinedArea,
  kShorterThanHeader,    // A the file size
  kRecordSizeWrong,      // A the record size, B..C the sizes allowed (C 65535: no limit)
  kDataOffsetTooSmall,   // A the data offset, B the least allowed
  kDataOffsetBeyondEnd,  // A the data offset, B the file size
  kPartialRecord,        // A the bytes of the partial record
  kReservedAreaCut,      // A the file size
  kTreeStatusByte,       // A the status byte
  kTreeSameKey,          // A the record before it in key order
  kTreeOutOfOrder,       // A the record before it in key order
  kTreeCountWrong,       // A the IndexHeader's count, B the records in the tree
  kMarkedFreeOffChain,
  // Records in use that nothing reaches, by their owner's kind of record.
  kUnreachedEntry,
  kUnreachedMember,
  kUnreachedDefinition,
  kUnreachedTextBlock,
  kUnreachedHeader,
  // Text chains (.EDF, .MSG).
  kBlockSharedBeyondRefCount,  // A the chains, B the RefCount
  kShortBlockBeforeLast,       // A its characters
  kBlockRefCountZero,
  kLastBlockEmpty,
  kTextWithoutFinalReturn,
  // The BBS-wide files.
  kConfigSizeWrong,       // A the file size
  kConfigVersionLow,      // A the Version
  kConfigDataDirEmpty,
  kAreaNameNoDosFile,     // Name the area name
  kAreaDataPathTooLong,   // A the length byte
  // File directories.
  kChainPreviousWrong,         // A the Previous link, B the record the chain comes from
  kChainDateOrder,             // A the record before it
  kDescriptionFileMissing,     // Name the .EDF as shown
  kExtDescBlockNegative,       // A the link
  kInTreeNotChain,             // Name the file name
  kInChainNotTree,             // Name the file name
  kDescriptionsMissingForEntry,  // Name the file name
  // Message bases.
  kInTableTwice,            // Name the table, A the bucket
  kTableKeyWrongBucket,     // Name the table, A the key, B the bucket
  kTableKeyNotDescending,   // Name the table, A the key, B the key before, C its record
  kTableKeyAgain,           // Name the table, A the key, B the record first holding it
  kNotInTable,              // Name the table, A the message, B the table's number
  kOnTwoChainsOfOneKind,    // A the message
  kOnChainInNoTable,        // Name the chain, A the message
  kChainLinkBackWrong,      // Name the chain, A the message before, B the link back
  kChainLinkOnWrong,        // Name the chain, A the message before, B its link on
  kChainNumberOrder,        // Name the chain, A the message, B the one before
  kChainEndsEarly,          // Name the chain, Other its start, A the last message, B its link on
  kMessageCountWrong,       // A MessageCount, B the headers
  kHighNumberBelow,         // A HighNumber, B the highest message
  kHeadTailWithHeaders,     // A HeadNumber, B TailNumber, C the headers
  kHeadNumberNoMessage,     // A HeadNumber
  kHeadNumberInNoHeader,    // A HeadNumber (a listing's)
  kTailNumberWrong,         // A TailNumber, B the message the chain ends at
  kNotOnBaseChain,          // A the message
  kIdNoMessage,             // Name the field, A the id
  kThreadRootNotOwnId,      // A the ThreadRoot
  kThreadRootDiffersFromParent,  // A the ThreadRoot, B the parent's
  kThreadNextBackWrong,     // A ThreadNext, B its ThreadPrev
  kThreadPrevBackWrong,     // A ThreadPrev, B its ThreadNext
  kMemberNameNotUpper,      // Name the member name
  kAddresseeNoChain,        // A FirstAddressed, B LastAddressed
  kAddresseeWrongTo,        // Name the member, Other the To field
  kLastAddressedWrong,      // A LastAddressed, B the message the chain ends at
  kAddresseeLinksOffChain,  // A the message
  kFirstBlockInvalid,       // A the message, B the FirstBlock
};

struct Finding {
  // A finding of its file's header areas until a report gives it its file and record.
  Finding(DamageKind kind, int64_t a = 0, int64_t b = 0, int64_t c = 0, std::string name = {},
          std::string other = {})
      : Kind(kind), A(a), B(b), C(c), Name(std::move(name)), Other(std::move(other)) {}

  DamageKind Kind;
  int64_t A = 0, B = 0, C = 0;
  std::string Name, Other;
  std::string File;    // as shown
  int32_t Record = 0;  // 0: the file's header areas
  // For damage at a walk's first link: what holds the link ("IndexHeader root").
  std::string Start;
};

// Whether the finding is a record in use or marked free that nothing reaches.
bool IsUnreached(DamageKind kind);

// What is wrong, in words: "links to record 9, outside 1..4".
std::string FindingText(const Finding& f);
// The console line: "FILE: record N: what", "FILE: what" or "FILE: START what".
std::string FindingLine(const Finding& f);

}  // namespace zandrel

#endif  // ZANDREL_ENGINE_FINDING_H_

/*
 * Turns a Finding into English. The Kind picks the sentence, and the numbers A, B and C and the
 * strings Name and Other fill its gaps, with a meaning that changes from kind to kind. FindingText
 * gives the sentence alone, and FindingLine puts the file and the place in front of it. Code that
 * raises a finding must therefore fill the fields in the order its case uses them.
 */
#include "engine/finding.h"

#include <cstdint>

namespace zandrel {

namespace {

std::string N(int64_t value) { return std::to_string(value); }

// The record sizes an owner allows, B to C.
std::string Allowed(const Finding& f) {
  // An exact size is tested first, so 64 and 64 give "64", while 64 and 128 fall through to "64 to
  // 128".
  if (f.B == f.C) return N(f.B);
  // UINT16_MAX is the largest value a 16-bit record size can have, so as an upper limit it
  // excludes nothing.
  if (f.C == UINT16_MAX) return "at least " + N(f.B);
  return N(f.B) + " to " + N(f.C);
}

}  // namespace

// A new kind for records that nothing reaches must be added to this list by hand, because default
// answers false for it.
bool IsUnreached(DamageKind kind) {
  switch (kind) {
    case DamageKind::kMarkedFreeOffChain:
    case DamageKind::kUnreachedEntry:
    case DamageKind::kUnreachedMember:
    case DamageKind::kUnreachedDefinition:
    case DamageKind::kUnreachedTextBlock:
    case DamageKind::kUnreachedHeader:
      return true;
    default:
      return false;
  }
}

// Many of these sentences have no subject, because FindingLine puts one in front: "IndexHeader
// root" and "links to record 9, outside 1..5" read as one statement. A new text should fit after
// such a start or after "record 7: ".
std::string FindingText(const Finding& f) {
  using K = DamageKind;
  switch (f.Kind) {
    case K::kLinkOutsideFile:
      // B is the highest record number the file has, so A = 9 with B = 5 gives "outside 1..5".
      return "links to record " + N(f.A) + ", outside 1.." + N(f.B);
    case K::kLinkToFreeRecord:
      return "links to record " + N(f.A) + ", which is free";
    case K::kLinkToRecordInUse:
      return "links to record " + N(f.A) + ", which is not marked free (marker " + N(f.B) + ")";
    case K::kChainLoop:
      return "links to record " + N(f.A) + " again (a loop)";
    case K::kTreeRevisit:
      return "links to record " + N(f.A) + ", which the tree holds already";
    case K::kMissing:
      return "missing";
    case K::kMissingForDefinedArea:
      return "missing, but its area is defined";
    case K::kShorterThanHeader:
      // The 12 is written out here, while CheckedFile compares the size with record_header::kSize;
      // the two must stay equal.
      return "a file of " + N(f.A) + " bytes, shorter than its 12-byte header";
    case K::kRecordSizeWrong:
      return "header: record size " + N(f.A) + ", expected " + Allowed(f);
    case K::kDataOffsetTooSmall:
      return "header: data offset " + N(f.A) + ", expected at least " + N(f.B);
    case K::kDataOffsetBeyondEnd:
      return "header: data offset " + N(f.A) + " lies beyond the end of the file (" + N(f.B) +
             " bytes)";
    case K::kPartialRecord:
      return "ends in a partial record of " + N(f.A) + " bytes";
    case K::kReservedAreaCut:
      return "ends at " + N(f.A) + " bytes, before its reserved area does";
    case K::kTreeStatusByte:
      return "status byte " + N(f.A) + " in a record of the tree";
    case K::kTreeSameKey:
      // A is the record visited just before, and the finding itself belongs to the later one. If
      // record 8 follows record 3 with an equal key, the line is about record 8 and names 3.
      return "has the same key as record " + N(f.A);
    case K::kTreeOutOfOrder:
      return "out of key order: the tree puts it after record " + N(f.A);
    case K::kTreeCountWrong:
      // A is the count stored in the file and B the number the walk found; swapping them would
      // turn the message around.
      return "IndexHeader count " + N(f.A) + ", but the tree holds " + N(f.B) + " records";
    case K::kMarkedFreeOffChain:
      return "marked free, but not on the free chain";
    case K::kUnreachedEntry:
      return "an entry in neither the name tree nor the date chain";
    case K::kUnreachedMember:
      return "a member record not in the name tree";
    case K::kUnreachedDefinition:
      return "a definition not in the name tree";
    case K::kUnreachedTextBlock:
      return "a text block in no text chain";
    case K::kUnreachedHeader:
      return "a header in neither table";
    case K::kBlockSharedBeyondRefCount:
      return "in " + N(f.A) + " text chains, but its RefCount is " + N(f.B);
    case K::kShortBlockBeforeLast:
      // The finding carries only the length it met, and the limit of 250 is fixed in the text. The
      // same goes for 6858, 200 and 40 in the texts below, so a changed limit must be changed here
      // too.
      return "holds " + N(f.A) + " characters, but only a chain's last block may hold fewer than 250";
    case K::kBlockRefCountZero:
      return "a text block with RefCount 0";
    case K::kLastBlockEmpty:
      return "the last block of a text chain holds no text";
    case K::kTextWithoutFinalReturn:
      return "the text does not end with a carriage return";
    case K::kConfigSizeWrong:
      return "a file of " + N(f.A) + " bytes, not 6858";
    case K::kConfigVersionLow:
      return "Version " + N(f.A) + ", below 200";
    case K::kConfigDataDirEmpty:
      return "DataDir is empty";
    case K::kAreaNameNoDosFile:
      return "area name \"" + f.Name + "\" can name no DOS file";
    case K::kAreaDataPathTooLong:
      return "data path of " + N(f.A) + " characters, but its field holds 40";
    case K::kChainPreviousWrong:
      // A is the link as stored, and B is the record the walk really came from.
      return "Previous links to record " + N(f.A) + ", but the chain comes from record " + N(f.B);
    case K::kChainDateOrder:
      return "dated after record " + N(f.A) + ", which the newest-first chain puts before it";
    case K::kDescriptionFileMissing:
      return "has an extended description, but " + f.Name + " is missing";
    case K::kExtDescBlockNegative:
      return "ExtDescBlock " + N(f.A);
    case K::kInTreeNotChain:
      return f.Name + " is in the name tree but not in the date chain";
    case K::kInChainNotTree:
      return f.Name + " is in the date chain but not in the name tree";
    case K::kDescriptionsMissingForEntry:
      return "missing, but " + f.Name + " has an extended description";
    case K::kInTableTwice:
      // Only the second bucket is given, since A is where the record turned up again.
      return "in " + f.Name + " twice (again in bucket " + N(f.A) + ")";
    case K::kTableKeyWrongBucket:
      return f.Name + " key " + N(f.A) + " in bucket " + N(f.B);
    case K::kTableKeyNotDescending:
      // C is the record that holds the earlier key B. A = 12, B = 9 and C = 4 give "key 12 after 9
      // (record 4)", a key that rises where it should fall.
      return f.Name + " key " + N(f.A) + " after " + N(f.B) + " (record " + N(f.C) +
             "): a bucket's chain must descend";
    case K::kTableKeyAgain:
      return f.Name + " key " + N(f.A) + " again, first in record " + N(f.B);
    case K::kNotInTable:
      return "message " + N(f.A) + " is not in " + f.Name;
    case K::kOnTwoChainsOfOneKind:
      return "message " + N(f.A) + " is on two chains of one kind";
    case K::kOnChainInNoTable:
      return "message " + N(f.A) + " is on the " + f.Name + ", but in neither table";
    case K::kChainLinkBackWrong:
      // This case and the next describe one step of a chain from its two ends. For a step from
      // message 5 to message 6, B here is what 6 names as its link back; in the next case B is
      // what 5 names as its link on.
      return "the " + f.Name + " comes from message " + N(f.A) + ", but its link back names " +
             N(f.B);
    case K::kChainLinkOnWrong:
      return "the " + f.Name + " comes here from message " + N(f.A) + ", whose link on names " +
             N(f.B);
    case K::kChainNumberOrder:
      // A is the later message on the chain and B the one before it.
      return "message " + N(f.A) + " follows message " + N(f.B) + " on the " + f.Name;
    case K::kChainEndsEarly:
      // Other says where the chain starts, A is the message at which it stops, and B is the link
      // that message still holds.
      return "the " + f.Name + " from " + f.Other + " ends at message " + N(f.A) +
             ", whose link on names " + N(f.B);
    case K::kMessageCountWrong:
      return "BaseInfo: MessageCount " + N(f.A) + ", but " + N(f.B) + " headers";
    case K::kHighNumberBelow:
      return "BaseInfo: HighNumber " + N(f.A) + ", below message " + N(f.B);
    case K::kHeadTailWithHeaders:
      return "BaseInfo: HeadNumber " + N(f.A) + " and TailNumber " + N(f.B) + " with " + N(f.C) +
             " headers";
    case K::kHeadNumberNoMessage:
      return "BaseInfo: HeadNumber " + N(f.A) + " is no message";
    case K::kHeadNumberInNoHeader:
      return "HeadNumber " + N(f.A) + " is in no header";
    case K::kTailNumberWrong:
      return "BaseInfo: TailNumber " + N(f.A) + ", but the base-wide chain ends at message " +
             N(f.B);
    case K::kNotOnBaseChain:
      return "message " + N(f.A) + " is not on the base-wide chain";
    case K::kIdNoMessage:
      // Name is the label printed in front of the number, so one kind can serve several fields.
      return f.Name + " " + N(f.A) + " is no message's Id";
    case K::kThreadRootNotOwnId:
      return "starts a thread, but its ThreadRoot is " + N(f.A);
    case K::kThreadRootDiffersFromParent:
      return "ThreadRoot " + N(f.A) + ", but its parent's is " + N(f.B);
    case K::kThreadNextBackWrong:
      // This text and the next are mirror images: each shows a link and the opposite link stored
      // in the message it leads to.
      return "ThreadNext " + N(f.A) + ", whose ThreadPrev is " + N(f.B);
    case K::kThreadPrevBackWrong:
      return "ThreadPrev " + N(f.A) + ", whose ThreadNext is " + N(f.B);
    case K::kMemberNameNotUpper:
      return "member name \"" + f.Name + "\" is not upper case";
    case K::kAddresseeNoChain:
      return "FirstAddressed " + N(f.A) + ", LastAddressed " + N(f.B) + ": no chain of messages";
    case K::kAddresseeWrongTo:
      // Name is the member whose chain was followed, and Other is the addressee the message itself
      // gives.
      return "on " + f.Name + "'s addressee chain, but addressed to " + f.Other;
    case K::kLastAddressedWrong:
      return "LastAddressed " + N(f.A) + ", but the addressee chain ends at message " + N(f.B);
    case K::kAddresseeLinksOffChain:
      return "message " + N(f.A) + " has addressee links, but is on no member's chain";
    case K::kFirstBlockInvalid:
      return "message " + N(f.A) + " has FirstBlock " + N(f.B);
  }
  // Reached only when Kind has a value that no case names. The switch has no default, so a
  // compiler that warns about unhandled enumerators can point to a forgotten kind.
  return "damage of an unknown kind";
}

std::string FindingLine(const Finding& f) {
  // A record number wins over Start, and 0 stands for the header areas. The three forms are "file:
  // record 7: text", "file: start text" and "file: text"; Start is followed by a space and no
  // colon because the text continues its sentence.
  if (f.Record != 0) return f.File + ": record " + N(f.Record) + ": " + FindingText(f);
  if (!f.Start.empty()) return f.File + ": " + f.Start + " " + FindingText(f);
  return f.File + ": " + FindingText(f);
}

}  // namespace zandrel

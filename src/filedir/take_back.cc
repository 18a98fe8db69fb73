#include "take_back.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "engine/shared_access.h"
#include "engine/tree_index.h"
#include "filedir/file_directory.h"
#include "msgbase/header_index.h"
#include "msgbase/message_base.h"
#include "textstore/text_store.h"
#include "tool_support.h"
#include "util/coding.h"

namespace zandrel::bbstool {

namespace {

using EntryRecord = std::array<uint8_t, kEntryRecordSize>;

// Whether `what` is `pattern` with a number where the pattern has '#'; the numbers
// land in `numbers`. These are the check's own texts.
bool Matches(const std::string& what, std::string_view pattern, std::vector<int64_t>& numbers) {
  numbers.clear();
  size_t at = 0;
  for (const char c : pattern) {
    if (c != '#') {
      if (at >= what.size() || what[at] != c) return false;
      ++at;
      continue;
    }
    const size_t start = at;
    if (at < what.size() && what[at] == '-') ++at;
    while (at < what.size() && what[at] >= '0' && what[at] <= '9' && at - start < 11) ++at;
    if (at == start || what[at - 1] == '-') return false;
    numbers.push_back(std::stoll(what.substr(start, at - start)));
  }
  return at == what.size();
}

bool EndsWith(const std::string& what, std::string_view end) {
  return what.size() >= end.size() && what.compare(what.size() - end.size(), end.size(), end) == 0;
}

std::optional<std::vector<HalfDone>> InFileDirectory(RecordFile& entries,
                                                     const std::vector<Damage>& damage) {
  const std::string shown = ShownPath(entries.File.path);
  std::optional<HalfDone> count, entry;
  std::vector<int64_t> numbers;
  for (const Damage& d : damage) {
    if (d.File != shown) return std::nullopt;
    if (d.Record == 0 && !count &&
        Matches(d.What, "IndexHeader count #, but the tree holds # records", numbers) &&
        (numbers[0] - numbers[1] == 1 || numbers[1] - numbers[0] == 1)) {
      count = HalfDone{HalfDoneKind::kCountOffByOne, static_cast<int32_t>(numbers[1]), 0, 0,
                       shown, "IndexHeader count " + std::to_string(numbers[0])};
    } else if (d.Record != 0 && !entry &&
               EndsWith(d.What, " is in the date chain but not in the name tree")) {
      EntryRecord record;
      ReadRecord(entries, d.Record, record.data());
      entry = HalfDone{HalfDoneKind::kChainOnlyEntry, d.Record,
                       DecodeSigned32(record.data() + file_entry::kExtDescBlock), 0, shown,
                       "record " + std::to_string(d.Record) + ": " +
                           d.What.substr(0, d.What.find(' '))};
    } else {
      return std::nullopt;
    }
  }
  // The count first: what is left after it is the removal alone.
  std::vector<HalfDone> found;
  if (count) found.push_back(*count);
  if (entry) found.push_back(*entry);
  return found;
}

std::optional<std::vector<HalfDone>> InMessageBase(RecordFile& headers,
                                                   const std::vector<Damage>& damage) {
  const std::string shown = ShownPath(headers.File.path);
  // Each header a post left half done, by record: its number and the tables it is in.
  struct Unlinked {
    int64_t number = 0;
    bool off_chain = false;
    uint8_t tables = (1 << kNumberTable) | (1 << kIdTable);
  };
  std::map<int32_t, Unlinked> posts;
  int64_t uncounted = -1, high_number_below = 0;
  std::vector<int64_t> numbers;
  for (const Damage& d : damage) {
    if (d.File != shown) return std::nullopt;
    if (d.Record == 0) {
      if (Matches(d.What, "BaseInfo: MessageCount #, but # headers", numbers) &&
          numbers[1] > numbers[0]) {
        uncounted = numbers[1] - numbers[0];
      } else if (Matches(d.What, "BaseInfo: HighNumber #, below message #", numbers)) {
        high_number_below = numbers[1];
      } else {
        return std::nullopt;
      }
      continue;
    }
    Unlinked& post = posts[d.Record];
    if (Matches(d.What, "message # is not on the base-wide chain", numbers)) {
      post.off_chain = true;
    } else if (Matches(d.What, "message # is not in NumberTable", numbers)) {
      post.tables &= ~(1 << kNumberTable);
    } else if (Matches(d.What, "message # is not in IdTable", numbers)) {
      post.tables &= ~(1 << kIdTable);
    } else if (Matches(d.What, "starts a thread, but its ThreadRoot is #", numbers)) {
      continue;
    } else {
      return std::nullopt;
    }
    if (post.number == 0) post.number = numbers[0];
    if (post.number != numbers[0]) return std::nullopt;
  }
  // Posting indexes a header first and counts it in BaseInfo last, with the
  // base-wide chain in between: every uncounted header is one such post (a killed
  // run and its killed rerun leave one each). Its HighNumber tells nothing once a
  // rerun has posted past it (the rerun's posts raise HighNumber over it and link
  // the chain around it).
  if (posts.empty() || uncounted != static_cast<int64_t>(posts.size())) return std::nullopt;
  if (high_number_below != 0 &&
      std::none_of(posts.begin(), posts.end(),
                   [&](const auto& p) { return p.second.number == high_number_below; })) {
    return std::nullopt;
  }
  MessageBase base;
  base.HeaderFile = headers;
  std::vector<HalfDone> found;
  for (const auto& [n, post] : posts) {
    if (!post.off_chain) return std::nullopt;
    MessageHeader header;
    ReadHeaderRecord(base, n, header);
    if (header.Number != post.number || header.FirstBlock <= 0) return std::nullopt;
    found.push_back({HalfDoneKind::kUnlinkedPost, n, header.FirstBlock, post.tables, shown,
                     "record " + std::to_string(n) + ": message " +
                         std::to_string(header.Number)});
  }
  return found;
}

// Answers 1 only for the very record: the chain walk then stops at it alone.
uint8_t SameEntry(const uint8_t* key, const uint8_t* stored) {
  return std::memcmp(key, stored, kEntryRecordSize) == 0 ? 1 : 0;
}

void ReleaseText(RecordFile* text, int32_t first) {
  if (text == nullptr || first <= 0 || first > RecordCount(*text)) return;
  if (ReleaseTextChain(*text, first) == ChainRelease::kDamaged) {
    Fail(ShownPath(text->File.path) + ": the text of a taken-back change is damaged");
  }
}

}  // namespace

std::optional<std::vector<HalfDone>> FindHalfDone(AreaFiles kind, RecordFile& main,
                                                  const std::vector<Damage>& damage) {
  return kind == AreaFiles::kFileDirectory ? InFileDirectory(main, damage)
                                           : InMessageBase(main, damage);
}

std::string HalfDoneLine(const HalfDone& done, bool applied) {
  std::string what;
  switch (done.Kind) {
    case HalfDoneKind::kUnlinkedPost:
      what = "a post indexed but never linked, ";
      what += applied ? "taken back" : "to be taken back";
      what += " (out of its tables, freed with its text)";
      break;
    case HalfDoneKind::kCountOffByOne:
      what = "one step behind its tree, ";
      what += applied ? "set" : "to be set";
      what += " to the " + std::to_string(done.Record) + " records it holds";
      break;
    case HalfDoneKind::kChainOnlyEntry:
      what = "a removal left half done, ";
      what += applied ? "taken back" : "to be taken back";
      what += " (out of the date chain, freed with its extended description)";
      break;
  }
  return done.Shown + ": " + done.Subject + ": " + what;
}

void TakeBack(const HalfDone& done, RecordFile& main, RecordFile* text) {
  switch (done.Kind) {
    case HalfDoneKind::kUnlinkedPost: {
      MessageBase base;
      base.HeaderFile = main;
      for (const uint8_t table : {kIdTable, kNumberTable}) {
        if ((done.Tables & (1 << table)) != 0 && !UnlinkFromChain(base, table, done.Record)) {
          Fail(done.Shown + ": " + done.Subject + " left its table meanwhile");
        }
      }
      FreeRecord(main, done.Record);
      ReleaseText(text, done.FirstBlock);
      break;
    }
    case HalfDoneKind::kCountOffByOne: {
      IndexHeader index;
      ReadIndexHeader(main, index);
      index.Count = done.Record;
      WriteIndexHeader(main, index);
      break;
    }
    case HalfDoneKind::kChainOnlyEntry: {
      EntryRecord record;
      ReadRecord(main, done.Record, record.data());
      if (ChainFind(main, record.data(), SameEntry) != done.Record) {
        Fail(done.Shown + ": " + done.Subject + " left the date chain meanwhile");
      }
      ChainRemove(main, record.data(), SameEntry);
      FreeRecord(main, done.Record);
      ReleaseText(text, done.FirstBlock);
      break;
    }
  }
  FlushFile(main.File);
  if (text != nullptr) FlushFile(text->File);
}

}  // namespace zandrel::bbstool

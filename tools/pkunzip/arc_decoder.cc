/*
 * Decodes a whole ARC member held in memory into a string of limited size. DecodeArc picks the
 * coding by method: packed bytes go straight to RunExpander, squeezed and crunched ones are first
 * undone by Unsqueeze or LzwReader and then pass through the same expander, and squashed ones go
 * from LzwReader directly to the output. Each stage hands on one byte at a time and stops as soon
 * as the next one answers false, which is how the limit ends the decoding early.
 */
#include "arc_decoder.h"

#include <vector>

namespace zandrel {
namespace {

constexpr uint8_t kPacked = 3;
constexpr uint8_t kSqueezed = 4;
constexpr uint8_t kCrunched = 8;
constexpr uint8_t kSquashed = 9;

// Runs: 90h, then a count of the byte before it (0: a 90h itself).
class RunExpander {
 public:
  RunExpander(std::string& out, size_t limit) : out_(out), limit_(limit) {}
  // The state lasts between calls, so a run may be split anywhere in the input. The bytes 41h 90h
  // 05h give five 41h: one is written when it arrives, and the count adds the other four. False
  // means that the limit is reached.
  bool Put(uint8_t c) {
    if (in_run_) {
      in_run_ = false;
      // `last_` stays as it was, so a run that follows a literal 90h repeats the byte before that
      // 90h.
      if (c == 0) return Emit(kRunMark);
      for (int i = 1; i < c; ++i) {
        if (!Emit(last_)) return false;
      }
      return true;
    }
    if (c == kRunMark) {
      in_run_ = true;
      return true;
    }
    last_ = c;
    return Emit(c);
  }

 private:
  static constexpr uint8_t kRunMark = 0x90;
  bool Emit(uint8_t c) {
    if (out_.size() >= limit_) return false;
    out_.push_back(static_cast<char>(c));
    return true;
  }
  std::string& out_;
  size_t limit_;
  bool in_run_ = false;
  uint8_t last_ = 0;
};

// Squeezed: a count of nodes, each two 16-bit children (negative: a leaf, -1 - the
// byte, 256 the end), then the codes, least significant bit first.
bool Unsqueeze(std::string_view in, RunExpander& runs) {
  constexpr int kEnd = 256;
  if (in.size() < 2) return false;
  const size_t nodes = static_cast<uint8_t>(in[0]) | (static_cast<uint8_t>(in[1]) << 8);
  // The whole node table must be present, because child() reads it without a check of its own.
  if (nodes > 257 || in.size() < 2 + 4 * nodes) return false;
  auto child = [&](size_t node, int bit) {
    // Node 3, bit 1 lies at 2 + 12 + 2 = 16.
    const size_t at = 2 + 4 * node + 2 * static_cast<size_t>(bit);
    return static_cast<int16_t>(static_cast<uint8_t>(in[at]) | (static_cast<uint8_t>(in[at + 1]) << 8));
  };
  // An empty tree stands for an empty member, and there are no codes to read.
  if (nodes == 0) return true;
  size_t node = 0;
  for (size_t at = 2 + 4 * nodes; at < in.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      const int16_t next = child(node, (static_cast<uint8_t>(in[at]) >> bit) & 1);
      if (next >= 0) {
        // A child must name a node inside the table, or the next step would read beyond it.
        if (static_cast<size_t>(next) >= nodes) return false;
        node = static_cast<size_t>(next);
        continue;
      }
      // A child of -66 is the byte 65, and -257 is the end code 256.
      const int symbol = -1 - next;
      if (symbol == kEnd) return true;
      if (symbol > kEnd || !runs.Put(static_cast<uint8_t>(symbol))) return false;
      node = 0;
    }
  }
  return false;  // no end code
}

// LZW as Unix compress writes it: codes of 9 bits upwards, least significant bit
// first, read in groups of as many bytes as a code has bits (a group is left
// unfinished where the width grows or the table is cleared); 256 clears the table.
class LzwReader {
 public:
  LzwReader(std::string_view in, int max_bits) : in_(in), max_bits_(max_bits) {}

  template <typename Put>
  bool Run(Put put) {
    constexpr int kClear = 256, kFirst = 257;
    const int max_code_count = 1 << max_bits_;
    prefix_.assign(static_cast<size_t>(max_code_count), 0);
    suffix_.assign(static_cast<size_t>(max_code_count), 0);
    for (int i = 0; i < 256; ++i) suffix_[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    next_code_ = kFirst;
    int old = Next();
    if (old < 0) return true;
    // The table holds no strings yet, so the first code has to be a plain byte.
    if (old > 255) return false;
    uint8_t first = static_cast<uint8_t>(old);
    if (!put(first)) return false;
    std::vector<uint8_t> stack;
    for (int code; (code = Next()) >= 0;) {
      if (code == kClear) {
        clear_ = true;
        // The next entry still joins the string before the clear to the one after it. Counting
        // from 256 puts it into the clear code's own slot, and the first useful entry gets 257
        // again.
        next_code_ = kFirst - 1;
        if ((code = Next()) < 0) break;
      }
      const int incoming = code;
      stack.clear();
      // A code may be one ahead of the table: it then means the previous string followed by its
      // own first byte. For "AAA" the codes are 65, 257; when 257 arrives it is not yet entered,
      // and it gives "AA".
      if (code >= next_code_) {
        if (code > next_code_) return false;
        stack.push_back(first);
        code = old;
      }
      while (code > 255) {
        // A chain without a repeat can't be longer than the table, so this ends a walk that goes
        // in a circle.
        if (stack.size() > static_cast<size_t>(max_code_count)) return false;
        stack.push_back(suffix_[static_cast<size_t>(code)]);
        code = prefix_[static_cast<size_t>(code)];
      }
      first = static_cast<uint8_t>(code);
      stack.push_back(first);
      // The walk along the prefixes yields the string backwards, so it is written from the top of
      // the stack.
      for (size_t i = stack.size(); i-- > 0;) {
        if (!put(stack[i])) return false;
      }
      // A full table stays as it is, and the codes go on using it.
      if (next_code_ < max_code_count) {
        prefix_[static_cast<size_t>(next_code_)] = static_cast<uint16_t>(old);
        suffix_[static_cast<size_t>(next_code_)] = first;
        ++next_code_;
      }
      old = incoming;
    }
    return true;
  }

 private:
  int Next() {
    // A new group is fetched when the old one is used up, or at once when the width changes; the
    // rest of the old group is then dropped.
    if (clear_ || bit_ >= group_bits_ || next_code_ > max_code_) {
      if (next_code_ > max_code_) {
        ++bits_;
        // At the widest width the bound is one more than the highest code, 4096 for 12 bits.
        // `next_code_` stops there, so the width no longer grows.
        max_code_ = bits_ == max_bits_ ? (1 << max_bits_) : (1 << bits_) - 1;
      }
      if (clear_) {
        bits_ = 9;
        max_code_ = (1 << bits_) - 1;
        clear_ = false;
      }
      const size_t take = std::min(in_.size() - at_, static_cast<size_t>(bits_));
      if (take == 0) return -1;
      group_ = in_.substr(at_, take);
      at_ += take;
      bit_ = 0;
      // The bound for a code's first bit, so that a code fits whole: 9 bytes of 9-bit codes give
      // 72 - 8 = 64, and the eighth code starts at bit 63. A lone last byte gives 0, which ends
      // the stream.
      group_bits_ = static_cast<int>(take) * 8 - (bits_ - 1);
      if (group_bits_ <= 0) return -1;
    }
    int code = 0;
    for (int i = 0; i < bits_; ++i) {
      const int at = bit_ + i;
      if ((static_cast<uint8_t>(group_[static_cast<size_t>(at / 8)]) >> (at % 8)) & 1) code |= 1 << i;
    }
    bit_ += bits_;
    return code;
  }

  std::string_view in_;
  int max_bits_;
  size_t at_ = 0;
  std::string_view group_;
  int bit_ = 0, group_bits_ = 0;
  int bits_ = 9;
  int max_code_ = (1 << 9) - 1;
  int next_code_ = 257;
  bool clear_ = false;
  std::vector<uint16_t> prefix_;
  std::vector<uint8_t> suffix_;
};

}  // namespace

bool ArcMethodDecodedHere(uint8_t method) {
  return method == kPacked || method == kSqueezed || method == kCrunched || method == kSquashed;
}

bool DecodeArc(uint8_t method, std::string_view packed, size_t limit, std::string& out) {
  out.clear();
  RunExpander runs(out, limit);
  bool whole = false;
  switch (method) {
    case kPacked:
      whole = true;
      for (char c : packed) {
        if (!runs.Put(static_cast<uint8_t>(c))) {
          whole = false;
          break;
        }
      }
      break;
    case kSqueezed:
      whole = Unsqueeze(packed, runs);
      break;
    case kCrunched: {
      // The first byte gives the codes' widest width.
      if (packed.empty() || packed[0] != 12) break;
      LzwReader lzw(packed.substr(1), 12);
      whole = lzw.Run([&](uint8_t c) { return runs.Put(c); });
      break;
    }
    case kSquashed: {
      LzwReader lzw(packed, 13);
      whole = lzw.Run([&](uint8_t c) {
        // Squashed data has no runs, so 90h is a plain byte here and the limit is checked without
        // the expander.
        if (out.size() >= limit) return false;
        out.push_back(static_cast<char>(c));
        return true;
      });
      break;
    }
    default:
      break;
  }
  // A failed decoding leaves no partial output behind.
  if (!whole) out.clear();
  return whole;
}

}  // namespace zandrel

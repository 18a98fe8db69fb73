/*
 * Extracts a member in two stages: ExtractWithZlib tries first, and its outcome decides whether
 * the call ends there or goes on to ExtractWithGeneralDecoder. A refusal is final and does not
 * reach the second reader. The two name helpers compare stored paths with the wanted member.
 */
#include "extractor.h"

#include <algorithm>

#include "dos/dos.h"
#include "general_decoder.h"
#include "zip_reader.h"

namespace zandrel {
namespace {

// The last component of a stored path; archives may use either separator.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Folds only A..Z, so bytes from 128 on must match exactly. The four-iterator std::equal also
// compares lengths, so "A.TX" does not match "A.TXT".
bool MemberNameMatches(const std::string& stored, const std::string& member) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  const std::string base = BaseName(stored);
  return std::equal(base.begin(), base.end(), member.begin(), member.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

bool IsAtArchiveRoot(const std::string& stored) {
  return stored.find_first_of("/\\") == std::string::npos;
}

bool ExtractMember(const std::string& archive, const std::string& member, std::string& data,
                   std::string& reason) {
  switch (ExtractWithZlib(archive, member, data, reason)) {
    case ZipOutcome::kExtracted:
      return true;
    case ZipOutcome::kRefused:
      return false;
    case ZipOutcome::kGeneral:
      break;
  }
  std::string host_archive;
  // Only the general decoder is given a host path; the first reader took the DOS path.
  if (uint16_t code = dos::HostPath(archive, host_archive); code != dos::kOk) {
    reason = "cannot open archive " + archive + " (DOS error " + std::to_string(code) + ")";
    return false;
  }
  return ExtractWithGeneralDecoder(host_archive, member, data, reason);
}

}  // namespace zandrel

/*
 * Decides by text alone whether a stored path names the wanted member, sits at the top level or
 * could act as a pattern.
 */
#include <algorithm>

#include "extractor.h"

namespace zandrel {

bool MemberNameMatches(const std::string& stored, const std::string& member) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  const size_t slash = stored.find_last_of("/\\");
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  // Both ends are given, so lengths must agree: "docs/desc.sdi" matches "DESC.SDI", "desc.sdi2"
  // does not.
  return std::equal(stored.begin() + static_cast<std::ptrdiff_t>(start), stored.end(),
                    member.begin(), member.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

bool HasWildcard(const std::string& name) {
  return name.find_first_of("*?[]") != std::string::npos;
}

// Even a leading "/" or "./" disqualifies a name.
bool IsAtArchiveRoot(const std::string& stored) {
  return stored.find_first_of("/\\") == std::string::npos;
}

}  // namespace zandrel

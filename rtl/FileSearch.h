// rtl/FileSearch.h: what a folder listing yields (rtl/Folder.h lists), and the
// wildcard rule it matches names with.
#pragma once
#include <compare>
#include <cstdint>

#include "rtl/Strings.h"

namespace rtl {

struct TSearchEntry {
  String Name;
  bool IsFolder = false;
};

// What makes a folder or file the same one under another name (a link): the
// device and inode on POSIX, the volume serial and file index on Windows.
struct TFolderIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Index = 0;
  auto operator<=>(const TFolderIdentity&) const = default;
};

// "*" matches any run of characters, "?" exactly one, letters match without
// regard to case, and a final ".*" may also match the end of the name: a
// pattern that ends in ".*" also matches a name without a dot ("*.*" matches
// every name, "no*.*" matches "noext", "a.b.*" matches "a.b").
bool MatchesMask(std::u16string_view name, std::u16string_view pattern);

// A pattern made ready once for the names of a whole walk: MatchesMask with
// the pattern's case mapped only here.
class TMask {
public:
  explicit TMask(std::u16string_view pattern);
  const String& Pattern() const { return fPattern; }
  bool Matches(std::u16string_view name) const;

private:
  String fPattern;
  String fUpper;
  bool fEveryName;
};

}  // namespace rtl

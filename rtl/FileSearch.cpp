#include "rtl/FileSearch.h"

namespace rtl {

namespace {

// Greedy match with one backtrack point: the last "*" seen. Linear in
// practice, and never worse than name length times pattern length.
bool MatchUpper(std::u16string_view name, std::u16string_view pattern) {
  size_t n = 0, p = 0;
  size_t starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
      ++n, ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

}  // namespace

TMask::TMask(std::u16string_view pattern)
    : fPattern(pattern),
      fUpper(AnsiUpperCase(pattern)),
      fEveryName(pattern == u"*.*" || pattern == u"*") {}

bool TMask::Matches(std::u16string_view name) const {
  if (fEveryName) return true;
  const String upperName = AnsiUpperCase(name);
  if (MatchUpper(upperName, fUpper)) return true;
  // As the system matches long names: a final ".*" may also match the end of
  // the name, so that "no*.*" finds "noext".
  return fUpper.ends_with(u".*") &&
         MatchUpper(upperName, std::u16string_view(fUpper).substr(0, fUpper.size() - 2));
}

bool MatchesMask(std::u16string_view name, std::u16string_view pattern) {
  return TMask(pattern).Matches(name);
}

}  // namespace rtl

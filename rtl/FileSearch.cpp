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

bool MatchesMask(std::u16string_view name, std::u16string_view pattern) {
  if (pattern == u"*.*" || pattern == u"*") return true;
  const String upperName = AnsiUpperCase(name);
  const String upperPattern = AnsiUpperCase(pattern);
  if (MatchUpper(upperName, upperPattern)) return true;
  // As the system matches long names: a final ".*" may also match the end of
  // the name, so that "no*.*" finds "noext".
  return upperPattern.ends_with(u".*") &&
         MatchUpper(upperName,
                    std::u16string_view(upperPattern).substr(0, upperPattern.size() - 2));
}

}  // namespace rtl

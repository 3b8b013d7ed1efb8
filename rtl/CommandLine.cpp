#include "rtl/CommandLine.h"

namespace rtl {

namespace {

// Reads the argument that begins at or after pos; pos ends behind it.
String NextArgument(std::u16string_view line, size_t& pos) {
  const size_t n = line.size();
  for (;;) {
    while (pos < n && line[pos] >= 1 && line[pos] <= 32) ++pos;
    if (pos + 1 < n && line[pos] == u'"' && line[pos + 1] == u'"') {
      pos += 2;  // an empty pair where an argument would begin separates
    } else {
      break;
    }
  }
  String argument;
  while (pos < n && line[pos] > 32) {
    if (line[pos] == u'"') {
      ++pos;
      while (pos < n && line[pos] != 0 && line[pos] != u'"') argument += line[pos++];
      if (pos < n && line[pos] == u'"') ++pos;
    } else {
      argument += line[pos++];
    }
  }
  return argument;
}

}  // namespace

std::vector<String> SplitCommandLine(std::u16string_view line) {
  // The line ends at its first NUL, as a C string would.
  line = line.substr(0, line.find(u'\0'));
  std::vector<String> arguments;
  size_t pos = 0;
  NextArgument(line, pos);  // the program as it was invoked
  for (;;) {
    String argument = NextArgument(line, pos);
    if (argument.empty()) break;
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::vector<String> NormaliseArguments(const std::vector<String>& arguments) {
  String joined;
  for (const String& argument : arguments) {
    String trimmed = Trim(argument);
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined += u'|';
    joined += trimmed;
  }
  std::vector<String> result;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t bar = joined.find(u'|', start);
    if (bar == String::npos) bar = joined.size();
    if (bar > start) result.emplace_back(joined.substr(start, bar - start));
    start = bar + 1;
  }
  return result;
}

}  // namespace rtl

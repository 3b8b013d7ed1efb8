// html/TagSyntax.h (internal to html/): the syntax of a tag as a browser
// reads it, in one place for every reader of tags: the tokenizer's states,
// its scan of whole tags in one loop, and the split of a tag's text into its
// name and attributes. A rule of reading changes here, and for all of them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rtl/Scan.h"

namespace tagsyntax {

// The blanks of HTML: tab, line feed, form feed, carriage return and space,
// told by one test of a bit.
constexpr bool IsBlank(char16_t c) {
  constexpr std::uint64_t kBlanks =
      (1ull << 0x09) | (1ull << 0x0A) | (1ull << 0x0C) | (1ull << 0x0D) | (1ull << 0x20);
  return c <= 0x20 && ((kBlanks >> c) & 1) != 0;
}

constexpr bool IsAsciiLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
constexpr char16_t LowerAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}
constexpr char16_t UpperAscii(char16_t c) {
  return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

// The characters that end a run of a name or an unquoted value in a tag: the
// blanks, "/", "<", "=", ">" and both quotes. All lie below 64, so one test of
// a bit tells them.
constexpr bool IsRunStop(char16_t c) {
  constexpr std::uint64_t kStops = [] {
    std::uint64_t stops = 0;
    for (char16_t s : std::u16string_view(u"\t\n\f\r /<=>\"'")) stops |= 1ull << s;
    return stops;
  }();
  return c < 64 && ((kStops >> c) & 1) != 0;
}

// A tag's name ends at a blank, "/" or ">"; any other stop is a part of it.
constexpr bool EndsName(char16_t c) {
  return IsBlank(c) || c == u'/' || c == u'>';
}

// The name a tag takes from its text without brackets: up to the first blank
// or "/"; an end tag's keeps its "/". Only the first Limit characters are
// looked at.
constexpr std::u16string_view NameIn(std::u16string_view s,
                                     std::size_t Limit = std::u16string_view::npos) {
  s = s.substr(0, Limit);
  std::size_t end = (!s.empty() && s[0] == u'/') ? 1 : 0;
  while (end < s.size() && !IsBlank(s[end]) && s[end] != u'/') ++end;
  return s.substr(0, end);
}

// "<" and the quotes, which the tokenizer's states report in a name.
constexpr bool IsLeftInName(char16_t c) {
  return c == u'<' || c == u'"' || c == u'\'';
}

// Where the attribute that begins at i of p[0..n) ends: a name (its first
// character is a part of it, whatever it is), then, when an "=" follows after
// any blanks, blanks and a value, double-quoted, single-quoted or unquoted up
// to a blank. A quote left open takes the rest of the text.
//
// The split of a tag's text without brackets reads it so (InTag false). The
// tokenizer's scan of whole tags reads a page's text (InTag true), where ">"
// ends the tag outside quotes, and it leaves to the states what they report
// as an error: for "<" or a quote in a name, and "<" in an unquoted value, n.
// Where a tag has neither, both read it alike.
template <bool InTag>
constexpr std::size_t AttributeEnd(const char16_t* p, std::size_t n, std::size_t i) {
  const std::size_t kLeft = n;
  ++i;
  for (;;) {
    while (i < n && !IsRunStop(p[i])) ++i;
    // In a tag, the stops that do not end the name are left to the states
    // below, where no "=" follows.
    if (InTag || i == n || IsBlank(p[i]) || p[i] == u'/' || p[i] == u'=') break;
    ++i;
  }
  std::size_t j = i;
  while (j < n && IsBlank(p[j])) ++j;
  if (j == n || p[j] != u'=') {
    if (InTag && j < n && IsLeftInName(p[j])) return kLeft;
    return i;
  }
  const std::size_t equals = j++;
  while (j < n && IsBlank(p[j])) ++j;
  if (j == n || (InTag && p[j] == u'>')) return equals + 1;
  if (p[j] == u'"' || p[j] == u'\'') {
    const std::size_t close = rtl::FindAny(std::u16string_view(p, n), j + 1, p[j]);
    return close == n ? n : close + 1;
  }
  // "=", quotes and "/" are a part of an unquoted value.
  for (;;) {
    while (j < n && !IsRunStop(p[j])) ++j;
    if (j == n || IsBlank(p[j]) || (InTag && p[j] == u'>')) return j;
    if (InTag && p[j] == u'<') return kLeft;
    ++j;
  }
}

// The ">" that ends a tag of the text p[0..n) whose name ends at the blank or
// "/" at j, when its attributes are of the usual forms; else n, and the
// tokenizer's states read them.
inline std::size_t AttributesEnd(const char16_t* p, std::size_t n, std::size_t j) {
  for (;;) {
    while (j < n && (IsBlank(p[j]) || p[j] == u'/')) ++j;
    if (j == n || p[j] == u'>') return j;
    if (p[j] == u'<') return n;
    j = AttributeEnd<true>(p, n, j);
  }
}

// The attributes of a tag's text without brackets, read as the tag's split
// reads them: Visit(name, value) for each, the value without its quotes (and
// empty without "="). Gives whether the tag ends in "/>", closing itself.
template <class TVisit>
bool ReadAttributes(std::u16string_view text, TVisit&& Visit) {
  const std::size_t n = text.size();
  std::size_t i = NameIn(text).size();
  std::size_t last = i;  // where the last attribute, or the name, ended
  for (;;) {
    while (i < n && (IsBlank(text[i]) || text[i] == u'/')) ++i;
    if (i == n) break;
    const std::size_t end = AttributeEnd<false>(text.data(), n, i);
    const std::u16string_view attribute = text.substr(i, end - i);
    std::size_t nameEnd = attribute[0] == u'=' ? 1 : 0;
    while (nameEnd < attribute.size() && !IsBlank(attribute[nameEnd]) &&
           attribute[nameEnd] != u'=') {
      ++nameEnd;
    }
    std::u16string_view value;
    const std::size_t equals = attribute.find(u'=', nameEnd);
    if (equals != std::u16string_view::npos) {
      value = attribute.substr(equals + 1);
      while (!value.empty() && IsBlank(value[0])) value.remove_prefix(1);
      if (!value.empty() && (value[0] == u'"' || value[0] == u'\'')) {
        const char16_t quote = value[0];
        value.remove_prefix(1);
        if (!value.empty() && value.back() == quote) value.remove_suffix(1);
      }
    }
    Visit(attribute.substr(0, nameEnd), value);
    i = last = end;
  }
  return n > last && text[n - 1] == u'/';
}

}  // namespace tagsyntax

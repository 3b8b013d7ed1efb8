/*
 * Implements the string list in two layers. TStrings does its searches, name/value pairs and text
 * formats through the virtual Count, Get, Put, Insert, Delete and Clear; TStringList supplies
 * those over a vector. Both text setters parse into a separate vector and hand it to SetEntries,
 * which the base does entry by entry and TStringList by taking over the storage.
 */
#include "rtl/StringList.h"

#include <utility>

#include "rtl/Exceptions.h"

namespace rtl {

namespace {

bool IsBlank(char16_t c) {
  return c <= 0x20;
}

// Whether CommaText must quote the entry to read it back as one item.
bool NeedsQuotes(const String& s) {
  for (char16_t c : s) {
    if (IsBlank(c) || c == u'"' || c == u',') return true;
  }
  return false;
}

}  // namespace

std::int32_t TStrings::Add(const String& S) {
  std::int32_t index = Count();
  Insert(index, S);
  return index;
}

std::int32_t TStrings::Add(String&& S) {
  // The cast selects the copying overload; without it S would be an lvalue of String and the
  // intent would hang on overload rules alone.
  return Add(static_cast<const String&>(S));
}

std::int32_t TStrings::IndexOf(std::u16string_view S) const {
  for (std::int32_t i = 0, n = Count(); i < n; ++i) {
    if (AnsiSameText(Get(i), S)) return i;
  }
  return -1;
}

std::int32_t TStrings::IndexOfName(std::u16string_view Name) const {
  for (std::int32_t i = 0, n = Count(); i < n; ++i) {
    const String& s = Get(i);
    size_t length = NameLength(s);
    if (length != String::npos && AnsiSameText(std::u16string_view(s).substr(0, length), Name))
      return i;
  }
  return -1;
}

String TStrings::Names(std::int32_t Index) const {
  const String& s = Get(Index);
  size_t length = NameLength(s);
  return length == String::npos ? String() : s.substr(0, length);
}

String TStrings::Values(std::u16string_view Name) const {
  std::int32_t i = IndexOfName(Name);
  if (i < 0) return String();
  // The found entry's own separator: a name that matches under case folding
  // may differ in length from the one asked for.
  const String& s = Get(i);
  // IndexOfName finds only entries with a separator, so NameLength is not npos here. Just the
  // first separator counts: "k=a=b" gives "a=b".
  return s.substr(NameLength(s) + 1);
}

void TStrings::SetValues(std::u16string_view Name, std::u16string_view Value) {
  std::int32_t i = IndexOfName(Name);
  if (Value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  // The entry is complete before the list changes, so Name and Value may be views into its
  // entries.
  String entry;
  entry.reserve(Name.size() + 1 + Value.size());
  entry.append(Name).append(1, fNameValueSeparator).append(Value);
  if (i >= 0) {
    Put(i, entry);
  } else {
    Add(entry);
  }
}

String TStrings::Text() const {
  const std::int32_t n = Count();
  size_t size = 0;
  // The 2 is for the CR LF after each entry.
  for (std::int32_t i = 0; i < n; ++i) size += Get(i).size() + 2;
  String result;
  result.reserve(size);
  for (std::int32_t i = 0; i < n; ++i) result.append(Get(i)).append(u"\r\n");
  return result;
}

void TStrings::SetText(std::u16string_view Value) {
  std::vector<String> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < Value.size()) {
    char16_t c = Value[i];
    if (c != u'\r' && c != u'\n') {
      ++i;
      continue;
    }
    lines.emplace_back(Value.substr(start, i - start));
    // CR LF is stepped over as one line end, so "a\r\n\nb" gives "a", an empty line and "b".
    i += (c == u'\r' && i + 1 < Value.size() && Value[i + 1] == u'\n') ? 2 : 1;
    start = i;
  }
  // Only a last line without a line end is still pending here.
  if (start < Value.size()) lines.emplace_back(Value.substr(start));
  SetEntries(std::move(lines));
}

String TStrings::CommaText() const {
  const std::int32_t n = Count();
  // A lone empty item needs its quotes, or it would read back as no item.
  if (n == 1 && Get(0).empty()) return u"\"\"";
  String result;
  for (std::int32_t i = 0; i < n; ++i) {
    if (i > 0) result += u',';
    const String& s = Get(i);
    if (!NeedsQuotes(s)) {
      result += s;
      continue;
    }
    result += u'"';
    for (char16_t c : s) {
      if (c == u'"') result += u'"';
      result += c;
    }
    result += u'"';
  }
  return result;
}

void TStrings::SetCommaText(std::u16string_view Value) {
  std::vector<String> items;
  size_t i = 0;
  const size_t n = Value.size();
  while (i < n && IsBlank(Value[i])) ++i;
  // Each pass reads one item, then the blanks and at most one comma behind it. In "a,,b" the
  // second pass starts on a comma, takes an empty item and steps over that comma, so the loop
  // still advances.
  while (i < n) {
    String item;
    if (Value[i] == u'"') {
      // Up to the closing quote, or to the end when it is missing.
      ++i;
      while (i < n) {
        if (Value[i] == u'"') {
          // A doubled quote is tested before the closing one: "b ""c""" in quotes reads back as b
          // "c".
          if (i + 1 < n && Value[i + 1] == u'"') {
            item += u'"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += Value[i++];
      }
    } else {
      size_t start = i;
      while (i < n && !IsBlank(Value[i]) && Value[i] != u',') ++i;
      item.assign(Value.substr(start, i - start));
    }
    items.push_back(std::move(item));
    while (i < n && IsBlank(Value[i])) ++i;
    if (i < n && Value[i] == u',') {
      ++i;
      // Tested before blanks are skipped: "a," gives two items, but "a, " with a blank behind the
      // comma gives one.
      if (i == n) items.emplace_back();
      while (i < n && IsBlank(Value[i])) ++i;
    }
  }
  SetEntries(std::move(items));
}

void TStrings::SetEntries(std::vector<String>&& Items) {
  // Items must not be the list's own storage, since the old entries go before the new ones are
  // added.
  Clear();
  for (String& item : Items) Add(std::move(item));
}

const String& TStringList::Get(std::int32_t Index) const {
  CheckIndex(Index);
  return fItems[size_t(Index)];
}

void TStringList::Put(std::int32_t Index, const String& S) {
  CheckIndex(Index);
  fItems[size_t(Index)] = S;
}

void TStringList::Insert(std::int32_t Index, const String& S) {
  // Index equal to Count is allowed and appends.
  if (Index < 0 || Index > Count()) throw EListError(Index);
  fItems.insert(fItems.begin() + Index, S);
}

void TStringList::Delete(std::int32_t Index) {
  CheckIndex(Index);
  fItems.erase(fItems.begin() + Index);
}

void TStringList::Clear() {
  std::vector<String>().swap(fItems);
}

std::int32_t TStringList::Add(const String& S) {
  // The copy is made before the vector can grow, so S may be an entry of this same list.
  return Add(String(S));
}

std::int32_t TStringList::Add(String&& S) {
  // Keeps Count and the returned index within 32 bits.
  if (fItems.size() >= size_t(INT32_MAX)) throw EListError(Count());
  fItems.push_back(std::move(S));
  return std::int32_t(fItems.size() - 1);
}

void TStringList::SetEntries(std::vector<String>&& Items) {
  // Checked before the assignment, so the old entries survive the exception.
  if (Items.size() > size_t(INT32_MAX)) throw EListError(INT32_MAX);
  fItems = std::move(Items);
}

void TStringList::CheckIndex(std::int32_t Index) const {
  if (Index < 0 || size_t(Index) >= fItems.size()) throw EListError(Index);
}

}  // namespace rtl

// rtl/StringList.h: the platform's list of strings. Entries keep their order
// (the list is never sorted) and may repeat. An entry "name=value" is a
// name/value pair; looking up a name ignores case under the user's locale.
#pragma once
#include <cstdint>
#include <vector>

#include "rtl/Lists.h"
#include "rtl/Strings.h"

namespace rtl {

// The operations every string list offers, built on the few that a concrete
// list stores. Indexes run from 0 to Count - 1; any other index raises
// EListError with that index (Insert also accepts Count).
class TStrings : public TObject {
public:
  virtual std::int32_t Count() const = 0;
  virtual const String& Get(std::int32_t Index) const = 0;
  virtual void Put(std::int32_t Index, const String& S) = 0;
  virtual void Insert(std::int32_t Index, const String& S) = 0;
  virtual void Delete(std::int32_t Index) = 0;
  virtual void Clear() = 0;

  const String& Strings(std::int32_t Index) const { return Get(Index); }
  // Appends S and returns its index.
  virtual std::int32_t Add(const String& S);
  virtual std::int32_t Add(String&& S);

  // The first entry equal to S, ignoring case under the user's locale; -1 when none.
  std::int32_t IndexOf(std::u16string_view S) const;
  // The first entry whose text before its first separator equals Name,
  // ignoring case under the user's locale; an entry without separator has no
  // name and is never found. -1 when none.
  std::int32_t IndexOfName(std::u16string_view Name) const;
  // The text before the first separator; empty when the entry has none.
  String Names(std::int32_t Index) const;
  // The text after the separator of the entry IndexOfName finds; empty when
  // there is none.
  String Values(std::u16string_view Name) const;
  // Replaces the entry IndexOfName finds by "Name=Value", or appends it; an
  // empty Value deletes that entry instead.
  void SetValues(std::u16string_view Name, std::u16string_view Value);

  char16_t NameValueSeparator() const { return fNameValueSeparator; }
  void SetNameValueSeparator(char16_t Separator) { fNameValueSeparator = Separator; }

  // Every entry followed by CR LF; an empty list gives an empty text.
  String Text() const;
  // Replaces the entries by the lines of Value. A line ends at CR LF, at a
  // lone LF and at a lone CR (LF CR is two line ends); a line end after the
  // last line adds no empty line. Every other character, NUL included, is text.
  void SetText(std::u16string_view Value);

  // The entries joined by commas; an entry that is empty on its own or holds
  // a blank, a control character, a comma or a double quote is written in
  // double quotes, its double quotes doubled.
  String CommaText() const;
  // Replaces the entries by the items of Value. Items are separated by commas
  // and by blanks (U+0000..U+0020); a double-quoted item keeps its blanks and
  // commas, "" inside it is one double quote. A comma at the end adds an
  // empty item.
  void SetCommaText(std::u16string_view Value);

  // Replaces the entries by Items. The text setters parse into such a vector
  // first, so that a text taken from this very list stays valid while it is read.
  virtual void SetEntries(std::vector<String>&& Items);

private:
  // The length of the name part of an entry, or npos when it has no separator.
  size_t NameLength(const String& S) const { return S.find(fNameValueSeparator); }

  char16_t fNameValueSeparator = u'=';
};

// The string list that keeps its entries in memory. Appending is amortised
// constant time, so building a list of any length is linear.
class TStringList : public TStrings {
public:
  std::int32_t Count() const override { return std::int32_t(fItems.size()); }
  const String& Get(std::int32_t Index) const override;
  void Put(std::int32_t Index, const String& S) override;
  void Insert(std::int32_t Index, const String& S) override;
  void Delete(std::int32_t Index) override;
  void Clear() override;
  std::int32_t Add(const String& S) override;
  std::int32_t Add(String&& S) override;
  // Takes over the storage of Items.
  void SetEntries(std::vector<String>&& Items) override;

private:
  void CheckIndex(std::int32_t Index) const;

  std::vector<String> fItems;
};

}  // namespace rtl

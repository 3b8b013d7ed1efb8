// Lists the elements the document reads in each file named on the command
// line (UTF-8 with a byte-order mark), for tokenizer_tests.py: a line "F" and
// the file, then one line an element, fields apart by tabs and each in
// hexadecimal UTF-8: "T", the tag's text without brackets, its name and, for
// each attribute, its name, "=" and its value with character references read
// as a browser reads them; "N" or "S" and the text of plain text or a script.
#include <cstdio>
#include <string>

#include "html/CharRefs.h"
#include "html/HTMLParser.h"
#include "rtl/Strings.h"

namespace {

std::string Hex(std::u16string_view text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : rtl::StringToUtf8(text)) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// Without the blanks of HTML around it.
std::u16string_view Trimmed(std::u16string_view s) {
  const auto blank = [](char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  InitContainerTags();
  THTMLObject document;
  for (int i = 1; i < argc; ++i) {
    document.LoadFromFile(rtl::Utf8ToString(argv[i]));
    std::printf("F\t%s\n", argv[i]);
    for (std::int32_t k = 0; k < document.Tags()->Count(); ++k) {
      auto* element = static_cast<THTMLElement*>(document.Tags()->GetObjs(k));
      std::string line;
      if (auto* tag = dynamic_cast<TTagObject*>(element)) {
        const rtl::String text = tag->Text();
        line += 'T';
        line += '\t';
        line += Hex(std::u16string_view(text).substr(1, text.size() - 2));
        line += '\t';
        line += Hex(tag->TagName);
        const rtl::TStrings& entries = *tag->Properties();
        for (std::int32_t e = 0; e < entries.Count(); ++e) {
          const std::u16string_view entry = entries.Get(e);
          // An "=" that begins a name is a part of it.
          const std::u16string_view trimmed = Trimmed(entry);
          const std::size_t equals = trimmed.empty()
                                         ? std::u16string_view::npos
                                         : trimmed.find(u'=', trimmed[0] == u'=' ? 1 : 0);
          const std::u16string_view name = Trimmed(trimmed.substr(0, equals));
          if (name.empty() || name == u"/") continue;
          line += '\t';
          line += Hex(name);
          line += '=';
          if (equals == std::u16string_view::npos) continue;
          std::u16string_view value = Trimmed(trimmed.substr(equals + 1));
          if (!value.empty() && (value[0] == u'"' || value[0] == u'\'')) {
            const char16_t quote = value[0];
            value.remove_prefix(1);
            if (!value.empty() && value.back() == quote) value.remove_suffix(1);
          }
          line += Hex(DecodeCharacterReferences(value));
        }
      } else {
        line += dynamic_cast<TScriptObject*>(element) ? 'S' : 'N';
        line += '\t';
        line += Hex(element->Text());
      }
      std::puts(line.c_str());
    }
  }
  return 0;
}

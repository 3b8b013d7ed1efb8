// Lists, for each file named on the command line, the meta tags the
// document finds in it, one line each: the file, a tab, and the names of the
// tag's attributes in lower case, sorted, without repeats (a browser keeps the
// first of two attributes of one name).
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "html/HTMLParser.h"
#include "rtl/Strings.h"

int main(int argc, char** argv) {
  InitContainerTags();
  THTMLObject document;
  for (int i = 1; i < argc; ++i) {
    document.LoadFromFile(rtl::Utf8ToString(argv[i]));
    document.SetCurrent(-1);
    document.SetTagName(u"meta");
    while (TTagObject* tag = document.Next()) {
      std::set<std::string> names;
      const rtl::TStrings& entries = *tag->Properties();
      for (std::int32_t k = 0; k < entries.Count(); ++k) {
        const std::u16string_view entry = entries.Get(k);
        std::u16string_view name = entry.substr(0, entry.find(u'='));
        while (!name.empty() && name.back() <= u' ') name.remove_suffix(1);
        while (!name.empty() && name.front() <= u' ') name.remove_prefix(1);
        if (name.empty() || name == u"/") continue;
        names.insert(rtl::StringToUtf8(rtl::AnsiLowerCase(name)));
      }
      std::string line = argv[i];
      line += '\t';
      bool first = true;
      for (const std::string& name : names) {
        if (!first) line += ' ';
        line += name;
        first = false;
      }
      std::puts(line.c_str());
    }
  }
  return 0;
}

// Realistic HTML pages for the benchmarks, the same for every run: doctype,
// comments, meta entries in several spellings, a style block, scripts with
// strings, comparisons and comments, tables, links, entities and non-ASCII
// text, with CR LF line ends.
#pragma once
#include <cstdint>
#include <string>

namespace bench {

// A small deterministic random source (xorshift), so that pages do not
// depend on the standard library's generators.
class TRandom {
public:
  explicit TRandom(std::uint64_t seed) : fState(seed ? seed : 1) {}
  std::uint64_t Next() {
    fState ^= fState << 13;
    fState ^= fState >> 7;
    fState ^= fState << 17;
    return fState;
  }
  int Below(int n) { return int(Next() % std::uint64_t(n)); }

private:
  std::uint64_t fState;
};

// One page of about targetBytes bytes (UTF-8). withMeta false leaves out the
// meta entries (a page the tool reads but does not change).
inline std::string GeneratePage(std::uint64_t seed, std::size_t targetBytes, bool withMeta = true) {
  TRandom random(seed);
  static const char* const kWords[] = {"Grüße", "Straße", "metaclear", "daten", "über",
                                       "Größe", "lorem",  "ipsum",     "dolor", "sit",
                                       "amet",  "naïve",  "café",      "résumé"};
  auto words = [&](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
      if (i) text += ' ';
      text += kWords[random.Below(14)];
    }
    return text;
  };
  std::string page;
  page.reserve(targetBytes + 4096);
  page +=
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\r\n<html lang=\"de\">\r\n<head>\r\n";
  page += "<!-- generated page " + std::to_string(seed) + " -->\r\n";
  page += "<title>" + words(4) + "</title>\r\n";
  if (withMeta) {
    page += "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n";
    page += "<meta charset=\"utf-8\">\r\n";
    page += "<meta name=\"description\" content=\"" + words(12) + "\">\r\n";
    page += "<META NAME=\"KeyWords\" CONTENT=\"" + words(6) + "\">\r\n";
    page += "<meta name=author content=" + std::string(kWords[random.Below(14)]) + ">\r\n";
    page += "<meta name='robots' content='index, follow'>\r\n";
  }
  page +=
      "<style type=\"text/css\">\r\nbody { font: 12px sans-serif; }\r\n"
      "td > a { color: #336699; }\r\n</style>\r\n";
  // Scripts as pages have them: strings, comparisons and comments, but no
  // "<" inside a string (which would keep the block open past its end).
  page +=
      "<script type=\"text/javascript\">\r\n<!--\r\nfunction check(a, b) {\r\n"
      "  // compare 'a' and b > a\r\n  if (a < b && b > 0) { return 'x > y'; }\r\n"
      "  /* a block comment with </b> inside */\r\n  return \"div\";\r\n}\r\n//-->\r\n"
      "</script>\r\n</head>\r\n<body bgcolor=\"#FFFFFF\">\r\n";
  int row = 0;
  while (page.size() < targetBytes) {
    switch (random.Below(6)) {
    case 0: page += "<h2 class=\"title\">" + words(5) + "</h2>\r\n"; break;
    case 1:
      page += "<p>" + words(40) + " &amp; " + words(20) + " &lt;tag&gt; &nbsp;" + words(10) +
              "</p>\r\n";
      break;
    case 2:
      page += "<table border=\"0\" cellpadding=\"2\" width=\"100%\">\r\n";
      for (int r = 0; r < 5; ++r) {
        page += "<tr><td align=right>" + std::to_string(++row) + "</td><td><a href=\"/seite/" +
                std::to_string(random.Below(100000)) + ".htm\" title=\"" + words(3) + "\">" +
                words(3) + "</a></td></tr>\r\n";
      }
      page += "</table>\r\n";
      break;
    case 3:
      page += "<script>var s = 'a > b'; if (x < 3) { document.write(\"bold \" + s); }</script>\r\n";
      break;
    case 4:
      page += "<ul>\r\n<li>" + words(6) + "</li>\r\n<li><img src=\"bild" +
              std::to_string(random.Below(1000)) + ".gif\" alt=\"" + words(2) +
              "\" width=32 height=32></li>\r\n</ul>\r\n";
      break;
    default:
      page += "<div id=\"d" + std::to_string(row) + "\" style=\"margin: 0 4px\"><br>" + words(25) +
              "<br />\r\n</div>\r\n";
      break;
    }
  }
  page += "</body>\r\n</html>\r\n";
  return page;
}

}  // namespace bench

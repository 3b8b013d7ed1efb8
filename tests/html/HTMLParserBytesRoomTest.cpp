#include <gtest/gtest.h>

#include <string>

#include "html/HTMLParser.h"
#include "rtl/Folder.h"
#include "tests/rtl/ScratchFolder.h"

namespace {

// Empties the content of the page's first meta tag.
void Leere(THTMLObject& Dokument) {
  TTagObject* meta = Dokument.GetTagByname(u"meta");
  ASSERT_NE(meta, nullptr);
  meta->WriteString(u"content", u" ");
}

}  // namespace

class HTMLParserBytesRoom : public ScratchFolder {};

// Page after page read into the room of the bytes of the page before, the
// long one first: each page is saved as its own bytes, nothing of the page
// before shows behind them, changed or not.
TEST_F(HTMLParserBytesRoom, APageReadIntoTheRoomOfThePageBeforeIsSavedAlone) {
  const std::string lang = "<head><meta name=\"a\" content=\"" + std::string(5000, 'v') +
                           "\"></head><body>" + std::string(20000, 't') + "</body>\n";
  const struct {
    std::string page;
    bool change;
    std::string saved;
  } pages[] = {
      {lang, true,
       "<head><meta name=\"a\" content=\"\"></head><body>" + std::string(20000, 't') + "</body>\n"},
      {"<meta content=\"x\">", true, "<meta content=\"\">"},
      {"<p>kurz</p>", false, "<p>kurz</p>"},
      {"\xEF\xBB\xBF<meta content=\"\xC3\xA4\">!", true, "\xEF\xBB\xBF<meta content=\"\">!"},
  };
  const rtl::TFolderRef folder = rtl::TFolder::Open(Folder());
  THTMLObject dokument;
  for (const auto& p : pages) {
    SCOPED_TRACE(p.saved);
    Write("a.htm", p.page);
    std::string bytes = dokument.TakeBytesRoom();
    folder->ReadFile(u"a.htm", bytes);
    dokument.LoadFromBytes(std::move(bytes));
    if (p.change) Leere(dokument);
    std::string saved = dokument.SaveToBytes();
    EXPECT_TRUE(saved == p.saved) << saved.size();
    dokument.KeepBytesRoom(std::move(saved));
  }
}

// The bytes of the load serve its save, whatever room is offered meanwhile;
// once their room is taken, the save encodes every element instead.
TEST_F(HTMLParserBytesRoom, TheBytesOfTheLoadServeItsSaveUntilTheirRoomIsTaken) {
  const std::string page = "<meta content=\"x\"><p>Seite</p>";
  THTMLObject dokument;
  dokument.LoadFromBytes(page);
  dokument.KeepBytesRoom(std::string(4096, 'X'));
  EXPECT_EQ(dokument.SaveToBytes(), page);

  dokument.LoadFromBytes(page);
  Leere(dokument);
  std::string room = dokument.TakeBytesRoom();
  room.assign(room.size(), 'X');
  EXPECT_EQ(dokument.SaveToBytes(), "<meta content=\"\"><p>Seite</p>");
}

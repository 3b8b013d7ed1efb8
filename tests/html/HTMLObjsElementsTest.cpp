#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/ElementList.h"
#include "html/HTMLObjs.h"
#include "rtl/CodePage.h"
#include "rtl/Exceptions.h"
#include "tests/rtl/ExpectListError.h"

using rtl::String;

namespace {

// Writes its id into a shared log when it is freed, so that tests see what
// was freed and in which order.
class TTracked : public rtl::TObject {
public:
  TTracked(int id, std::vector<int>& log) : fId(id), fLog(log) {}
  ~TTracked() override { fLog.push_back(fId); }

private:
  int fId;
  std::vector<int>& fLog;
};

// Counts how often the creation step of the actual class runs.
class TCountingText : public TNormalText {
public:
  static std::unique_ptr<TCountingText> CreateFromText(TTagObject* AOwner,
                                                       std::u16string_view ASource) {
    std::unique_ptr<TCountingText> element(new TCountingText());
    element->InitFromText(AOwner, ASource);
    return element;
  }
  int CreateRuns = 0;

protected:
  void InitCreate(TTagObject* AOwner) override {
    TNormalText::InitCreate(AOwner);
    ++CreateRuns;
  }
};

// Counts the notifications an element sends and remembers their sender.
struct TChangeLog {
  int Count = 0;
  rtl::TObject* Sender = nullptr;
  rtl::TNotifyEvent Handler() {
    return [this](rtl::TObject* sender) {
      ++Count;
      Sender = sender;
    };
  }
};

}  // namespace

TEST(HTMLObjsElement, NewElementsStartEmpty) {
  const std::pair<const char*, THTMLElementClass> classes[] = {
      {"THTMLElement", ElementClassOf<THTMLElement>},
      {"TNormalText", ElementClassOf<TNormalText>},
      {"TScriptObject", ElementClassOf<TScriptObject>},
      {"TTagObject", ElementClassOf<TTagObject>},
  };
  auto owner = TTagObject::Create(nullptr);
  for (const auto& [name, elementClass] : classes) {
    SCOPED_TRACE(name);
    std::unique_ptr<THTMLElement> element = elementClass.Create(owner.get());
    EXPECT_EQ(element->Owner(), owner.get());
    EXPECT_EQ(element->Orignal(), u"");
    EXPECT_EQ(element->Position(), 0);
    EXPECT_EQ(element->Document(), nullptr);
    EXPECT_FALSE(element->OnChanged());
    // A tag is written with its brackets even when it holds nothing.
    EXPECT_EQ(element->Text(), dynamic_cast<TTagObject*>(element.get()) ? u"<>" : u"");
    // Creating does not file the element under its owner.
    EXPECT_EQ(owner->Subitems()->Count(), 0);
  }
}

TEST(HTMLObjsElement, ClassReferencesMakeTheirOwnClass) {
  auto script = ElementClassOf<TScriptObject>.CreateFromText(nullptr, u"var x;");
  EXPECT_NE(dynamic_cast<TScriptObject*>(script.get()), nullptr);
  EXPECT_NE(dynamic_cast<TNormalText*>(script.get()), nullptr);  // script is text too
  EXPECT_EQ(script->Text(), u"var x;");
  EXPECT_EQ(script->Orignal(), u"var x;");

  auto text = ElementClassOf<TNormalText>.CreateFromText(nullptr, u"abc");
  EXPECT_EQ(dynamic_cast<TScriptObject*>(text.get()), nullptr);

  // Creating a tag from text runs the tag's own creation: its lists exist
  // and the text is split.
  auto tag = ElementClassOf<TTagObject>.CreateFromText(nullptr, u"a href=x");
  auto* asTag = dynamic_cast<TTagObject*>(tag.get());
  ASSERT_NE(asTag, nullptr);
  ASSERT_NE(asTag->Subitems(), nullptr);
  ASSERT_NE(asTag->Properties(), nullptr);
  EXPECT_EQ(asTag->TagName, u"a");
  EXPECT_EQ(asTag->Properties()->Count(), 1);
  EXPECT_EQ(tag->Orignal(), u"a href=x");
}

TEST(HTMLObjsElement, CreateFromTextRunsTheCreateStepOfTheActualClassOnce) {
  auto owner = TTagObject::Create(nullptr);
  auto element = TCountingText::CreateFromText(owner.get(), u"abc");
  EXPECT_EQ(element->CreateRuns, 1);
  EXPECT_EQ(element->Owner(), owner.get());
  EXPECT_EQ(element->Text(), u"abc");
  EXPECT_EQ(element->Orignal(), u"abc");
}

// An element made from a part of a shared text reads that part in place; a
// text that is not a part of it is copied, so that the element never reads
// what the shared text does not keep alive.
TEST(HTMLObjsElement, SharedTextIsReadInPlaceOnlyWhenThePartLiesInIt) {
  // The same characters as the shared text, in a buffer of their own.
  const String lookalike = u"<p>Hallo</p>";
  TSharedText source(lookalike);
  const std::u16string_view whole = source.View();
  struct TCase {
    const char* what;
    std::u16string_view part;
    bool inPlace;
  };
  const TCase cases[] = {
      {"the whole text", whole, true},
      {"a part inside", whole.substr(3, 5), true},
      {"the last character", whole.substr(whole.size() - 1), true},
      {"empty", std::u16string_view(), false},
      {"the same characters elsewhere", std::u16string_view(lookalike).substr(3, 5), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<THTMLElement> made[] = {
        TNormalText::CreateFromShared(nullptr, source, c.part),
        TTagObject::CreateFromShared(nullptr, source, c.part)};
    for (const auto& element : made) {
      EXPECT_EQ(element->Orignal(), c.part);
      if (c.inPlace) {
        EXPECT_EQ(element->Orignal().data(), c.part.data());
      } else if (!c.part.empty()) {
        EXPECT_NE(element->Orignal().data(), c.part.data());
      }
    }
  }
}

// A tag written back as it stood may be copied with the brackets around it
// in its shared text, but only when those are its own brackets; only then
// does it stand in place there.
TEST(HTMLObjsElement, ATagFromASharedTextWritesItsOwnBrackets) {
  struct TCase {
    std::u16string_view source;
    std::size_t start, length;
    const char* text;
    std::size_t inPlaceAt;  // where its text stands in the source, npos for nowhere
    const char* renamed;    // the text once the name "a" became "c"
  };
  constexpr std::size_t kNowhere = std::u16string_view::npos;
  const TCase cases[] = {
      {u"x<a b>y", 2, 3, "<a b>", 1, "<c b>"},         // between its brackets
      {u"x<a b>y", 1, 5, "<a b>", kNowhere, "<c b>"},  // with its brackets
      {u"xa by", 1, 3, "<a b>", kNowhere, "<c b>"},    // between other characters
      {u"a b>", 0, 3, "<a b>", kNowhere, "<c b>"},     // at the start of the text
      {u"<a b", 1, 3, "<a b>", kNowhere, "<c b>"},     // at the end of the text
      {u"<a b >", 1, 4, "<a b >", 0, "<c b >"},        // renamed, the rest stays as it stood
      {u"<a\tb>", 1, 3, "<a\tb>", 0, "<c\tb>"},
      {u"<<a b>>", 1, 5, "<a b>", kNowhere,
       "<c b>"},                                // with its brackets, and brackets around those
      {u"<<a b>>", 2, 3, "<a b>", 1, "<c b>"},  // between its brackets, and brackets around those
      {u"<a b>>", 1, 4, "<a b>", kNowhere, "<c b>"},  // its own ">" and another
      {u"<<>>", 1, 2, "<>", kNowhere, "<c>"},         // only brackets
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " from position " + std::to_string(c.start));
    TSharedText source{String(c.source)};
    const auto tag =
        TTagObject::CreateFromShared(nullptr, source, source.View().substr(c.start, c.length));
    EXPECT_EQ(rtl::StringToUtf8(tag->Text()), c.text);
    EXPECT_EQ(tag->TextLength(), std::string_view(c.text).size());
    const std::u16string_view inPlace = tag->TextInPlace();
    if (c.inPlaceAt == kNowhere) {
      EXPECT_EQ(inPlace.data(), nullptr);
    } else {
      EXPECT_EQ(inPlace.data(), source.View().data() + c.inPlaceAt);
      EXPECT_EQ(inPlace, tag->Text());
    }
    tag->TagName = String(1, u'c');
    EXPECT_EQ(rtl::StringToUtf8(tag->Text()), c.renamed);
    EXPECT_EQ(tag->TextLength(), std::string_view(c.renamed).size());
    EXPECT_EQ(tag->TextInPlace().data(), nullptr);
  }
}

// A text stands in place until a text of its own is assigned; a tag until
// its entries are changed.
TEST(HTMLObjsElement, AChangedElementNoLongerStandsInPlace) {
  TSharedText source{String(u"ab<p x=1>cd")};
  const std::u16string_view whole = source.View();
  for (bool script : {false, true}) {
    SCOPED_TRACE(script ? "TScriptObject" : "TNormalText");
    std::unique_ptr<TNormalText> text =
        script ? TScriptObject::CreateFromShared(nullptr, source, whole.substr(0, 2))
               : TNormalText::CreateFromShared(nullptr, source, whole.substr(0, 2));
    EXPECT_EQ(text->TextInPlace().data(), whole.data());
    EXPECT_EQ(text->TextInPlace(), u"ab");
    text->SetText(u"ab");
    EXPECT_EQ(text->TextInPlace().data(), nullptr);
  }
  auto tag = TTagObject::CreateFromShared(nullptr, source, whole.substr(3, 5));
  EXPECT_EQ(tag->TextInPlace(), u"<p x=1>");
  // Reading splits the entries, which changes nothing.
  EXPECT_EQ(tag->ReadString(u"x", u""), u"1");
  EXPECT_EQ(tag->TextInPlace(), u"<p x=1>");
  tag->WriteString(u"x", u"1");
  EXPECT_EQ(tag->TextInPlace().data(), nullptr);
  EXPECT_EQ(tag->Text(), u"<p x=\"1\">");
}

TEST(HTMLObjsElement, BaseElementKeepsNoTextButNotifies) {
  auto element = THTMLElement::CreateFromText(nullptr, u"source");
  TChangeLog changes;
  element->SetOnChanged(changes.Handler());
  element->SetText(u"x");
  EXPECT_EQ(element->Text(), u"");
  EXPECT_EQ(element->Orignal(), u"source");
  EXPECT_EQ(changes.Count, 1);
  EXPECT_EQ(changes.Sender, element.get());
}

TEST(HTMLObjsElement, TextAssignmentNotifiesOnceAndKeepsOrignal) {
  for (bool script : {false, true}) {
    SCOPED_TRACE(script ? "TScriptObject" : "TNormalText");
    std::unique_ptr<TNormalText> element = script ? TScriptObject::CreateFromText(nullptr, u"abc")
                                                  : TNormalText::CreateFromText(nullptr, u"abc");
    TChangeLog changes;
    element->SetOnChanged(changes.Handler());
    EXPECT_EQ(element->Text(), u"abc");
    EXPECT_EQ(element->Orignal(), u"abc");
    // The handler sees the new text already in place.
    String seen;
    element->SetOnChanged([&](rtl::TObject* sender) {
      ++changes.Count;
      seen = dynamic_cast<THTMLElement*>(sender)->Text();
    });
    element->SetAsText(u"x");
    EXPECT_EQ(element->AsText(), u"x");
    EXPECT_EQ(element->Orignal(), u"abc");
    EXPECT_EQ(changes.Count, 1);
    EXPECT_EQ(seen, u"x");
  }
}

TEST(HTMLObjsElement, OnlyTextAssignmentNotifies) {
  auto text = TNormalText::Create(nullptr);
  auto tag = TTagObject::Create(nullptr);
  auto owner = TTagObject::Create(nullptr);
  TChangeLog changes;
  text->SetOnChanged(changes.Handler());
  tag->SetOnChanged(changes.Handler());
  text->SetOwner(owner.get());
  text->SetDocument(owner.get());
  text->SetPosition(7);
  tag->SetText(u"a href=x");  // a tag's text setter does not notify
  EXPECT_EQ(changes.Count, 0);
  EXPECT_EQ(text->Owner(), owner.get());
  EXPECT_EQ(text->Document(), owner.get());
  EXPECT_EQ(text->Position(), 7);
}

// An owner tag with three sub-items and one element that claims the owner
// without being in its list.
class HTMLObjsSiblings : public ::testing::Test {
protected:
  void SetUp() override {
    for (auto& item : fItems) {
      item = TNormalText::Create(fOwner.get());
      fOwner->Subitems()->Add(item.get());
    }
  }
  THTMLElement* Item(int i) { return fItems[i].get(); }

  std::unique_ptr<TTagObject> fOwner = TTagObject::Create(nullptr);
  std::unique_ptr<TNormalText> fItems[3];
  std::unique_ptr<TNormalText> fStranger = TNormalText::Create(fOwner.get());
};

TEST_F(HTMLObjsSiblings, NavigateByIdentityInTheOwnersList) {
  struct Case {
    THTMLElement* element;
    THTMLElement *first, *last, *next, *prev;
  };
  const Case cases[] = {
      {Item(0), Item(0), Item(2), Item(1), nullptr},
      {Item(1), Item(0), Item(2), Item(2), Item(0)},
      {Item(2), Item(0), Item(2), nullptr, Item(1)},
      // Not in the list: no Prev, and the first sub-item as its Next.
      {fStranger.get(), Item(0), Item(2), Item(0), nullptr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    EXPECT_EQ(c.element->First(), c.first);
    EXPECT_EQ(c.element->Last(), c.last);
    EXPECT_EQ(c.element->Next(), c.next);
    EXPECT_EQ(c.element->Prev(), c.prev);
  }
}

TEST_F(HTMLObjsSiblings, EdgesOfNavigation) {
  auto orphan = TNormalText::Create(nullptr);
  EXPECT_EQ(orphan->First(), nullptr);
  EXPECT_EQ(orphan->Last(), nullptr);
  EXPECT_EQ(orphan->Next(), nullptr);
  EXPECT_EQ(orphan->Prev(), nullptr);

  auto lonelyOwner = TTagObject::Create(nullptr);
  auto only = TNormalText::Create(lonelyOwner.get());
  lonelyOwner->Subitems()->Add(only.get());
  EXPECT_EQ(only->First(), only.get());
  EXPECT_EQ(only->Last(), only.get());
  EXPECT_EQ(only->Next(), nullptr);
  EXPECT_EQ(only->Prev(), nullptr);

  auto emptyOwner = TTagObject::Create(nullptr);
  auto outside = TNormalText::Create(emptyOwner.get());
  EXPECT_EQ(outside->First(), nullptr);
  EXPECT_EQ(outside->Last(), nullptr);
  EXPECT_EQ(outside->Next(), nullptr);
  EXPECT_EQ(outside->Prev(), nullptr);
}

TEST(HTMLObjsObjectsList, ClearFreesInListOrder) {
  std::vector<int> freed;
  TObjectsList list;
  list.Clear();  // an empty list: nothing happens
  for (int id : {1, 2, 3}) list.Add(std::make_unique<TTracked>(id, freed));
  list.Clear();
  EXPECT_EQ(freed, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list.Count(), 0);
  list.Clear();
  EXPECT_EQ(freed.size(), 3u);
}

TEST(HTMLObjsObjectsList, DestructorFreesInListOrder) {
  std::vector<int> freed;
  {
    TObjectsList list;
    for (int id : {1, 2, 3}) list.Add(std::make_unique<TTracked>(id, freed));
  }
  EXPECT_EQ(freed, (std::vector<int>{1, 2, 3}));
}

TEST(HTMLObjsObjectsList, FreeItemAndRemoveItem) {
  std::vector<int> freed;
  TObjectsList list;
  for (int id : {1, 2, 3}) list.Add(std::make_unique<TTracked>(id, freed));
  list.FreeItem(-1);
  EXPECT_EQ(list.Count(), 3);
  ExpectListError([&] { list.FreeItem(3); }, 3);
  EXPECT_TRUE(freed.empty());
  EXPECT_EQ(list.Count(), 3);

  rtl::TObject* second = list.GetObjs(1);
  list.FreeItem(1);
  EXPECT_EQ(freed, std::vector<int>{2});
  EXPECT_EQ(list.IndexOf(second), -1);
  EXPECT_EQ(list.Count(), 2);

  TTracked outsider(9, freed);
  list.RemoveItem(&outsider);  // not in the list: not freed
  EXPECT_EQ(freed, std::vector<int>{2});
  list.RemoveItem(list.GetObjs(1));
  EXPECT_EQ(freed, (std::vector<int>{2, 3}));
  EXPECT_EQ(list.Count(), 1);
}

TEST(HTMLObjsObjectsList, SetObjsHandsTheOldObjectBackAlive) {
  std::vector<int> freed;
  TObjectsList list;
  list.Add(std::make_unique<TTracked>(1, freed));
  auto replacement = std::make_unique<TTracked>(2, freed);
  rtl::TObject* placed = replacement.get();
  std::unique_ptr<rtl::TObject> old = list.SetObjs(0, std::move(replacement));
  EXPECT_TRUE(freed.empty());
  EXPECT_EQ(list.GetObjs(0), placed);
  ASSERT_NE(old, nullptr);

  ExpectListError([&] { (void)list.SetObjs(1, nullptr); }, 1);
  ExpectListError([&] { list.GetObjs(-1); }, -1);
  old.reset();
  EXPECT_EQ(freed, std::vector<int>{1});
  list.Clear();
  EXPECT_EQ(freed, (std::vector<int>{1, 2}));
}

TEST(HTMLObjsElements, NeverFreesItsElements) {
  TObjectsList owner;
  THTMLElement* texts[3];
  for (THTMLElement*& text : texts) {
    auto element = TNormalText::CreateFromText(nullptr, u"t");
    text = element.get();
    owner.Add(std::move(element));
  }
  {
    THTMLElements elements;
    for (THTMLElement* text : texts) elements.Add(text);
    EXPECT_EQ(elements.IndexOf(texts[2]), 2);
    elements.SetElements(0, texts[1]);
    EXPECT_EQ(elements.GetElements(0), texts[1]);
    ExpectListError([&] { elements.GetElements(3); }, 3);
    ExpectListError([&] { elements.SetElements(-1, texts[0]); }, -1);
    elements.Clear();
    EXPECT_EQ(elements.Count(), 0);
    elements.Add(texts[0]);
  }
  // Under AddressSanitizer a freed element would fail here.
  for (THTMLElement* text : texts) EXPECT_EQ(text->Text(), u"t");
}

TEST(HTMLObjsElements, TagDestructionLeavesSubitemsAlive) {
  auto child = TNormalText::CreateFromText(nullptr, u"child");
  {
    auto tag = TTagObject::Create(nullptr);
    tag->Subitems()->Add(child.get());
    child->SetOwner(tag.get());
  }
  EXPECT_EQ(child->Text(), u"child");
}

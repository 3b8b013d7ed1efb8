// html/TreeShape.h: the elements a browser's tree builder has open, as far
// as the reading of SVG and MathML depends on them. A tag in foreign content
// may close elements down to an HTML element around it, or be ignored, and
// which depends on the HTML elements open: "</div>" inside <svg> closes the
// SVG when a DIV is open around it and is ignored when none is.
//
// The shape follows the tree builder's stack of open elements and its list
// of active formatting elements, with their rules for start and end tags:
// implied end tags, the scopes, LI, DD, DT and the headings, the formatting
// elements (reopened where the tree builder reopens them, and the steps by
// which an end tag closes them out of order), tables, their parts and their
// cells, TEMPLATE, SELECT and OPTION, and, in SVG and MathML, their
// integration points and the tags that break out of them. Text matters
// only where it begins the body, reopens formatting elements or ends a
// column group. As the browser does, SELECT bounds the scopes, a NOSCRIPT
// in the head ends at any tag the head may not hold, and an end tag read
// in SVG takes the case of SVG's mixed-case names ("clipPath"): then it
// names only SVG's element, and no HTML element. It builds no tree: what is
// not needed to know which elements are open is left out (attributes but
// the few that decide, the rest of the head, FRAMESET, and quirks: a TABLE
// always closes a P). An HTML element whose content is text (SCRIPT,
// STYLE, ...) is open until its end tag, which comes next.
//
// A page of hostile depth must not take quadratic time: the walks down the
// stack look at the last kReach elements only, and what lies below counts
// as not open.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TTreeShape {
public:
  static constexpr std::size_t kReach = 512;

  TTreeShape() { Clear(); }
  void Clear();

  // A tag as read: Name as written, with a "/" first for an end tag, and
  // Text the tag between its brackets. Gives the raw-text kind of the HTML
  // element it opens (the index of its name among kRawNames plus one), or 0.
  // Out of line even where the tokenizer's loop inlines all it calls.
  [[gnu::noinline]] std::uint8_t Tag(std::u16string_view Name, std::u16string_view Text);

  // Text as read, of plain text (a comment, a declaration or a CDATA
  // section as a whole): characters read by HTML's rules reopen the
  // formatting elements closed before. Only when WantsText.
  void Text(std::u16string_view Text);
  bool WantsText() const { return fHeadPhase || (!fActive.empty() && fActive.back().Open == -1); }

  // Whether an SVG or MathML element is open.
  bool ForeignOpen() const { return fForeign > 0; }
  // Whether the element open last is SVG's or MathML's, where "<![CDATA["
  // begins a CDATA section.
  bool InForeign() const { return fOpen.back().Ns != nsHtml; }

private:
  enum TNs : std::uint8_t { nsHtml, nsSvg, nsMath };
  enum TMode : std::uint8_t {
    mBody,
    mTable,
    mTableBody,
    mRow,
    mCell,
    mCaption,
    mColumnGroup,
    mTemplate,  // a TEMPLATE whose content has not begun
  };
  struct TOpen {
    std::uint32_t Name;   // an id: a known name's index, or an interned one's
    std::uint32_t Flags;  // of the known name, and of the namespace
    TNs Ns;
    TMode Mode;           // the insertion mode while it is the current node
    std::int32_t Active;  // its entry among the formatting elements, or -1
  };
  struct TActive {
    std::int32_t Open;  // its element's index in fOpen, -1 when closed, kMarker
    std::uint32_t Name;
    std::uint64_t Attributes;  // a hash of the tag's attributes, for the clause of three
  };
  static constexpr std::int32_t kMarker = -2;

  std::uint8_t HtmlTag(bool end, std::uint32_t name, std::u16string_view text);
  bool HeadTag(bool end, std::uint32_t name);
  std::uint8_t ForeignTag(bool end, std::uint32_t name, std::u16string_view text);
  std::uint8_t StartInBody(std::uint32_t name, std::u16string_view text);
  void EndInBody(std::uint32_t name);
  std::uint8_t StartInTable(TMode mode, std::uint32_t name, std::u16string_view text);
  bool EndInTable(TMode mode, std::uint32_t name);
  void AnyOtherEnd(std::uint32_t name);
  void Adopt(std::uint32_t name);

  std::uint8_t Insert(std::uint32_t name);
  void Push(std::uint32_t name, TNs ns, std::uint32_t flags);
  void Pop();
  // Down to that depth; HTML and BODY stay open.
  void PopTo(std::size_t depth) {
    while (fOpen.size() > depth && fOpen.size() > 2) Pop();
  }
  void PopUntilName(std::uint32_t name);
  void Erase(std::size_t k);
  void ClosePInButtonScope();
  void ImpliedEnds(std::uint32_t except);
  void ClearToContext(std::uint32_t flag);
  void CloseCell();
  void Reconstruct();
  void ClearActiveToMarker();
  void AddActive(std::uint32_t name, std::u16string_view text);
  void RemoveActive(std::size_t k);

  // The index of the last open element of that name within the scope the
  // boundary flag gives, or npos.
  std::size_t InScope(std::uint32_t name, std::uint32_t boundary) const;
  std::size_t InScopeFlag(std::uint32_t flag, std::uint32_t boundary) const;
  // The index of the last open HTML element of that name, or npos.
  std::size_t LastOpen(std::uint32_t name) const;
  // Implied end tags but except, and down to k, when k is not npos.
  bool CloseTo(std::size_t k, std::uint32_t except);
  const TOpen& Current() const { return fOpen.back(); }
  bool CurrentIs(std::uint32_t name) const {
    return fOpen.back().Ns == nsHtml && fOpen.back().Name == name;
  }
  std::size_t Floor() const { return fOpen.size() > kReach ? fOpen.size() - kReach : 0; }

  std::uint32_t IdOf(std::u16string_view name);

  std::vector<TOpen> fOpen;
  std::vector<TActive> fActive;
  std::size_t fForeign = 0;
  bool fForm = false;      // the tree builder's form element pointer is set
  bool fHeadPhase = true;  // no body yet
  std::u16string fLower;
  std::unordered_map<std::u16string, std::uint32_t> fInterned;
};

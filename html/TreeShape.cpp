/*
 * Follows, from tags and text alone, the stack of open elements that a browser's HTML tree builder
 * would hold, and makes no nodes. Tag turns a name into an id and sends it, by the namespace of
 * the current element, to the HTML rules or to those of SVG and MathML; the HTML rules then choose
 * by the mode kept with each open element. The state is two lists, fOpen for open elements and
 * fActive for formatting elements, whose entries point at each other by index, so a change to one
 * has to renumber the other. A rule that closes or opens a level often hands the same tag back to
 * HtmlTag, to be read again in the new mode. What sets one known element apart from another is
 * mostly flags in one table.
 */
#include "html/TreeShape.h"

#include <algorithm>
#include <cassert>

#include "html/CharRefs.h"
#include "html/TagSyntax.h"
#include "rtl/Strings.h"

namespace {

// What the tree builder knows of an HTML element by its name.
enum : std::uint32_t {
  // Stops the walk down the stack of AnyOtherEnd and of an LI, DD or DT start tag, and marks what
  // can be the furthest block in Adopt.
  nfSpecial = 1u << 0,
  nfScope = 1u << 1,       // bounds the default scope
  nfTableScope = 1u << 2,  // bounds the table scope
  // Such an element gets an entry in fActive besides its place on the stack, so that it can be
  // reopened after something else has closed it. Its end tag goes through Adopt.
  nfFormatting = 1u << 3,
  nfImplied = 1u << 4,  // closed by implied end tags
  nfClosesP = 1u << 5,  // its start tag closes a P in button scope
  nfHeading = 1u << 6,
  nfVoid = 1u << 7,
  nfBlockEnd = 1u << 8,  // its end tag closes it within the default scope
  nfMarker = 1u << 9,    // APPLET, MARQUEE, OBJECT: a marker among the formatting elements
  nfTableBody = 1u << 10,
  nfCell = 1u << 11,
  nfHtmlPoint = 1u << 12,  // an HTML integration point
  nfMathText = 1u << 13,   // a MathML text integration point
  // This flag and the two integration points above are given by ForeignTag as it pushes a foreign
  // element; the table of names holds none of them.
  nfAnnotationXml = 1u << 14,
  // Not in the table either: Insert adds it to the element it opens, and Tag and Text look at it
  // before any other rule.
  nfRawOpen = 1u << 15,  // an HTML element whose content is text, until its end tag
  // Its start tag, met in SVG or MathML, closes the foreign elements and is read as HTML.
  nfBreakout = 1u << 16,
  nfButtonScope = 1u << 17,   // bounds the button scope besides the default scope's
  nfListScope = 1u << 18,     // bounds the list item scope besides the default scope's
  nfTablePart = 1u << 19,     // CAPTION COL COLGROUP TBODY TD TFOOT TH THEAD TR
  nfInHead = 1u << 20,        // read by the rules of the head wherever it stands
  nfMixedSvg = 1u << 21,      // an SVG name a browser writes in mixed case
  nfHeadNoscript = 1u << 22,  // a NOSCRIPT in the head, which ends at any other tag
  // A shift and not a flag: the bits from 24 up hold a number. Raw(3) is 3 << 24, and flags >>
  // nfRawShift gives 3 back, which works as long as no flag is put at bit 24 or above.
  nfRawShift = 24,            // the raw-text kind, 1-9
};

// Name has to be in lower case, since KnownSlots hashes it as it stands while IdOf lowers the
// letters of what it looks up.
struct TKnown {
  std::u16string_view Name;
  std::uint32_t Flags;
};

constexpr std::uint32_t kSp = nfSpecial;
constexpr std::uint32_t kBlock = nfSpecial | nfClosesP | nfBlockEnd;
constexpr std::uint32_t kFmt = nfFormatting;
// For H1 to H6, not for HEAD. They go without nfBlockEnd because the end tag of one heading may
// close another, which EndInBody settles by nfHeading.
constexpr std::uint32_t kHead = nfSpecial | nfClosesP | nfHeading;
constexpr std::uint32_t kPart = nfSpecial | nfTablePart;
constexpr std::uint32_t Raw(std::uint32_t kind) {
  return kind << nfRawShift;
}

// Index order is the ids' order; the names the rules below name by id are
// looked up once.
constexpr TKnown kKnown[] = {
    {u"html", kSp | nfScope | nfTableScope},
    {u"body", kSp | nfBreakout},
    {u"a", kFmt},
    {u"address", kBlock},
    {u"annotation-xml", 0},
    {u"applet", kSp | nfScope | nfMarker | nfBlockEnd},
    {u"area", kSp | nfVoid},
    {u"article", kBlock},
    {u"aside", kBlock},
    {u"b", kFmt | nfBreakout},
    {u"base", kSp | nfVoid | nfInHead},
    {u"basefont", kSp | nfVoid | nfInHead},
    {u"bgsound", kSp | nfVoid | nfInHead},
    {u"big", kFmt | nfBreakout},
    {u"blockquote", kBlock | nfBreakout},
    {u"br", kSp | nfVoid | nfBreakout},
    {u"button", kSp | nfButtonScope | nfBlockEnd},
    {u"caption", kPart | nfScope},
    {u"center", kBlock | nfBreakout},
    {u"code", kFmt | nfBreakout},
    {u"col", kPart | nfVoid},
    {u"colgroup", kPart},
    {u"dd", kSp | nfImplied | nfBlockEnd | nfBreakout},
    {u"desc", 0},
    {u"details", kBlock},
    {u"dialog", kBlock},
    {u"dir", kBlock},
    {u"div", kBlock | nfBreakout},
    {u"dl", kBlock | nfBreakout},
    {u"dt", kSp | nfImplied | nfBlockEnd | nfBreakout},
    {u"em", kFmt | nfBreakout},
    {u"embed", kSp | nfVoid | nfBreakout},
    {u"fieldset", kBlock},
    {u"figcaption", kBlock},
    {u"figure", kBlock},
    {u"font", kFmt},
    {u"footer", kBlock},
    {u"foreignobject", nfMixedSvg},
    {u"form", kSp | nfClosesP},
    {u"frame", kSp | nfVoid},
    {u"frameset", kSp},
    {u"h1", kHead | nfBreakout},
    {u"h2", kHead | nfBreakout},
    {u"h3", kHead | nfBreakout},
    {u"h4", kHead | nfBreakout},
    {u"h5", kHead | nfBreakout},
    {u"h6", kHead | nfBreakout},
    {u"head", kSp | nfBreakout},
    {u"header", kBlock},
    {u"hgroup", kBlock},
    {u"hr", kSp | nfVoid | nfClosesP | nfBreakout},
    {u"i", kFmt | nfBreakout},
    {u"iframe", kSp | Raw(6)},
    {u"image", nfVoid},
    {u"img", kSp | nfVoid | nfBreakout},
    {u"input", kSp | nfVoid},
    {u"keygen", kSp | nfVoid},
    {u"li", kSp | nfImplied | nfClosesP | nfBreakout},
    {u"link", kSp | nfVoid | nfInHead},
    {u"listing", kSp | nfClosesP | nfBlockEnd | nfBreakout},
    {u"main", kBlock},
    {u"malignmark", 0},
    {u"marquee", kSp | nfScope | nfMarker | nfBlockEnd},
    {u"math", 0},
    {u"menu", kBlock | nfBreakout},
    {u"meta", kSp | nfVoid | nfInHead | nfBreakout},
    {u"mglyph", 0},
    {u"mi", 0},
    {u"mn", 0},
    {u"mo", 0},
    {u"ms", 0},
    {u"mtext", 0},
    {u"nav", kBlock},
    {u"nobr", kFmt | nfBreakout},
    {u"noembed", kSp | Raw(7)},
    {u"noframes", kSp | nfInHead | Raw(8)},
    {u"noscript", kSp},
    {u"object", kSp | nfScope | nfMarker | nfBlockEnd},
    {u"ol", kBlock | nfListScope | nfBreakout},
    {u"optgroup", nfImplied},
    {u"option", nfImplied},
    {u"p", kSp | nfImplied | nfClosesP | nfBreakout},
    {u"param", kSp | nfVoid},
    {u"plaintext", kSp | nfClosesP | Raw(9)},
    {u"pre", kSp | nfClosesP | nfBlockEnd | nfBreakout},
    {u"rb", nfImplied},
    {u"rp", nfImplied},
    {u"rt", nfImplied},
    {u"rtc", nfImplied},
    {u"ruby", nfBreakout},
    {u"s", kFmt | nfBreakout},
    {u"script", kSp | nfInHead | Raw(1)},
    {u"search", kBlock},
    {u"section", kBlock},
    {u"select", kSp | nfScope | nfBlockEnd},
    {u"small", kFmt | nfBreakout},
    {u"source", kSp | nfVoid},
    {u"span", nfBreakout},
    {u"strike", kFmt | nfBreakout},
    {u"strong", kFmt | nfBreakout},
    {u"style", kSp | nfInHead | Raw(2)},
    {u"sub", nfBreakout},
    {u"summary", kBlock},
    {u"sup", nfBreakout},
    {u"svg", 0},
    {u"table", kSp | nfScope | nfTableScope | nfClosesP | nfBreakout},
    {u"tbody", kPart | nfTableBody},
    {u"td", kPart | nfScope | nfCell},
    {u"template", kSp | nfScope | nfTableScope | nfInHead},
    {u"textarea", kSp | Raw(3)},
    {u"tfoot", kPart | nfTableBody},
    {u"th", kPart | nfScope | nfCell},
    {u"thead", kPart | nfTableBody},
    {u"title", kSp | nfInHead | Raw(4)},
    {u"tr", kPart},
    {u"track", kSp | nfVoid},
    {u"tt", kFmt | nfBreakout},
    {u"u", kFmt | nfBreakout},
    {u"ul", kBlock | nfListScope | nfBreakout},
    {u"var", nfBreakout},
    {u"wbr", kSp | nfVoid},
    {u"xmp", kSp | nfClosesP | Raw(5)},
    // SVG's names a browser writes in mixed case ("clipPath").
    {u"altglyph", nfMixedSvg},
    {u"altglyphdef", nfMixedSvg},
    {u"altglyphitem", nfMixedSvg},
    {u"animatecolor", nfMixedSvg},
    {u"animatemotion", nfMixedSvg},
    {u"animatetransform", nfMixedSvg},
    {u"clippath", nfMixedSvg},
    {u"feblend", nfMixedSvg},
    {u"fecolormatrix", nfMixedSvg},
    {u"fecomponenttransfer", nfMixedSvg},
    {u"fecomposite", nfMixedSvg},
    {u"feconvolvematrix", nfMixedSvg},
    {u"fediffuselighting", nfMixedSvg},
    {u"fedisplacementmap", nfMixedSvg},
    {u"fedistantlight", nfMixedSvg},
    {u"fedropshadow", nfMixedSvg},
    {u"feflood", nfMixedSvg},
    {u"fefunca", nfMixedSvg},
    {u"fefuncb", nfMixedSvg},
    {u"fefuncg", nfMixedSvg},
    {u"fefuncr", nfMixedSvg},
    {u"fegaussianblur", nfMixedSvg},
    {u"feimage", nfMixedSvg},
    {u"femerge", nfMixedSvg},
    {u"femergenode", nfMixedSvg},
    {u"femorphology", nfMixedSvg},
    {u"feoffset", nfMixedSvg},
    {u"fepointlight", nfMixedSvg},
    {u"fespecularlighting", nfMixedSvg},
    {u"fespotlight", nfMixedSvg},
    {u"fetile", nfMixedSvg},
    {u"feturbulence", nfMixedSvg},
    {u"glyphref", nfMixedSvg},
    {u"lineargradient", nfMixedSvg},
    {u"radialgradient", nfMixedSvg},
    {u"textpath", nfMixedSvg},
    // Names of SVG and MathML that are common, known only to be found fast.
    {u"g", 0},
    {u"path", 0},
    {u"rect", 0},
    {u"circle", 0},
    {u"ellipse", 0},
    {u"line", 0},
    {u"polyline", 0},
    {u"polygon", 0},
    {u"text", 0},
    {u"tspan", 0},
    {u"use", 0},
    {u"defs", 0},
    {u"symbol", 0},
    {u"stop", 0},
    {u"mask", 0},
    {u"pattern", 0},
    {u"filter", 0},
    {u"mrow", 0},
    {u"msup", 0},
    {u"msub", 0},
    {u"msubsup", 0},
    {u"mfrac", 0},
    {u"msqrt", 0},
    {u"mroot", 0},
    {u"munder", 0},
    {u"mover", 0},
    {u"munderover", 0},
    {u"mtable", 0},
    {u"mtr", 0},
    {u"mtd", 0},
    {u"mspace", 0},
    {u"mstyle", 0},
    {u"semantics", 0},
    {u"annotation", 0},
};
constexpr std::uint32_t kKnownCount = std::size(kKnown);

// The constants below are worked out at compile time, so the linear search costs nothing at run
// time. A misspelt name reaches the throw, which no constant expression may do, and the build
// stops.
constexpr std::uint32_t Id(std::u16string_view name) {
  for (std::uint32_t k = 0; k < kKnownCount; ++k) {
    if (kKnown[k].Name == name) return k;
  }
  throw "not a known name";
}
// The id of no element. FlagsOf gives 0 for it, no open element matches it, and ImpliedEnds(kNone)
// makes no exception.
constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr std::uint32_t iHtml = Id(u"html"), iBody = Id(u"body"), iA = Id(u"a"),
                        iAnnotationXml = Id(u"annotation-xml"), iBr = Id(u"br"),
                        iButton = Id(u"button"), iCaption = Id(u"caption"), iCol = Id(u"col"),
                        iColgroup = Id(u"colgroup"), iDd = Id(u"dd"), iDesc = Id(u"desc"),
                        iDt = Id(u"dt"), iFont = Id(u"font"), iForeignObject = Id(u"foreignobject"),
                        iForm = Id(u"form"), iFrameset = Id(u"frameset"), iHead = Id(u"head"),
                        iImage = Id(u"image"), iImg = Id(u"img"), iInput = Id(u"input"),
                        iLi = Id(u"li"), iMalignmark = Id(u"malignmark"), iMath = Id(u"math"),
                        iMglyph = Id(u"mglyph"), iMi = Id(u"mi"), iMn = Id(u"mn"), iMo = Id(u"mo"),
                        iMs = Id(u"ms"), iMtext = Id(u"mtext"), iNobr = Id(u"nobr"),
                        iOptgroup = Id(u"optgroup"), iOption = Id(u"option"), iP = Id(u"p"),
                        iRb = Id(u"rb"), iRp = Id(u"rp"), iRt = Id(u"rt"), iRtc = Id(u"rtc"),
                        iRuby = Id(u"ruby"), iSelect = Id(u"select"), iSvg = Id(u"svg"),
                        iTable = Id(u"table"), iTbody = Id(u"tbody"), iTemplate = Id(u"template"),
                        iTitle = Id(u"title"), iTr = Id(u"tr"), iXmp = Id(u"xmp"),
                        iAddress = Id(u"address"), iDiv = Id(u"div"), iParam = Id(u"param"),
                        iSource = Id(u"source"), iTrack = Id(u"track"), iNoscript = Id(u"noscript"),
                        iBasefont = Id(u"basefont"), iBgsound = Id(u"bgsound"), iLink = Id(u"link"),
                        iMeta = Id(u"meta"), iNoframes = Id(u"noframes"), iStyle = Id(u"style");

// Ids from kKnownCount up belong to names met in the page; they have no flags and so fall under
// the rules for any other element.
constexpr std::uint32_t FlagsOf(std::uint32_t name) {
  return name < kKnownCount ? kKnown[name].Flags : 0;
}

// The known names by a hash of their letters in lower case, open addressing.
constexpr std::size_t kSlots = 1024;
// Unsigned arithmetic wraps, so a long name overflows harmlessly. Both the building of the table
// and the lookup must pass letters in lower case, or one name would get two hashes.
constexpr std::uint32_t HashStep(std::uint32_t h, char16_t lower) {
  return (h ^ lower) * 16777619u;
}
constexpr std::uint32_t kHashStart = 2166136261u;
// Built once, on the first call, and kept for the life of the program. A slot holds the id plus
// one, so that 0 can mean empty: HTML, whose id is 0, is stored as 1. The number of slots must be
// a power of two for the mask, and larger than the number of names, as a search for an unknown
// name ends at an empty slot.
const std::uint16_t* KnownSlots() {
  static const auto* const slots = [] {
    auto* table = new std::uint16_t[kSlots]();
    for (std::uint32_t k = 0; k < kKnownCount; ++k) {
      std::uint32_t h = kHashStart;
      for (const char16_t c : kKnown[k].Name) h = HashStep(h, c);
      // The mask keeps the low ten bits of the hash. A taken slot passes the name on to the next,
      // and from 1023 to 0; IdOf has to probe in the same order.
      std::size_t slot = h & (kSlots - 1);
      while (table[slot] != 0) slot = (slot + 1) & (kSlots - 1);
      table[slot] = std::uint16_t(k + 1);
    }
    return table;
  }();
  return slots;
}

// Decides whether a FONT start tag in foreign content breaks out of it. With COLOR, FACE or SIZE
// it does; a bare FONT stays a foreign element.
bool HasFontLook(std::u16string_view text) {
  bool look = false;
  tagsyntax::ReadAttributes(text, [&look](std::u16string_view name, std::u16string_view) {
    look = look || rtl::SameTextAscii(name, u"color") || rtl::SameTextAscii(name, u"face") ||
           rtl::SameTextAscii(name, u"size");
  });
  return look;
}

// Whether an ANNOTATION-XML tag's first ENCODING names HTML.
bool HasHtmlEncoding(std::u16string_view text) {
  bool seen = false, html = false;
  tagsyntax::ReadAttributes(text, [&](std::u16string_view name, std::u16string_view value) {
    // Only the first ENCODING counts: after encoding="x", a second one that says text/html changes
    // nothing.
    if (seen || !rtl::SameTextAscii(name, u"encoding")) return;
    seen = true;
    // The value comes as it is written in the page, so character references are resolved first:
    // text&#47;html also means text/html.
    const rtl::String decoded = DecodeCharacterReferences(value);
    html = rtl::SameTextAscii(decoded, u"text/html") ||
           rtl::SameTextAscii(decoded, u"application/xhtml+xml");
  });
  return html;
}

// Visits the attributes for nothing but the answer at the end. A "/" that belongs to an unquoted
// value does not count: "svg a=b/" does not close itself, "svg a=b /" does.
bool ClosesItself(std::u16string_view text) {
  return tagsyntax::ReadAttributes(text, [](auto, auto) {});
}

// The attributes as written, for comparing two formatting elements' tags;
// a browser compares them as sets, which the same tags written alike are.
std::uint64_t AttributesHash(std::u16string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  // The name is left out because AddActive compares it by id. The rest is hashed letter for
  // letter, so the same attributes in another order or another case give another hash.
  for (const char16_t c : text.substr(tagsyntax::NameIn(text).size())) {
    h = (h ^ c) * 1099511628211ull;
  }
  return h;
}

}  // namespace

// HTML and BODY are laid down at once, at the indexes 0 and 1, and Pop and Erase refuse to remove
// them. The head is no element here but the flag fHeadPhase. Ids given to unknown names end with
// fInterned, so none may be kept past this call.
void TTreeShape::Clear() {
  fOpen.clear();
  fActive.clear();
  fForeign = 0;
  fForm = false;
  fHeadPhase = true;
  fInterned.clear();
  Push(iHtml, nsHtml, FlagsOf(iHtml));
  Push(iBody, nsHtml, FlagsOf(iBody));
}

// Gives one id for a name in whatever case it is written: first from the table of known names,
// then from fInterned, which grows by each new name until the next Clear.
std::uint32_t TTreeShape::IdOf(std::u16string_view name) {
  std::uint32_t h = kHashStart;
  for (const char16_t c : name) h = HashStep(h, tagsyntax::LowerAscii(c));
  const std::uint16_t* const slots = KnownSlots();
  for (std::size_t slot = h & (kSlots - 1); slots[slot] != 0; slot = (slot + 1) & (kSlots - 1)) {
    const std::uint32_t k = slots[slot] - 1u;
    if (kKnown[k].Name.size() == name.size() && rtl::SameTextAscii(kKnown[k].Name, name)) return k;
  }
  // Another name: the same id for each time it is read.
  fLower.assign(name.begin(), name.end());
  for (char16_t& c : fLower) c = tagsyntax::LowerAscii(c);
  if (const auto it = fInterned.find(fLower); it != fInterned.end()) return it->second;
  // The size is read before the name goes in: the first unknown name gets kKnownCount, the second
  // kKnownCount + 1, so these ids never meet those of the table.
  const std::uint32_t id = kKnownCount + std::uint32_t(fInterned.size());
  fInterned.emplace(fLower, id);
  return id;
}

// Takes a tag by its name, with a leading "/" for an end tag, and its text without brackets. Gives
// the raw-text kind of the element it opens, and 0 when it opens none of that sort.
std::uint8_t TTreeShape::Tag(std::u16string_view Name, std::u16string_view Text) {
  const bool end = !Name.empty() && Name[0] == u'/';
  if (end) Name.remove_prefix(1);
  // An empty name, or a "/" alone, leaves the shape as it is.
  if (Name.empty()) return 0;
  // The end tag that ends a raw-text element comes next, and only it.
  if ((Current().Flags & nfRawOpen) != 0) {
    // The element is closed whatever the tag is called. A start tag is then read afresh with the
    // parent as the current element; without the Pop first, the call to itself would come back
    // here for ever.
    Pop();
    if (!end) return Tag(Name, Text);
    return 0;
  }
  const std::uint32_t name = IdOf(Name);
  const TOpen& current = Current();
  if (current.Ns == nsHtml) return HtmlTag(end, name, Text);
  // At an integration point a foreign element holds HTML, so start tags go by the HTML rules.
  // MGLYPH and MALIGNMARK in a MathML text point stay MathML, and an ANNOTATION-XML without an
  // HTML encoding lets in only SVG this way. End tags skip this, since the element they close may
  // itself be foreign.
  if (!end) {
    if ((current.Flags & nfHtmlPoint) != 0 ||
        ((current.Flags & nfMathText) != 0 && name != iMglyph && name != iMalignmark) ||
        ((current.Flags & nfAnnotationXml) != 0 && name == iSvg)) {
      return HtmlTag(false, name, Text);
    }
  }
  return ForeignTag(end, name, Text);
}

// Text opens no element of its own. It can end the head, close a column group and reopen
// formatting elements, and for the rest it is passed over.
void TTreeShape::Text(std::u16string_view Text) {
  if (!WantsText()) return;
  if ((Current().Flags & nfRawOpen) != 0) return;
  if (fHeadPhase) {
    // Text but blanks, comments and declarations begins the body.
    if (Text.size() >= 2 && Text[0] == u'<' &&
        (Text[1] == u'!' || Text[1] == u'?' || Text[1] == u'/')) {
      return;
    }
    // One character that is not a blank is enough to end the head. Blanks alone leave fHeadPhase
    // set, so the line breaks between the tags of a head do no harm.
    for (const char16_t c : Text) {
      if (tagsyntax::IsBlank(c)) continue;
      if ((Current().Flags & nfHeadNoscript) != 0) Pop();
      fHeadPhase = false;
      break;
    }
    // The loop may have changed both fHeadPhase and the current element, so the question is asked
    // again.
    if (!WantsText()) return;
  }
  const TOpen& current = Current();
  std::u16string_view characters = Text;
  if (Text.size() >= 2 && Text[0] == u'<' &&
      (Text[1] == u'!' || Text[1] == u'?' || Text[1] == u'/')) {
    // A comment, unless it is a CDATA section in foreign content.
    constexpr std::u16string_view kCdata = u"<![CDATA[";
    if (current.Ns == nsHtml || !Text.starts_with(kCdata)) return;
    // From "<![CDATA[x]]>" the text "x" is left. A section cut off before its "]]>" keeps all that
    // follows the opening, and an empty one ends at the next test.
    characters.remove_prefix(kCdata.size());
    if (characters.ends_with(u"]]>")) characters.remove_suffix(3);
  }
  if (characters.empty()) return;
  // Text directly in SVG or MathML reopens nothing; at an integration point it is treated like
  // text in HTML.
  if (current.Ns != nsHtml && (current.Flags & (nfHtmlPoint | nfMathText)) == 0) return;
  // Blanks in a table stay in it; other text goes before it, and reopens.
  // A column group ends at it.
  const TMode mode = current.Mode;
  if (mode == mTable || mode == mTableBody || mode == mRow || mode == mColumnGroup) {
    bool blank = true;
    for (const char16_t c : characters) blank = blank && tagsyntax::IsBlank(c);
    if (blank) return;
    if (mode == mColumnGroup) {
      if (!CurrentIs(iColgroup)) return;  // in a template: dropped
      Pop();
    }
  }
  Reconstruct();
}

std::uint8_t TTreeShape::ForeignTag(bool end, std::uint32_t name, std::u16string_view text) {
  // Pops foreign elements until an HTML element or an integration point is current. It comes to an
  // end at BODY at the latest, which is HTML and stays open.
  const auto breakOut = [this] {
    while (Current().Ns != nsHtml && (Current().Flags & (nfHtmlPoint | nfMathText)) == 0) Pop();
  };
  if (!end) {
    if ((FlagsOf(name) & nfBreakout) != 0 || (name == iFont && HasFontLook(text))) {
      breakOut();
      return HtmlTag(false, name, text);
    }
    // A child takes the namespace of its parent, whatever its name. Its flags start at 0 because
    // the table speaks of HTML: a TITLE in SVG is not raw text. Integration points alone get
    // flags, and nfScope among them keeps a search of the default scope from passing through to
    // the HTML outside.
    const TNs ns = Current().Ns;
    std::uint32_t flags = 0;
    if (ns == nsSvg) {
      if (name == iForeignObject || name == iDesc || name == iTitle) {
        flags = nfSpecial | nfScope | nfHtmlPoint;
      }
    } else if (name == iMi || name == iMo || name == iMn || name == iMs || name == iMtext) {
      flags = nfSpecial | nfScope | nfMathText;
    } else if (name == iAnnotationXml) {
      flags = nfSpecial | nfScope | nfAnnotationXml |
              (HasHtmlEncoding(text) ? std::uint32_t(nfHtmlPoint) : 0u);
    }
    Push(name, ns, flags);
    // Foreign elements heed "/>", so <path/> leaves the stack as it was. The flags are not lost on
    // this: the element was on the stack for the length of one call.
    if (ClosesItself(text)) Pop();
    return 0;
  }
  if (name == iBr || name == iP) {
    breakOut();
    return HtmlTag(true, name, text);
  }
  // The foreign element of that name opened last, down to the first HTML
  // element; there the HTML rules take the end tag.
  // An end tag read in SVG that names one of SVG's elements a browser
  // writes in mixed case takes that case, and then names no HTML element.
  // Its case is compared: in mixed case it names SVG's elements only, in
  // lower case MathML's only.
  const bool mixed = (FlagsOf(name) & nfMixedSvg) != 0;
  const bool inSvg = Current().Ns == nsSvg;
  // With kNone the HTML rules find no element to close, so </foreignobject> read in SVG cannot
  // close an HTML element that happens to bear that name.
  const std::uint32_t asHtml = inSvg && mixed ? kNone : name;
  const std::size_t floor = Floor();
  for (std::size_t k = fOpen.size(); k-- > floor;) {
    const TOpen& node = fOpen[k];
    // The foreign elements above are still open here. The HTML rules work all the same, because a
    // foreign element carries the mode of its parent.
    if (node.Ns == nsHtml) return HtmlTag(true, asHtml, text);
    if (node.Name == name && (!mixed || (node.Ns == nsSvg) == inSvg)) {
      PopTo(k);
      return 0;
    }
  }
  return 0;
}

// The one gate to the HTML rules. They come back to it after closing or opening an element, and
// each time the mode is read anew from what is then the current element.
std::uint8_t TTreeShape::HtmlTag(bool end, std::uint32_t name, std::u16string_view text) {
  if (fHeadPhase && HeadTag(end, name)) return 0;
  const TMode mode = Current().Mode;
  if (mode == mBody) {
    if (end) {
      EndInBody(name);
      return 0;
    }
    return StartInBody(name, text);
  }
  if (mode == mTemplate) {
    // Before its content begins, a template takes only its own end tag.
    if (end) {
      if (name == iTemplate) EndInBody(name);
      return 0;
    }
    // STYLE, SCRIPT and the like may stand in any template, so they are inserted without settling
    // its mode.
    if ((FlagsOf(name) & nfInHead) != 0) return StartInBody(name, text);
    // The first start tag in a template decides how its content is read.
    TMode decided = mBody;
    if (name == iCaption || name == iColgroup || (FlagsOf(name) & nfTableBody) != 0) {
      decided = mTable;
    } else if (name == iCol) {
      decided = mColumnGroup;
    } else if (name == iTr) {
      decided = mTableBody;
    } else if ((FlagsOf(name) & nfCell) != 0) {
      decided = mRow;
    }
    // The mode is written before the tag is read again, or the second reading would end up here
    // too. For <template><td> it becomes mRow; the row's rules then clear down to the TEMPLATE,
    // which they accept in place of a TR, and push the TD.
    fOpen.back().Mode = decided;
    return HtmlTag(false, name, text);
  }
  if (end) {
    // False means that the table's rules have no say in this end tag, and those of the body take
    // it.
    if (!EndInTable(mode, name)) EndInBody(name);
    return 0;
  }
  return StartInTable(mode, name, text);
}

// Before the body: a NOSCRIPT in the head holds only what the head may,
// and ends at anything else, as the head does. Gives whether the tag is
// taken here; what the head's rules read is read as in the body, which
// for the shape is the same.
bool TTreeShape::HeadTag(bool end, std::uint32_t name) {
  const bool inNoscript = (Current().Flags & nfHeadNoscript) != 0;
  if (end) {
    if (inNoscript && name == iNoscript) {
      Pop();
      return true;
    }
    if (inNoscript && name == iBr) Pop();
    // All four end the head. </br> is then passed on, since the body's rules read it as <br>; the
    // other three are used up here.
    if (name == iHead || name == iBody || name == iHtml || name == iBr) {
      fHeadPhase = false;
      return name != iBr;
    }
    return name != iTemplate;  // the others are ignored in the head
  }
  if (name == iHtml || name == iHead) return true;
  if (inNoscript) {
    // These stay inside the NOSCRIPT: false lets the body's rules insert them while the head goes
    // on.
    if (name == iBasefont || name == iBgsound || name == iLink || name == iMeta ||
        name == iNoframes || name == iStyle) {
      return false;
    }
    // A TITLE closes the NOSCRIPT and is then read in the head; a DIV closes it too and goes on to
    // end the head.
    Pop();
  }
  if (name == iNoscript) {
    // The extra flag tells this NOSCRIPT from one in the body, which is an element like others and
    // gets no such limits.
    Push(name, nsHtml, FlagsOf(name) | nfHeadNoscript);
    return true;
  }
  if ((FlagsOf(name) & nfInHead) == 0) fHeadPhase = false;
  return false;
}

// The tests go from special cases to the general one, and their order matters: an element with a
// rule of its own must be caught before the flags it shares with others are looked at.
std::uint8_t TTreeShape::StartInBody(std::uint32_t name, std::u16string_view text) {
  const std::uint32_t flags = FlagsOf(name);
  if (name == iHtml || name == iBody || name == iHead || name == iFrameset ||
      ((flags & nfTablePart) != 0)) {
    return 0;  // ignored, or only its attributes taken
  }
  if (name == iSvg || name == iMath) {
    Reconstruct();
    Push(name, name == iSvg ? nsSvg : nsMath, 0);
    if (ClosesItself(text)) Pop();
    return 0;
  }
  // LI stays out of this because it has to close an earlier LI before it closes a P.
  if ((flags & nfClosesP) != 0 && name != iLi && name != iTable) {
    // fForm tells that a form was begun and no </form> has come since. While it is set another
    // FORM is dropped. Inside a template it is neither asked nor set, so forms there do not
    // disturb the one outside.
    if (name == iForm) {
      const bool inTemplate = LastOpen(iTemplate) != std::u16string_view::npos;
      if (fForm && !inTemplate) return 0;
      ClosePInButtonScope();
      Push(name, nsHtml, flags);
      if (!inTemplate) fForm = true;
      return 0;
    }
    ClosePInButtonScope();
    // A heading does not hold a heading: with H1 as the current element, <h2> closes it first. An
    // H1 further down, with a SPAN open in it, stays open.
    if ((flags & nfHeading) != 0 && Current().Ns == nsHtml &&
        (FlagsOf(Current().Name) & nfHeading) != 0) {
      Pop();
    }
    if ((flags & nfVoid) != 0) return 0;  // HR
    if (name == iXmp) Reconstruct();
    return Insert(name);
  }
  if (name == iLi || name == iDd || name == iDt) {
    // Looks for the item that the new one ends. A special element bars the way, except ADDRESS,
    // DIV and P: in <li><div><li> the first LI is closed, but in <li><ul><li> the UL stops the
    // search and the second LI is nested.
    for (std::size_t k = fOpen.size(); k-- > Floor();) {
      const TOpen& node = fOpen[k];
      const bool match = node.Ns == nsHtml &&
                         (name == iLi ? node.Name == iLi : node.Name == iDd || node.Name == iDt);
      if (match) {
        ImpliedEnds(node.Name);
        PopTo(k);
        break;
      }
      if ((node.Flags & nfSpecial) != 0 &&
          !(node.Ns == nsHtml && (node.Name == iAddress || node.Name == iDiv || node.Name == iP))) {
        break;
      }
    }
    ClosePInButtonScope();
    return Insert(name);
  }
  if (name == iTable) {
    ClosePInButtonScope();
    return Insert(name);
  }
  if (name == iButton) {
    // A BUTTON does not hold another: the open one is closed with all that stands in it.
    if (const std::size_t k = InScope(iButton, nfScope); k != std::u16string_view::npos) {
      ImpliedEnds(kNone);
      PopTo(k);
    }
    Reconstruct();
    return Insert(name);
  }
  // An A does not hold another. When one is still in fActive since the last marker, this tag first
  // acts as its </a>, and then opens the new one.
  if (name == iA) {
    const std::size_t floor = fActive.size() > kReach ? fActive.size() - kReach : 0;
    for (std::size_t k = fActive.size(); k-- > floor && fActive[k].Open != kMarker;) {
      if (fActive[k].Name != iA) continue;
      Adopt(iA);
      // Whatever of that A is left goes.
      for (std::size_t j = fActive.size(); j-- > floor && fActive[j].Open != kMarker;) {
        if (fActive[j].Name == iA) {
          // Adopt can give up before it has removed the A, for one when a scope boundary stands
          // above it. Erase sets the entry's Open to -1 but leaves the entry at j, so j still
          // holds for RemoveActive.
          if (fActive[j].Open >= 0) Erase(std::size_t(fActive[j].Open));
          RemoveActive(j);
          break;
        }
      }
      break;
    }
    // The order counts: what Reconstruct reopens must stand outside the new element, and AddActive
    // ties its entry to the top of the stack, which Insert has just pushed.
    Reconstruct();
    Insert(name);
    AddActive(name, text);
    return 0;
  }
  if (name == iNobr) {
    // Done before the scope is asked, since it may itself reopen a NOBR, which then has to be
    // closed. Adopt can leave other formatting elements closed, hence the second call.
    Reconstruct();
    if (InScope(iNobr, nfScope) != std::u16string_view::npos) {
      Adopt(iNobr);
      Reconstruct();
    }
    Insert(name);
    AddActive(name, text);
    return 0;
  }
  if ((flags & nfFormatting) != 0) {
    Reconstruct();
    Insert(name);
    AddActive(name, text);
    return 0;
  }
  if ((flags & nfMarker) != 0) {
    Reconstruct();
    Insert(name);
    // The marker keeps formatting elements opened outside from being reopened in here, and shields
    // them from end tags read in here. It goes when the element is closed.
    fActive.push_back({kMarker, 0, 0});
    return 0;
  }
  if (name == iTemplate) {
    Insert(name);
    fActive.push_back({kMarker, 0, 0});
    return 0;
  }
  if (name == iSelect) {
    // A SELECT inside a SELECT only closes the outer one and opens nothing.
    if (const std::size_t k = InScope(iSelect, nfScope); k != std::u16string_view::npos) {
      PopTo(k);
      return 0;
    }
    Reconstruct();
    return Insert(name);
  }
  if (name == iOption || name == iOptgroup) {
    if (InScope(iSelect, nfScope) != std::u16string_view::npos) {
      // In a SELECT a new OPTION closes the last OPTION but stays in its OPTGROUP, while a new
      // OPTGROUP closes both.
      ImpliedEnds(name == iOption ? iOptgroup : kNone);
    } else if (CurrentIs(iOption)) {
      Pop();
    }
    Reconstruct();
    return Insert(name);
  }
  if (name == iInput && InScope(iSelect, nfScope) != std::u16string_view::npos) {
    // An INPUT ends an open SELECT, and is then read on below as if it had come after it.
    PopUntilName(iSelect);
  }
  if (name == iRb || name == iRtc || name == iRp || name == iRt) {
    if (InScope(iRuby, nfScope) != std::u16string_view::npos) {
      // RP and RT may stand in an open RTC, so that one is spared; RB and RTC close it as well.
      ImpliedEnds(name == iRp || name == iRt ? iRtc : kNone);
    }
    return Insert(name);
  }
  // What the head's rules read, raw text and PARAM, SOURCE and TRACK reopen
  // no formatting element.
  const bool plain = (flags & nfInHead) == 0 && (flags >> nfRawShift) == 0 && name != iParam &&
                     name != iSource && name != iTrack;
  if (plain) Reconstruct();
  // IMAGE is read as IMG. Both are void, so nothing is pushed, but the formatting elements have
  // been reopened for it.
  return Insert(name == iImage ? iImg : name);
}

// An element of that name and its known flags opens, unless it is void; gives
// its raw-text kind.
std::uint8_t TTreeShape::Insert(std::uint32_t name) {
  const std::uint32_t flags = FlagsOf(name);
  if ((flags & nfVoid) != 0) return 0;
  const std::uint32_t raw = flags >> nfRawShift;
  // Kind 9, PLAINTEXT, goes without nfRawOpen, for no end tag ends it; with the flag, Tag would
  // close it at whatever tag came next.
  Push(name, nsHtml, flags | (raw != 0 && raw != 9 ? std::uint32_t(nfRawOpen) : 0u));
  return std::uint8_t(raw);
}

// Finds the element that an end tag closes by the scope that suits its name. When none is in scope
// the tag changes nothing, but for </form>, which clears fForm, and </br>, which reopens
// formatting elements.
void TTreeShape::EndInBody(std::uint32_t name) {
  const std::uint32_t flags = FlagsOf(name);
  if (name == iBody || name == iHtml) return;  // closes nothing yet
  if (name == iTemplate) {
    if (const std::size_t k = LastOpen(iTemplate); k != std::u16string_view::npos) {
      PopTo(k);
      ClearActiveToMarker();
    }
    return;
  }
  if (name == iForm) {
    const bool inTemplate = LastOpen(iTemplate) != std::u16string_view::npos;
    const std::size_t k = InScope(iForm, nfScope);
    if (!inTemplate) {
      const bool set = fForm;
      fForm = false;
      // Only the form element itself is taken out; what it holds stays open.
      if (set && k != std::u16string_view::npos) {
        // FORM lacks nfImplied, so this loop stops above it and k still names the form for Erase.
        ImpliedEnds(kNone);
        Erase(k);
      }
      return;
    }
    if (k != std::u16string_view::npos) {
      ImpliedEnds(kNone);
      PopTo(k);
    }
    return;
  }
  if (name == iP) {
    if (InScope(iP, nfScope | nfButtonScope) != std::u16string_view::npos) {
      ImpliedEnds(iP);
      PopUntilName(iP);
    }
    return;  // else an empty P, opened and closed
  }
  if (name == iBr) {
    Reconstruct();  // read as <br>
    return;
  }
  if (name == iLi) {
    // A list bounds this search: in <li><ul></li> the UL comes first and the outer LI stays open.
    CloseTo(InScope(iLi, nfScope | nfListScope), iLi);
    return;
  }
  if ((flags & nfHeading) != 0) {
    // Any heading in scope will do, so </h2> closes an open H1.
    CloseTo(InScopeFlag(nfHeading, nfScope), kNone);
    return;
  }
  if ((flags & nfFormatting) != 0) {
    Adopt(name);
    return;
  }
  if ((flags & nfBlockEnd) != 0) {
    // The entries go only when the element was really closed. A stray </object> would otherwise
    // strip the formatting elements of whatever it stands in.
    if (CloseTo(InScope(name, nfScope), name) && (flags & nfMarker) != 0) ClearActiveToMarker();
    return;
  }
  AnyOtherEnd(name);
}

// Closes the nearest HTML element of that name, with all above it, unless a special element lies
// between: in <span><div></span> the DIV stops the walk and both stay open.
void TTreeShape::AnyOtherEnd(std::uint32_t name) {
  for (std::size_t k = fOpen.size(); k-- > Floor();) {
    const TOpen& node = fOpen[k];
    if (node.Ns == nsHtml && node.Name == name) {
      ImpliedEnds(name);
      PopTo(k);
      return;
    }
    if ((node.Flags & nfSpecial) != 0) return;
  }
}

// The steps by which an end tag closes a formatting element that other
// elements stand in: the stack's part of them.
void TTreeShape::Adopt(std::uint32_t name) {
  // An element without an entry, such as the earliest of four alike that AddActive let go, has
  // nothing to untie and is simply closed.
  if (CurrentIs(name) && Current().Active < 0) {
    Pop();
    return;
  }
  // A round moves the formatting element inside one block, and the next round starts from there.
  // For <b><p>x</b> the stack HTML BODY B P becomes HTML BODY P B in the first round; in the
  // second no block stands above B, so it is closed and P is left. The limit of eight holds for
  // deep nesting.
  for (int outer = 0; outer < 8; ++outer) {
    std::size_t entry = fActive.size();
    const std::size_t floor = fActive.size() > kReach ? fActive.size() - kReach : 0;
    for (std::size_t k = fActive.size(); k-- > floor && fActive[k].Open != kMarker;) {
      if (fActive[k].Name == name) {
        entry = k;
        break;
      }
    }
    if (entry == fActive.size()) {
      AnyOtherEnd(name);
      return;
    }
    // The element was closed before, and only its entry waited to be reopened. The end tag cancels
    // that.
    if (fActive[entry].Open < 0) {
      RemoveActive(entry);
      return;
    }
    std::size_t formatting = std::size_t(fActive[entry].Open);
    if (formatting < Floor()) return;
    // In scope: no boundary above it.
    for (std::size_t k = fOpen.size(); k-- > formatting + 1;) {
      // A boundary such as a TD or an OBJECT lies between, so the end tag is ignored and both
      // lists stay as they are.
      if ((fOpen[k].Flags & nfScope) != 0) return;
    }
    // The furthest block is the special element nearest above the formatting element, not the top
    // of the stack. Without one there is nothing to rearrange, and the plain closing below is
    // enough.
    std::size_t block = formatting + 1;
    while (block < fOpen.size() && (fOpen[block].Flags & nfSpecial) == 0) ++block;
    if (block == fOpen.size()) {
      PopTo(formatting);
      RemoveActive(entry);
      return;
    }
    std::size_t bookmark = entry;
    std::size_t node = block, last = block;
    for (int inner = 1;; ++inner) {
      --node;
      if (node == formatting) break;
      std::int32_t active = fOpen[node].Active;
      // From the fourth element on, counted down from the block, entries are dropped. An entry
      // removed before entry or bookmark moves these down by one, so they are corrected before the
      // list changes.
      if (inner > 3 && active >= 0) {
        if (std::size_t(active) < bookmark) --bookmark;
        if (std::size_t(active) < entry) --entry;
        RemoveActive(std::size_t(active));
        active = -1;
      }
      if (active < 0) {
        // What stood above slides down by one, the block with it. The index node then points at an
        // element already dealt with, and the decrement at the top of the loop goes on to the
        // right one.
        Erase(node);
        --block;
        continue;
      }
      // A new element of the same name takes its place in both.
      if (last == block) bookmark = std::size_t(active) + 1;
      last = node;
    }
    // The formatting element moves to just inside the furthest block.
    const TActive moved = fActive[entry];
    const TOpen element = fOpen[formatting];
    Erase(formatting);
    --block;
    std::size_t at = entry;
    RemoveActive(entry);
    if (bookmark > at) --bookmark;
    at = std::min(bookmark, fActive.size());
    fActive.insert(fActive.begin() + std::ptrdiff_t(at), moved);
    // The entries behind the new place have moved up by one, and their elements are told so. This
    // must come before the insertion into fOpen, whose own renumbering finds the entries through
    // these indexes.
    for (std::size_t j = at + 1; j < fActive.size(); ++j) {
      if (fActive[j].Open >= 0) fOpen[std::size_t(fActive[j].Open)].Active = std::int32_t(j);
    }
    const std::size_t inside = block + 1;
    fOpen.insert(fOpen.begin() + std::ptrdiff_t(inside), element);
    // Starts past the moved element, whose Active is still the old one until it is set below.
    for (std::size_t j = inside + 1; j < fOpen.size(); ++j) {
      if (fOpen[j].Active >= 0) fActive[std::size_t(fOpen[j].Active)].Open = std::int32_t(j);
    }
    fOpen[inside].Active = std::int32_t(at);
    fActive[at].Open = std::int32_t(inside);
    // The element came from outside the block, and takes the mode of the place where it now
    // stands.
    fOpen[inside].Mode = fOpen[inside - 1].Mode;
  }
}

// Each mode either takes the tag, or closes its own level and hands the tag back to HtmlTag for
// the mode beneath. Those that break out of the switch are read by the rules of the table itself.
std::uint8_t TTreeShape::StartInTable(TMode mode, std::uint32_t name, std::u16string_view text) {
  const std::uint32_t flags = FlagsOf(name);
  const bool part = (flags & nfTablePart) != 0;
  switch (mode) {
  case mCaption:
    if (part || name == iTable) {
      const std::size_t k = InScope(iCaption, nfTableScope);
      // Without a caption to close, as may be in a template, the tag is dropped; handing it back
      // with nothing closed would lead here again without end.
      if (k == std::u16string_view::npos) return 0;
      ImpliedEnds(kNone);
      PopTo(k);
      ClearActiveToMarker();
      return HtmlTag(false, name, text);
    }
    return StartInBody(name, text);
  case mColumnGroup:
    // COL is void and leaves nothing on the stack.
    if (name == iCol) return 0;
    if (name == iTemplate) return StartInBody(name, text);
    if (!CurrentIs(iColgroup)) return 0;
    Pop();
    return HtmlTag(false, name, text);
  case mCell:
    if (part) {
      if (InScopeFlag(nfCell, nfTableScope) == std::u16string_view::npos) return 0;
      CloseCell();
      return HtmlTag(false, name, text);
    }
    return StartInBody(name, text);
  case mRow:
    if ((flags & nfCell) != 0) {
      ClearToContext(iTr);
      Push(name, nsHtml, flags);
      // The marker keeps the formatting of this cell apart from what was open before it; closing
      // the cell clears the entries down to it.
      fActive.push_back({kMarker, 0, 0});
      return 0;
    }
    if (part || name == iTable) {
      const std::size_t k = InScope(iTr, nfTableScope);
      if (k == std::u16string_view::npos) return 0;
      PopTo(k);
      return HtmlTag(false, name, text);
    }
    break;
  case mTableBody:
    if (name == iTr) {
      ClearToContext(nfTableBody);
      Push(name, nsHtml, flags);
      return 0;
    }
    if ((flags & nfCell) != 0) {
      ClearToContext(nfTableBody);
      // The row that the page left out is opened here, and the cell is then read again in it.
      Push(iTr, nsHtml, FlagsOf(iTr));
      return HtmlTag(false, name, text);
    }
    if (part || name == iTable) {
      const std::size_t k = InScopeFlag(nfTableBody, nfTableScope);
      if (k == std::u16string_view::npos) return 0;
      PopTo(k);
      return HtmlTag(false, name, text);
    }
    break;
  default: break;
  }
  // In the table itself; what is not a part of it is read as in the body,
  // put before the table.
  if (name == iCaption) {
    ClearToContext(0);
    Push(name, nsHtml, flags);
    fActive.push_back({kMarker, 0, 0});
    return 0;
  }
  if (name == iColgroup || name == iCol) {
    ClearToContext(0);
    // A COL by itself opens the group it needs. Read again in mColumnGroup, it then leaves the
    // group open for the next COL.
    Push(iColgroup, nsHtml, FlagsOf(iColgroup));
    if (name == iCol) return HtmlTag(false, name, text);
    return 0;
  }
  if ((flags & nfTableBody) != 0 || name == iTr || (flags & nfCell) != 0) {
    ClearToContext(0);
    if ((flags & nfTableBody) != 0) {
      Push(name, nsHtml, flags);
      return 0;
    }
    // The table body is supplied in the same way. For <table><td> this pushes TBODY, the second
    // reading pushes TR, and the third pushes the TD.
    Push(iTbody, nsHtml, FlagsOf(iTbody));
    return HtmlTag(false, name, text);
  }
  if (name == iTable) {
    const std::size_t k = InScope(iTable, nfTableScope);
    if (k == std::u16string_view::npos) return 0;
    // A TABLE directly in a TABLE, not in a cell, ends the first and is read again after it.
    PopTo(k);
    return HtmlTag(false, name, text);
  }
  if (name == iForm) {
    const bool inTemplate = LastOpen(iTemplate) != std::u16string_view::npos;
    if (!inTemplate && !fForm) fForm = true;  // opened and closed at once
    return 0;
  }
  // On the stack such an element still stands above the TABLE and inherits its mode, so a later
  // <tr> finds its way back to the table.
  return StartInBody(name, text);
}

// True means that the end tag is settled, be it that it closed something or that it is to be
// ignored; false leaves it to the body's rules. Where a level is closed for an outer element's
// sake, HtmlTag reads the tag again, without its text, which no rule for end tags uses here.
bool TTreeShape::EndInTable(TMode mode, std::uint32_t name) {
  const std::uint32_t flags = FlagsOf(name);
  const bool part = (flags & nfTablePart) != 0 || name == iBody || name == iHtml;
  switch (mode) {
  case mCaption:
    if (name == iCaption || name == iTable) {
      const std::size_t k = InScope(iCaption, nfTableScope);
      if (k == std::u16string_view::npos) return true;
      ImpliedEnds(kNone);
      PopTo(k);
      ClearActiveToMarker();
      if (name == iTable) HtmlTag(true, name, {});
      return true;
    }
    if (part) return true;
    return false;
  case mColumnGroup:
    if (name == iColgroup) {
      if (CurrentIs(iColgroup)) Pop();
      return true;
    }
    if (name == iCol) return true;
    if (name == iTemplate) return false;
    if (!CurrentIs(iColgroup)) return true;
    Pop();
    HtmlTag(true, name, {});
    return true;
  case mCell:
    if ((flags & nfCell) != 0) {
      const std::size_t k = InScope(name, nfTableScope);
      if (k == std::u16string_view::npos) return true;
      ImpliedEnds(kNone);
      PopTo(k);
      ClearActiveToMarker();
      return true;
    }
    // Ignored in a cell even when such an element is open further out. The other parts of a table,
    // and TABLE, end the cell if they are open: </tr> closes the TD, and is read again in mRow to
    // close the TR.
    if (name == iBody || name == iHtml || name == iCaption || name == iCol || name == iColgroup) {
      return true;
    }
    if (part || name == iTable) {
      if (InScope(name, nfTableScope) == std::u16string_view::npos) return true;
      CloseCell();
      HtmlTag(true, name, {});
      return true;
    }
    return false;
  case mRow:
    if (name == iTr || name == iTable || (flags & nfTableBody) != 0) {
      // The row is kept unless the very body named is open: in a THEAD, </tbody> changes nothing.
      if ((flags & nfTableBody) != 0 && InScope(name, nfTableScope) == std::u16string_view::npos) {
        return true;
      }
      const std::size_t k = InScope(iTr, nfTableScope);
      if (k == std::u16string_view::npos) return true;
      PopTo(k);
      if (name != iTr) HtmlTag(true, name, {});
      return true;
    }
    if (part) return true;
    break;
  case mTableBody:
    if ((flags & nfTableBody) != 0) {
      const std::size_t k = InScope(name, nfTableScope);
      if (k == std::u16string_view::npos) return true;
      PopTo(k);
      return true;
    }
    if (name == iTable) {
      const std::size_t k = InScopeFlag(nfTableBody, nfTableScope);
      if (k == std::u16string_view::npos) return true;
      PopTo(k);
      HtmlTag(true, name, {});
      return true;
    }
    if (part) return true;
    break;
  default: break;
  }
  if (name == iTable) {
    if (const std::size_t k = InScope(iTable, nfTableScope); k != std::u16string_view::npos) {
      PopTo(k);
    }
    return true;
  }
  if (part) return true;
  return false;  // read as in the body
}

// Opens an element without an entry in fActive, which the -1 tells; AddActive and Reconstruct tie
// one to it afterwards.
void TTreeShape::Push(std::uint32_t name, TNs ns, std::uint32_t flags) {
  // An element that sets no mode of its own, foreign ones included, goes on with its parent's. A
  // DIV in a cell has mCell, so the mode of the top of the stack always tells the rules in force
  // without a search.
  TMode mode = fOpen.empty() ? mBody : fOpen.back().Mode;
  if (ns == nsHtml) {
    if ((flags & nfCell) != 0) {
      mode = mCell;
    } else if (name == iTr) {
      mode = mRow;
    } else if ((flags & nfTableBody) != 0) {
      mode = mTableBody;
    } else if (name == iCaption) {
      mode = mCaption;
    } else if (name == iColgroup) {
      mode = mColumnGroup;
    } else if (name == iTable) {
      mode = mTable;
    } else if (name == iTemplate) {
      mode = mTemplate;
    } else if (name == iBody || name == iHtml) {
      mode = mBody;
    }
  } else {
    ++fForeign;
  }
  fOpen.push_back({name, flags, ns, mode, -1});
}

void TTreeShape::Pop() {
  if (fOpen.size() <= 2) return;  // HTML and BODY stay
  const TOpen& top = fOpen.back();
  // The entry stays, marked as closed, and Reconstruct can reopen it: in <p><b>x</p>y the B is
  // closed with the P, and the text "y" brings it back.
  if (top.Active >= 0) fActive[std::size_t(top.Active)].Open = -1;
  if (top.Ns != nsHtml) --fForeign;
  fOpen.pop_back();
}

// Closes the nearest element of that name too. Callers make sure first that it is in scope;
// without it the loop would empty the stack down to BODY.
void TTreeShape::PopUntilName(std::uint32_t name) {
  while (fOpen.size() > 2) {
    const bool match = CurrentIs(name);
    Pop();
    if (match) return;
  }
}

// Takes one element out of the middle and leaves those above it open. They slide down by one, so
// each entry that points at one of them gets its new index.
void TTreeShape::Erase(std::size_t k) {
  if (k < 2) return;
  const TOpen gone = fOpen[k];
  if (gone.Active >= 0) fActive[std::size_t(gone.Active)].Open = -1;
  if (gone.Ns != nsHtml) --fForeign;
  fOpen.erase(fOpen.begin() + std::ptrdiff_t(k));
  for (std::size_t j = k; j < fOpen.size(); ++j) {
    if (fOpen[j].Active >= 0) fActive[std::size_t(fOpen[j].Active)].Open = std::int32_t(j);
  }
}

// A BUTTON bounds this search, so in <p><button><p> the outer P stays open.
void TTreeShape::ClosePInButtonScope() {
  if (InScope(iP, nfScope | nfButtonScope) == std::u16string_view::npos) return;
  ImpliedEnds(iP);
  PopUntilName(iP);
}

// Closes from the top while the elements are of the implied kind, and stops at the first that is
// not or that bears the name in except. It may thus close several, or none.
void TTreeShape::ImpliedEnds(std::uint32_t except) {
  while (fOpen.size() > 2 && Current().Ns == nsHtml && (Current().Flags & nfImplied) != 0 &&
         Current().Name != except) {
    Pop();
  }
}

// Pops down to a table (flag 0), a table body (nfTableBody) or a row (the id
// of TR), or TEMPLATE.
void TTreeShape::ClearToContext(std::uint32_t context) {
  // The three meanings of the argument do not clash: 0, the flag 1 << 10, which is 1024, and the
  // id of TR, which lies far below that and is not 0.
  for (;;) {
    const TOpen& top = Current();
    if (fOpen.size() <= 2 || top.Ns == nsHtml) {
      // The test of the size has to be here: Pop does nothing once HTML and BODY alone are left,
      // and the loop would not end.
      if (fOpen.size() <= 2 || top.Name == iTemplate || top.Name == iHtml) return;
      if (context == 0 && top.Name == iTable) return;
      if (context == nfTableBody && (top.Flags & nfTableBody) != 0) return;
      if (context == iTr && top.Name == iTr) return;
    }
    Pop();
  }
}

// Closes the nearest TD or TH, whichever it is, and with it the formatting entries made since its
// marker.
void TTreeShape::CloseCell() {
  ImpliedEnds(kNone);
  while (fOpen.size() > 2) {
    const bool cell = Current().Ns == nsHtml && (Current().Flags & nfCell) != 0;
    Pop();
    if (cell) break;
  }
  ClearActiveToMarker();
}

// Reopens the formatting elements that were closed along with something else, in the order they
// were first opened. It does nothing when the last entry is a marker or still open.
void TTreeShape::Reconstruct() {
  if (fActive.empty()) return;
  std::size_t k = fActive.size() - 1;
  if (fActive[k].Open != -1) return;  // a marker, or open
  const std::size_t floor = fActive.size() > kReach ? fActive.size() - kReach : 0;
  while (k > floor && fActive[k - 1].Open == -1) --k;
  for (; k < fActive.size(); ++k) {
    Push(fActive[k].Name, nsHtml, FlagsOf(fActive[k].Name));
    // The old entry is tied to the new element and not added again, so its attributes stay there
    // for later comparisons.
    fOpen.back().Active = std::int32_t(k);
    fActive[k].Open = std::int32_t(fOpen.size() - 1);
  }
}

// Removes the marker as well. Where the list holds none, all of it goes.
void TTreeShape::ClearActiveToMarker() {
  while (!fActive.empty()) {
    const bool marker = fActive.back().Open == kMarker;
    RemoveActive(fActive.size() - 1);
    if (marker) return;
  }
}

// To be called right after the element is pushed, as the entry is tied to the top of the stack.
void TTreeShape::AddActive(std::uint32_t name, std::u16string_view text) {
  const std::uint64_t attributes = AttributesHash(text);
  // At most three alike since the last marker: the earliest goes.
  std::size_t alike = 0, earliest = 0;
  const std::size_t floor = fActive.size() > kReach ? fActive.size() - kReach : 0;
  for (std::size_t k = fActive.size(); k-- > floor && fActive[k].Open != kMarker;) {
    if (fActive[k].Name == name && fActive[k].Attributes == attributes) {
      ++alike;
      // The walk goes backwards, so the last match it writes here is the oldest one.
      earliest = k;
    }
  }
  // A fourth <b> alike pushes out the entry of the first. That element stays open, but will not be
  // reopened once it is closed. The removal comes before the new entry, so that the index taken
  // below is right.
  if (alike >= 3) RemoveActive(earliest);
  fActive.push_back({std::int32_t(fOpen.size() - 1), name, attributes});
  fOpen.back().Active = std::int32_t(fActive.size() - 1);
}

// Unties the element, which stays open, and lowers by one the index held by the element of each
// later entry. Markers and closed entries have no element to tell.
void TTreeShape::RemoveActive(std::size_t k) {
  if (fActive[k].Open >= 0) fOpen[std::size_t(fActive[k].Open)].Active = -1;
  fActive.erase(fActive.begin() + std::ptrdiff_t(k));
  for (std::size_t j = k; j < fActive.size(); ++j) {
    if (fActive[j].Open >= 0) --fOpen[std::size_t(fActive[j].Open)].Active;
  }
}

// Takes the result of a scope search as it is, npos included, and tells whether there was
// something to close.
bool TTreeShape::CloseTo(std::size_t k, std::uint32_t except) {
  if (k == std::u16string_view::npos) return false;
  ImpliedEnds(except);
  PopTo(k);
  return true;
}

// Asks for no boundary, so a TEMPLATE is found through the tables and cells that stand in it.
std::size_t TTreeShape::LastOpen(std::uint32_t name) const {
  for (std::size_t k = fOpen.size(); k-- > Floor();) {
    if (fOpen[k].Ns == nsHtml && fOpen[k].Name == name) return k;
  }
  return std::u16string_view::npos;
}

std::size_t TTreeShape::InScope(std::uint32_t name, std::uint32_t boundary) const {
  for (std::size_t k = fOpen.size(); k-- > Floor();) {
    const TOpen& node = fOpen[k];
    // The name is tested before the boundary, so an element that itself bounds the scope can be
    // found: SELECT has nfScope, and a search for it still gives its index. Foreign elements do
    // not match by name, but those with the flag do bound.
    if (node.Ns == nsHtml && node.Name == name) return k;
    if ((node.Flags & boundary) != 0) return std::u16string_view::npos;
  }
  return std::u16string_view::npos;
}

// The same search for a kind of element and not one name: any heading, any cell, any table body.
std::size_t TTreeShape::InScopeFlag(std::uint32_t flag, std::uint32_t boundary) const {
  for (std::size_t k = fOpen.size(); k-- > Floor();) {
    const TOpen& node = fOpen[k];
    if (node.Ns == nsHtml && (node.Flags & flag) != 0) return k;
    if ((node.Flags & boundary) != 0) return std::u16string_view::npos;
  }
  return std::u16string_view::npos;
}

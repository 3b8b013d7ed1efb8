// The document on a 100 MB page: loading (from text, from a file and from a
// stream in chunks), clearing the meta entries the way the tool does, and
// saving. Beside it the inputs that could make the tokenizer slow, each
// paired with an ordinary page of the same size, and, where libxml2 is built
// in, its HTML parser with an empty SAX handler on the same bytes. Every
// input is made before the clock runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/PageGenerator.h"
#include "html/HTMLParser.h"
#include "rtl/CodePage.h"
#include "rtl/Streams.h"

#ifdef METACLEAR_BENCH_LIBXML2
#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#endif

namespace {

constexpr std::size_t kPageBytes = 100 * 1024 * 1024;

const std::string& PageBytes() {
  static const std::string bytes = bench::GeneratePage(42, kPageBytes);
  return bytes;
}

const rtl::String& PageText() {
  static const rtl::String text = rtl::AnsiToString(PageBytes());
  return text;
}

std::string PageFile() {
  static const std::string name = [] {
    auto path = std::filesystem::temp_directory_path() / "metaclear-bench-page.htm";
    std::ofstream(path, std::ios::binary) << PageBytes();
    return path.string();
  }();
  return name;
}

void SetBytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

// Every timed load replaces a loaded document, as in the tool, which loads
// page after page: a single iteration would otherwise time a fresh heap and
// no freeing of the previous elements. The text setter copies before the old
// elements let go of their text, so only its third load finds room to reuse;
// on a virtual machine a fresh 200 MB costs more in page faults than the load.
void WarmUp(THTMLObject& doc, std::u16string_view text) {
  doc.SetText(text);
  doc.SetText(text);
}

#ifdef METACLEAR_BENCH_LIBXML2
void IgnoreError(void*, xmlError*) {}
void IgnoreGenericError(void*, const char*, ...) {}

// libxml2 tokenizes and checks the page, but builds no tree: every SAX
// callback is empty.
void ParseWithLibXml2(const std::string& bytes) {
  xmlSetStructuredErrorFunc(nullptr, IgnoreError);
  xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
  htmlParserCtxtPtr context = htmlCreateMemoryParserCtxt(bytes.data(), int(bytes.size()));
  xmlFree(context->sax);
  context->sax = static_cast<htmlSAXHandler*>(xmlMalloc(sizeof(htmlSAXHandler)));
  *context->sax = htmlSAXHandler{};
  xmlSwitchEncoding(context, XML_CHAR_ENCODING_UTF8);
  htmlCtxtUseOptions(context,
                     HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | XML_PARSE_HUGE);
  context->options |= XML_PARSE_HUGE;
  htmlParseDocument(context);
  if (context->myDoc) xmlFreeDoc(context->myDoc);
  htmlFreeParserCtxt(context);
}

void LibXml2Sax(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) ParseWithLibXml2(bytes);
  SetBytes(state, bytes.size());
}
#endif

// A load of a page as a function to time, after two untimed ones.
auto Loader(THTMLObject& doc, const rtl::String& text) {
  WarmUp(doc, text);
  return [&doc, &text] {
    doc.SetText(text);
    benchmark::DoNotOptimize(doc.Tags()->Count());
  };
}

// The same from a file: measured, its second load too still took fresh room.
auto FileLoader(THTMLObject& doc, const rtl::String& name) {
  doc.LoadFromFile(name);
  doc.LoadFromFile(name);
  return [&doc, &name] {
    doc.LoadFromFile(name);
    benchmark::DoNotOptimize(doc.Tags()->Count());
  };
}

void BM_LoadText(benchmark::State& state) {
  THTMLObject doc;
  auto load = Loader(doc, PageText());
  for (auto _ : state) load();
  SetBytes(state, PageBytes().size());
}
BENCHMARK(BM_LoadText)->Unit(benchmark::kMillisecond);

void BM_LoadFile(benchmark::State& state) {
  THTMLObject doc;
  const rtl::String name = rtl::Utf8ToString(PageFile());
  auto load = FileLoader(doc, name);
  for (auto _ : state) load();
  SetBytes(state, PageBytes().size());
}
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond);

// The tokenizer fed in the 4 KB chunks of LoadFromStream, decoding included.
void BM_TokenizeChunks(benchmark::State& state) {
  THTMLObject doc;
  rtl::TMemoryStream stream(PageBytes());
  WarmUp(doc, PageText());
  for (auto _ : state) {
    stream.SetPosition(0);
    doc.LoadFromStream(stream);
    benchmark::DoNotOptimize(doc.Tags()->Count());
  }
  SetBytes(state, PageBytes().size());
}
BENCHMARK(BM_TokenizeChunks)->Unit(benchmark::kMillisecond);

void BM_WalkMeta(benchmark::State& state) {
  THTMLObject doc;
  doc.SetText(PageText());
  for (auto _ : state) {
    doc.SetCurrent(-1);
    doc.SetTagName(u"meta");
    int found = 0;
    while (TTagObject* tag = doc.Next()) found += tag->ReadString(u"content", u"").size() > 0;
    benchmark::DoNotOptimize(found);
  }
  SetBytes(state, PageBytes().size());
}
BENCHMARK(BM_WalkMeta)->Unit(benchmark::kMillisecond);

void BM_SaveText(benchmark::State& state) {
  THTMLObject doc;
  doc.SetText(PageText());
  for (auto _ : state) {
    std::string bytes = rtl::StringToAnsi(doc.Text());
    benchmark::DoNotOptimize(bytes.data());
  }
  SetBytes(state, PageBytes().size());
}
BENCHMARK(BM_SaveText)->Unit(benchmark::kMillisecond);

void BM_SaveFile(benchmark::State& state) {
  THTMLObject doc;
  const rtl::String name = rtl::Utf8ToString(PageFile());
  // The first save takes fresh pages for the file; later ones get back those
  // of the file they replace, as the tool's saves do, one file after another.
  doc.LoadFromFile(name);
  doc.SaveToFile(name);
  for (auto _ : state) doc.SaveToFile(name);
  SetBytes(state, PageBytes().size());
}
BENCHMARK(BM_SaveFile)->Unit(benchmark::kMillisecond);

// Inputs built to defeat a tokenizer: long runs with nothing to end them, or
// very many small pieces.
struct TInput {
  std::string Name;
  std::string Bytes;
};

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

std::string ManyAttributes(int count) {
  std::string tag = "<p";
  for (int i = 0; i < count; ++i) tag += " a" + std::to_string(i) + "=\"" + std::to_string(i) + '"';
  return tag + ">x</p>\r\n";
}

// A run of words without a tag or a line end in it.
std::string TextRun(std::size_t bytes) {
  std::string text = Repeat("lorem ipsum dolor sit amet ", bytes / 27 + 1);
  text.resize(bytes);
  return text;
}

const std::vector<TInput>& PathologicalInputs() {
  static const std::vector<TInput> inputs = {
      {"script_lt_10M_gt", "<script><" + std::string(10'000'000, '>') + "</script>\r\n"},
      {"1M_tiny_tags", Repeat("<b>", 1'000'000)},
      {"tag_200k_attributes", ManyAttributes(200'000)},
      {"comment_20MB", "<!--" + TextRun(20 * 1024 * 1024) + "-->\r\n"},
      {"text_20MB", TextRun(20 * 1024 * 1024)},
  };
  return inputs;
}

// Reports how many elements the input makes.
void LoadText(benchmark::State& state, const std::string& bytes) {
  const rtl::String text = rtl::AnsiToString(bytes);
  THTMLObject doc;
  auto load = Loader(doc, text);
  for (auto _ : state) load();
  SetBytes(state, bytes.size());
  state.counters["elements"] = double(doc.Tags()->Count());
}

// Two loads taken in turn, each timed on its own, so that both meet the
// machine at the same speed: a shared machine can change speed for seconds at
// a time, which two benchmarks run apart would carry into their ratio. The
// benchmark's own time is that of the pair; "ratio" is the first load's time
// over the second's.
template <class TFirst, class TSecond>
void InTurn(benchmark::State& state, TFirst First, TSecond Second) {
  using Clock = std::chrono::steady_clock;
  Clock::duration first{}, second{};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    First();
    const Clock::time_point middle = Clock::now();
    Second();
    second += Clock::now() - middle;
    first += middle - start;
  }
  state.counters["ratio"] = double(first.count()) / double(second.count());
}

// An input against an ordinary page of its size. The element counts show the
// work per element, not per byte, that sets an input with many small ones apart.
void BesideOrdinary(benchmark::State& state, const std::string& bytes) {
  const rtl::String text = rtl::AnsiToString(bytes);
  const rtl::String ordinary = rtl::AnsiToString(bench::GeneratePage(7, bytes.size()));
  THTMLObject doc, ordinaryDoc;
  InTurn(state, Loader(doc, text), Loader(ordinaryDoc, ordinary));
  state.counters["elements"] = double(doc.Tags()->Count());
  state.counters["ordinary_elements"] = double(ordinaryDoc.Tags()->Count());
}

#ifdef METACLEAR_BENCH_LIBXML2
// The same for libxml2, which builds nothing: what many small pieces cost a
// parser that makes no elements.
void LibXml2BesideOrdinary(benchmark::State& state, const std::string& bytes) {
  const std::string ordinary = bench::GeneratePage(7, bytes.size());
  InTurn(
      state, [&] { ParseWithLibXml2(bytes); }, [&] { ParseWithLibXml2(ordinary); });
}

// This library's load of the page, from text or from a file, against libxml2
// on the same bytes.
void LoadTextBesideLibXml2(benchmark::State& state) {
  THTMLObject doc;
  InTurn(state, Loader(doc, PageText()), [] { ParseWithLibXml2(PageBytes()); });
}
void LoadFileBesideLibXml2(benchmark::State& state) {
  THTMLObject doc;
  const rtl::String name = rtl::Utf8ToString(PageFile());
  InTurn(state, FileLoader(doc, name), [] { ParseWithLibXml2(PageBytes()); });
}
// A load leaves the elements to be made when asked for: this one asks for
// every element, as a program that visits them all would.
void LoadTextAllMadeBesideLibXml2(benchmark::State& state) {
  THTMLObject doc;
  auto load = Loader(doc, PageText());
  InTurn(
      state,
      [&] {
        load();
        for (std::int32_t i = 0, n = doc.Tags()->Count(); i < n; ++i) {
          benchmark::DoNotOptimize(doc.Tags()->GetObjs(i));
        }
      },
      [] { ParseWithLibXml2(PageBytes()); });
}
#endif

void RegisterComparisons() {
#ifdef METACLEAR_BENCH_LIBXML2
  benchmark::RegisterBenchmark("BM_LibXml2Sax/page_100MB", [](benchmark::State& state) {
    LibXml2Sax(state, PageBytes());
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_InTurn/LoadText_libxml2", LoadTextBesideLibXml2)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_InTurn/LoadFile_libxml2", LoadFileBesideLibXml2)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_InTurn/LoadTextAllMade_libxml2", LoadTextAllMadeBesideLibXml2)
      ->Unit(benchmark::kMillisecond);
#endif
  for (const TInput& input : PathologicalInputs()) {
    const std::string* bytes = &input.Bytes;
    benchmark::RegisterBenchmark(("BM_Pathological/" + input.Name).c_str(),
                                 [bytes](benchmark::State& state) { LoadText(state, *bytes); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        ("BM_InTurn/" + input.Name + "_ordinary").c_str(),
        [bytes](benchmark::State& state) { BesideOrdinary(state, *bytes); })
        ->Unit(benchmark::kMillisecond);
#ifdef METACLEAR_BENCH_LIBXML2
    auto* libxml2 = benchmark::RegisterBenchmark(
        ("BM_LibXml2Sax/" + input.Name).c_str(),
        [bytes](benchmark::State& state) { LibXml2Sax(state, *bytes); });
    libxml2->Unit(benchmark::kMillisecond);
    // libxml2's time grows with the square of the attributes: about a minute
    // a run, so that one is run once and not against an ordinary page.
    if (input.Name == "tag_200k_attributes") {
      libxml2->Repetitions(1);
      continue;
    }
    benchmark::RegisterBenchmark(
        ("BM_InTurn/libxml2_" + input.Name + "_ordinary").c_str(),
        [bytes](benchmark::State& state) { LibXml2BesideOrdinary(state, *bytes); })
        ->Unit(benchmark::kMillisecond);
#endif
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterComparisons();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

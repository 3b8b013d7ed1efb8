// The document at the size of a large page: loading (from text and from a
// file), clearing the meta entries the way the tool does, and saving.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench/PageGenerator.h"
#include "html/HTMLParser.h"
#include "rtl/CodePage.h"

namespace {

constexpr std::size_t kPageBytes = 20 * 1024 * 1024;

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

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(PageBytes().size()));
}

void BM_LoadText(benchmark::State& state) {
  THTMLObject doc;
  PageText();  // generated before the clock runs
  for (auto _ : state) {
    doc.SetText(PageText());
    benchmark::DoNotOptimize(doc.Tags()->Count());
  }
  SetBytes(state);
}
BENCHMARK(BM_LoadText)->Unit(benchmark::kMillisecond);

void BM_LoadFile(benchmark::State& state) {
  THTMLObject doc;
  PageFile();
  const rtl::String name = rtl::Utf8ToString(PageFile());
  for (auto _ : state) {
    doc.LoadFromFile(name);
    benchmark::DoNotOptimize(doc.Tags()->Count());
  }
  SetBytes(state);
}
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond);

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
  SetBytes(state);
}
BENCHMARK(BM_WalkMeta)->Unit(benchmark::kMillisecond);

void BM_SaveText(benchmark::State& state) {
  THTMLObject doc;
  doc.SetText(PageText());
  for (auto _ : state) {
    std::string bytes = rtl::StringToAnsi(doc.Text());
    benchmark::DoNotOptimize(bytes.data());
  }
  SetBytes(state);
}
BENCHMARK(BM_SaveText)->Unit(benchmark::kMillisecond);

void BM_SaveFile(benchmark::State& state) {
  THTMLObject doc;
  const rtl::String name = rtl::Utf8ToString(PageFile());
  doc.LoadFromFile(name);
  for (auto _ : state) doc.SaveToFile(name);
  SetBytes(state);
}
BENCHMARK(BM_SaveFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

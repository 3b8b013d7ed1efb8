// The element model at the sizes that show whether its work is linear: a tag
// of 10 MB with 200,000 attributes split and written back, and an element
// list of a million entries cleared.
#include <benchmark/benchmark.h>

#include "html/ElementList.h"
#include "html/HTMLObjs.h"

namespace {

constexpr int kAttributes = 200000;

// About 52 characters per attribute: 200,000 of them make 10 MB of text.
rtl::String LargeTagText() {
  rtl::String text = u"meta";
  text.reserve(size_t(kAttributes) * 56);
  for (int i = 0; i < kAttributes; ++i) {
    text += u" data-";
    text += rtl::IntToStr(i);
    text += u"=\"value with blanks and some more text ";
    text += rtl::IntToStr(i);
    text += u'"';
  }
  return text;
}

void BM_SplitAndWriteLargeTag(benchmark::State& state) {
  const rtl::String text = LargeTagText();
  for (auto _ : state) {
    auto tag = TTagObject::CreateFromText(nullptr, text);
    rtl::String written = tag->Text();
    benchmark::DoNotOptimize(written.data());
    if (tag->Properties()->Count() != kAttributes) state.SkipWithError("wrong entry count");
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size() * 2));
  state.counters["characters"] = double(text.size());
}
BENCHMARK(BM_SplitAndWriteLargeTag)->Unit(benchmark::kMillisecond);

void BM_ClearMillionElements(benchmark::State& state) {
  const int count = int(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    TObjectsList list;
    for (int i = 0; i < count; ++i) list.Add(TNormalText::CreateFromText(nullptr, u"x"));
    state.ResumeTiming();
    list.Clear();
    benchmark::DoNotOptimize(list.Count());
  }
}
BENCHMARK(BM_ClearMillionElements)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The UTF-8 conversions of every page load and save, on 64 MB of text shaped
// like HTML: mostly ASCII, a CR LF about every 60 bytes, now and then an
// umlaut. Throughput is counted in bytes of UTF-8 for all three, so the
// figures compare directly.
//
// The freed results stay in the process (glibc): a fresh 128 MB result costs
// far more in page faults than the conversion itself on a virtual machine,
// and the tool's pages, most of them far smaller, reuse heap memory anyway.
// --fresh_pages measures with the allocator's defaults instead.
#include <benchmark/benchmark.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/Strings.h"

namespace {

constexpr std::size_t kTextBytes = 64 * 1024 * 1024;

// The same text on every run: a fixed xorshift picks words and line lengths.
std::string HtmlLikeText() {
  // Words, tags and attributes separated by blanks; one in eight has an umlaut.
  constexpr std::string_view kVocabulary =
      "<p class=\"text\"> </p> <a href=\"index.htm\"> </a> <td> </td> the metaclear content "
      "page table data value Größe über description lorem ipsum dolor Straße amet with and";
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < kVocabulary.size();) {
    std::size_t end = kVocabulary.find(' ', at);
    if (end == std::string_view::npos) end = kVocabulary.size();
    words.push_back(kVocabulary.substr(at, end - at));
    at = end + 1;
  }
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::string text;
  text.reserve(kTextBytes + 128);
  while (text.size() < kTextBytes) {
    const std::size_t lineEnd = text.size() + 35 + next() % 41;
    text += "  ";
    while (text.size() < lineEnd) {
      text += words[next() % words.size()];
      text += ' ';
    }
    text += "\r\n";
  }
  return text;
}

const std::string& Text() {
  static const std::string text = HtmlLikeText();
  return text;
}

template <class TDecode>
void BM_Decode(benchmark::State& state, TDecode Decode) {
  const std::string& bytes = Text();
  for (auto _ : state) {
    rtl::String s = Decode(bytes);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}
BENCHMARK_CAPTURE(BM_Decode, Utf8ToString, [](std::string_view bytes) {
  return rtl::Utf8ToString(bytes);
})->Unit(benchmark::kMillisecond);

void BM_StringToUtf8(benchmark::State& state) {
  const std::string& bytes = Text();
  const rtl::String s = rtl::Utf8ToString(bytes);
  for (auto _ : state) {
    std::string out = rtl::StringToUtf8(s);
    benchmark::DoNotOptimize(out.data());
    if (out.size() != bytes.size()) state.SkipWithError("the round trip changed the length");
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}
BENCHMARK(BM_StringToUtf8)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bool freshPages = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fresh_pages") == 0) {
      freshPages = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
#if defined(__GLIBC__)
  if (!freshPages) {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

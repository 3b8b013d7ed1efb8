// corpus_gen: writes the benchmark corpus, the same bytes for the same seed on
// every run. A site of nested folders (some hidden) with pages whose sizes
// follow a log-normal curve, about a tenth of them without meta entries, and
// a few files the pattern "*.htm*" does not match.
//
//   corpus_gen <folder> [pages] [seed]     the site (default 2000 pages, seed 1)
//   corpus_gen --single <bytes> <file>     one page of about that size
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/PageGenerator.h"

namespace {

namespace fs = std::filesystem;

// Sizes in bytes: median about 30 KB, mean about 40 KB, clamped to the range
// real sites show.
constexpr double kMedianBytes = 30 * 1024;
constexpr double kSigma = 0.76;
constexpr double kMinBytes = 2 * 1024;
constexpr double kMaxBytes = 300 * 1024;

// clang-format off
const char* const kFolders[] = {
    "",               "seiten",          "seiten/produkte", "seiten/produkte/alt",
    "blog",           "blog/2023",       "blog/2024",       "blog/2025",
    "blog/2026",      "blog/2026/03",    "ueber-uns",       "hilfe",
    "hilfe/faq",      ".archiv",         ".archiv/2019",    ".archiv/2020/alt",
    "intern",         "intern/.entwuerfe", "medien/galerie", "de/news",
    "en",             "en/news",         "shop/kategorie",  "shop/.cache",
};
// clang-format on

// exp() from basic arithmetic only, so that the sizes do not depend on the
// platform's maths library: exp(x) = exp(x / 1024) ^ 1024.
double Exp(double x) {
  double y = x / 1024, term = 1, sum = 1;
  for (int i = 1; i < 12; ++i) {
    term *= y / i;
    sum += term;
  }
  for (int i = 0; i < 10; ++i) sum *= sum;
  return sum;
}

// Irwin-Hall: twelve uniform draws minus six are close to a standard normal.
double Normal(bench::TRandom& random) {
  double sum = 0;
  for (int i = 0; i < 12; ++i) sum += double(random.Next() >> 11) / double(1ull << 53);
  return sum - 6;
}

std::size_t PageBytes(bench::TRandom& random) {
  double bytes = kMedianBytes * Exp(kSigma * Normal(random));
  if (bytes < kMinBytes) bytes = kMinBytes;
  if (bytes > kMaxBytes) bytes = kMaxBytes;
  return std::size_t(bytes);
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), std::streamsize(bytes.size()));
  if (!file) {
    std::fprintf(stderr, "corpus_gen: cannot write %s\n", path.string().c_str());
    std::exit(1);
  }
}

std::string PageName(bench::TRandom& random, int index) {
  char number[16];
  std::snprintf(number, sizeof number, "%04d", index);
  const int kind = random.Below(100);
  if (kind < 3) return std::string(".entwurf") + number + ".htm";  // hidden file
  if (kind < 6) return std::string("SEITE") + number + ".HTM";
  if (kind < 30) return std::string("seite") + number + ".html";
  return std::string("seite") + number + ".htm";
}

int WriteSite(const fs::path& root, int pages, std::uint64_t seed) {
  bench::TRandom random(seed);
  constexpr int kFolderCount = int(sizeof kFolders / sizeof kFolders[0]);
  for (const char* folder : kFolders) fs::create_directories(root / folder);
  std::uint64_t total = 0;
  int withoutMeta = 0;
  for (int i = 1; i <= pages; ++i) {
    const fs::path folder = root / kFolders[random.Below(kFolderCount)];
    const std::size_t bytes = PageBytes(random);
    const bool withMeta = random.Below(10) != 0;
    withoutMeta += !withMeta;
    const std::string page =
        bench::GeneratePage(seed * 1000003 + std::uint64_t(i), bytes, withMeta);
    WriteFile(folder / PageName(random, i), page);
    total += page.size();
  }
  // What the pattern must pass over.
  WriteFile(root / "robots.txt", "User-agent: *\r\nDisallow: /intern/\r\n");
  for (int i = 0; i < kFolderCount; i += 3) {
    WriteFile(root / kFolders[i] / "notizen.txt", "<meta name=\"x\" content=\"bleibt\">\r\n");
    WriteFile(root / kFolders[i] / "stil.css", "body { font: 12px sans-serif; }\r\n");
  }
  std::printf("%d pages (%d without meta entries), %llu bytes in %d folders\n", pages, withoutMeta,
              static_cast<unsigned long long>(total), kFolderCount);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--single") {
    const std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
    WriteFile(argv[3], bench::GeneratePage(42, bytes));
    return 0;
  }
  if (argc < 2 || argc > 4 || argv[1][0] == '-') {
    std::fprintf(stderr,
                 "usage: corpus_gen <folder> [pages] [seed]\n"
                 "       corpus_gen --single <bytes> <file>\n");
    return 2;
  }
  const int pages = argc > 2 ? std::atoi(argv[2]) : 2000;
  const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  return WriteSite(argv[1], pages, seed);
}

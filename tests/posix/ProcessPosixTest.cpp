// What the process may use, as the work ahead sizes itself by it: the
// processors of its affinity mask, and its memory within a limit set on it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/Lauf.h"
#include "rtl/Process.h"
#include "tests/rtl/ScratchFolder.h"

namespace {

// Narrows the calling thread (and so the threads it starts) to the first
// Count processors it may run on; the old mask comes back at the end.
class TNurProzessoren {
public:
  explicit TNurProzessoren(int Count) {
    CPU_ZERO(&fAlt);
    fGesetzt = sched_getaffinity(0, sizeof fAlt, &fAlt) == 0;
    if (!fGesetzt) return;
    cpu_set_t neu;
    CPU_ZERO(&neu);
    for (int cpu = 0, genommen = 0; cpu < CPU_SETSIZE && genommen < Count; ++cpu) {
      if (!CPU_ISSET(cpu, &fAlt)) continue;
      CPU_SET(cpu, &neu);
      ++genommen;
    }
    fGesetzt = sched_setaffinity(0, sizeof neu, &neu) == 0;
  }
  ~TNurProzessoren() { sched_setaffinity(0, sizeof fAlt, &fAlt); }
  bool Gesetzt() const { return fGesetzt; }

private:
  cpu_set_t fAlt;
  bool fGesetzt = false;
};

}  // namespace

TEST(ProcessPosix, AllowedProcessorsAreThoseOfTheAffinityMask) {
  cpu_set_t alle;
  ASSERT_EQ(sched_getaffinity(0, sizeof alle, &alle), 0);
  const std::size_t anzahl = std::size_t(CPU_COUNT(&alle));
  EXPECT_EQ(rtl::AllowedProcessors(), anzahl);
  for (const int count : {1, 2}) {
    if (std::size_t(count) > anzahl) continue;
    SCOPED_TRACE(count);
    TNurProzessoren nur(count);
    ASSERT_TRUE(nur.Gesetzt());
    EXPECT_EQ(rtl::AllowedProcessors(), std::size_t(count));
  }
  EXPECT_EQ(rtl::AllowedProcessors(), anzahl);
}

// A limit of the address space bounds both: the memory the work ahead takes
// its budget from, and the room for its threads.
TEST(ProcessPosix, ALimitOfTheAddressSpaceBoundsTheMemoryAvailable) {
  EXPECT_GT(rtl::AvailableMemory(), 0u);
  rlimit alt;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &alt), 0);
  if (alt.rlim_cur != RLIM_INFINITY) GTEST_SKIP() << "the address space is limited already";
  std::uint64_t seiten = 0;
  std::ifstream("/proc/self/statm") >> seiten;
  if (seiten * std::uint64_t(sysconf(_SC_PAGESIZE)) > (std::uint64_t(1) << 30)) {
    GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
  }
  // Far above what the process takes, far below what a machine gives it.
  constexpr std::uint64_t kGrenze = std::uint64_t(64) << 30;
  const rlimit neu{kGrenze, alt.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &neu), 0);
  const std::uint64_t raum = rtl::AddressSpaceRoom(), frei = rtl::AvailableMemory();
  setrlimit(RLIMIT_AS, &alt);
  EXPECT_LT(raum, kGrenze);
  EXPECT_GT(raum, kGrenze / 2);
  EXPECT_LE(frei, raum);
  EXPECT_EQ(rtl::AddressSpaceRoom(), UINT64_MAX);
}

// Ready for many files open at once: the table of descriptors holds as many
// as a run may fill (grown later, with threads running, each step would wait
// for every processor), and no descriptor is left open for it.
TEST(ProcessPosix, PrepareForManyFilesGrowsTheTableOfDescriptorsAtOnce) {
  auto tabelle = [] {
    std::ifstream status("/proc/self/status");
    for (std::string zeile; std::getline(status, zeile);) {
      if (zeile.rfind("FDSize:", 0) == 0) return std::stoul(zeile.substr(7));
    }
    return 0ul;
  };
  auto offen = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  ASSERT_GT(tabelle(), 0u);
  const auto vorher = offen();
  rtl::PrepareForManyFiles();
  rlimit grenze;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &grenze), 0);
  EXPECT_GE(tabelle(), std::min<rlim_t>(grenze.rlim_cur, 8192));
  EXPECT_EQ(offen(), vorher);
}

class ProcessPosixLauf : public ScratchFolder {};

// A run works ahead on a thread for every processor it may run on.
TEST_F(ProcessPosixLauf, ARunWorksAheadOnAThreadForEveryProcessorAllowed) {
  Write("a.htm", "<meta name=\"x\" content=\"y\">");
  for (const int count : {1, 2, 0}) {
    SCOPED_TRACE(count);
    std::optional<TNurProzessoren> nur;
    if (count > 0) {
      if (std::size_t(count) > rtl::AllowedProcessors()) continue;
      nur.emplace(count);
      ASSERT_TRUE(nur->Gesetzt());
    }
    const std::size_t erwartet = rtl::AllowedProcessors();
    std::size_t threads = 0;
    SetzeSpeicherHaken([&](std::u16string_view) { threads = VorlaufThreads(); });
    Lauf = TLaufzustand{};
    Lauf.Indatei = u"*.htm";
    Lauf.Suchordner = Folder();
    Lauf.Fehlerdatei = Name("fehler.err");
    Write("a.htm", "<meta name=\"x\" content=\"y\">");
    testing::internal::CaptureStdout();
    Ausfuehren();
    testing::internal::GetCapturedStdout();
    SetzeSpeicherHaken(nullptr);
    EXPECT_EQ(Lauf.AnzahlGeaendert, 1);
    EXPECT_EQ(threads, erwartet);
  }
  Lauf = TLaufzustand{};
}

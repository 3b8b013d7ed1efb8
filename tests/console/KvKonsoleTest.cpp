/*
 * Checks how EscGedrueckt searches the console input for a press of Esc, with a scripted queue in
 * place of the real one. The fixture installs the script through SetzeEingabeQuelle before its
 * tests and removes it afterwards. The last test does without the fixture and asks the real
 * standard input.
 */
#include <gtest/gtest.h>

#include <deque>

#include "console/KvKonsole.h"

namespace {

using rtl::InputRecord;

InputRecord Key(std::uint16_t vk, bool down) {
  return InputRecord{rtl::KEY_EVENT, down, vk};
}
InputRecord Mouse() {
  return InputRecord{rtl::MOUSE_EVENT, false, 0};
}
constexpr std::uint16_t kA = 'A', kB = 'B';

// A scripted console input queue.
class TSkriptQuelle : public TEingabeQuelle {
public:
  std::deque<InputRecord> Ereignisse;
  bool ZaehlenScheitert = false;
  int Gelesen = 0;

  bool AnzahlEreignisse(std::uint32_t& anzahl) override {
    // anzahl stays unset here, so the caller must go by the result.
    if (ZaehlenScheitert) return false;
    anzahl = std::uint32_t(Ereignisse.size());
    return true;
  }
  bool LiesEreignis(InputRecord& ereignis) override {
    // A real console read would wait for input; failing instead keeps a test from hanging.
    if (Ereignisse.empty()) return false;
    ereignis = Ereignisse.front();
    Ereignisse.pop_front();
    ++Gelesen;
    return true;
  }
};

class KvKonsoleEsc : public ::testing::Test {
protected:
  void SetUp() override { SetzeEingabeQuelle(&quelle); }
  // quelle dies with the fixture, so the pointer to it must be withdrawn first.
  void TearDown() override { SetzeEingabeQuelle(nullptr); }
  TSkriptQuelle quelle;
};

bool Gleich(const InputRecord& a, const InputRecord& b) {
  return a.EventType == b.EventType && a.KeyDown == b.KeyDown &&
         a.VirtualKeyCode == b.VirtualKeyCode;
}

}  // namespace

TEST_F(KvKonsoleEsc, QueueCases) {
  struct Case {
    const char* name;
    std::deque<InputRecord> queue;
    bool result;
    // What must remain, front first. With A down, A up, Esc down, B down, three events are taken
    // and B stays.
    std::deque<InputRecord> left;
  };
  const Case cases[] = {
      {"empty queue", {}, false, {}},
      {"Esc among other keys",
       {Key(kA, true), Key(kA, false), Key(rtl::VK_ESCAPE, true), Key(kB, true)},
       true,
       {Key(kB, true)}},
      {"only the release of Esc", {Key(rtl::VK_ESCAPE, false)}, false, {}},
      {"only a mouse event", {Mouse()}, false, {}},
      {"two Esc presses: the second stays",
       {Key(rtl::VK_ESCAPE, true), Key(rtl::VK_ESCAPE, true)},
       true,
       {Key(rtl::VK_ESCAPE, true)}},
      {"typed keys are taken out", {Key(kA, true), Key(kB, true), Key(kB, false)}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole queue, so leftovers of one row don't reach the next.
    quelle.Ereignisse = c.queue;
    EXPECT_EQ(EscGedrueckt(), c.result);
    // ASSERT, because the loop below indexes both queues by the expected size.
    ASSERT_EQ(quelle.Ereignisse.size(), c.left.size());
    for (size_t i = 0; i < c.left.size(); ++i) EXPECT_TRUE(Gleich(quelle.Ereignisse[i], c.left[i]));
  }
}

TEST_F(KvKonsoleEsc, NoConsoleMeansNoEscAndNothingRead) {
  quelle.Ereignisse = {Key(rtl::VK_ESCAPE, true)};
  quelle.ZaehlenScheitert = true;
  EXPECT_FALSE(EscGedrueckt());
  // An Esc press is waiting, so this shows that a failed count prevents even the first read.
  EXPECT_EQ(quelle.Gelesen, 0);
}

TEST(KvKonsole, RedirectedStandardInputIsNeverAnEsc) {
  std::uint32_t modus;
  if (rtl::GetConsoleMode(rtl::GetStdHandle(rtl::StdHandle::Input), modus)) {
    GTEST_SKIP() << "standard input is a console here";
  }
  InitKonsole();
  EXPECT_FALSE(EscGedrueckt());
}

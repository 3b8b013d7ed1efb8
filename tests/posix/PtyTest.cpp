// The POSIX console on a real pseudo-terminal: key decoding and the Esc poll
// in this process, and the terminal settings of a program that uses the
// console (the probe) across every way it can end. Every wait has a deadline,
// so a broken build fails instead of hanging.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "console/KvKonsole.h"
#include "rtl/Console.h"
#include "tests/posix/TerminalSettings.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = 10s;

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << "write: " << std::strerror(errno);
    bytes.remove_prefix(size_t(n));
  }
}

int BytesWaiting(int fd) {
  int waiting = 0;
  return ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : -1;
}

// Bytes written to the master reach the slave a moment later.
::testing::AssertionResult WaitForInput(int slave, int bytes) {
  const auto end = Clock::now() + kDeadline;
  while (BytesWaiting(slave) < bytes) {
    if (Clock::now() > end) {
      return ::testing::AssertionFailure() << "only " << BytesWaiting(slave) << " of " << bytes
                                           << " bytes arrived at the terminal";
    }
    std::this_thread::sleep_for(1ms);
  }
  return ::testing::AssertionSuccess();
}

class TPty {
public:
  TPty() {
    if (openpty(&fMaster, &fSlave, nullptr, nullptr, nullptr) != 0) fMaster = fSlave = -1;
  }
  ~TPty() {
    if (fMaster >= 0) close(fMaster);
    if (fSlave >= 0) close(fSlave);
  }
  TPty(const TPty&) = delete;
  TPty& operator=(const TPty&) = delete;
  bool IsOpen() const { return fMaster >= 0; }
  int Master() const { return fMaster; }
  int Slave() const { return fSlave; }

private:
  int fMaster = -1;
  int fSlave = -1;
};

// The events the console makes of the waiting bytes: 'E' an Esc key-down,
// 'k' any other key-down, '?' anything else.
std::string TakeEvents(rtl::ConsoleHandle handle) {
  std::string events;
  rtl::InputRecord record;
  while (rtl::ReadConsoleInput(handle, record)) {
    if (record.EventType != rtl::KEY_EVENT || !record.KeyDown) {
      events += '?';
    } else {
      events += record.VirtualKeyCode == rtl::VK_ESCAPE ? 'E' : 'k';
    }
  }
  return events;
}

// The Esc poll reading a terminal other than standard input.
class TTerminalQuelle : public TEingabeQuelle {
public:
  rtl::ConsoleHandle Handle = -1;
  bool AnzahlEreignisse(std::uint32_t& anzahl) override {
    return rtl::GetNumberOfConsoleInputEvents(Handle, anzahl);
  }
  bool LiesEreignis(rtl::InputRecord& ereignis) override {
    return rtl::ReadConsoleInput(Handle, ereignis);
  }
};

// A terminal in key mode whose input the Esc poll reads.
class PtyConsole : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(pty.IsOpen()) << "openpty: " << std::strerror(errno);
    ASSERT_TRUE(rtl::SetConsoleMode(pty.Slave(), rtl::ENABLE_PROCESSED_INPUT));
    // The console keeps unread bytes per descriptor; an earlier terminal with
    // the same number must not have left any.
    std::uint32_t count = 99;
    ASSERT_TRUE(rtl::GetNumberOfConsoleInputEvents(pty.Slave(), count));
    ASSERT_EQ(count, 0u);
    quelle.Handle = pty.Slave();
    SetzeEingabeQuelle(&quelle);
  }
  void TearDown() override {
    SetzeEingabeQuelle(nullptr);
    if (pty.IsOpen()) TakeEvents(pty.Slave());
  }

  void Type(std::string_view bytes) {
    ASSERT_NO_FATAL_FAILURE(WriteAll(pty.Master(), bytes));
    ASSERT_TRUE(WaitForInput(pty.Slave(), int(bytes.size())));
  }
  std::uint32_t EventsWaiting() {
    std::uint32_t count = 99;
    EXPECT_TRUE(rtl::GetNumberOfConsoleInputEvents(pty.Slave(), count));
    return count;
  }

  TPty pty;
  TTerminalQuelle quelle;
};

}  // namespace

TEST(PtyConsoleMode, ProcessedInputMeansKeyModeWithSignals) {
  TPty pty;
  ASSERT_TRUE(pty.IsOpen()) << "openpty: " << std::strerror(errno);
  std::uint32_t mode = 99;
  ASSERT_TRUE(rtl::GetConsoleMode(pty.Slave(), mode));
  EXPECT_EQ(mode, 0u) << "a fresh terminal edits lines";

  ASSERT_TRUE(rtl::SetConsoleMode(pty.Slave(), rtl::ENABLE_PROCESSED_INPUT));
  termios t;
  ASSERT_EQ(tcgetattr(pty.Slave(), &t), 0);
  EXPECT_EQ(t.c_lflag & ICANON, 0u);
  EXPECT_EQ(t.c_lflag & ECHO, 0u);
  EXPECT_NE(t.c_lflag & ISIG, 0u) << "Ctrl+C must still end the tool";
  EXPECT_EQ(t.c_cc[VMIN], 0) << "a read must not wait for a key";
  EXPECT_EQ(t.c_cc[VTIME], 0);
  ASSERT_TRUE(rtl::GetConsoleMode(pty.Slave(), mode));
  EXPECT_EQ(mode, rtl::ENABLE_PROCESSED_INPUT);
}

TEST(PtyConsoleMode, PipeIsNoConsoleAndIsNotRead) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  WriteAll(ends[1], "\x1b");
  std::uint32_t mode = 0, count = 0;
  rtl::InputRecord record;
  EXPECT_FALSE(rtl::GetConsoleMode(ends[0], mode));
  EXPECT_FALSE(rtl::SetConsoleMode(ends[0], rtl::ENABLE_PROCESSED_INPUT));
  EXPECT_FALSE(rtl::GetNumberOfConsoleInputEvents(ends[0], count));
  EXPECT_FALSE(rtl::ReadConsoleInput(ends[0], record));
  TTerminalQuelle quelle;
  quelle.Handle = ends[0];
  SetzeEingabeQuelle(&quelle);
  EXPECT_FALSE(EscGedrueckt());
  SetzeEingabeQuelle(nullptr);
  EXPECT_EQ(BytesWaiting(ends[0]), 1) << "the Esc byte must still be in the pipe";
  close(ends[0]);
  close(ends[1]);
}

TEST_F(PtyConsole, BytesBecomeKeyEvents) {
  struct Case {
    const char* name;
    std::string_view bytes;
    const char* events;
  };
  const Case cases[] = {
      {"lone ESC", "\x1b", "E"},
      {"arrow up", "\x1b[A", "k"},
      {"F1", "\x1bOP", "k"},
      {"F5", "\x1b[15~", "k"},
      {"Ctrl+Right, parameters with ';'", "\x1b[1;5C", "k"},
      {"plain bytes before an Esc", "ab\x1b", "kkE"},
      {"plain bytes and Alt+c",
       "ab\x1b"
       "c",
       "kkk"},
      {"Alt+x is another key", "\x1bx", "k"},
      {"Alt+Esc is another key", "\x1b\x1b", "k"},
      {"Alt+x, then Esc", "\x1bx\x1b", "kE"},
      {"Esc after an arrow key", "\x1b[A\x1b", "kE"},
      {"an unfinished sequence keeps the Esc after it", "\x1b[\x1b", "kE"},
      {"an unfinished F-key keeps the Esc after it", "\x1bO\x1b", "kE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Type(c.bytes));
    EXPECT_EQ(EventsWaiting(), std::string_view(c.events).size());
    EXPECT_EQ(TakeEvents(pty.Slave()), c.events);
    EXPECT_EQ(EventsWaiting(), 0u);
    EXPECT_EQ(BytesWaiting(pty.Slave()), 0);
  }
}

TEST_F(PtyConsole, EscPollCases) {
  struct Case {
    const char* name;
    std::string_view bytes;
    bool esc;
    std::uint32_t left;  // events still queued after the poll
    bool next_esc;       // what the next poll says
  };
  const Case cases[] = {
      {"nothing waiting", "", false, 0, false},
      {"lone ESC", "\x1b", true, 0, false},
      {"arrow up is consumed", "\x1b[A", false, 0, false},
      {"F1 is consumed", "\x1bOP", false, 0, false},
      {"F5 is consumed", "\x1b[15~", false, 0, false},
      {"keys before the Esc are thrown away", "ab\x1b", true, 0, false},
      {"Alt+x is no Esc", "\x1bx", false, 0, false},
      {"Alt+a, then Esc",
       "\x1b"
       "a\x1b",
       true, 0, false},
      {"Esc after an arrow key", "\x1b[A\x1b", true, 0, false},
      {"Esc after Alt+[", "\x1b[\x1b", true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.bytes.empty()) {
      ASSERT_NO_FATAL_FAILURE(Type(c.bytes));
    }
    EXPECT_EQ(EscGedrueckt(), c.esc);
    EXPECT_EQ(EventsWaiting(), c.left);
    EXPECT_EQ(EscGedrueckt(), c.next_esc);
    EXPECT_EQ(EventsWaiting(), 0u);
  }
}

TEST_F(PtyConsole, EscPollNeverWaits) {
  auto poll = std::async(std::launch::async, [] { return EscGedrueckt(); });
  if (poll.wait_for(2s) != std::future_status::ready) {
    // Let a blocked read return so that the test can end.
    WriteAll(pty.Master(), "x");
    FAIL() << "the Esc poll waited for input";
  }
  EXPECT_FALSE(poll.get());
}

namespace {

// The probe started on a fresh pseudo-terminal as its standard input, output
// and controlling terminal, so that Ctrl+C typed there reaches it as SIGINT.
// The test keeps its own descriptor of the terminal to look at its settings
// and its input queue.
class TProbe {
public:
  ~TProbe() {
    if (IsRunning()) Kill();
  }

  void Start() {
    ASSERT_TRUE(fPty.IsOpen()) << "openpty: " << std::strerror(errno);
    fcntl(fPty.Master(), F_SETFD, FD_CLOEXEC);
    fcntl(fPty.Slave(), F_SETFD, FD_CLOEXEC);
    ASSERT_EQ(tcgetattr(fPty.Slave(), &fBefore), 0);
    fPid = fork();
    ASSERT_GE(fPid, 0) << "fork: " << std::strerror(errno);
    if (fPid == 0) {
      // A runner that ignores or blocks signals must not change how they end
      // the probe, and SIGQUIT must leave no core file behind.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGUSR1, SIGALRM}) {
        signal(s, SIG_DFL);
      }
      rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      if (login_tty(fPty.Slave()) != 0) _exit(126);
      execl(KONSOLE_PROBE, KONSOLE_PROBE, static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(WaitForOutput("bereit")) << Settings(fPty.Slave());
  }

  // Reads the probe's output until text shows up in it.
  ::testing::AssertionResult WaitForOutput(std::string_view text) {
    const auto end = Clock::now() + kDeadline;
    while (fOutput.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left <= 0ms) {
        return ::testing::AssertionFailure()
               << "no \"" << text << "\" in time; output: \"" << fOutput << "\"";
      }
      ReadOutput(int(left.count()));
    }
    return ::testing::AssertionSuccess();
  }
  // Everything the probe has written so far.
  const std::string& Output() {
    while (ReadOutput(0)) {
    }
    return fOutput;
  }

  // The wait status once the probe has ended; none (and the probe killed)
  // when it did not end in time.
  std::optional<int> WaitForExit() {
    const auto end = Clock::now() + kDeadline;
    while (IsRunning() && Clock::now() < end) ReadOutput(5);
    if (IsRunning()) Kill();
    return fStatus;
  }
  bool IsRunning() {
    int status;
    if (fPid > 0 && waitpid(fPid, &status, WNOHANG) == fPid) {
      fPid = -1;
      fStatus = status;
    }
    return fPid > 0;
  }

  void Type(std::string_view bytes) { WriteAll(fPty.Master(), bytes); }
  // The probe has read everything typed so far.
  ::testing::AssertionResult WaitUntilInputTaken() {
    const auto end = Clock::now() + kDeadline;
    while (BytesWaiting(fPty.Slave()) != 0) {
      if (Clock::now() > end) return ::testing::AssertionFailure() << "the probe reads no input";
      std::this_thread::sleep_for(1ms);
    }
    return ::testing::AssertionSuccess();
  }

  pid_t Pid() const { return fPid; }
  std::string SettingsBefore() const { return Describe(fBefore); }
  std::string SettingsNow() const { return Settings(fPty.Slave()); }
  bool InKeyMode() const {
    termios t;
    return tcgetattr(fPty.Slave(), &t) == 0 && (t.c_lflag & ICANON) == 0;
  }

private:
  void Kill() {
    kill(fPid, SIGKILL);
    while (waitpid(fPid, nullptr, 0) < 0 && errno == EINTR) {
    }
    fPid = -1;
  }
  // False when nothing came within the timeout.
  bool ReadOutput(int timeout_ms) {
    pollfd p = {fPty.Master(), POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    if (!(p.revents & POLLIN)) {
      std::this_thread::sleep_for(5ms);  // hung up: do not spin
      return false;
    }
    char chunk[512];
    ssize_t n = read(fPty.Master(), chunk, sizeof chunk);
    if (n <= 0) return false;
    fOutput.append(chunk, size_t(n));
    return true;
  }

  TPty fPty;
  termios fBefore = {};
  pid_t fPid = -1;
  std::optional<int> fStatus;
  std::string fOutput;
};

std::string EndedBy(int signal_number) {
  return std::string("signal ") + strsignal(signal_number);
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return EndedBy(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

TEST(PtyProbe, ArrowKeyGoesOnEscEndsAndSettingsComeBack) {
  TProbe probe;
  ASSERT_NO_FATAL_FAILURE(probe.Start());
  ASSERT_TRUE(probe.InKeyMode()) << "the probe did not switch the terminal: "
                                 << probe.SettingsNow();

  probe.Type("\x1b[A");
  ASSERT_TRUE(probe.WaitUntilInputTaken());
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(probe.IsRunning()) << "an arrow key ended the probe";
  EXPECT_EQ(probe.Output().find("Esc"), std::string::npos);

  probe.Type("\x1b");
  EXPECT_TRUE(probe.WaitForOutput("Esc"));
  std::optional<int> status = probe.WaitForExit();
  ASSERT_TRUE(status) << "the probe did not end; output: " << probe.Output();
  EXPECT_EQ(DescribeStatus(*status), "exit 0") << probe.Output();
  EXPECT_EQ(probe.SettingsNow(), probe.SettingsBefore());
}

TEST(PtyProbe, EndingSignalsRestoreSettings) {
  struct Case {
    const char* name;
    std::string_view typed;  // typed on the terminal, or
    int sent;                // sent with kill
    int ending;
  };
  const Case cases[] = {
      {"Ctrl+C typed", "\x03", 0, SIGINT},
      {"Ctrl+\\ typed", "\x1c", 0, SIGQUIT},
      {"SIGTERM", "", SIGTERM, SIGTERM},
      {"SIGHUP", "", SIGHUP, SIGHUP},
      // A CPU limit, a batch scheduler, a timer.
      {"SIGXCPU", "", SIGXCPU, SIGXCPU},
      {"SIGUSR1", "", SIGUSR1, SIGUSR1},
      {"SIGALRM", "", SIGALRM, SIGALRM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TProbe probe;
    ASSERT_NO_FATAL_FAILURE(probe.Start());
    ASSERT_TRUE(probe.InKeyMode())
        << "the probe did not switch the terminal: " << probe.SettingsNow();
    if (c.sent != 0) {
      ASSERT_EQ(kill(probe.Pid(), c.sent), 0);
    } else {
      probe.Type(c.typed);
    }
    std::optional<int> status = probe.WaitForExit();
    ASSERT_TRUE(status) << "the probe did not end; output: " << probe.Output();
    EXPECT_EQ(DescribeStatus(*status), EndedBy(c.ending)) << probe.Output();
    EXPECT_EQ(probe.SettingsNow(), probe.SettingsBefore());
  }
}

// The terminal during a real run: metaclear walks a folder of many files with
// a pseudo-terminal as its console, keys typed there stop the walk or not, and
// the beep of a failed run sounds there.
// While the test does not read the terminal, the tool blocks on its output
// after a few hundred lines, so a key typed then always arrives long before
// the last file. Every wait has a deadline.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/posix/TerminalSettings.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A sanitizer build needs its time for a few thousand files.
constexpr auto kDeadline = 60s;
constexpr int kFiles = 2000;
constexpr std::string_view kPage =
    "<head>\n<meta name=\"description\" content=\"Hallo\">\n</head>\n";
constexpr std::string_view kCleared = "<head>\n<meta name=\"description\" content=\"\">\n</head>\n";
constexpr std::string_view kAbortLine = "Es wurde durch den Benutzer abgebrochen!";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder of pages with a meta tag each, removed at the end. Long names make
// long status lines, so that the terminal fills after fewer files.
class TSite {
public:
  explicit TSite(int files = kFiles) {
    char pattern[] = "/tmp/metaclear-walk-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    fRoot = pattern;
    for (int i = 1; i <= files; ++i) {
      char name[80];
      std::snprintf(name, sizeof name, "seite-mit-einem-recht-langen-namen-%04d.htm", i);
      std::ofstream(fRoot / name, std::ios::binary) << kPage;
    }
  }
  ~TSite() {
    std::error_code ignored;
    if (!fRoot.empty()) fs::remove_all(fRoot, ignored);
  }
  TSite(const TSite&) = delete;
  TSite& operator=(const TSite&) = delete;

  const fs::path& Root() const { return fRoot; }
  // How many pages were saved with their meta tag emptied; every other page
  // must still hold its original bytes.
  ::testing::AssertionResult CountCleared(int& cleared) const {
    cleared = 0;
    for (const auto& entry : fs::directory_iterator(fRoot)) {
      const std::string text = ReadFile(entry.path());
      if (text == kCleared) {
        ++cleared;
      } else if (text != kPage) {
        return ::testing::AssertionFailure() << entry.path() << " holds \"" << text << "\"";
      }
    }
    return ::testing::AssertionSuccess();
  }

private:
  fs::path fRoot;
};

// metaclear started with "*.htm /V" in the site's folder, on a fresh
// pseudo-terminal that is its standard input, output and controlling terminal.
class TRun {
public:
  ~TRun() {
    if (fPid > 0) {
      kill(fPid, SIGKILL);
      while (waitpid(fPid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (fMaster >= 0) close(fMaster);
    if (fSlave >= 0) close(fSlave);
    if (fSaves >= 0) close(fSaves);
    if (fRelease >= 0) close(fRelease);
  }

  // typedAhead is typed before the tool starts, as a user types while a
  // command is being started; the terminal still edits lines then.
  void Start(const fs::path& folder, std::string_view typedAhead = {},
             const char* errorFile = nullptr) {
    ASSERT_NO_FATAL_FAILURE(OpenTerminal());
    if (!typedAhead.empty()) {
      ASSERT_NO_FATAL_FAILURE(Type(typedAhead));
      // The terminal echoes ESC as "^[" once it has taken the byte.
      ASSERT_TRUE(WaitForOutput("^["));
    }
    Launch(folder, [&] {
      execl(METACLEAR_EXE, METACLEAR_EXE, "*.htm", "/V", errorFile, static_cast<char*>(nullptr));
    });
  }

  // The probe instead of metaclear: it pauses before each save, telling the
  // test the file's name, until the test lets it go on (Release).
  void StartProbe(const fs::path& folder) {
    ASSERT_NO_FATAL_FAILURE(OpenTerminal());
    int toTest[2], toProbe[2];
    ASSERT_EQ(pipe2(toTest, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(toProbe, O_CLOEXEC), 0);
    Launch(folder, [&] {
      if (dup2(toTest[1], 3) != 3 || dup2(toProbe[0], 4) != 4) _exit(126);
      execl(WALK_PROBE, WALK_PROBE, "*.htm", "/V", static_cast<char*>(nullptr));
    });
    close(toTest[1]);
    close(toProbe[0]);
    fSaves = toTest[0];
    fRelease = toProbe[1];
  }

  // The shell runs script with job control, "$0" being metaclear.
  void StartShell(const fs::path& folder, const char* script) {
    ASSERT_NO_FATAL_FAILURE(OpenTerminal());
    Launch(folder, [&] {
      execl("/bin/bash", "bash", "-m", "-c", script, METACLEAR_EXE, static_cast<char*>(nullptr));
    });
  }

  // The name of the next file the probe is about to save; empty when the
  // probe ended first. The terminal's output is read meanwhile.
  std::string NextSave() {
    const auto end = Clock::now() + kDeadline;
    std::string line;
    while (Clock::now() < end) {
      pollfd p[2] = {{fSaves, POLLIN, 0}, {fMaster, POLLIN, 0}};
      if (poll(p, 2, 10) <= 0) continue;
      if (p[1].revents & POLLIN) ReadOutput(0);
      if (!(p[0].revents & (POLLIN | POLLHUP))) continue;
      char c;
      const ssize_t n = read(fSaves, &c, 1);
      if (n <= 0) return std::string();
      if (c == '\n') return line;
      line += c;
    }
    return std::string();
  }
  void Release() { ASSERT_EQ(write(fRelease, "w", 1), 1); }
  // Waits until the terminal holds typed bytes for the probe to read.
  ::testing::AssertionResult WaitForInputQueued() {
    const auto end = Clock::now() + kDeadline;
    int waiting = 0;
    while (ioctl(fSlave, FIONREAD, &waiting) == 0 && waiting == 0) {
      if (Clock::now() > end) return ::testing::AssertionFailure() << "the key never arrived";
      std::this_thread::sleep_for(1ms);
    }
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult WaitForOutput(std::string_view text) {
    const auto end = Clock::now() + kDeadline;
    while (fOutput.find(text) == std::string::npos) {
      if (Clock::now() > end) {
        return ::testing::AssertionFailure() << "no \"" << text << "\" in \"" << fOutput << "\"";
      }
      ReadOutput(10);
    }
    return ::testing::AssertionSuccess();
  }

  // Reads the output until it holds count status lines.
  ::testing::AssertionResult WaitForFiles(int count) {
    const auto end = Clock::now() + kDeadline;
    while (FilesShown() < count) {
      if (!fStatus && !IsRunning()) Drain();
      if (fStatus || Clock::now() > end) {
        return ::testing::AssertionFailure()
               << "only " << FilesShown() << " files shown; output: \"" << fOutput << "\"";
      }
      ReadOutput(10);
    }
    return ::testing::AssertionSuccess();
  }

  void Type(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = write(fMaster, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0) << "write: " << std::strerror(errno);
      bytes.remove_prefix(size_t(n));
    }
  }

  // Reads everything until the tool ends; the wait status, or none (and the
  // tool killed) when it did not end in time.
  std::optional<int> WaitForExit() {
    const auto end = Clock::now() + kDeadline;
    while (IsRunning() && Clock::now() < end) ReadOutput(10);
    if (IsRunning()) {
      kill(fPid, SIGKILL);
      while (waitpid(fPid, nullptr, 0) < 0 && errno == EINTR) {
      }
      fPid = -1;
      return std::nullopt;
    }
    Drain();
    return fStatus;
  }

  // The output as lines, with the terminal's line ends taken off.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(fOutput);
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
  const std::string& Output() const { return fOutput; }
  int FilesShown() const {
    int count = 0;
    for (size_t at = fOutput.find("Bearbeite: "); at != std::string::npos;
         at = fOutput.find("Bearbeite: ", at + 1)) {
      ++count;
    }
    return count;
  }
  std::string SettingsBefore() const { return fBefore; }
  std::string SettingsNow() const { return Settings(fSlave); }

private:
  void OpenTerminal() {
    ASSERT_EQ(openpty(&fMaster, &fSlave, nullptr, nullptr, nullptr), 0)
        << "openpty: " << std::strerror(errno);
    fcntl(fMaster, F_SETFD, FD_CLOEXEC);
    fcntl(fSlave, F_SETFD, FD_CLOEXEC);
    fBefore = Settings(fSlave);
  }
  // A child in folder with the terminal as its controlling terminal and its
  // standard files; exec replaces it by the program under test.
  template <class TExec>
  void Launch(const fs::path& folder, TExec exec) {
    fPid = fork();
    ASSERT_GE(fPid, 0) << "fork: " << std::strerror(errno);
    if (fPid == 0) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (chdir(folder.c_str()) != 0) _exit(125);
      setenv("PWD", folder.c_str(), 1);
      // The system's texts of the reasons, whatever the runner's language.
      setenv("LC_ALL", "C.UTF-8", 1);
      if (login_tty(fSlave) != 0) _exit(126);
      exec();
      _exit(127);
    }
  }

  bool IsRunning() {
    int status;
    if (fPid > 0 && waitpid(fPid, &status, WNOHANG) == fPid) {
      fPid = -1;
      fStatus = status;
    }
    return fPid > 0;
  }
  void Drain() {
    while (ReadOutput(0)) {
    }
  }
  // False when nothing came within the timeout.
  bool ReadOutput(int timeout_ms) {
    pollfd p = {fMaster, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0 || !(p.revents & POLLIN)) return false;
    // Every status line is two small writes; a wake-up for each of them makes
    // the reader the bottleneck on a busy machine, so let a few gather.
    std::this_thread::sleep_for(2ms);
    char chunk[65536];
    ssize_t n = read(fMaster, chunk, sizeof chunk);
    if (n <= 0) return false;
    fOutput.append(chunk, size_t(n));
    return true;
  }

  int fMaster = -1;
  int fSlave = -1;
  int fSaves = -1;    // the probe's names, one per save
  int fRelease = -1;  // a byte lets the probe save
  pid_t fPid = -1;
  std::optional<int> fStatus;
  std::string fBefore;
  std::string fOutput;
};

// The count of a summary line "Dateien: 1.234,  ..." field, dots removed.
int SummaryCount(const std::string& summary, std::string_view field) {
  size_t at = summary.find(field);
  if (at == std::string::npos) return -1;
  std::string digits;
  for (size_t i = at + field.size(); i < summary.size() && summary[i] != ','; ++i) {
    if (summary[i] != '.') digits += summary[i];
  }
  return digits.empty() ? -1 : std::atoi(digits.c_str());
}

}  // namespace

TEST(WalkPty, EscStopsTheWalkBetweenFiles) {
  TSite site;
  ASSERT_FALSE(site.Root().empty()) << "mkdtemp: " << std::strerror(errno);
  TRun run;
  ASSERT_NO_FATAL_FAILURE(run.Start(site.Root()));
  ASSERT_TRUE(run.WaitForFiles(3));
  ASSERT_NO_FATAL_FAILURE(run.Type("\x1b"));
  std::optional<int> status = run.WaitForExit();
  ASSERT_TRUE(status) << "metaclear did not end; output: " << run.Output();
  // A run stopped by the user did not do all it was asked to.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status;

  const std::vector<std::string> lines = run.Lines();
  ASSERT_GE(lines.size(), 3u) << run.Output();
  const std::string& summary = lines.back();
  EXPECT_EQ(lines[lines.size() - 2], kAbortLine) << run.Output();
  EXPECT_EQ(lines[lines.size() - 3], "") << "the walk's empty line comes before the abort line";
  const int files = SummaryCount(summary, "Dateien: ");
  EXPECT_EQ(files, run.FilesShown()) << summary;
  EXPECT_GE(files, 3) << summary;
  EXPECT_LT(files, kFiles) << summary;
  EXPECT_EQ(SummaryCount(summary, "Geändert: "), files) << summary;
  EXPECT_EQ(SummaryCount(summary, "Fehler: "), 0) << summary;
  // Every file the walk reached was finished, and no later one was touched.
  int cleared = 0;
  ASSERT_TRUE(site.CountCleared(cleared));
  EXPECT_EQ(cleared, files);
  EXPECT_EQ(run.SettingsNow(), run.SettingsBefore());
}

TEST(WalkPty, EscTypedAheadStopsBeforeTheFirstFile) {
  TSite site(10);
  ASSERT_FALSE(site.Root().empty()) << "mkdtemp: " << std::strerror(errno);
  TRun run;
  ASSERT_NO_FATAL_FAILURE(run.Start(site.Root(), "\x1b"));
  std::optional<int> status = run.WaitForExit();
  ASSERT_TRUE(status) << "metaclear did not end; output: " << run.Output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status;

  const std::vector<std::string> lines = run.Lines();
  ASSERT_GE(lines.size(), 3u) << run.Output();
  EXPECT_EQ(lines[lines.size() - 3], "Suche Dateien...") << run.Output();
  EXPECT_EQ(lines[lines.size() - 2], kAbortLine);
  EXPECT_EQ(lines.back(), "Dateien: 0,  Geändert: 0,  Fehler: 0");
  int cleared = -1;
  ASSERT_TRUE(site.CountCleared(cleared));
  EXPECT_EQ(cleared, 0);
  EXPECT_EQ(run.SettingsNow(), run.SettingsBefore());
}

TEST(WalkPty, OtherKeysLetTheWalkFinish) {
  TSite site;
  ASSERT_FALSE(site.Root().empty()) << "mkdtemp: " << std::strerror(errno);
  TRun run;
  ASSERT_NO_FATAL_FAILURE(run.Start(site.Root()));
  // Arrow and function keys start with an ESC byte too.
  for (std::string_view key : {"\x1b[A", "\x1bOP", "\x1b[15~", "x"}) {
    ASSERT_TRUE(run.WaitForFiles(run.FilesShown() + 3));
    ASSERT_NO_FATAL_FAILURE(run.Type(key));
  }
  std::optional<int> status = run.WaitForExit();
  ASSERT_TRUE(status) << "metaclear did not end; output: " << run.Output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;

  EXPECT_EQ(run.Output().find(kAbortLine), std::string::npos) << run.Output();
  const std::vector<std::string> lines = run.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Dateien: 2.000,  Geändert: 2.000,  Fehler: 0");
  EXPECT_EQ(run.FilesShown(), kFiles);
  int cleared = 0;
  ASSERT_TRUE(site.CountCleared(cleared));
  EXPECT_EQ(cleared, kFiles);
  EXPECT_EQ(run.SettingsNow(), run.SettingsBefore());
}

// The beep of a run with failed files sounds on the terminal once after the
// error-file line and before the summary, and once more before the message
// when the error file cannot be saved. Each failure's reason follows its line
// (standard error is the same terminal), and the run ends with status 1.
TEST(WalkPty, FailedFileBeepsBeforeTheSummary) {
  struct Case {
    const char* name;
    bool errorFileIsAFolder;
    std::string_view end;  // the output after the last status line
  };
  const Case cases[] = {
      {"error file saved", false,
       "\r\nFehlerdatei \"fehler.txt\" erfolgreich gespeichert!\r\n"
       "\aDateien: 2,  Geändert: 1,  Fehler: 1\r\n"},
      {"error file not saved", true,
       "\r\n\aEs trat ein Fehler beim Speichern der Fehlerdatei \"fehler.txt\" auf!\r\n"
       "metaclear: \"fehler.txt\": Is a directory\r\n"
       "\aDateien: 2,  Geändert: 1,  Fehler: 1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSite site(1);
    ASSERT_FALSE(site.Root().empty()) << "mkdtemp: " << std::strerror(errno);
    // A file that fails even for root: reading the tool's own memory from its
    // start fails.
    ASSERT_EQ(symlink("/proc/self/mem", (site.Root() / "a.htm").c_str()), 0)
        << std::strerror(errno);
    if (c.errorFileIsAFolder) fs::create_directory(site.Root() / "fehler.txt");
    TRun run;
    ASSERT_NO_FATAL_FAILURE(run.Start(site.Root(), {}, "/Ffehler.txt"));
    std::optional<int> status = run.WaitForExit();
    ASSERT_TRUE(status) << "metaclear did not end; output: " << run.Output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status;

    // The terminal turns each line end into CR CR LF.
    std::string output = run.Output();
    for (size_t at = output.find("\r\r\n"); at != std::string::npos;
         at = output.find("\r\r\n", at)) {
      output.erase(at, 1);
    }
    EXPECT_NE(output.find("a.htm\"...Fehler!\r\nmetaclear: \"" + (site.Root() / "a.htm").string() +
                          "\": "),
              std::string::npos)
        << output;
    const size_t last = output.rfind("...Geändert!\r\n");
    ASSERT_NE(last, std::string::npos) << output;
    EXPECT_EQ(output.substr(last + std::string_view("...Geändert!\r\n").size()), c.end);
    if (!c.errorFileIsAFolder) {
      EXPECT_EQ(ReadFile(site.Root() / "fehler.txt"),
                "Fehler: \"" + (site.Root() / "a.htm").string() + "\"\r\n");
    }
    EXPECT_EQ(run.SettingsNow(), run.SettingsBefore());
  }
}

// A job started in the background of an interactive terminal never touches
// the terminal: it is not stopped, and runs to its summary.
TEST(WalkPty, ABackgroundJobRunsToItsSummary) {
  TSite site(20);
  ASSERT_FALSE(site.Root().empty()) << "mkdtemp: " << std::strerror(errno);
  TRun run;
  ASSERT_NO_FATAL_FAILURE(run.StartShell(
      site.Root(), "\"$0\" '*.htm' /V > \"$PWD.log\" 2>&1 & wait $!; echo \"job ended: $?\""));
  ASSERT_TRUE(run.WaitForOutput("job ended: 0")) << "the job did not end";
  std::optional<int> status = run.WaitForExit();
  ASSERT_TRUE(status);
  const fs::path logName = site.Root().string() + ".log";
  const std::string text = ReadFile(logName);
  fs::remove(logName);
  EXPECT_NE(text.find("Dateien: 20,  Geändert: 20,  Fehler: 0"), std::string::npos) << text;
  int cleared = 0;
  ASSERT_TRUE(site.CountCleared(cleared));
  EXPECT_EQ(cleared, 20);
  EXPECT_EQ(run.SettingsNow(), run.SettingsBefore());
}

namespace {

// metaclear "*.htm" /V run in folder by a child that first calls prepare;
// what it printed, and its wait status. prepare returns false to skip (the
// child then ends with 77). exe is the program to run, the build's own by
// default.
struct TAusgabe {
  std::string Text;
  int Status = -1;
};
template <class TPrepare>
TAusgabe RunPrepared(const fs::path& folder, TPrepare prepare,
                     const std::string& exe = METACLEAR_EXE) {
  TAusgabe result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    if (chdir(folder.c_str()) != 0) _exit(125);
    if (!prepare()) _exit(77);
    // A sanitizer build's leak check needs /proc and a thread of its own, which
    // these runs do not have; the run itself is what is tested.
    const char* asan = getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    execl(exe.c_str(), exe.c_str(), "*.htm", "/V", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char chunk[4096];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.Text.append(chunk, size_t(n));
  }
  close(fds[0]);
  while (waitpid(pid, &result.Status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

bool Skipped(const TAusgabe& ausgabe) {
  return WIFEXITED(ausgabe.Status) && WEXITSTATUS(ausgabe.Status) == 77;
}

}  // namespace

// The arguments come from main, not from /proc, which need not be mounted.
TEST(WalkProcess, ArgumentsAreSeenWithoutProc) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer reads its options and ends with its leak check through
  // /proc; the release build runs this test.
  GTEST_SKIP() << "a sanitizer build needs /proc";
#endif
  TSite site(3);
  ASSERT_FALSE(site.Root().empty());
  const TAusgabe ausgabe = RunPrepared(site.Root(), [] {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           umount2("/proc", MNT_DETACH) == 0 && access("/proc/self", F_OK) != 0;
  });
  if (Skipped(ausgabe)) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_TRUE(WIFEXITED(ausgabe.Status) && WEXITSTATUS(ausgabe.Status) == 0) << ausgabe.Text;
  EXPECT_NE(ausgabe.Text.find("Indatei: \"*.htm\""), std::string::npos) << ausgabe.Text;
  EXPECT_NE(ausgabe.Text.find("Unterverzeichnisse: Ja"), std::string::npos) << ausgabe.Text;
  EXPECT_NE(ausgabe.Text.find("Dateien: 3,  Geändert: 3,  Fehler: 0"), std::string::npos)
      << ausgabe.Text;
}

// Where no thread can be started, the run goes on without work ahead.
TEST(WalkProcess, ARunWithoutThreadsCompletes) {
  TSite site(5);
  ASSERT_FALSE(site.Root().empty());
  constexpr uid_t kNobody = 65534;
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(site.Root())) {
    (void)chown(entry.path().c_str(), kNobody, kNobody);
  }
  (void)chown(site.Root().c_str(), kNobody, kNobody);
  // The build may lie where nobody cannot reach it (a clone in /root, 0700):
  // nobody runs a copy from a folder open to all.
  char pattern[] = "/tmp/metaclear-program-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr) << std::strerror(errno);
  const fs::path programs = pattern;
  const fs::path program = programs / "metaclear";
  fs::copy_file(METACLEAR_EXE, program);
  fs::permissions(programs, fs::perms(0755));
  fs::permissions(program, fs::perms(0755));
  const TAusgabe ausgabe = RunPrepared(
      site.Root(),
      [] {
        // One process for the user, and that is this one: no thread can start.
        const rlimit one{1, 1};
        return getuid() == 0 && setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 &&
               setuid(kNobody) == 0 && setrlimit(RLIMIT_NPROC, &one) == 0;
      },
      program.string());
  fs::remove_all(programs, ignored);
  if (Skipped(ausgabe)) GTEST_SKIP() << "cannot run as nobody with a process limit here";
  EXPECT_TRUE(WIFEXITED(ausgabe.Status) && WEXITSTATUS(ausgabe.Status) == 0)
      << "status " << ausgabe.Status << ": " << ausgabe.Text;
  EXPECT_EQ(ausgabe.Text.find("terminate"), std::string::npos) << ausgabe.Text;
  EXPECT_NE(ausgabe.Text.find("Dateien: 5,  Geändert: 5,  Fehler: 0"), std::string::npos)
      << ausgabe.Text;
  int cleared = 0;
  ASSERT_TRUE(site.CountCleared(cleared));
  EXPECT_EQ(cleared, 5);
}

namespace {

// The status lines of the run, "Bearbeite: ..." up to the outcome word.
std::vector<std::string> StatusLines(const std::vector<std::string>& lines) {
  std::vector<std::string> status;
  for (const std::string& line : lines) {
    const size_t at = line.find("Bearbeite: ");
    if (at != std::string::npos) status.push_back(line.substr(at));
  }
  return status;
}

}  // namespace

// Esc pressed while the third file is being saved: that file is finished, no
// later one is touched, and the count is three.
TEST(WalkPty, EscWhileTheThirdFileIsSavedEndsTheRunAfterIt) {
  TSite site(10);
  ASSERT_FALSE(site.Root().empty());
  TRun run;
  ASSERT_NO_FATAL_FAILURE(run.StartProbe(site.Root()));
  for (int k = 1; k <= 3; ++k) {
    const std::string name = run.NextSave();
    ASSERT_FALSE(name.empty()) << "save " << k << "; output: " << run.Output();
    if (k < 3) {
      ASSERT_NO_FATAL_FAILURE(run.Release());
    }
  }
  ASSERT_TRUE(run.WaitForFiles(3));
  ASSERT_NO_FATAL_FAILURE(run.Type("\x1b"));
  ASSERT_TRUE(run.WaitForInputQueued());
  ASSERT_NO_FATAL_FAILURE(run.Release());
  EXPECT_EQ(run.NextSave(), "") << "a file after the Esc was saved";
  std::optional<int> status = run.WaitForExit();
  ASSERT_TRUE(status) << run.Output();
  const std::vector<std::string> lines = run.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Dateien: 3,  Geändert: 3,  Fehler: 0") << run.Output();
  const std::vector<std::string> status3 = StatusLines(lines);
  ASSERT_EQ(status3.size(), 3u) << run.Output();
  for (const std::string& line : status3) EXPECT_TRUE(line.ends_with("Geändert!")) << line;
  int cleared = 0;
  ASSERT_TRUE(site.CountCleared(cleared));
  EXPECT_EQ(cleared, 3);
  EXPECT_EQ(run.SettingsNow(), run.SettingsBefore());
}

// Ctrl+C while the third file waits for its save: the two files changed
// before are reported, the third is left as it was.
TEST(WalkPty, CtrlCLeavesEveryChangedFileReported) {
  TSite site(10);
  ASSERT_FALSE(site.Root().empty());
  TRun run;
  ASSERT_NO_FATAL_FAILURE(run.StartProbe(site.Root()));
  for (int k = 1; k <= 3; ++k) {
    ASSERT_FALSE(run.NextSave().empty()) << "save " << k << "; output: " << run.Output();
    if (k < 3) {
      ASSERT_NO_FATAL_FAILURE(run.Release());
    }
  }
  ASSERT_TRUE(run.WaitForFiles(3));
  ASSERT_NO_FATAL_FAILURE(run.Type("\x03"));
  std::optional<int> status = run.WaitForExit();
  ASSERT_TRUE(status) << run.Output();
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << "status " << *status;
  const std::vector<std::string> status3 = StatusLines(run.Lines());
  ASSERT_EQ(status3.size(), 3u) << run.Output();
  EXPECT_TRUE(status3[0].ends_with("Geändert!")) << status3[0];
  EXPECT_TRUE(status3[1].ends_with("Geändert!")) << status3[1];
  EXPECT_TRUE(status3[2].ends_with("...")) << status3[2];
  int cleared = 0;
  ASSERT_TRUE(site.CountCleared(cleared));
  EXPECT_EQ(cleared, 2);
  EXPECT_EQ(run.SettingsNow(), run.SettingsBefore());
}

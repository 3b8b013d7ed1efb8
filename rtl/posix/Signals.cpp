#include "rtl/posix/Signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace rtl::posix {

namespace {

// The temporary files that exist now. A slot is filled while its state is
// 1 and read by a handler only once it is 2.
struct TSlot {
  std::atomic<int> state{0};
  int folder = -1;
  char name[64] = {};
};
constexpr int kSlots = 32;
TSlot gSlots[kSlots];

constexpr int kCleanups = 4;
std::atomic<void (*)()> gCleanups[kCleanups];

std::atomic<int> gHeld{0};
std::atomic<int> gPending{0};

void RemoveTemporaries() {
  for (TSlot& slot : gSlots) {
    if (slot.state.load() == 2) unlinkat(slot.folder, slot.name, 0);
  }
}

void EndBySignal(int signal_number) {
  RemoveTemporaries();
  for (auto& cleanup : gCleanups) {
    if (void (*routine)() = cleanup.load()) routine();
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void OnSignal(int signal_number) {
  int none = 0;
  gPending.compare_exchange_strong(none, signal_number);
  // The holder that ends last ends the process.
  if (gHeld.load() > 0) return;
  EndBySignal(signal_number);
}

// The signals whose default action ends the process and that come from
// outside it: a CPU limit (SIGXCPU), a scheduler's or a user's (SIGUSR1,
// SIGALRM, the real-time ones), the terminal's. Not a fault of the process
// itself (SIGSEGV, SIGABRT and the like): its handler could not wait for it.
std::vector<int> EndingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                              SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO};
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
  for (int n = SIGRTMIN; n <= SIGRTMAX; ++n) signals.push_back(n);
  return signals;
}

}  // namespace

void InstallSignalHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::signal(SIGXFSZ, SIG_IGN);
    for (int signal_number : EndingSignals()) {
      // A signal the tool was started with ignored stays ignored.
      struct sigaction previous;
      if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
        continue;
      }
      struct sigaction action = {};
      action.sa_handler = OnSignal;
      sigemptyset(&action.sa_mask);
      // A held signal lets the other threads go on with what they were doing.
      action.sa_flags = SA_RESTART;
      sigaction(signal_number, &action, nullptr);
    }
  });
}

void AddSignalCleanup(void (*routine)()) {
  for (auto& cleanup : gCleanups) {
    void (*none)() = nullptr;
    if (cleanup.load() == routine || cleanup.compare_exchange_strong(none, routine)) return;
  }
}

TTemporaryName::TTemporaryName(int folder, const char* name) : fSlot(-1) {
  if (std::strlen(name) >= sizeof gSlots[0].name) return;
  for (int i = 0; i < kSlots; ++i) {
    int free = 0;
    if (gSlots[i].state.compare_exchange_strong(free, 1)) {
      gSlots[i].folder = folder;
      std::strcpy(gSlots[i].name, name);
      gSlots[i].state.store(2);
      fSlot = i;
      return;
    }
  }
}

void TTemporaryName::Release() {
  if (fSlot < 0) return;
  gSlots[fSlot].state.store(0);
  fSlot = -1;
}

TSignalsHeld::TSignalsHeld() {
  gHeld.fetch_add(1);
  fEnding = gPending.load() != 0;
}

TSignalsHeld::~TSignalsHeld() {
  if (gHeld.fetch_sub(1) == 1) {
    if (const int signal_number = gPending.load()) EndBySignal(signal_number);
  }
}

}  // namespace rtl::posix

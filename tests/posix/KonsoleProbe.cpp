// The program the terminal tests start on a pseudo-terminal: it sets the
// console up as the tool does, says "bereit", then polls for Esc as the file
// walk does. Exit 0 after an Esc, 3 when none came in time; an ending signal
// ends it the way it ends the tool.
#include <chrono>
#include <thread>

#include "console/KvKonsole.h"

int main() {
  using namespace std::chrono_literals;
  InitKonsole();
  SchreibeZeile(u"bereit");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (EscGedrueckt()) {
      SchreibeZeile(u"Esc");
      return 0;
    }
    std::this_thread::sleep_for(10ms);
  }
  return 3;
}

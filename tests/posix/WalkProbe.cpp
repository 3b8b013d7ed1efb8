// tests/posix/WalkProbe.cpp: metaclear with a pause before each save, for the
// terminal tests that must know which file is being saved when they press a
// key. Before each save it writes the file's name and a line end to
// descriptor 3, then waits for one byte on descriptor 4.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/Lauf.h"
#include "console/KvKonsole.h"
#include "html/HTMLParser.h"
#include "rtl/Process.h"
#include "rtl/Strings.h"

int main(int argc, char** argv) {
  rtl::KeepMainArguments(argc, argv);
  SetzeSpeicherHaken([](std::u16string_view name) {
    const std::string line = rtl::StringToUtf8(name) + "\n";
    (void)!write(3, line.data(), line.size());
    char weiter;
    while (read(4, &weiter, 1) < 0 && errno == EINTR) {
    }
  });
  InitContainerTags();
  InitKonsole();
  return Hauptprogramm();
}

#include "app/Lauf.h"
#include "console/KvKonsole.h"
#include "html/HTMLParser.h"
#include "rtl/CodePage.h"
#include "rtl/Console.h"
#include "rtl/Exceptions.h"
#include "rtl/Process.h"

int main(int argc, char** argv) {
  rtl::KeepMainArguments(argc, argv);
  // The module start-up, in this order: the container-tag list, then the
  // console. A failure here ends the process before anything is printed.
  try {
    InitContainerTags();
  } catch (const rtl::Exception& fehler) {
    rtl::WriteStdError(rtl::StringToAnsi(fehler.ClassName() + u": " + fehler.Message() + u"\r\n"));
    return 1;
  }
  InitKonsole();
  return Hauptprogramm();
}

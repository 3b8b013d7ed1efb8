/*
 * Registers exit routines with std::atexit, which runs them in reverse order.
 */
#include "rtl/Process.h"

#include <cstdlib>

namespace rtl {

void AddExitProc(void (*routine)()) {
  std::atexit(routine);
}

}  // namespace rtl

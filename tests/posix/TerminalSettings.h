// The terminal flags a console switch touches, as text that shows the
// difference when a test compares them before and after.
#pragma once
#include <termios.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

inline std::string Describe(const termios& t) {
  char text[160];
  std::snprintf(text, sizeof text, "iflag=%#lx oflag=%#lx lflag=%#lx VMIN=%u VTIME=%u",
                static_cast<unsigned long>(t.c_iflag), static_cast<unsigned long>(t.c_oflag),
                static_cast<unsigned long>(t.c_lflag), unsigned(t.c_cc[VMIN]),
                unsigned(t.c_cc[VTIME]));
  return text;
}

inline std::string Settings(int fd) {
  termios t;
  if (tcgetattr(fd, &t) != 0) return std::string("tcgetattr: ") + std::strerror(errno);
  return Describe(t);
}

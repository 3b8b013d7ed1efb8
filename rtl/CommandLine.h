// rtl/CommandLine.h: how one command-line string becomes the argument list
// the program sees. Both builds use the second stage; the first is how a
// Windows command line (GetCommandLineW) is split.
#pragma once
#include <vector>

#include "rtl/Strings.h"

namespace rtl {

// First stage: splits a whole command line and drops its first argument (the
// program). Characters 1..32 separate arguments, and so does a pair of double
// quotes where an argument would begin. A double quote opens a stretch that
// runs to the next one or to the end, in which blanks belong to the argument;
// the quotes themselves are removed and can never be part of an argument. The
// list ends at the first argument that comes out empty.
std::vector<String> SplitCommandLine(std::u16string_view line);

// Second stage: each argument is trimmed, empty ones are dropped, the rest
// joined with "|" and cut again at every "|" into the non-empty pieces.
std::vector<String> NormaliseArguments(const std::vector<String>& arguments);

}  // namespace rtl

// rtl/Process.h: services of the running process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtl/Strings.h"

namespace rtl {

// The executable's own full path (the module file name).
String ExeFileName();

// Keeps main's arguments for CommandLineArguments; called first thing in
// main. Windows reads its command line from the system instead.
void KeepMainArguments(int argc, char** argv);

// The program's arguments after both stages of rtl/CommandLine.h: on Windows
// from GetCommandLineW, on POSIX from argv[1..] as main got them (nothing
// before KeepMainArguments). No entry is empty.
std::vector<String> CommandLineArguments();
// The same after the first stage only: each argument as given, none trimmed,
// cut or dropped (on POSIX argv[1..] itself).
std::vector<String> CommandLineArgumentsAsGiven();

constexpr std::uint32_t SEM_FAILCRITICALERRORS = 1;
// Sets the process error mode and returns the previous one (nothing to do on
// POSIX, where the result is always 0).
std::uint32_t SetErrorMode(std::uint32_t mode);

// Registers a routine that runs when the process ends normally.
void AddExitProc(void (*routine)());

// The default system beep. On POSIX a BEL on the controlling terminal, when
// there is one; never on standard output or standard error.
void MessageBeep();

// A short text that names the platform of this build, for the banner.
String BuildPlatform();

// True where the program also follows the platform's own conventions of the
// command line (options that begin with "-"), of its exit status and of
// reasons on standard error: on POSIX, not on Windows.
bool PosixConventions();

// Readies the process for many files open at once; called before it starts
// threads. On POSIX the soft limit of descriptors is raised to the hard one
// and the table of descriptors made as large as a run may fill: grown later,
// while other threads run, it waits each time for every processor to pass a
// quiet point, which takes milliseconds. Nothing on Windows.
void PrepareForManyFiles();

// How many processors the process may run on: those of its affinity mask
// (on POSIX the calling thread's, which the threads it starts inherit); at
// least 1.
std::size_t AllowedProcessors();

// The bytes of memory the process may take now without pressing on the
// machine: the physical memory available (on Linux what the system could
// free, its cache among it), within a limit of the process's memory group
// or address space where one is set; 0 when it cannot be told.
std::uint64_t AvailableMemory();
// The address space the process may still take, where a limit is set on it;
// UINT64_MAX where none is.
std::uint64_t AddressSpaceRoom();

}  // namespace rtl

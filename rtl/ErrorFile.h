// rtl/ErrorFile.h: where a tool's error file goes when the user names none.
// Windows keeps it beside the executable. On POSIX an installed executable's
// folder is not the user's to write, so it goes to the user's state folder.
#pragma once
#include <string_view>

#include "rtl/Strings.h"

namespace rtl {

// The error file of the tool called tool when the user names none. Windows:
// the executable's path with ".err". POSIX: tool + ".err" in the folder tool
// of the user's state folder, which is $XDG_STATE_HOME when that is an
// absolute path, else .local/state in the home folder ($HOME when that is an
// absolute path, else the user's entry in the user database); the
// executable's path with ".err" when there is no home either.
String DefaultErrorFile(std::u16string_view tool);

// Writes bytes to DefaultErrorFile(tool) as WriteFileAtomic does. On POSIX
// the folders on its way that are missing are made first, each open to the
// user only (TFolder::MakeFolder): those of $XDG_STATE_HOME and below it, or
// those below the home folder, which itself must exist. Below that base a
// symbolic link is followed only when it belongs to the user or to the owner
// of the folder it leads to, so that nobody can steer the file of a run of
// root into a folder that is not theirs. Raises what WriteFileAtomic raises,
// and EFOpenError when the home folder cannot be opened.
void WriteDefaultErrorFile(std::u16string_view tool, std::string_view bytes);

}  // namespace rtl

#pragma once

// Command lines for the command interpreter that RunCommandLine
// (base/process.h) starts, built from words that must reach the program
// exactly as they are, such as a program path taken from a setting:
// /bin/sh -c on POSIX, cmd /C on Windows. Also the file name a program has
// on this platform.
//
// Pure functions; any thread may call them.

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace tw::platform {

// The words as one command line whose interpreter hands each of them,
// unchanged, to the program named by the first. POSIX: each word in single
// quotes ('\'' for a quote within) unless it holds only letters, digits and
// "+-./_:=@,". Windows: each word in double quotes (a trailing backslash
// doubled), and the whole line in one more pair that cmd /C removes, so that
// cmd's own characters inside (& | < > ^ parentheses) stay the word's.
// Errors: "command word holds a NUL byte"; on Windows, where cmd has no way to
// pass them through, "command word X holds a double quote, a percent sign or
// a line break" (X quoted).
Result<std::string> JoinCommandWords(const std::vector<std::string>& words);

// `name` with the suffix programs have here: none on POSIX, ".exe" on
// Windows ("steamcmd", "steamcmd.exe").
std::string ProgramFileName(std::string_view name);

}  // namespace tw::platform

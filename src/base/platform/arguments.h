#pragma once

// The program's command-line arguments after the program name, in UTF-8.
// POSIX: argv as it stands. Windows: the wide command line (GetCommandLineW)
// split the C runtime's way and converted, since argv there has passed
// through the ANSI code page and lost what it cannot show.
//
// Call from main.

#include <string>
#include <vector>

namespace tw::platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace tw::platform

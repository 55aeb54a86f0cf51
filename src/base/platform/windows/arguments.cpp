/*
 * Splits the process's wide command line anew and drops the program name, using argv only when
 * that split fails.
 */
#include "base/platform/arguments.h"

#include <windows.h>
#include <shellapi.h>

#include "base/platform/windows/wide.h"

namespace tw::platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> out;
  for (int i = 1; i < n; ++i) out.push_back(Narrow(wide[i]));
  // One block holds the array and its strings, so one call frees both.
  LocalFree(wide);
  return out;
}

}  // namespace tw::platform

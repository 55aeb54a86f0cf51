#include "base/platform/environment.h"

#include <windows.h>

#include "base/platform/windows/wide.h"

namespace tw::platform {

// GetEnvironmentVariableW reads the process's own block, which the C
// runtime's _putenv changes too. A too small buffer gets the size needed,
// terminator included; the value may grow in between, so it is read until
// it fits.
std::optional<std::string> GetEnv(const char* name) {
  const std::wstring wide_name = Widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // Set but empty.
    }
    if (n < value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    value.resize(n);
  }
}

}  // namespace tw::platform

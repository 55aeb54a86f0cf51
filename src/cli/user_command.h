#pragma once

// The `user` and `token` commands: manage dashboard access from the shell by
// editing the configuration file through the configuration holder, so the
// file is validated and written atomically exactly as when the dashboard
// changes it. RunUser and RunToken are declared in cli/commands.h.
//
// `user [-config PATH] NAME [ROLE]` adds a user or changes a user's password
// (and, with ROLE, its role); the password comes from TIDEWATCH_PASSWORD or a
// line of standard input. `token [-config PATH] NAME [ROLE]` creates an API
// token (role viewer unless given) and prints it once. The password is read
// and hashed, and the token made, before the file is loaded.
//
// Each runs on the calling thread and reads the process environment.

#include <cstddef>

#include "cli/commands.h"

namespace tw::cli {

// When set and not empty, the password for `user`; no prompt is shown.
inline constexpr char kPasswordEnv[] = "TIDEWATCH_PASSWORD";
// The shortest password `user` accepts, in bytes of UTF-8.
inline constexpr size_t kMinPasswordBytes = 8;

}  // namespace tw::cli

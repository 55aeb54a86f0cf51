#pragma once

// Where serve leaves the first administrator's generated password when it
// cannot show it to a person: standard error that is not a terminal usually
// ends in the journal, which many can read and which keeps it. The
// file lives in the data directory with mode 0600 and goes once the password
// it holds has been changed.
//
// Pure functions on the file system; any thread may call them.

#include <filesystem>

#include "config/config.h"

namespace tw::config {

// The user a first run creates.
inline constexpr char kFirstAdmin[] = "admin";
inline constexpr char kFirstAdminPasswordFile[] = "first-admin-password";

// DATA_DIR/first-admin-password of this configuration.
std::filesystem::path FirstAdminPasswordPath(const Config& cfg);

// Removes that file, if there is one, after the first administrator's
// password was changed or the user removed. Failures are ignored: the file
// names a password that no longer signs in.
void ForgetFirstAdminPassword(const Config& cfg);

}  // namespace tw::config

#pragma once

// Windows only: a file's or folder's access list read back, for tests of the
// private access list that stands in for modes 0600 and 0700 there. Plain
// functions; the checks report through GoogleTest on the calling thread.

#include <filesystem>
#include <string>
#include <vector>

namespace tw::testing {

struct AccessList {
  std::vector<std::string> trustees;  // SIDs of the allowing entries, in order
  bool is_protected = false;          // not inherited from the parent
  bool ok = false;                    // read at all
};

AccessList ReadAccessList(const std::filesystem::path& p);

// The SID of the account the test runs as.
std::string CurrentUserSid();

inline constexpr char kSystemSid[] = "S-1-5-18";
inline constexpr char kAdministratorsSid[] = "S-1-5-32-544";

// Wine (which runs the Windows tests on Linux) accepts access lists but
// keeps none: files read back with one made from their POSIX mode.
bool RunningUnderWine();

// Exactly the owner, SYSTEM and Administrators, protected from inheritance.
bool HasPrivateAccessList(const std::filesystem::path& p);

// Fails the test unless `p` has the private access list. Under wine, where
// the list reads back but is not the one set, only the read is checked and
// the test is then marked skipped with that reason.
void ExpectPrivateAccessList(const std::filesystem::path& p);

}  // namespace tw::testing

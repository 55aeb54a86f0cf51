/*
 * Builds the password file's path under data_dir and deletes the file found there.
 */
#include "config/first_admin.h"

#include <system_error>

namespace tw::config {

std::filesystem::path FirstAdminPasswordPath(const Config& cfg) {
  return std::filesystem::path(cfg.data_dir) / kFirstAdminPasswordFile;
}

void ForgetFirstAdminPassword(const Config& cfg) {
  std::error_code ec;
  // With ec passed, a file system failure is stored there instead of thrown.
  std::filesystem::remove(FirstAdminPasswordPath(cfg), ec);
}

}  // namespace tw::config

#include "base/platform/service.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/errno_text.h"
#include "base/platform/file.h"

namespace tw::platform {
namespace {

// Linux runs `serve` under systemd as it is; there is nothing to register.
constexpr char kOnlyOnWindows[] = "services are only on Windows";

}  // namespace

bool HasServiceManager() { return false; }

Status InstallService(const ServiceDefinition&) { return Error(kOnlyOnWindows); }

Status UninstallService(std::string_view) { return Error(kOnlyOnWindows); }

Result<int> RunAsService(std::string_view, const std::function<int()>&) {
  return Error(kOnlyOnWindows);
}

bool RunningAsService() { return false; }

Status SendOutputTo(const std::filesystem::path& file) {
  Result<File> out = File::OpenAppend(file);
  if (!out) return out.error();
  const int fd = out->Descriptor();
  const bool moved = ::dup2(fd, STDOUT_FILENO) >= 0 && ::dup2(fd, STDERR_FILENO) >= 0;
  if (!moved) return Errorf("{}: {}", file.string(), ErrnoText(errno));
  return {};
}

Result<std::filesystem::path> ExecutablePath() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Errorf("/proc/self/exe: {}", ErrnoText(ec.value()));
  return path;
}

}  // namespace tw::platform

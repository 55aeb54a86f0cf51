#!/usr/bin/env bash
# Installs the Debian packages Tidewatch needs. Does nothing when every
# package is already present; otherwise refreshes the package lists first.
# Runs as root or through sudo.
#
#   scripts/deps.sh          what building and running the program needs
#   scripts/deps.sh package  that and the tools that make the Debian package
#   scripts/deps.sh dev      all of that and the test, sanitizer, fuzz,
#                            browser and operations-check tools, and the
#                            Windows build's cross compiler and wine
#   scripts/deps.sh windows  what building the Windows zip needs
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config make
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev libre2-dev libutf8proc-dev libfmt-dev libarchive-dev
  libqrencode-dev
)

package_packages=(dpkg-dev fakeroot)

# The Windows build: the cross compiler, wine to run its tests, and what the
# libraries built from Debian's source packages need.
windows_packages=(g++-mingw-w64-x86-64-posix wine64 unicode-data dpkg-dev)

dev_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  python3
  chromium
  lintian systemd prometheus
  fail2ban
)

case "${1:-}" in
  "") ;;
  package) packages+=("${package_packages[@]}") ;;
  dev) packages+=("${package_packages[@]}" "${dev_packages[@]}" "${windows_packages[@]}") ;;
  windows) packages+=("${windows_packages[@]}") ;;
  *) echo "usage: scripts/deps.sh [package|dev|windows]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [[ ${1:-} == dev ]]; then
  # Node.js runs the browser tests. Machines may carry their own build of it
  # (which brings npm along); take Debian's only when there is none.
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi

echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"

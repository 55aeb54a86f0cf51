#!/usr/bin/env bash
# Builds the Debian package of Tidewatch from a configured and built CMake
# tree: `cmake --install` into a staging root under /usr, the unit moved to
# /lib/systemd/system (Debian 12's place for packaged units), the
# configuration, the maintainer scripts and the control file, then dpkg-deb.
#
#   packaging/build-deb.sh BUILD_DIR OUT_DIR
#
# Prints the path of the .deb it wrote.
set -euo pipefail

build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
unit_bin=/usr/bin/tidewatch
config=/etc/tidewatch/tidewatch.json

version=$("$build/tidewatch" version | sed -n 's/^tidewatch v//p')
[[ -n $version ]] || { echo "build-deb: cannot read the version of $build/tidewatch" >&2; exit 1; }
arch=$(dpkg --print-architecture)

stage="$out/deb-root"
rm -rf "$stage"
mkdir -p "$stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null

# The unit as the package runs it, whatever prefix the tree was set up for.
rm -rf "$stage/usr/lib/systemd"
rmdir --ignore-fail-on-non-empty "$stage/usr/lib"
install -d "$stage/lib/systemd/system"
sed -e "s|@tw_installed_bin@|$unit_bin|" -e "s|@TW_CONFIG_FILE@|$config|" \
  "$here/tidewatch.service.in" >"$stage/lib/systemd/system/tidewatch.service"
chmod 0644 "$stage/lib/systemd/system/tidewatch.service"

# The postinst gives both to the tidewatch user with modes 0700 and 0600.
install -d -m 0755 "$stage/etc/tidewatch"
install -m 0644 "$here/debian/tidewatch.json" "$stage$config"

doc="$stage/usr/share/doc/tidewatch"
install -m 0644 "$here/debian/copyright" "$doc/copyright"
gzip -9n -c "$here/debian/changelog" >"$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"

# The shared libraries the program needs, as package dependencies.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/debian"
printf 'Source: tidewatch\n\nPackage: tidewatch\nArchitecture: any\n' >"$scratch/debian/control"
shlibs=$(cd "$scratch" && dpkg-shlibdeps -O -e"$stage$unit_bin" 2>/dev/null |
         sed -n 's/^shlibs:Depends=//p')
[[ -n $shlibs ]] || { echo "build-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

install -d -m 0755 "$stage/DEBIAN"
size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
sed -e "s|@VERSION@|$version|" -e "s|@ARCH@|$arch|" -e "s|@SIZE@|$size|" \
  -e "s|@SHLIBS@|$shlibs|" "$here/debian/control.in" >"$stage/DEBIAN/control"
install -m 0644 "$here/debian/conffiles" "$stage/DEBIAN/conffiles"
for script in postinst prerm postrm; do
  install -m 0755 "$here/debian/$script" "$stage/DEBIAN/$script"
done
(cd "$stage" && find . \( -path ./DEBIAN -o -path ./etc \) -prune -o -type f -printf '%P\0' | sort -z |
   xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/md5sums"

deb="$out/tidewatch_${version}_${arch}.deb"
rm -f "$deb"
fakeroot dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"

#!/usr/bin/env bash
# Builds the libraries the Windows build links statically (utf8proc, RE2,
# OpenSSL 3.0, curl with Schannel, zstd, libarchive with tar and zstd only,
# libqrencode, GoogleTest) with the mingw-w64 cross
# compiler into build/windows-deps/prefix, and lays out the header-only
# include folders for Boost and fmt.
#
# The sources are Debian's own source packages at pinned versions, fetched with
# apt-get through a private apt configuration (deb-src lines for the Debian
# host that apt already uses), so the machine's own sources stay untouched. When a
# pinned version has left the mirror, the original upstream tarball is used.
# Each library is built once: a stamp file marks it done, and a second run
# does nothing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${TW_WINDOWS_DEPS:-$root/build/windows-deps}
prefix=$out/prefix
jobs=${JOBS:-4}
toolchain=$root/cmake/windows-toolchain.cmake
host=x86_64-w64-mingw32

# name | Debian source version | upstream tarball | its top folder
utf8proc_deb=2.8.0-1
utf8proc_url=https://github.com/JuliaStrings/utf8proc/archive/refs/tags/v2.8.0.tar.gz
re2_deb=20220601+dfsg-1
re2_url=https://github.com/google/re2/archive/refs/tags/2022-06-01.tar.gz
openssl_deb=3.0.17-1~deb12u2
openssl_url=https://github.com/openssl/openssl/releases/download/openssl-3.0.17/openssl-3.0.17.tar.gz
curl_deb=7.88.1-10+deb12u15
curl_url=https://curl.se/download/curl-7.88.1.tar.xz
libzstd_deb=1.5.4+dfsg2-5
libzstd_url=https://github.com/facebook/zstd/releases/download/v1.5.4/zstd-1.5.4.tar.gz
libarchive_deb=3.6.2-1+deb12u5
libarchive_url=https://github.com/libarchive/libarchive/releases/download/v3.6.2/libarchive-3.6.2.tar.xz
qrencode_deb=4.1.1-1
qrencode_url=https://github.com/fukuchi/libqrencode/archive/refs/tags/v4.1.1.tar.gz

log() { echo "windows-deps: $*"; }

done_stamp() { echo "$out/stamps/$1-$2"; }

# The private apt configuration: its own source list, lists and cache. The
# lists are refreshed once per run ($$ is the same in the subshells of fetch).
setup_apt() {
  local dir=$out/apt
  export APT_CONFIG=$dir/apt.conf
  [ -f "$dir/updated.$$" ] && return 0
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/parts"
  local mirror security
  mirror=$(debian_uri 'debian' http://deb.debian.org/debian)
  security=$(debian_uri 'debian-security' http://deb.debian.org/debian-security)
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  cat >"$dir/sources.list" <<EOF
deb-src $mirror $codename main
deb-src $mirror $codename-updates main
deb-src $security $codename-security main
EOF
  cat >"$dir/apt.conf" <<EOF
Dir::Etc::SourceList "$dir/sources.list";
Dir::Etc::SourceParts "$dir/parts";
Dir::State::Lists "$dir/lists";
Dir::Cache "$dir/cache";
APT::Sandbox::User "root";
EOF
  rm -f "$dir"/updated.*
  apt-get update -qq || log "apt-get update failed; upstream tarballs will be used"
  touch "$dir/updated.$$"
}

# The URI the machine's apt configuration uses for a Debian archive (the
# folder name after the host), or the fallback given.
debian_uri() {
  local name=$1 fallback=$2 uri
  uri=$(grep -rhoE "https?://[^ ]+/$name/?( |$)" /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null |
        grep -v '^#' | head -n1 | tr -d ' ') || true
  echo "${uri:-$fallback}"
}

# Fetches and unpacks one library's source into $out/src/NAME, the Debian
# package first and the upstream tarball second. Prints the folder.
fetch() {
  local name=$1 deb=$2 url=$3 dest=$out/src/$1
  if [ -d "$dest" ]; then
    echo "$dest"
    return 0
  fi
  mkdir -p "$out/src/tmp-$name"
  rm -rf "$out/src/tmp-$name"/*
  setup_apt >&2
  if (cd "$out/src/tmp-$name" && apt-get source -qq "$name=$deb" >&2); then
    local dir
    dir=$(find "$out/src/tmp-$name" -mindepth 1 -maxdepth 1 -type d | head -n1)
    mv "$dir" "$dest"
  else
    log "Debian's $name $deb is not available; using $url" >&2
    local file=$out/src/tmp-$name/$(basename "$url")
    curl -fsSL --retry 3 -o "$file" "$url"
    mkdir -p "$dest"
    tar -xf "$file" -C "$dest" --strip-components=1
  fi
  rm -rf "$out/src/tmp-$name"
  echo "$dest"
}

cmake_dep() {
  local src=$1 build=$2
  shift 2
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  cmake --install "$build" >/dev/null
}

build_utf8proc() {
  local src
  src=$(fetch utf8proc "$utf8proc_deb" "$utf8proc_url")
  cmake_dep "$src" "$out/build/utf8proc" -DUTF8PROC_ENABLE_TESTING=OFF
}

build_re2() {
  local src
  src=$(fetch re2 "$re2_deb" "$re2_url")
  # Debian's +dfsg tarball leaves out the generated Unicode tables; RE2's own
  # scripts remake them from the unicode-data package.
  [ -f "$src/re2/perl_groups.cc" ] || perl "$src/re2/make_perl_groups.pl" >"$src/re2/perl_groups.cc"
  local t
  for t in casefold groups; do
    [ -f "$src/re2/unicode_$t.cc" ] ||
      (cd "$src/re2" && python3 "make_unicode_$t.py" >"unicode_$t.cc")
  done
  cmake_dep "$src" "$out/build/re2" -DRE2_BUILD_TESTING=OFF
}

# Only libcrypto, with the algorithms Tidewatch and OpenSSL's default random
# generator use (SHA-256, HMAC, PBKDF2, AES for the generator, base64): curl
# uses Windows' own TLS, so neither libssl nor tools, engines and loadable
# modules are built.
openssl_options=(no-shared no-tests no-engine no-dso no-module no-legacy
  no-dtls no-ssl3 no-comp no-ui-console no-autoload-config no-async no-ocsp no-ts no-cms no-ct
  no-srp no-rfc3779 no-aria no-bf no-blake2 no-camellia no-cast no-des no-dh no-dsa no-ec
  no-idea no-md4 no-mdc2 no-ocb no-rc2 no-rc4 no-rmd160 no-scrypt no-seed no-siphash no-siv
  no-sm2 no-sm3 no-sm4 no-whirlpool no-chacha no-poly1305 no-gost)
build_openssl() {
  local src build=$out/build/openssl
  src=$(fetch openssl "$openssl_deb" "$openssl_url")
  rm -rf "$build"
  mkdir -p "$build"
  (cd "$build" &&
    CC=$host-gcc-posix AR=$host-ar RANLIB=$host-ranlib RC=$host-windres \
      "$src/Configure" mingw64 "${openssl_options[@]}" \
      --prefix="$prefix" --libdir=lib >/dev/null &&
    make -j "$jobs" build_generated >/dev/null &&
    make -j "$jobs" libcrypto.a >/dev/null)
  mkdir -p "$prefix/lib" "$prefix/include/openssl"
  cp "$build/libcrypto.a" "$prefix/lib/"
  cp "$src"/include/openssl/*.h "$build"/include/openssl/*.h "$prefix/include/openssl/"
}

build_curl() {
  local src
  src=$(fetch curl "$curl_deb" "$curl_url")
  # Only what webhooks need: HTTP(S) through Windows' own TLS, without the
  # HTTP extras they never use (cookies, HSTS and Alt-Svc caches, DoH, MIME
  # forms, .netrc, NTLM, Unix sockets).
  cmake_dep "$src" "$out/build/curl" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON -DCURL_ZLIB=OFF \
    -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_ALTSVC=ON \
    -DCURL_DISABLE_DOH=ON -DCURL_DISABLE_MIME=ON -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_NTLM=ON \
    -DENABLE_UNIX_SOCKETS=OFF
}

# The compression of save backups: only the static library, single-threaded,
# without the legacy formats.
build_libzstd() {
  local src
  src=$(fetch libzstd "$libzstd_deb" "$libzstd_url")
  cmake_dep "$src/build/cmake" "$out/build/libzstd" -DZSTD_BUILD_PROGRAMS=OFF \
    -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_TESTS=OFF \
    -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF
}

# Save backups are tar archives compressed with zstd, and that is all
# libarchive is built for: no other compressor, no crypto library (the
# archive's checksums are Tidewatch's own SHA-256 of OpenSSL), no XML, regex,
# iconv, access lists or extended attributes, and none of its programs.
build_libarchive() {
  local src
  src=$(fetch libarchive "$libarchive_deb" "$libarchive_url")
  cmake_dep "$src" "$out/build/libarchive" -DCMAKE_PREFIX_PATH="$prefix" \
    -DENABLE_ZSTD=ON -DENABLE_ZLIB=OFF -DENABLE_BZip2=OFF -DENABLE_LZMA=OFF -DENABLE_LZ4=OFF \
    -DENABLE_LZO=OFF -DENABLE_LIBB2=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_NETTLE=OFF -DENABLE_CNG=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF \
    -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DPOSIX_REGEX_LIB=NONE -DENABLE_ICONV=OFF -DENABLE_ACL=OFF \
    -DENABLE_XATTR=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF \
    -DENABLE_WERROR=OFF
}

# The QR codes of authenticator enrolment: the static library alone, without
# the qrencode program (and so without libpng) and its tests.
build_qrencode() {
  local src
  src=$(fetch qrencode "$qrencode_deb" "$qrencode_url")
  cmake_dep "$src" "$out/build/qrencode" -DWITH_TOOLS=OFF -DWITH_TESTS=OFF
}

build_googletest() {
  cmake_dep /usr/src/googletest "$out/build/googletest" -Dgtest_disable_pthreads=OFF
}

# Boost and fmt are header-only here. Each gets an include folder holding only
# its own symlink, never /usr/include itself, whose glibc headers would shadow
# mingw-w64's.
link_headers() {
  mkdir -p "$out/include"
  ln -sfn /usr/include/boost "$out/include/boost"
  ln -sfn /usr/include/fmt "$out/include/fmt"
}

step() {
  local name=$1 version=$2 stamp
  stamp=$(done_stamp "$name" "$version")
  [ -f "$stamp" ] && return 0
  log "building $name $version"
  local start=$SECONDS
  "build_$name"
  mkdir -p "$out/stamps"
  touch "$stamp"
  log "$name built in $((SECONDS - start)) s"
}

mkdir -p "$out"
link_headers
step utf8proc "$utf8proc_deb"
step re2 "$re2_deb"
step openssl "$openssl_deb-crypto"
step curl "$curl_deb-http"
step libzstd "$libzstd_deb"
step libarchive "$libarchive_deb-tar-zstd"
step qrencode "$qrencode_deb"
step googletest "$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo system)"

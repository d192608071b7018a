#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing. Quick when everything is
# present already.
# Usage: scripts/install-deps.sh [test] [package] [windows]
#   (none)   what building the shell and running it on the demo server needs,
#            with or without a display (Xvfb and ImageMagick's `import` for the
#            screenshot scripts/run.sh takes when there is none)
#   test     that, and the tools the tests drive the window and the desktop
#            with, and clang for the fuzz targets
#   package  that, and what building, checking and opening the Debian package
#            needs (scripts/package.sh; npm fetches its Node.js runtime), and
#            making and signing its apt repository (scripts/apt-repo.sh)
#   windows  only what the portable core's Windows build and its tests need:
#            the mingw-w64 cross compiler, wine, Boost's headers, googletest's
#            sources
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsqlite3-dev
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libbrotli-dev brotli libicu-dev
  googletest libgtest-dev
  nodejs
  xvfb xauth x11-utils libx11-dev imagemagick curl
)
test_packages=(
  xdotool hunspell-en-us dbus openbox xclip sqlite3
  clang libclang-rt-14-dev
)
package_packages=(
  dpkg-dev debhelper fakeroot lintian desktop-file-utils appstream xdg-utils librsvg2-bin
  apt-utils gnupg
)
windows_packages=(
  cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev googletest brotli nodejs
)
want_npm=
for group in "$@"; do
  case "$group" in
    test) packages+=("${test_packages[@]}") ;;
    package) packages+=("${package_packages[@]}"); want_npm=1 ;;
    windows) packages=("${windows_packages[@]}") ;;
    *) echo "usage: $0 [test] [package] [windows]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A Node.js from another source than Debian serves as well; so does its npm.
if command -v node >/dev/null 2>&1; then
  missing=("${missing[@]/nodejs}")
fi
[ -z "$want_npm" ] || command -v npm >/dev/null 2>&1 || missing+=(npm)
missing=($(printf '%s\n' "${missing[@]}" | grep -v '^$' || true))

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

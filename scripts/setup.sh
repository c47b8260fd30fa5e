#!/usr/bin/env bash
# Installs on Debian, and only what is missing, what building and testing need; with the
# argument `demo`, only what building the Linux plug-in and showing it in the Linux host need.
# Usage: setup.sh [demo]
set -euo pipefail

# The Linux plug-in (compiler, CMake, OpenSSL's libcrypto headers) and the Linux host.
packages=(build-essential cmake g++ libssl-dev p7zip-full)
if [ "${1:-}" != demo ]; then
  packages+=(
    zlib1g-dev libbz2-dev libz-mingw-w64-dev
    libgtest-dev libgmock-dev libbenchmark-dev googletest
    wine64 wine g++-mingw-w64-x86-64-posix
    php-cli php-bz2 openssl valgrind hyperfine npm nodejs strace python3 tzdata
    clang-14 libclang-rt-14-dev
  )
fi

installed() {
  case $1 in
    # Node.js from another Debian source brings its own npm, which Debian's npm package
    # would conflict with: the command is what counts.
    npm | nodejs) command -v "${1/nodejs/node}" > /dev/null 2>&1 || dpkg -s "$1" > /dev/null 2>&1 ;;
    *) dpkg -s "$1" > /dev/null 2>&1 ;;
  esac
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"

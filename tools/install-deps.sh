#!/usr/bin/env bash
# Installs what the cross build and the Wine test run need on a Debian machine.
# Safe to run again: it installs only what is missing.
set -euo pipefail

# The cross compilers of every architecture of cmake/Architectures.cmake (the
# TRIPLE of each row; Debian spells x86_64 as x86-64 in package names).
triples=$(sed -n 's/^avpm_architecture( *[^ ]* *\([^ ]*\) .*/\1/p' "$(dirname "$0")/../cmake/Architectures.cmake")
if [ -z "$triples" ]; then
  echo "error: cmake/Architectures.cmake names no architecture" >&2
  exit 1
fi
need_cmds=(cmake make wine wineserver)
packages=(cmake make)
for t in $triples; do
  # The toolchain's compilers, resource compiler and objdump (the DLL table checks).
  need_cmds+=("$t-g++-posix" "$t-gcc-posix" "$t-windres" "$t-objdump")
  cpu=${t%%-*}
  packages+=("g++-mingw-w64-${cpu//_/-}-posix" "gcc-mingw-w64-${cpu//_/-}-posix")
done
need_files=(/usr/src/googletest/googletest/src/gtest-all.cc /usr/include/nlohmann/json.hpp /usr/include/CLI/CLI.hpp)
packages+=(wine wine32:i386 wine64 googletest nlohmann-json3-dev libcli11-dev)
# The Visual C++ ABI lane of the tests (cmake/clang-cl-toolchain.cmake):
# clang-cl and lld-link, with Wine's SDK and UCRT headers and import libraries
# of both architectures (libwine-dev is multi-arch), and llvm-readobj, which
# reads the imports of what it built (tests/packaging/RunVisualCpp.cmake).
# Debian's clang package has no clang-cl: clang-tools has it, as
# /usr/lib/llvm-<version>/bin/clang-cl, off PATH.
need_cmds+=(clang lld-link llvm-lib llvm-rc llvm-mt llvm-readobj)
need_files+=(/usr/include/wine/wine/msvcrt/stdio.h /usr/include/wine/wine/windows/windows.h
             /usr/lib/i386-linux-gnu/wine/i386-windows/libucrtbase.a
             /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/libucrtbase.a)
packages+=(clang clang-tools lld llvm libwine-dev libwine-dev:i386)
# A virtual display, for the tests whose programs show windows (tools/with-display.sh).
need_cmds+=(Xvfb)
packages+=(xvfb)

# Prints what of the above is not there, one name a line.
list_missing() {
  local c f clang_cl=""
  for c in "${need_cmds[@]}"; do command -v "$c" >/dev/null 2>&1 || echo "$c"; done
  for f in "${need_files[@]}"; do [ -e "$f" ] || echo "$f"; done
  # wine32 runs the x86 build's programs and wine64 the x64 build's; the wine launcher alone is not enough.
  dpkg -s wine32:i386 >/dev/null 2>&1 || echo "wine32:i386"
  [ -x /usr/lib/wine/wine64 ] || echo /usr/lib/wine/wine64
  # clang-cl where the toolchain looks for it: in a versioned LLVM folder, or on
  # PATH. It is a link to clang, so a clang-cl whose clang is gone counts as missing.
  for c in /usr/lib/llvm-*/bin/clang-cl "$(command -v clang-cl 2>/dev/null)"; do
    [ -n "$c" ] && [ -x "$c" ] && clang_cl=$c
  done
  [ -n "$clang_cl" ] || echo clang-cl
}
[ -z "$(list_missing)" ] && exit 0

if [ "$(id -u)" = 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  SUDO="sudo -n"
else
  echo "error: missing build tools (${packages[*]})." >&2
  echo "Run this script as root, or install those Debian packages yourself, then try again." >&2
  exit 1
fi
if ! command -v apt-get >/dev/null 2>&1; then
  echo "error: apt-get not found; install these packages with your system's package manager: ${packages[*]}" >&2
  exit 1
fi

echo "Installing build tools: ${packages[*]}"
dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
$SUDO apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
# A package list that lacks one (as Debian's clang lacks clang-cl) fails here, by name, not later in a build.
still=$(list_missing)
if [ -n "$still" ]; then
  echo "error: still missing after the install: $(echo $still)" >&2
  exit 1
fi

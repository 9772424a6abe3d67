#!/usr/bin/env bash
# Installs the Debian packages the game builds and tests with; does nothing when all are there.
# With --fuzz also clang and its libFuzzer runtime, which only `make fuzz` needs.
set -eu
pkgs="build-essential cmake pkg-config libode-dev libpng-dev zlib1g-dev libsdl2-dev libopenal-dev
libgl1-mesa-dev libgl1-mesa-dri xvfb xauth libgtest-dev libgmock-dev libbenchmark-dev
libfreetype-dev fonts-dejavu-core xdotool desktop-file-utils povray"
pkgs="$pkgs strace"  # the hostile-track test watches the game's file calls
if [ "${1:-}" = "--fuzz" ]; then
    pkgs="$pkgs clang libclang-rt-14-dev"
fi
missing=""
for p in $pkgs; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends $missing

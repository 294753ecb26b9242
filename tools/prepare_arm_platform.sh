#!/usr/bin/env bash
# Makes build/arm-platform, the ARM platform the cross build links against
# and its tests run on, from one consistent set of files:
#   liblog/  Android's log library for 32-bit ARM: Debian's android-liblog and
#            android-liblog-dev for armhf, unpacked here with dpkg-deb, never
#            installed (installing them by multiarch brings libc6:armhf);
#   root/    the folder qemu-arm -L takes: the cross sysroot's dynamic loader,
#            and the multiarch library folders and the loader cache shadowed
#            so that the loader finds the sysroot's C and C++ libraries only,
#            even where libc6:armhf is installed by multiarch.
# Needs apt to know the armhf packages (dpkg --add-architecture armhf, then
# apt-get update) the first time only. Does nothing when both are there.
# Usage: prepare_arm_platform.sh
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/.." && pwd)
platform=$root_dir/build/arm-platform
sysroot_lib=/usr/arm-linux-gnueabihf/lib
packages=(android-liblog:armhf android-liblog-dev:armhf)

fail() { echo "prepare_arm_platform: $*" >&2; exit 1; }

if [[ ! -e $sysroot_lib/ld-linux-armhf.so.3 ]]; then
    fail "no ARM loader in $sysroot_lib (apt-get install g++-arm-linux-gnueabihf)"
fi

liblog=$platform/liblog
if [[ ! -e $liblog/usr/lib/arm-linux-gnueabihf/android/liblog.so.0 ||
      ! -e $liblog/usr/include/android/android/log.h ]]; then
    if ! dpkg --print-foreign-architectures | grep -qx armhf; then
        fail "apt knows no armhf packages: run dpkg --add-architecture armhf && apt-get update"
    fi
    debs=$(mktemp -d)
    trap 'rm -rf "$debs"' EXIT
    chmod 755 "$debs" # apt's download user writes here
    if ! (cd "$debs" && apt-get download -qq "${packages[@]}"); then
        fail "apt-get download ${packages[*]} failed (apt-get update first?)"
    fi
    rm -rf "$liblog"
    mkdir -p "$liblog"
    for deb in "$debs"/*.deb; do
        dpkg-deb -x "$deb" "$liblog"
    done
fi

# The loader looks in /lib/arm-linux-gnueabihf, /usr/lib/arm-linux-gnueabihf,
# /lib and /usr/lib after the cache; qemu-arm -L sees these under root/ first
# and falls back to the machine's own folders only for what root/ lacks.
root=$platform/root
mkdir -p "$root/lib" "$root/usr/lib" "$root/etc"
ln -sfn "$sysroot_lib/ld-linux-armhf.so.3" "$root/lib/ld-linux-armhf.so.3"
ln -sfn "$sysroot_lib" "$root/lib/arm-linux-gnueabihf"
ln -sfn "$sysroot_lib" "$root/usr/lib/arm-linux-gnueabihf"
: >"$root/etc/ld.so.cache" # empty: the loader ignores it
echo "prepare_arm_platform: liblog in $liblog, loader and C/C++ libraries from $sysroot_lib"

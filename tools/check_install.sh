#!/usr/bin/env bash
# Installs a build into a temporary prefix, checks what it installed, and
# builds tests/install_consumer against that prefix alone, through the CMake
# package and through pkg-config, then runs both programs (under the build's
# emulator for a cross build) with no environment setting to find libraries:
# liblog is found through the run paths the package gives. The library leaves nyx_* to
# the process that loads it, so the programs' final link takes them from the
# build tree's host stand-in (platform/nyxhost), the one the tests use.
# Usage: check_install.sh [build-dir]
#   without a build dir, configures and builds build/install-check (host, no tests)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [[ $# -eq 0 ]]; then
    build=$root/build/install-check
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVID_BUILD_TESTS=OFF >/dev/null
else
    build=$(cd "$1" && pwd)
fi
cmake --build "$build" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

installed=(include/orvid_ppbase/base_module.h include/orvid_ppbase/base_port.h
           include/orvid_ppbase/nyx_host.h lib/liborvid_ppbase_module.so
           lib/cmake/orvid_ppbase/orvid_ppbaseConfig.cmake lib/pkgconfig/orvid_ppbase.pc)
for file in "${installed[@]}"; do
    if [[ ! -f $prefix/$file ]]; then
        echo "check_install: FAIL: $file not installed"
        exit 1
    fi
done

cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
consumer_args=(-DCMAKE_PREFIX_PATH="$prefix"
               -DORVID_PLATFORM_LIBRARIES="$build/platform/nyxhost/libnyxhost.so")
toolchain=$(cached CMAKE_TOOLCHAIN_FILE)
if [[ -n $toolchain ]]; then
    # A cross build searches its sysroot and its staging prefix only; the
    # prefix is both here, so run paths into it stay as they are.
    consumer_args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain"
                    -DCMAKE_STAGING_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix")
fi

consumer=$work/consumer
if ! cmake -S "$root/tests/install_consumer" -B "$consumer" -G Ninja "${consumer_args[@]}" \
        >"$work/consumer.log" 2>&1 ||
   ! cmake --build "$consumer" >>"$work/consumer.log" 2>&1 ||
   ! ctest --test-dir "$consumer" --output-on-failure --no-tests=error >>"$work/consumer.log" 2>&1; then
    cat "$work/consumer.log"
    echo "check_install: FAILED for $build"
    exit 1
fi
grep -E 'tests passed|tests failed' "$work/consumer.log"
echo "check_install: $build installs ${#installed[@]} files; consumers built with find_package and pkg-config ran"

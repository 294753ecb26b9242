#!/usr/bin/env bash
# Checks that every ARM program of a cross build loads from the one set of
# files the toolchain file names (build/arm-platform): its loader from the
# platform's root, each library from there (the cross sysroot's), from the
# unpacked liblog or from the build itself. A library found anywhere else, such as a
# multiarch libc6:armhf under /lib/arm-linux-gnueabihf, would pair a C library
# with a loader of another build, which crashes threaded programs; this
# names it instead. Asks the loader itself (ld.so --list under qemu-arm).
# Usage: check_arm_libraries.sh <build-dir>
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: check_arm_libraries.sh <build-dir>}" && pwd)
platform=$repo/build/arm-platform
root=$platform/root
liblog=$platform/liblog
loader=$root/lib/ld-linux-armhf.so.3

failures=()
fail() { failures+=("$1"); }

programs=0
while IFS= read -r -d '' program; do
    interp=$(readelf -l "$program" 2>/dev/null |
             sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p')
    [[ -n $interp ]] || continue # not a dynamically linked program
    programs=$((programs + 1))
    if [[ ! -e $root$interp ]]; then
        fail "$program: its loader $interp is not in $root"
        continue
    fi
    if ! listing=$(qemu-arm -L "$root" "$loader" --list "$program" 2>&1); then
        fail "$program: the loader cannot resolve its libraries: $listing"
        continue
    fi
    while read -r name arrow path _; do
        [[ $arrow == "=>" ]] || continue
        if [[ $path == "not" ]]; then
            fail "$program: $name not found"
        elif [[ $path != "$root"/* && $path != "$liblog"/* && $path != "$build"/* &&
                ! -e $root$path ]]; then
            fail "$program: $name resolves to $path of the machine, outside $root"
        fi
    done <<<"$listing"
done < <(find "$build" -type f -perm -u+x -not -path '*/CMakeFiles/*' -print0)

if [[ $programs -eq 0 ]]; then
    fail "no ARM programs under $build"
fi
if [[ ${#failures[@]} -ne 0 ]]; then
    printf 'check_arm_libraries: FAIL: %s\n' "${failures[@]}" >&2
    echo "check_arm_libraries: the ARM programs would mix libraries of two sets;" \
         "rerun tools/prepare_arm_platform.sh" >&2
    exit 1
fi
echo "check_arm_libraries: $programs programs load only the sysroot's libraries and the unpacked liblog"

#!/usr/bin/env bash
# Cross builds the project for 32-bit ARM Linux and runs the whole test suite
# under qemu-arm: plain (preset arm) or with UndefinedBehaviorSanitizer, gcc's
# runtime, stopping at the first report (preset arm-ubsan). The UBSan build
# is A32 code (-marm): gcc's UBSan takes a reference bound to a Thumb function
# for a misaligned one, the function's address carrying the Thumb bit, while
# nothing is wrong; the plain build keeps the Thumb-2 default.
# The ARM platform (the cross sysroot's loader and libraries, Debian's armhf
# liblog unpacked) comes from tools/prepare_arm_platform.sh; before the tests
# run, tools/check_arm_libraries.sh makes sure that they load from it alone.
# Needs Debian's g++-arm-linux-gnueabihf and qemu-user.
# Usage: run_arm_tests.sh [plain|ubsan]
set -euo pipefail
cd "$(dirname "$0")/.."

case ${1:-plain} in
    plain) preset=arm ;;
    ubsan) preset=arm-ubsan ;;
    *) echo "usage: $0 [plain|ubsan]" >&2; exit 2 ;;
esac
for tool in arm-linux-gnueabihf-g++ qemu-arm; do
    if ! command -v "$tool" >/dev/null; then
        echo "run_arm_tests: $tool not found (apt-get install g++-arm-linux-gnueabihf qemu-user)" >&2
        exit 1
    fi
done

tools/prepare_arm_platform.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
tools/check_arm_libraries.sh "build/$preset"
ctest --preset "$preset" --parallel "$(nproc)"

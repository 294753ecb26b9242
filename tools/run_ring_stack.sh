#!/usr/bin/env bash
# Builds the library optimised, as it ships, and runs the ring-of-copies
# test on a 64 KB thread: natively (preset relwithdebinfo) and, with
# --arm, for 32-bit ARM under qemu-arm (preset arm-relwithdebinfo; the ARM
# platform from tools/prepare_arm_platform.sh). Prints the stack a hop takes.
# Usage: run_ring_stack.sh [--arm]
set -euo pipefail
cd "$(dirname "$0")/.."

preset=relwithdebinfo
if [[ ${1:-} == --arm ]]; then
    preset=arm-relwithdebinfo
    tools/prepare_arm_platform.sh
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target test_ring_stack
ctest --preset "$preset" -R '^RingStack\.' --verbose | grep -E 'stack per hop|tests passed|Passed|Failed'

#!/usr/bin/env bash
# Installs, from Debian's packages, what building the library, its tests and
# the demo needs and a fresh machine may lack: the compilers, CMake and Ninja,
# pkg-config, GoogleTest, Google Benchmark, Android's log library and Doxygen
# (the API reference, built and installed with the package). Installs nothing
# that is there already. Needs root (apt-get).
# Usage: install_build_deps.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# need_package <debian-package> [command]
source tools/lib/need_package.sh

need_package cmake cmake
need_package ninja-build ninja
need_package gcc gcc
need_package g++ g++
need_package binutils nm
need_package libgtest-dev
need_package libbenchmark-dev
need_package android-liblog-dev
need_package pkgconf pkg-config
need_package doxygen doxygen

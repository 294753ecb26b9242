#!/usr/bin/env bash
# Installs a build into a temporary prefix, checks what it installed, and
# builds two projects against that prefix alone, each through the CMake
# package and through pkg-config, then runs what they built (under the
# build's emulator for a cross build) with no environment setting to find
# libraries: everything is found through the run paths the package gives.
#  - tests/install_consumer, an integrator's program: the library leaves
#    nyx_* to the process that loads it, so the program's final link takes
#    them from the host stand-in installed in the harness's folder;
#  - tests/install_harness, a module author's derived module in C
#    (examples/frame_counter) and its GoogleTest test over the installed
#    harness, which brings the stand-in itself, and the module as a shared
#    library run by the installed runner (bin/ppbase_pipeline --module),
#    with a faulty one that must fail the run.
# It also checks the docs in share/doc/orvid_ppbase: the guide, the log-line
# reference, the threading words the installed headers name (no installed
# header may send the reader to the README) and, when the build had
# Doxygen, the API reference's HTML.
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

standin=lib/orvid_ppbase_harness/libnyxhost.so
installed=(include/orvid_ppbase/base_module.h include/orvid_ppbase/base_port.h
           include/orvid_ppbase/nyx_host.h lib/liborvid_ppbase_module.so
           lib/cmake/orvid_ppbase/orvid_ppbaseConfig.cmake lib/pkgconfig/orvid_ppbase.pc
           include/orvid_ppbase_harness/ppbase_harness/module_harness.h
           include/orvid_ppbase_harness/nyx_host_actions.h lib/liborvid_ppbase_harness.so
           "$standin" lib/cmake/orvid_ppbase/orvid_ppbaseHarnessTargets.cmake
           lib/pkgconfig/orvid_ppbase_harness.pc lib/cmake/orvid_ppbase/OrvidGTestFromSource.cmake
           bin/ppbase_pipeline share/doc/orvid_ppbase/derived-module-guide.md
           share/doc/orvid_ppbase/log-lines.md share/doc/orvid_ppbase/threading-words.md)
for file in "${installed[@]}"; do
    if [[ ! -f $prefix/$file ]]; then
        echo "check_install: FAIL: $file not installed"
        exit 1
    fi
done
if [[ -e $prefix/lib/libnyxhost.so ]]; then
    echo "check_install: FAIL: the host stand-in is installed beside the library"
    exit 1
fi

cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
if [[ -n $(cached DOXYGEN_EXECUTABLE) && $(cached DOXYGEN_EXECUTABLE) != *NOTFOUND ]]; then
    installed+=(share/doc/orvid_ppbase/api-reference/html/index.html)
    if [[ ! -f $prefix/${installed[-1]} ]]; then
        echo "check_install: FAIL: ${installed[-1]} not installed, though the build had Doxygen"
        exit 1
    fi
fi
if grep -l README "$prefix"/include/orvid_ppbase/*.h "$prefix"/include/orvid_ppbase_harness/ppbase_harness/*.h; then
    echo "check_install: FAIL: the installed headers above send the reader to the README"
    exit 1
fi
for doc in $(grep -ho '[a-z-]*\.md' "$prefix"/include/orvid_ppbase/*.h | sort -u); do
    if [[ ! -f $prefix/share/doc/orvid_ppbase/$doc ]]; then
        echo "check_install: FAIL: the installed headers name $doc, which is not installed"
        exit 1
    fi
done
consumer_args=(-DCMAKE_PREFIX_PATH="$prefix")
toolchain=$(cached CMAKE_TOOLCHAIN_FILE)
if [[ -n $toolchain ]]; then
    # A cross build searches its sysroot and its staging prefix only; the
    # prefix is both here, so run paths into it stay as they are.
    consumer_args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain"
                    -DCMAKE_STAGING_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix")
fi

# build_and_run <project under tests/> [cmake args...]
build_and_run() {
    local project=$1
    shift
    local dir=$work/$project log=$work/$project.log
    if ! cmake -S "$root/tests/$project" -B "$dir" -G Ninja "${consumer_args[@]}" "$@" \
            >"$log" 2>&1 ||
       ! cmake --build "$dir" >>"$log" 2>&1 ||
       ! ctest --test-dir "$dir" --output-on-failure --no-tests=error >>"$log" 2>&1; then
        cat "$log"
        echo "check_install: $project FAILED for $build"
        exit 1
    fi
    echo "$project: $(grep -E 'tests passed|tests failed' "$log")"
}
build_and_run install_consumer -DORVID_PLATFORM_LIBRARIES="$prefix/$standin"
build_and_run install_harness
echo "check_install: $build installs ${#installed[@]} files; the consumer, the derived module's harness test and the installed runner on it, built with find_package and pkg-config, ran"

#!/usr/bin/env bash
# Installs a build into a temporary prefix, checks what it installed, and
# builds projects against that prefix alone, then runs what they built
# (under the build's emulator for a cross build) with no environment setting
# to find libraries: everything is found through the run paths the package
# gives.
#  - tests/install_consumer, an integrator's program, through the CMake
#    package and through pkg-config: the library leaves nyx_* to the process
#    that loads it, so the program's final link takes them from the host
#    stand-in installed in the harness's folder;
#  - the module kit as installed in share/doc/orvid_ppbase, each from its
#    installed folder through the CMake package: template/ (a module of
#    one's own in C, its test over the harness's C face, the installed
#    runner on it with --describe), examples/ (the guide's examples and
#    their GoogleTest test) and frame_counter/ (its GoogleTest and C tests);
#  - tests/install_harness, the template's module and C test again through
#    pkg-config alone, the installed runner on the module with --trace-json
#    (a flow per buffer in the file) and on a faulty one that must fail.
# It also checks the docs in share/doc/orvid_ppbase: every file the
# installed headers and docs name is in the package (no installed header
# may send the reader to the README), and, when the build had Doxygen, the
# API reference's HTML.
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
           include/orvid_ppbase_harness/ppbase_harness/c_harness.h
           include/orvid_ppbase_harness/ppbase_harness/runner_entry.h
           bin/ppbase_pipeline share/doc/orvid_ppbase/derived-module-guide.md
           share/doc/orvid_ppbase/runner.md share/doc/orvid_ppbase/log-lines.md
           share/doc/orvid_ppbase/threading-words.md share/doc/orvid_ppbase/template/CMakeLists.txt
           share/doc/orvid_ppbase/examples/CMakeLists.txt
           share/doc/orvid_ppbase/frame_counter/CMakeLists.txt)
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

# Every path an installed doc names in its text (a `code span` or a link
# target that has a slash or a file's extension; fenced blocks, which show
# commands, and HTML comments aside) is in the package: beside the doc, under
# the prefix, or under an installed include folder. log-lines.md is the
# library's reference and names its table in the source tree; it is left out.
docdir=$prefix/share/doc/orvid_ppbase
named_paths() {
    awk '/^```/ { fenced = !fenced; next } !fenced' "$1" |
        perl -0pe 's/<!--.*?-->//gs' |
        grep -oE '`[^`]+`|\]\([^)#]+' | sed -E 's/^`//; s/`$//; s/^\]\(//' |
        grep -E '^[A-Za-z0-9_.*-]+(/[A-Za-z0-9_.*-]+)*/?$' |
        grep -E '/|\.(md|c|cpp|h|txt|cmake|html)$' | sort -u || true
}
in_package() {
    local path=$1 from=$2 base
    for base in "$from" "$prefix" "$prefix/include/orvid_ppbase" "$prefix/include/orvid_ppbase_harness"; do
        # shellcheck disable=SC2086 # a named path may be a glob
        if compgen -G "$base/${path%/}" >/dev/null; then
            return 0
        fi
    done
    return 1
}
docs_checked=0
while IFS= read -r doc; do
    [[ $(basename "$doc") == log-lines.md ]] && continue
    for path in $(named_paths "$doc"); do
        if ! in_package "$path" "$(dirname "$doc")"; then
            echo "check_install: FAIL: ${doc#"$prefix"/} names $path, which is not in the package"
            exit 1
        fi
        docs_checked=$((docs_checked + 1))
    done
done < <(find "$docdir" -name '*.md' -not -path '*/api-reference/*')
consumer_args=(-DCMAKE_PREFIX_PATH="$prefix")
toolchain=$(cached CMAKE_TOOLCHAIN_FILE)
if [[ -n $toolchain ]]; then
    # A cross build searches its sysroot and its staging prefix only; the
    # prefix is both here, so run paths into it stay as they are.
    consumer_args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain"
                    -DCMAKE_STAGING_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix")
fi

# build_and_run <name> <source folder> [cmake args...]
build_and_run() {
    local name=$1 source=$2
    shift 2
    local dir=$work/build-$name log=$work/$name.log
    if ! cmake -S "$source" -B "$dir" -G Ninja "${consumer_args[@]}" "$@" >"$log" 2>&1 ||
       ! cmake --build "$dir" >>"$log" 2>&1 ||
       ! ctest --test-dir "$dir" --output-on-failure --no-tests=error >>"$log" 2>&1; then
        cat "$log"
        echo "check_install: $name FAILED for $build"
        exit 1
    fi
    echo "$name: $(grep -E 'tests passed|tests failed' "$log")"
}
build_and_run install_consumer "$root/tests/install_consumer" \
    -DORVID_PLATFORM_LIBRARIES="$prefix/$standin"
build_and_run template "$docdir/template"
build_and_run examples "$docdir/examples"
build_and_run frame_counter "$docdir/frame_counter"
build_and_run install_harness "$root/tests/install_harness" -DORVID_TEMPLATE_DIR="$docdir/template"
echo "check_install: $build installs ${#installed[@]} files, its docs name $docs_checked paths that are all there; the consumer, the template, the examples and the frame counter built against the package alone and passed, and the template again through pkg-config with the installed runner on it"

#!/usr/bin/env bash
# Weakens the slots' lock-free protocol one way at a time, in a copy of the
# tree, runs a check against each weakened copy and expects it to fail; then
# runs the same check on the tree as it is and expects it to pass. Prints one
# line per mutant, CAUGHT or MISSED, and exits 1 when one was missed or the
# tree itself failed.
#
#   tools/model_mutants.sh [model|probe|suite|tsan] [mutant number ...]
#
# model (the default): the Relacy model check (model/, needs relacy-dev);
# probe: the stress probe of a slot handed between identities
# (HandoverProbe in tests/stress), in a Debug build of the copy;
# suite: the default suite but the probe; tsan: the stress tests but the
# probe under ThreadSanitizer.
# With no number given, every mutant runs; `tools/model_mutants.sh list`
# names them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
check=${1:-model}
[[ $# -gt 0 ]] && shift

# The mutants: a name, then one or more edits, each the file under src/, a
# regular expression that must match there exactly once, and its
# replacement.
read -r -d '' MUTANTS <<'PY' || true
MUTANTS = [
    ("odd store of a change made a release", [
        ("stream/slot_mirror.h",
         r"store\(&internal->slot_sequence, even \+ 1, Order::seq_cst\)",
         "store(&internal->slot_sequence, even + 1, Order::release)")]),
    ("walker registration made relaxed", [
        ("stream/link_lists.h",
         r"add_fetch\(&internal_->walkers, 1, Order::seq_cst\)",
         "add_fetch(&internal_->walkers, 1, Order::relaxed)")]),
    ("second count read moved before the mirror reads", [
        ("stream/slot_mirror.h",
         r"read\(\);\n(\s*/\*(?:[^*]|\*[^/])*\*/\n)?\s*if \(load\(&internal->slot_sequence, Order::relaxed\) == before\)",
         "const uint32_t early = load(&internal->slot_sequence, Order::relaxed);\n        read();\n        if (early == before)")]),
    ("a live link's node freed early: marked nodes removed with walkers present", [
        ("stream/link_list_change.cpp",
         r"if \(marked == 0 \|\| walkers\(internal\) != 0\)",
         "if (marked == 0 || walkers(internal) < 0)")]),
    ("count not re-checked after the mirror reads", [
        ("stream/slot_mirror.h",
         r"if \(load\(&internal->slot_sequence, Order::relaxed\) == before\)",
         "if (true)")]),
    ("walk not registered", [
        ("stream/link_lists.h",
         r"add_fetch\(&internal_->walkers, 1, Order::seq_cst\)",
         "add_fetch(&internal_->walkers, 0, Order::seq_cst)"),
        ("stream/link_lists.h",
         r"sub_fetch\(&internal_->walkers, 1, Order::seq_cst\)",
         "sub_fetch(&internal_->walkers, 0, Order::seq_cst)")]),
    ("count not made even at the end of a change", [
        ("stream/slot_mirror.h",
         r"store\(&internal->slot_sequence, odd \+ 1, Order::release\)",
         "store(&internal->slot_sequence, odd + 2, Order::release)")]),
    ("the last walk removes the marked nodes outside a change (count left even)", [
        ("stream/link_lists.cpp",
         r"SlotLock lock\(internal\);",
         "MutexLock lock(internal->links_lock);")]),
    ("reading under the lock keeps the discarded reading's list", [
        ("stream/link_lists.h",
         r"linking = 0;\n\s*\*index = -1;\n\s*\*links = MirroredLinks\{nullptr, 0, 0\};\n\s*\*identity = 0;",
         "linking = 0;")]),
    ("last walk to end leaves the marked nodes", [
        ("stream/link_lists.h",
         r"remove_marked_after_walks\(internal_\);",
         "{}")]),
    ("a list's length published with a relaxed store", [
        ("stream/slot_mirror.h",
         r"store\(&internal->slot_length\[index\], links.length, Order::release\)",
         "store(&internal->slot_length[index], links.length, Order::relaxed)")]),
    ("a live link's removal mark set early: on the node before the removed one", [
        ("stream/link_list_change.cpp",
         r"set_mark\(internal_of\(owner\), index, static_cast<uint32_t>\(position\)\);",
         "set_mark(internal_of(owner), index, static_cast<uint32_t>(position > 0 ? position - 1 : 0));")]),
    ("walks pass over no marked node", [
        ("stream/link_lists.h",
         r"if \(links.marks != 0 &&",
         "if (false && links.marks != 0 &&")]),
    ("a mark set without telling the last walk", [
        ("stream/link_list_change.cpp",
         r"store\(&internal->marked_slots, marked, Order::seq_cst\);",
         "(void)marked;")]),
]
PY

if [[ $check == list ]]; then
    python3 -c "$MUTANTS
for i, m in enumerate(MUTANTS, 1): print(i, m[0])"
    exit 0
fi

count=$(python3 -c "$MUTANTS
print(len(MUTANTS))")
numbers=("$@")
[[ ${#numbers[@]} -eq 0 ]] && numbers=($(seq 1 "$count"))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# copy_tree DIR: the sources the checks build from, without build trees.
copy_tree() {
    mkdir -p "$1"
    tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$1" -xf -
}

apply_mutant() { # tree number
    python3 - "$1/src" "$2" <<EOF
import re, sys
$MUTANTS
src, number = sys.argv[1], int(sys.argv[2])
name, edits = MUTANTS[number - 1]
for path, pattern, replacement in edits:
    text = open(f"{src}/{path}").read()
    found = len(re.findall(pattern, text))
    if found != 1:
        sys.exit(f"mutant {number} ({name}): {found} matches in {path}")
    open(f"{src}/{path}", "w").write(re.sub(pattern, lambda m: replacement, text))
EOF
}

# run_check TREE: 0 when the check passes on it.
run_check() {
    local tree=$1
    case $check in
    model)
        cmake -S "$tree/model" -B "$tree/build/model" -G Ninja >/dev/null
        cmake --build "$tree/build/model" -j8 >/dev/null
        "$tree/build/model/ppbase_model_check" "${MODEL_ITERATIONS:-100000}" >"$tree/check.log" 2>&1
        ;;
    probe)
        cmake -S "$tree" -B "$tree/build/default" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DORVID_BUILD_TESTS=ON -DORVID_BUILD_BENCH=OFF >/dev/null
        cmake --build "$tree/build/default" -j8 --target test_stress >/dev/null
        "$tree/build/default/tests/stress/test_stress" --gtest_filter='HandoverProbe.*' \
            >"$tree/check.log" 2>&1
        ;;
    suite)
        cmake -S "$tree" -B "$tree/build/default" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DORVID_BUILD_TESTS=ON -DORVID_BUILD_BENCH=OFF >/dev/null
        cmake --build "$tree/build/default" -j8 >/dev/null
        ctest --test-dir "$tree/build/default" -j8 -E '^HandoverProbe' --output-on-failure \
            >"$tree/check.log" 2>&1
        ;;
    tsan)
        cmake -S "$tree" -B "$tree/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DORVID_BUILD_TESTS=ON -DORVID_BUILD_BENCH=OFF \
            -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
            -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
            -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
        cmake --build "$tree/build/tsan" -j8 --target test_stress >/dev/null
        ctest --test-dir "$tree/build/tsan" -j4 -R '^(Stress|DrainRegression)' \
            --output-on-failure >"$tree/check.log" 2>&1
        ;;
    *)
        echo "unknown check: $check" >&2
        exit 2
        ;;
    esac
}

missed=0
for number in "${numbers[@]}"; do
    tree=$work/mutant-$number
    copy_tree "$tree"
    apply_mutant "$tree" "$number"
    name=$(python3 -c "$MUTANTS
print(MUTANTS[$number - 1][0])")
    if run_check "$tree"; then
        echo "MISSED $number: $name"
        missed=1
    else
        echo "CAUGHT $number: $name"
        # Each failing run, with what Relacy or the probe reported.
        grep -E '^FAIL|^[A-Z][A-Z ]+ \(|reached B|^\s+[0-9]+ - |WARNING: ThreadSanitizer|ERROR: AddressSanitizer' "$tree/check.log" | sort | uniq -c | sed 's/^/    /'
    fi
    rm -rf "$tree"
done

tree=$work/as-is
copy_tree "$tree"
if run_check "$tree"; then
    echo "PASSED the tree as it is"
else
    echo "FAILED the tree as it is"
    tail -20 "$tree/check.log"
    exit 1
fi
exit $missed

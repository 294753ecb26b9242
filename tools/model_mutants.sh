#!/usr/bin/env bash
# Weakens the slots' lock-free protocol one way at a time, in a copy of the
# tree, builds it (a copy that does not build is BROKEN, never caught), runs a
# check against each weakened copy and expects it to fail; and runs the same
# check on the tree as it is and expects it to pass. Copies run N at a time.
# Prints one line per mutant, CAUGHT, MISSED or BROKEN, and exits 1 when one
# was not caught or the tree itself failed.
#
#   tools/model_mutants.sh [-j N] [model|probe|suite|tsan] [mutant number ...]
#
# -j: copies checked at once (default: the processors, at most 4, for the
# machine is shared); each builds with its share of 8 jobs.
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
jobs=$(nproc)
((jobs > 4)) && jobs=4
if [[ ${1:-} == -j ]]; then
    jobs=$2
    shift 2
elif [[ ${1:-} == -j* ]]; then
    jobs=${1#-j}
    shift
fi
((jobs >= 1)) || { echo "-j wants a count of 1 or more" >&2; exit 2; }
build_jobs=$((8 / jobs))
((build_jobs >= 1)) || build_jobs=1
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
    ("an odd count taken as no slot: a walk during a change finds nothing", [
        ("stream/slot_mirror.h",
         r"if \(\(before & 1u\) == 0\) \{",
         "if ((before & 1u) != 0)\n        return;\n    {")]),
    ("the arrival chain not consulted for a comeback", [
        ("event/arrivals.cpp",
         r"if \(same_arrival\(\*outer, arrival\)\)",
         "if (false && same_arrival(*outer, arrival))")]),
    ("the nesting limit not counted", [
        ("event/arrivals.cpp",
         r"\n\s*depth\+\+;",
         "")]),
    ("the divert's hold: the second to mark it does not free the record", [
        ("stream/pending_ack.h",
         r"return \(or_fetch\(&record->hold, end, Order::seq_cst\) & ~end\) != 0;",
         "return (or_fetch(&record->hold, end, Order::seq_cst) & ~end) != 0 && false;")]),
    ("the divert's hold: the first to mark it frees the record too", [
        ("stream/pending_ack.h",
         r"return \(or_fetch\(&record->hold, end, Order::seq_cst\) & ~end\) != 0;",
         "return (or_fetch(&record->hold, end, Order::seq_cst) & ~end) != 0 || true;")]),
    ("the partings count not made odd while the peer goes", [
        ("common/port_record.h",
         r"add_fetch\(partings, 1u, Order::seq_cst\);",
         "(void)partings;"),
        ("common/port_record.h",
         r"add_fetch\(partings, 1u, Order::release\);",
         "add_fetch(partings, 2u, Order::release);")]),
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

# build_check TREE: 0 when the copy builds.
build_check() {
    local tree=$1
    case $check in
    model)
        cmake -S "$tree/model" -B "$tree/build/model" -G Ninja >/dev/null &&
            cmake --build "$tree/build/model" -j"$build_jobs" >/dev/null
        ;;
    probe)
        cmake -S "$tree" -B "$tree/build/default" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DORVID_BUILD_TESTS=ON -DORVID_BUILD_BENCH=OFF >/dev/null &&
            cmake --build "$tree/build/default" -j"$build_jobs" --target test_stress >/dev/null
        ;;
    suite)
        cmake -S "$tree" -B "$tree/build/default" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DORVID_BUILD_TESTS=ON -DORVID_BUILD_BENCH=OFF >/dev/null &&
            cmake --build "$tree/build/default" -j"$build_jobs" >/dev/null
        ;;
    tsan)
        cmake -S "$tree" -B "$tree/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DORVID_BUILD_TESTS=ON -DORVID_BUILD_BENCH=OFF \
            -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
            -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
            -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null &&
            cmake --build "$tree/build/tsan" -j"$build_jobs" --target test_stress >/dev/null
        ;;
    *)
        echo "unknown check: $check" >&2
        return 2
        ;;
    esac
}

# run_check TREE [stop]: 0 when the check passes on the built copy; with
# stop, the model check ends at its first failing run.
run_check() {
    local tree=$1 stop=${2:-}
    case $check in
    model)
        "$tree/build/model/ppbase_model_check" ${stop:+-x} "${MODEL_ITERATIONS:-20000}" \
            >"$tree/check.log" 2>&1
        ;;
    probe)
        "$tree/build/default/tests/stress/test_stress" --gtest_filter='HandoverProbe.*' \
            >"$tree/check.log" 2>&1
        ;;
    suite)
        ctest --test-dir "$tree/build/default" -j"$build_jobs" -E '^HandoverProbe' \
            --output-on-failure >"$tree/check.log" 2>&1
        ;;
    tsan)
        ctest --test-dir "$tree/build/tsan" -j"$build_jobs" -R '^(Stress|DrainRegression)' \
            --output-on-failure >"$tree/check.log" 2>&1
        ;;
    esac
}

# check_mutant NUMBER: its verdict in $work/result-NUMBER.
check_mutant() {
    local number=$1 tree=$work/mutant-$1 out=$work/result-$1 name
    name=$(python3 -c "$MUTANTS
print(MUTANTS[$number - 1][0])")
    copy_tree "$tree"
    if ! apply_mutant "$tree" "$number" 2>"$out.err"; then
        echo "BROKEN $number: $name (does not apply: $(cat "$out.err"))" >"$out"
    elif ! build_check "$tree" >"$out.err" 2>&1; then
        echo "BROKEN $number: $name (does not build)" >"$out"
    elif run_check "$tree" stop; then
        echo "MISSED $number: $name" >"$out"
    else
        {
            echo "CAUGHT $number: $name"
            # The failing run, with what Relacy or the probe reported.
            grep -E '^FAIL|ASSERT FAILED \(|^[A-Z][A-Z ]+ \(|reached B|^\s+[0-9]+ - |WARNING: ThreadSanitizer|ERROR: AddressSanitizer' \
                "$tree/check.log" | sort | uniq -c | sed 's/^/    /'
        } >"$out"
    fi
    rm -rf "$tree"
}

# check_as_is: the tree itself must pass, every run of it.
check_as_is() {
    local tree=$work/as-is out=$work/result-as-is
    copy_tree "$tree"
    if build_check "$tree" >"$out.err" 2>&1 && run_check "$tree"; then
        echo "PASSED the tree as it is" >"$out"
    else
        {
            echo "FAILED the tree as it is"
            tail -20 "$tree/check.log" 2>/dev/null || cat "$out.err"
        } >"$out"
    fi
    rm -rf "$tree"
}

started=$SECONDS
running=0
for job in as-is "${numbers[@]}"; do
    if ((running >= jobs)); then
        wait -n || true
        running=$((running - 1))
    fi
    if [[ $job == as-is ]]; then
        check_as_is &
    else
        check_mutant "$job" &
    fi
    running=$((running + 1))
done
wait || true

status=0
for number in "${numbers[@]}"; do
    cat "$work/result-$number"
    grep -q '^CAUGHT' "$work/result-$number" || status=1
done
cat "$work/result-as-is"
grep -q '^PASSED' "$work/result-as-is" || status=1
echo "${#numbers[@]} mutants, $jobs at a time, in $((SECONDS - started)) s"
exit $status

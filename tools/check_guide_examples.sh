#!/usr/bin/env bash
# Checks that every C or C++ code block of a Markdown guide is a verbatim
# copy of a piece of a compiled example, so that the guide's code cannot
# drift from what CI builds and tests.
#
#   tools/check_guide_examples.sh GUIDE.md
#
# A block names its piece on the line before it:
#   <!-- example: docs/examples/FILE NAME -->
# and the piece is the lines between "/* guide: NAME */" and "/* guide end */"
# in FILE (a path from the repository's root). A c or cpp block without that
# line fails, as does a piece that is missing or differs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
guide=${1:?usage: check_guide_examples.sh GUIDE.md}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Splits the guide into one file per block (block-N) and a list of
# "N line file name" for the blocks, with "-" for an unnamed one.
awk -v dir="$work" '
    match($0, /^<!-- example: [^ ]+ [^ ]+ -->$/) {
        split($0, word, " "); file = word[3]; name = word[4]; named = NR; next
    }
    /^```/ && !inside {
        inside = 1; n++
        lang = substr($0, 4)
        out = dir "/block-" n
        printf "" > out
        if (named == NR - 1) print n, NR, file, name, lang >> (dir "/index")
        else print n, NR, "-", "-", lang >> (dir "/index")
        next
    }
    /^```$/ && inside { inside = 0; close(out); next }
    inside { print > out }
' "$guide"

failed=0
checked=0
[[ -f $work/index ]] || { echo "check_guide_examples: no code block in $guide"; exit 1; }
while read -r n line file name lang; do
    if [[ $lang != c && $lang != cpp ]]; then
        continue
    fi
    if [[ $file == - ]]; then
        echo "$guide:$line: block $n ($lang) names no example piece"
        failed=1
        continue
    fi
    if [[ ! -f $root/$file ]]; then
        echo "$guide:$line: block $n: no file $file"
        failed=1
        continue
    fi
    awk -v name="$name" '
        $0 ~ "^[ \t]*/[*] guide: " name " [*]/$" { inside = 1; found = 1; next }
        inside && /^[ \t]*\/[*] guide end [*]\/$/ { inside = 0; next }
        inside { print }
        END { exit found ? 0 : 1 }
    ' "$root/$file" >"$work/piece-$n" || {
        echo "$guide:$line: block $n: no piece \"$name\" in $file"
        failed=1
        continue
    }
    if ! diff -u "$work/piece-$n" "$work/block-$n" >"$work/diff-$n"; then
        echo "$guide:$line: block $n differs from \"$name\" in $file:"
        cat "$work/diff-$n"
        failed=1
        continue
    fi
    checked=$((checked + 1))
done <"$work/index"

if [[ $failed -ne 0 ]]; then
    echo "check_guide_examples: FAILED"
    exit 1
fi
echo "check_guide_examples: $checked code blocks match their examples"

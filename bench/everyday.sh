#!/usr/bin/env bash
# Times the everyday cycle on a large text: the first check-in, a check-in of a few scattered
# changes, and the comparisons. The comparison streams both texts, so its memory stays small
# however large they are.
#
#   bench/everyday.sh [directory with the programs] [lines]
set -euo pipefail

lines=${2:-200000}
source "$(dirname "${BASH_SOURCE[0]}")/scratch.sh"

awk -v n="$lines" 'BEGIN { srand(1); for (i = 1; i <= n; i++) printf "line %d %.*s\n", i, int(rand() * 80), "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx" }' >big.txt
echo "$(wc -c <big.txt) bytes in $lines lines"
measure "first check-in" checkin -q big.txt
checkout -q big.txt >/dev/null
awk 'BEGIN { srand(2) } { print (rand() < 0.001 ? "changed " NR : $0) }' big.txt >edited.txt
mv edited.txt big.txt
measure "check-in of scattered changes" checkin -q big.txt
measure "compare of the two versions" compare -q big.txt -v1.0-1.1
checkout -q -r big.txt=old.txt -v1.0 >/dev/null
checkout -q -r big.txt=new.txt >/dev/null
measure "compare of two files, long form" compare -q -l old.txt new.txt

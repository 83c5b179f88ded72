#!/usr/bin/env bash
# Times the commands that rewrite a whole storage file, on a module with many versions of a large
# text: compress, which copies every version's data as it stands, and the two kinds of purge, which
# rebuild the texts on both sides of the range and compare them.
#
#   bench/rewrite.sh [directory with the programs] [lines] [versions]
set -euo pipefail

lines=${2:-50000}
versions=${3:-200}
source "$(dirname "${BASH_SOURCE[0]}")/scratch.sh"

awk -v n="$lines" 'BEGIN { for (i = 1; i <= n; i++) printf "line %d of the text\n", i }' >base.txt
cp base.txt big.txt
checkin -q big.txt >/dev/null
for ((v = 1; v <= versions; v++)); do
  checkout -q -m big.txt >/dev/null
  awk -v v="$v" 'NR % 500 == v % 500 { print "changed in " v; next } { print }' base.txt >big.txt
  checkin -q big.txt >/dev/null
done
echo "$(wc -c <"store/big.&xt") bytes of storage for $((versions + 1)) versions of $lines lines"
measure "compress" maintain c -q big.txt
measure "purge of a version in the middle" maintain p -q big.txt -v1.$((versions / 2))
# The last ten versions, or all but the first when there are fewer.
measure "purge of a range up to the tip" maintain p -q big.txt -v1.$((versions > 10 ? versions - 9 : 1))-

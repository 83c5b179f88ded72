#!/usr/bin/env bash
# The everyday cycle, in a scratch directory: create a module, lock it, edit it, check the edit in,
# compare the two versions and fetch the old one back. Stops at the first thing that goes wrong.
#
#   examples/demo.sh [directory with the programs]
set -euo pipefail

programs=$(cd "${1:-build/bin}" && pwd)
export PATH="$programs:$PATH" USER="${USER:-demo}" RSTORAGE=store TZ=UTC0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir store

# Prints a command as it would be typed, each word quoted where the shell would split or expand
# it, and runs it.
step() {
  local word shown=()
  for word; do
    if [[ $word =~ ^[[:alnum:]_./=:,+-]+$ ]]; then
      shown+=("$word")
    elif [[ $word != *[\"\$\`\\!]* ]]; then
      shown+=("\"$word\"")
    else
      shown+=("$(printf '%q' "$word")")
    fi
  done
  printf '\n$ %s\n' "${shown[*]}"
  "$@"
}

cat >notes.txt <<'TEXT'
$version$ of the shopping list, checked in by $owner$
bread
milk
eggs
butter
cheese
TEXT
original=$(cat notes.txt)

step checkin notes.txt -c "the first list"
step checkout notes.txt
step cat notes.txt

# An edit: one line changed, one added.
sed -i -e 's/^milk$/oat milk/' -e '$a apples' notes.txt
step checkin notes.txt -c "oat milk and apples"
step compare notes.txt -v1.0-1.1

step checkout -r notes.txt=old.txt -v1.0
step cat old.txt

# The old version comes back as it went in, apart from its expanded keywords.
expected=${original/\$version\$/\$version: 1.0\$}
expected=${expected/\$owner\$/\$owner: $USER\$}
if [[ "$(cat old.txt)" != "$expected" ]]; then
  echo "demo: version 1.0 did not come back as it was checked in" >&2
  exit 1
fi
printf '\nThe old version came back as it was checked in.\n'

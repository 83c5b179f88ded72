# Sourced by the timing scripts: puts the programs of directory $1 (build/bin by default) on the
# path, moves into a scratch directory with an empty store that goes away on exit, and gives
# `measure LABEL COMMAND...`, which prints the command's time and peak memory.

programs=$(cd "${1:-build/bin}" && pwd)
export PATH="$programs:$PATH" USER="${USER:-bench}" RSTORAGE=store TZ=UTC0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir store

measure() {
  local label=$1
  shift
  /usr/bin/time -f "%e s, %M KB  $label" "$@" >/dev/null
}

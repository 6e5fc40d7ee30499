#!/usr/bin/env bash
# What a cold `./test` costs on a small CI machine: a fresh clone, an empty compiler cache of its
# own (the developer's cache is left alone), two cores. Times configure + build of the test preset
# and the whole ctest run, and prints the cost per thousand lines of C++ so that figures taken
# while the project grows stay comparable.
#
#   bench/build_cost.sh [REF]        REF defaults to HEAD of this repository
#
# Environment: BUILD_COST_CPUS (taskset list, default "0,1"), BUILD_COST_JOBS (parallel jobs,
# default one per CPU of the list), BUILD_COST_KEEP=1 keeps the temporary folder,
# BUILD_COST_BUILD_ONLY=1 stops after the build (to compare two layouts' cold builds side by side).
# Wall-clock seconds suffer when the machine is shared; CPU seconds (user + sys, of every child)
# suffer much less, so both are printed, with the load average before and after.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && git rev-parse --show-toplevel)"
ref="${1:-HEAD}"
cpus="${BUILD_COST_CPUS:-0,1}"
jobs="${BUILD_COST_JOBS:-$(taskset -c "$cpus" nproc)}"
commit="$(git -C "$repo" rev-parse --verify "$ref^{commit}")"

work="$(mktemp -d "${TMPDIR:-/tmp}/build_cost.XXXXXX")"
cleanup() {
  if [ -d "$work/src" ]; then
    (cd "$work/src" && scripts/peers stop >/dev/null 2>&1) || true
  fi
  if [ "${BUILD_COST_KEEP:-0}" != 1 ]; then
    rm -rf "$work"
  else
    echo "kept: $work" >&2
  fi
}
trap cleanup EXIT

git clone --quiet --no-checkout "$repo" "$work/src"
git -C "$work/src" checkout --quiet "$commit"
cd "$work/src"

export CCACHE_DIR="$work/ccache"
mkdir -p "$CCACHE_DIR"

lines="$(git ls-files -z '*.cpp' '*.h' '*.hpp' '*.cc' | xargs -0 cat | wc -l)"
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"

# Runs one phase pinned to the CPUs; leaves "<real> <user> <sys>" in $work/<name>.time. A failed
# configure or build ends the measurement; failed tests are reported and still counted.
phase() {
  local name="$1"
  shift
  local TIMEFORMAT="%R %U %S"
  { time taskset -c "$cpus" "$@" >"$work/$name.log" 2>&1; } 2>"$work/$name.time" || {
    echo "build_cost: $name failed, last lines of its log:" >&2
    tail -n 40 "$work/$name.log" >&2
    [ "$name" = ctest ] || exit 1
  }
}

phase configure cmake --preset test
phase build cmake --build --preset test -j "$jobs"
if [ "${BUILD_COST_BUILD_ONLY:-0}" = 1 ]; then
  echo "0 0 0" >"$work/ctest.time"
  : >"$work/ctest.log"
else
  scripts/peers start >"$work/peers.log" 2>&1
  phase ctest ctest --preset test --parallel "$jobs"
  scripts/peers stop >/dev/null 2>&1 || true
fi

load_after="$(cut -d' ' -f1-3 /proc/loadavg)"
steps="$(grep -c '^\[' "$work/build.log" || true)"
compiles="$(awk -F'\t' 'NR > 1 && ($4 ~ /\.(o|gch|pch)$/) { n++ } END { print n + 0 }' build/test/.ninja_log)"
tests="$(grep -Eo '[0-9]+% tests passed.*' "$work/ctest.log" || echo '?')"

read -r conf_real conf_user conf_sys <"$work/configure.time"
read -r build_real build_user build_sys <"$work/build.time"
read -r test_real test_user test_sys <"$work/ctest.time"

awk -v commit="$commit" -v lines="$lines" -v steps="$steps" -v compiles="$compiles" -v tests="$tests" \
    -v cpus="$cpus" -v lb="$load_before" -v la="$load_after" \
    -v cr="$conf_real" -v cu="$conf_user" -v cs="$conf_sys" \
    -v br="$build_real" -v bu="$build_user" -v bs="$build_sys" \
    -v tr="$test_real" -v tu="$test_user" -v ts="$test_sys" 'BEGIN {
  kl = lines / 1000
  total = cr + br + tr
  cpu = cu + cs + bu + bs + tu + ts
  printf "commit              %s\n", commit
  printf "cpus                %s\n", cpus
  printf "load average        before %s, after %s\n", lb, la
  printf "lines of C++        %d\n", lines
  printf "build steps         %d (%d compile steps)\n", steps, compiles
  printf "tests               %s\n", tests
  printf "                    wall s    cpu s (user+sys)\n"
  printf "configure           %7.1f    %7.1f\n", cr, cu + cs
  printf "build               %7.1f    %7.1f\n", br, bu + bs
  printf "ctest               %7.1f    %7.1f\n", tr, tu + ts
  printf "total               %7.1f    %7.1f\n", total, cpu
  printf "per 1000 lines      %7.2f    %7.2f\n", total / kl, cpu / kl
}'

#!/usr/bin/env bash
# How long `make test` takes a small CI machine: a fresh clone of this repository's HEAD (or of the
# revision given), built and tested pinned to two cores, in a temporary folder. Prints the build,
# test and total minutes, where the build's time went (by kind, and its ten costliest translation
# units), the tests that passed only on their retry, the ten slowest tests and any process of the
# run still alive after it. A measurement, not a test: it always exits 0 (a failed build or test is
# reported, not raised).
#   scripts/ci-time.sh [REVISION] [CORES]        (CORES: a taskset list, default 0,1)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rev=${1:-HEAD}
cores=${2:-0,1}
work=$(mktemp -d /tmp/zevra-ci-time.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$top/scripts/install-deps.sh" || { echo "ci-time: the packages could not be installed"; exit 0; }
git clone -q "$top" "$work/src" && git -C "$work/src" checkout -q "$rev" || { echo "ci-time: no clone of $rev"; exit 0; }
cd "$work/src" || exit 0
jobs=$(taskset -c "$cores" nproc)

load0=$(cut -d' ' -f1-3 /proc/loadavg)
t0=$(date +%s)
taskset -c "$cores" make build >"$work/build.log" 2>&1
build_rc=$?
t1=$(date +%s)
test_rc=1
if [ $build_rc -eq 0 ]; then
  # The rest of the README's `make test` (its build step finds nothing left to do), so the figure
  # follows whatever that command runs at this revision.
  # Every process the run starts inherits ZEVRA_CI_RUN, so one left behind can be found after it.
  ZEVRA_CI_RUN="$work" taskset -c "$cores" make test >"$work/test.log" 2>&1
  test_rc=$?
fi
t2=$(date +%s)

minutes() { awk -v s="$1" 'BEGIN { printf "%.1f", s / 60 }'; }
echo "ci-time: $(git rev-parse --short HEAD) on cores $cores ($jobs jobs), load before: $load0"
echo "build: $(minutes $((t1 - t0))) min$([ $build_rc -eq 0 ] || echo ' (FAILED, see the tail below)')"
echo "tests (the rest of make test): $(minutes $((t2 - t1))) min$([ $test_rc -eq 0 ] || echo ' (some failed)')"
echo "total: $(minutes $((t2 - t0))) min"
[ $build_rc -eq 0 ] || tail -n 20 "$work/build.log"
grep -E "tests passed|tests failed" "$work/test.log" 2>/dev/null
grep -A 30 "The following tests FAILED" "$work/test.log" 2>/dev/null

# Compile and link seconds by kind of output, from Ninja's log.
if [ -f build/.ninja_log ]; then
  echo "build seconds by kind (summed over jobs):"
  awk -F'\t' '!/^#/ {
      d = ($2 - $1) / 1000; o = $4
      if (o ~ /\.o$/) k = (o ~ /^tests\//) ? "test compile" : "code compile"
      else if (o ~ /\.gch$/) k = "test header"
      else if (o ~ /\.a$/) k = "archive"
      else if (o ~ /^tests\//) k = "test link"
      else if (o ~ /^bin\//) k = "program link"
      else k = "other"
      s[k] += d } END { for (k in s) printf "%8.0f  %s\n", s[k], k }' build/.ninja_log | sort -nr
  echo "costliest translation units (seconds):"
  awk -F'\t' '!/^#/ && $4 ~ /\.o$/ { printf "%8.1f  %s\n", ($2 - $1) / 1000, $4 }' build/.ninja_log | sort -nr | head -n 10
fi
# CTest prints a retry's result without the "N/M" count in front: those that passed needed it.
echo "tests that passed only on their retry:"
retried=$(grep -E '^ +Test +#[0-9]+: .* Passed' "$work/test.log" 2>/dev/null | sed -E 's/^ +Test +#[0-9]+: ([^ ]+).*/  \1/')
echo "${retried:-  none}"
# The output of the failures and of the retried tests' first runs outlives the temporary clone.
if [ -n "$retried" ] || grep -q "The following tests FAILED" "$work/test.log" 2>/dev/null; then
  cp "$work/test.log" /tmp/ci-time-tests.log 2>/dev/null && echo "their output: /tmp/ci-time-tests.log"
fi
if [ -f build/Testing/Temporary/CTestCostData.txt ]; then
  echo "slowest tests (seconds):"
  # A line is the test's name (a parameterised one holds spaces), its runs and its seconds.
  awk 'NF >= 3 && $(NF - 1) ~ /^[0-9]+$/ { n = $1; for (i = 2; i <= NF - 2; i++) n = n " " $i
      printf "%8.1f  %s\n", $NF, n }' build/Testing/Temporary/CTestCostData.txt | sort -nr | head -n 10
fi
# Processes of the run still alive after it (their environment names this run), then ended.
echo "processes of the run still alive after it:"
left=""
for env in /proc/[0-9]*/environ; do
  pid=${env#/proc/}; pid=${pid%/environ}
  # A process that ended since the glob, or one of another user, cannot be read: it is not ours.
  if { tr '\0' '\n' <"$env"; } 2>/dev/null | grep -qxF "ZEVRA_CI_RUN=$work"; then
    left+="  $pid $({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | cut -c1-150)"$'\n'
    kill -9 "$pid" 2>/dev/null
  fi
done
printf '%s' "${left:-  none}"; [ -n "$left" ] || echo
exit 0

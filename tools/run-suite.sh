#!/bin/sh
# Runs one architecture's test suite: tools/run-suite.sh PRESET BUILD_DIR JOBS [CTEST ARGS...]
# (further arguments go to ctest, e.g. -R REGEX for a part of the suite).
#
# Every test runs once. Under Wine a process start now and then fails before
# the program runs at all: the test then ends within a tenth of a second
# having written nothing (seen as "***Failed 0.01 sec" with no output; a test
# program's first line, gtest's "Running main()", comes before any test code). Such a test, and only such a test,
# is run once more, and the retry is announced in the output. A test that
# failed with output, or that took longer, fails the run as it is: a timing
# fault must not pass on a second try. When something was retried, the
# closing lines are written again in ctest's own words, counting each retried
# test by its second run. Exit status: ctest's, or that of the retries.
preset=$1
build=$2
jobs=$3
shift 3
first=$build/ctest-run.log
{ ctest --preset "$preset" -j "$jobs" "$@"; echo $? >"$first.status"; } 2>&1 | tee "$first"
status=$(cat "$first.status" 2>/dev/null || echo 1)
[ "$status" = 0 ] && exit 0

results=$build/Testing/Temporary/LastTest.log
[ -f "$results" ] || exit "$status"
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$first" | tail -n 1)

# name<TAB>seconds<TAB>output bytes<TAB>passed|failed, one line per test run.
runs=$(awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); bytes = 0; inout = 0; next }
  /^Output:$/ { getline; inout = 1; next }
  /^<end of output>$/ { inout = 0; next }
  inout { line = $0; gsub(/[[:space:]]/, "", line); bytes += length(line); next }
  /^Test time = / { seconds = $4; next }
  /^Test Passed\.$/ { printf "%s\t%s\t%d\tpassed\n", name, seconds, bytes; next }
  /^Test Failed\./ { printf "%s\t%s\t%d\tfailed\n", name, seconds, bytes; next }
' "$results")

failed=$(printf '%s\n' "$runs" | awk -F '\t' '$4 == "failed"' )
[ -n "$failed" ] || exit "$status"
silent=$(printf '%s\n' "$failed" | awk -F '\t' '$3 == 0 && $2 < 0.1 { print $1 }')
[ -n "$silent" ] || exit "$status"

# The ids ctest gave the failed tests, for the closing lines. Names are
# handled one a line: a typed test's name holds spaces.
ids=$(grep -E '^[[:space:]]*[0-9]+ - ' "$first")
nl='
'
still=""
while IFS= read -r name; do
  [ -n "$name" ] || continue
  seconds=$(printf '%s\n' "$failed" | awk -F '\t' -v n="$name" '$1 == n { print $2 }')
  echo "== retry: $name ended after $seconds s with no output (the program never ran: a Wine start failure); running it once more"
  pattern=$(printf '%s' "$name" | sed 's/[][\\.*^$+?(){}|]/\\&/g')
  if ctest --preset "$preset" -R "^$pattern\$" --output-on-failure </dev/null; then
    echo "== retry: $name passed on its second run"
  else
    echo "== retry: $name failed again"
    still="$still$name$nl"
  fi
done <<EOF
$silent
EOF

# The closing lines again: the tests that failed with output, and the
# retried tests that failed twice.
total=$(echo "$summary" | sed 's/.* out of \([0-9][0-9]*\).*/\1/')
[ -n "$total" ] || exit "$status"
remaining=""
count=0
while IFS= read -r name; do
  [ -n "$name" ] || continue
  if ! printf '%s\n' "$silent" | grep -qxF -- "$name" || printf '%s' "$still" | grep -qxF -- "$name"; then
    remaining="$remaining$name$nl"
    count=$((count + 1))
  fi
done <<EOF
$(printf '%s\n' "$failed" | awk -F '\t' '{ print $1 }')
EOF
echo
echo "== after the retries:"
echo "$(( (total - count) * 100 / total ))% tests passed, $count tests failed out of $total"
if [ $count != 0 ]; then
  echo
  echo "The following tests FAILED:"
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    line=$(printf '%s\n' "$ids" | grep -F -- " - $name " | head -n 1)
    echo "${line:-	? - $name (Failed)}"
  done <<EOF
$remaining
EOF
  exit 1
fi
exit 0

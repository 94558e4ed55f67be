#!/usr/bin/env bash
# Runs a test against SANE's test backend, and once more when it hangs.
#
#   retry_on_hang.sh <command> [arguments...]
#
# The test backend ends its reader thread by an asynchronous cancel. A cancel
# that lands while the thread is inside the C library's allocator leaves the
# allocator's lock taken, and the process then waits for good: a fault of
# SANE's thread, not of the data source. A run that has not ended within
# SANE_TEST_LIMIT seconds (90) is stopped with everything it started and run
# again, at most three runs in all; any other failure counts at once.
limit=${SANE_TEST_LIMIT:-90}
rc=0
for run in 1 2 3; do
  timeout --kill-after=5 "$limit" "$@"
  rc=$?
  if [ "$rc" -ne 124 ] && [ "$rc" -ne 137 ]; then exit "$rc"; fi
  echo "retry_on_hang: run $run did not end within $limit s" >&2
done
exit "$rc"

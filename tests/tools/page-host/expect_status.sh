#!/bin/sh
# expect_status.sh <exit status> <text the output must hold, or ""> <command...>
want=$1; text=$2; shift 2
out=$("$@" 2>&1); got=$?
printf '%s\n' "$out"
[ "$got" = "$want" ] || { echo "exit status $got, expected $want"; exit 1; }
[ -z "$text" ] || printf '%s' "$out" | grep -qF -- "$text" || { echo "output lacks: $text"; exit 1; }

#!/bin/sh
# Every linked engine holds the same stand-ins: exactly the ones the build
# compiles (a module with a source of its own has none anywhere).
#   stand_ins_linked.sh "<compiled stand-ins, ;-separated>" <binary>...
# Each stand-in leaves the marker ModuleStandIn_<module>.
want=$(printf '%s\n' "$1" | tr ';' '\n' | sed '/^$/d' | sort)
shift
status=0
for bin in "$@"; do
  got=$(nm "$bin" | sed -n 's/.* ModuleStandIn_\([A-Za-z0-9]*\)$/\1/p' | sort -u)
  if [ "$got" != "$want" ]; then
    echo "$bin: stand-ins linked differ from the ones compiled"
    echo "linked:   $(echo $got)"
    echo "compiled: $(echo $want)"
    status=1
  fi
done
exit $status

#!/bin/sh
# check-exports.sh LIBRARY: the shared library exports the C API's kvipc_*
# functions, each under the version node KVIPC_0, and nothing else.
set -eu
library=$1
names=$(nm -D --defined-only "$library" | awk '{print $3}')
others=$(printf '%s\n' "$names" | grep -v '^kvipc_[a-z_]*@@KVIPC_0$' | grep -vx 'KVIPC_0' || true)
count=$(printf '%s\n' "$names" | grep -c '^kvipc_' || true)
if [ -n "$others" ]; then
  echo "$library exports more than the C API:"
  printf '%s\n' "$others"
  exit 1
fi
if [ "$count" -lt 10 ]; then
  echo "$library exports only $count kvipc_ functions"
  exit 1
fi
echo "$library exports the $count functions of the C API and nothing else"

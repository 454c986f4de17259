#!/bin/bash
# Runs a test program beside an etcd member of its own, on free loopback ports,
# and ends the member with it. The program finds the member in KVIPC_TEST_ETCD;
# a program for Windows is given with its emulator (wine) before it: the member
# runs on this machine and is reached over loopback. Exits 77 (a skip) when etcd
# is not installed.
set -u
etcd=${KVIPC_ETCD:-$(command -v etcd)}
if [ -z "$etcd" ] || [ ! -x "$etcd" ]; then
  echo "etcd is not installed: skipped"
  exit 77
fi
read -r client peer < <(python3 -c '
import socket
ss = [socket.socket() for _ in range(2)]
for s in ss: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in ss])')
dir=$(mktemp -d /tmp/kvipc-etcd-XXXXXX)
"$etcd" --name m --data-dir "$dir/data" \
  --listen-client-urls "http://127.0.0.1:$client" --advertise-client-urls "http://127.0.0.1:$client" \
  --listen-peer-urls "http://127.0.0.1:$peer" --initial-advertise-peer-urls "http://127.0.0.1:$peer" \
  --initial-cluster "m=http://127.0.0.1:$peer" --heartbeat-interval 50 --election-timeout 500 \
  >"$dir/log" 2>&1 &
member=$!
trap 'kill $member 2>/dev/null; wait $member 2>/dev/null; rm -rf "$dir"' EXIT
KVIPC_TEST_ETCD="http://127.0.0.1:$client" "$@"
status=$?
if [ $status -ne 0 ]; then
  echo "--- the member's log:"
  tail -n 30 "$dir/log"
fi
exit $status

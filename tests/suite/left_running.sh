#!/bin/sh
# left_running.sh start|check STATE BUILD_DIR: the suite leaves nothing running.
# `start` (before every test) notes the processes of BUILD_DIR's programs that
# already run, which are not the suite's; `check` (after every test) waits a
# while for the suite's own to end, then names each one left and ends it, and
# fails when there was any. A process is BUILD_DIR's when its program or a word of
# its command line lies in that folder (the daemon, ipcctl, the test programs,
# python running the module's tests, etcd members in the tests' folders).
set -u
mode=$1
state=$2
build=$3

ours() {  # the pids of BUILD_DIR's processes, but this script's own
  {
    ls -l /proc/[0-9]*/exe 2>/dev/null | sed -n "s|.* /proc/\([0-9]*\)/exe -> $build/.*|\1|p"
    grep -lsF "$build/" /proc/[0-9]*/cmdline | sed 's|/proc/\([0-9]*\)/cmdline|\1|'
  } | sort -u | while read -r pid; do
    # Gone since (the grep above among them), or this script.
    command=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") || continue
    case "$command" in "" | *left_running.sh* | "grep -lsF "*) continue ;; esac
    echo "$pid"
  done
}

if [ "$mode" = start ]; then
  ours >"$state"
  exit 0
fi
left() {
  for pid in $(ours); do grep -qx "$pid" "$state" 2>/dev/null || echo "$pid"; done
}
# A daemon told to stop, or a test's last child, may take a moment to go.
tries=0
while [ -n "$(left)" ] && [ $tries -lt 30 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
pids=$(left)
[ -z "$pids" ] && { echo "nothing the suite started is running"; exit 0; }
echo "processes the suite started are still running:"
for pid in $pids; do
  echo "  $pid: $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
done
kill $pids 2>/dev/null
exit 1

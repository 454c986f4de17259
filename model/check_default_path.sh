#!/usr/bin/env bash
# Checks every claim of default_path.pml with spin, and that each of its mutations
# makes spin find a counterexample for the claim it breaks (`make model-default-path`).
# Prints a line per run and ends non-zero when a claim fails or a mutation goes
# unnoticed. About 2.3 minutes of CPU, so it is not part of `make model` and CI.
set -uo pipefail
cd "$(dirname "$0")"
command -v spin >/dev/null || { echo "model: spin is not installed (Debian package spin)"; exit 1; }
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export work
# Each claim is asserted where it applies (-DCLAIM_<name>), with no never claim, so
# every run checks invalid end states too; "answered" is that check alone. A
# mutation run leaves end states out (-E), so that only its claim can catch it.
# Three sessions without the daemon's death; two with it (-DRESTART).
dp_bounds="-DNC=3 -DOPS=2"
dp_restart_bounds="-DRESTART -DNC=2 -DOPS=2"
dp_claims="one_owner fifo no_lost_wakeup try_after_release abandoned_told tokens answered"
dp_mutations="MUT_BARGE:fifo MUT_NEWEST:fifo MUT_NO_NOTICE:no_lost_wakeup
MUT_RELEASE_BY_MESSAGE:try_after_release MUT_NO_MARK:abandoned_told"
dp_restart_claims="one_owner try_after_release abandoned_told tokens answered"
dp_restart_mutations="MUT_CAS_DEAD:one_owner MUT_GRANT_RESERVED:one_owner
MUT_GRACE_PLAIN:abandoned_told MUT_NO_FLOOR:tokens"
dp_run() {  # dp_run EXPECT MUTATION CLAIM [restart]
  local expect=$1 mutation=$2 claim=$3 restart=${4:-} dir define="" opts="" out errors states
  local bounds=$dp_bounds shown=default_path
  [ -n "$restart" ] && bounds=$dp_restart_bounds shown="default_path restart"
  dir="$work/dp-$restart-$mutation-$claim"
  mkdir -p "$dir"
  [ "$mutation" != none ] && define="-D$mutation"
  [ "$claim" != answered ] && define="$define -DCLAIM_$claim"
  [ "$expect" = fail ] && [ "$claim" != answered ] && opts="-E"
  cp default_path.pml "$dir/"
  (cd "$dir" && spin -a $bounds $define default_path.pml >/dev/null) || { echo "FAILED $shown $mutation $claim: spin -a"; return; }
  (cd "$dir" && gcc -O2 -w -DCOLLAPSE -DSAFETY -DNOCLAIM -o pan pan.c) || { echo "FAILED $shown $mutation $claim: pan did not build"; return; }
  out=$(cd "$dir" && ./pan $opts -m300000 2>&1)
  errors=$(echo "$out" | sed -n 's/.*errors: \([0-9]*\).*/\1/p' | head -n 1)
  states=$(echo "$out" | sed -n 's/^ *\([0-9.e+]*\) states, stored.*/\1/p' | head -n 1)
  if [ -z "$errors" ]; then
    echo "FAILED $shown $mutation $claim: pan said nothing of errors"
  elif [ "$expect" = hold ] && [ "$errors" = 0 ] && ! echo "$out" | grep -q "max search depth too small"; then
    echo "ok     $shown $claim holds, end states valid ($states states)"
  elif [ "$expect" = fail ] && [ "$errors" != 0 ]; then
    echo "ok     $shown $mutation breaks $claim: spin found a counterexample"
  elif [ "$expect" = hold ]; then
    echo "FAILED $shown $claim: $errors errors; see spin -t with $bounds $define"
  else
    echo "FAILED $shown $mutation: $claim still holds, the claim cannot see that fault"
  fi
}
export -f dp_run
export dp_bounds dp_restart_bounds
{
  for c in $dp_claims; do echo "hold none $c"; done
  for m in $dp_mutations; do echo "fail ${m%%:*} ${m##*:}"; done
  for c in $dp_restart_claims; do echo "hold none $c restart"; done
  for m in $dp_restart_mutations; do echo "fail ${m%%:*} ${m##*:} restart"; done
} | xargs -P "$JOBS" -L 1 bash -c 'dp_run "$@"' _ | tee "$work/results"
echo "model: default_path.pml with $dp_bounds; its daemon's death and restart with $dp_restart_bounds"
if grep -q '^FAILED' "$work/results"; then
  echo "model: default_path FAILED"
  exit 1
fi
echo "model: every claim of default_path.pml holds and every mutation is caught"

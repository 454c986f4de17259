#!/usr/bin/env bash
# Checks every claim of lock.pml with spin, and that each mutation of the model
# makes spin find a counterexample for the claim it breaks. Prints a line per run
# and ends non-zero when a claim fails or a mutation goes unnoticed.
set -uo pipefail
cd "$(dirname "$0")"
command -v spin >/dev/null || { echo "model: spin is not installed (Debian package spin)"; exit 1; }
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# claim  bounds (spin -D)  pan options
safety_bounds="-DNC=3 -DNL=2 -DOPS=2 -DMB=1"
liveness_bounds="-DNC=3 -DNL=1 -DOPS=2"
# "answered" is the run without a claim: spin then checks for invalid end states,
# a client stuck for an answer that never comes among them.
claims="one_owner nonowner_release fifo cancel_consistent gone_clean abandoned_told no_idle_lock
release_returned answered waits_end"
# mutation:the claim it must break
mutations="MUT_GRANT_HELD:one_owner MUT_NO_OWNER_CHECK:nonowner_release MUT_NEWEST:fifo
MUT_IGNORE_CROSSED:cancel_consistent MUT_KEEP_WAITS:gone_clean MUT_PLAIN_AFTER_GONE:abandoned_told
MUT_NO_PASS_MARK:abandoned_told MUT_NO_PASS:no_idle_lock MUT_NO_PASS:waits_end
MUT_ONE_WAY:release_returned MUT_DROP_PLAIN:abandoned_told MUT_MARK_KEPT:abandoned_told
MUT_SILENT_CANCEL:answered"

run() {  # run EXPECT MUTATION CLAIM: prints "ok ..." or "FAILED ..."
  local expect=$1 mutation=$2 claim=$3 dir bounds opts
  dir="$work/$mutation-$claim"
  mkdir -p "$dir"
  if [ "$claim" = waits_end ]; then bounds=$liveness_bounds opts="-a -f"; else bounds=$safety_bounds opts=""; fi
  local define=""
  [ "$mutation" != none ] && define="-D$mutation"
  cp lock.pml "$dir/"
  (cd "$dir" && spin -a $bounds $define lock.pml >/dev/null) || { echo "FAILED $mutation $claim: spin -a"; return; }
  local cflags="-O2 -w -DCOLLAPSE" name="-N $claim"
  [ -z "$opts" ] && cflags="$cflags -DSAFETY"
  [ "$claim" = answered ] && cflags="$cflags -DNOCLAIM" name=""
  (cd "$dir" && gcc $cflags -o pan pan.c) || { echo "FAILED $mutation $claim: pan did not build"; return; }
  local out errors
  out=$(cd "$dir" && ./pan $opts -m300000 $name 2>&1)
  errors=$(echo "$out" | sed -n 's/.*errors: \([0-9]*\).*/\1/p' | head -n 1)
  local states
  states=$(echo "$out" | sed -n 's/^ *\([0-9.e+]*\) states, stored.*/\1/p' | head -n 1)
  if [ -z "$errors" ]; then
    echo "FAILED $mutation $claim: pan said nothing of errors"
  elif [ "$expect" = hold ] && [ "$errors" = 0 ] && ! echo "$out" | grep -q "max search depth too small"; then
    echo "ok     $claim holds ($states states)"
  elif [ "$expect" = fail ] && [ "$errors" != 0 ]; then
    echo "ok     $mutation breaks $claim: spin found a counterexample"
  elif [ "$expect" = hold ]; then
    echo "FAILED $claim: $errors errors; see spin -t with $bounds"
  else
    echo "FAILED $mutation: $claim still holds, the claim cannot see that fault"
  fi
}
export -f run
export work safety_bounds liveness_bounds

{
  for c in $claims; do echo "hold none $c"; done
  for m in $mutations; do echo "fail ${m%%:*} ${m##*:}"; done
} | xargs -P "$JOBS" -L 1 bash -c 'run "$@"' _ | tee "$work/results"
echo "model: safety claims with $safety_bounds, liveness with $liveness_bounds (weak fairness)"
if grep -q '^FAILED' "$work/results"; then
  echo "model: FAILED"
  exit 1
fi
echo "model: every claim holds and every mutation is caught"

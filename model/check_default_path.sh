#!/usr/bin/env bash
# Checks every claim of default_path.pml with spin, and that each of its mutations
# makes spin find a counterexample for the claim it breaks (`make model-default-path`).
# Prints a line per run and ends non-zero when a claim fails or a mutation goes
# unnoticed. About two minutes of CPU, so it is a CI step of its own rather than
# part of `make model`.
set -uo pipefail
cd "$(dirname "$0")"
# shellcheck source=judge.sh
source ./judge.sh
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
MUT_GRACE_PLAIN:abandoned_told MUT_NO_FLOOR:tokens MUT_AWAIT_ONLY_LIVE:abandoned_told"
dp_run() {  # dp_run EXPECT MUTATION CLAIM [restart]
  local bounds=$dp_bounds label="default_path "
  [ -n "${4:-}" ] && bounds=$dp_restart_bounds label="default_path restart "
  asserted_run "$label" "$1" "$2" "$3" "$work/dp-${4:-}-$2-$3" default_path.pml "$bounds"
}
export -f dp_run
export dp_bounds dp_restart_bounds
{
  runs_of "$dp_claims" "$dp_mutations"
  runs_of "$dp_restart_claims" "$dp_restart_mutations" restart
} | judge_all dp_run "$JOBS"
echo "model: default_path.pml with $dp_bounds; its daemon's death and restart with $dp_restart_bounds"
if grep -q '^FAILED' "$work/results"; then
  echo "model: default_path FAILED"
  exit 1
fi
echo "model: every claim of default_path.pml holds and every mutation is caught"

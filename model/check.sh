#!/usr/bin/env bash
# Checks every claim of lock.pml, shared.pml, fast_path.pml, deadlock.pml and
# event_rings.pml with spin, and that each mutation of a model makes spin find a
# counterexample for the claim it breaks. Prints a line per run and ends non-zero when a claim fails or a
# mutation goes unnoticed.
set -uo pipefail
cd "$(dirname "$0")"
# shellcheck source=judge.sh
source ./judge.sh

# claim  bounds (spin -D)  pan options
safety_bounds="-DNC=3 -DNL=2 -DOPS=2 -DMB=1"
liveness_bounds="-DNC=3 -DNL=1 -DOPS=2"
# "answered" is the run with no claim but the end states: a client stuck for an
# answer that never comes among them (every safety run checks them too).
claims="one_owner nonowner_release fifo cancel_consistent gone_clean abandoned_told no_idle_lock
release_returned owner_knows answered waits_end"
# mutation:the claim it must break
mutations="MUT_GRANT_HELD:one_owner MUT_NO_OWNER_CHECK:nonowner_release MUT_NEWEST:fifo
MUT_IGNORE_CROSSED:cancel_consistent MUT_KEEP_WAITS:gone_clean MUT_PLAIN_AFTER_GONE:abandoned_told
MUT_NO_PASS_MARK:abandoned_told MUT_NO_PASS:no_idle_lock MUT_NO_PASS:waits_end
MUT_ONE_WAY:release_returned MUT_DROP_PLAIN:abandoned_told MUT_MARK_KEPT:abandoned_told
MUT_SILENT_CANCEL:answered MUT_BUSY_JOINS:owner_knows"

# The modes of one lock, shared.pml: readers and writers, with bounds of its own.
shared_bounds="-DNC=3 -DOPS=3"
shared_claims="one_writer fifo no_idle abandoned_told answered waits_end"
shared_mutations="MUT_SHARE_WITH_WRITER:one_writer MUT_READERS_PASS:fifo MUT_NO_LEAVE_GRANT:no_idle
MUT_SHARED_NO_PASS:no_idle MUT_SHARED_NO_PASS:waits_end MUT_SHARED_DEATH_SILENT:abandoned_told
MUT_GROUP_ONE_TOLD:abandoned_told MUT_JOIN_PLAIN:abandoned_told"

run() {  # run EXPECT MUTATION CLAIM [MODEL]: prints "ok ..." or "FAILED ..."
  local expect=$1 mutation=$2 claim=$3 model=${4:-lock.pml} bounds opts="" define=""
  local cflags="-O2 -w -DCOLLAPSE" name="" ends="" shown=""
  [ "$mutation" != none ] && define="-D$mutation"
  if [ "$claim" = waits_end ]; then
    bounds=$liveness_bounds opts="-a -f" name="-N $claim" cflags="$cflags -DNFAIR=3"
  else
    # A safety claim is asserted in every state by the model's Watch, with no never
    # claim, so that the run checks invalid end states too; a mutation's run leaves
    # them out (-E), so that only the claim it is meant for can catch it.
    bounds=$safety_bounds cflags="$cflags -DSAFETY -DNOCLAIM" ends=", end states valid"
    [ "$claim" != answered ] && define="$define -DCLAIM_$claim"
    [ "$expect" = fail ] && [ "$claim" != answered ] && opts="-E"
  fi
  # Clients that may stay connected as long as they like, after their operations.
  [ "$claim" = owner_knows ] && define="$define -DSTAY"
  [ "$model" = shared.pml ] && bounds=$shared_bounds
  [ "$model" != lock.pml ] && shown="${model%.pml} "
  spin_judge "$shown" "$expect" "$mutation" "$claim" "holds$ends" "$work/$model-$mutation-$claim" \
    "$model" "$bounds $define" "$cflags" "$opts -m300000 $name"
}
export -f run
export work safety_bounds liveness_bounds shared_bounds

{
  runs_of "$claims" "$mutations"
  runs_of "$shared_claims" "$shared_mutations" shared.pml
} | judge_all run "$JOBS"

# ---- The fast path's model, fast_path.pml: its claims and mutations. ----------------
# Each safety claim is asserted in every state by the model's watcher
# (-DCLAIM_<name>), with no never claim, so that each run checks invalid end states
# too (a waiter left blocked when all else has ended is one). A mutation run leaves
# end states out (-E): only the claim it is meant for may catch it. waits_end is the
# liveness claim under weak fairness (its never claim disables the end-state check;
# the safety runs of the same bounds check them).
fast_bounds="-DNC=3 -DNL=1 -DOPS=2"
fast_claims="one_owner no_barging no_lost_wakeup abandoned_told try_after_release observed waits_end"
fast_mutations="MUT_GRANT_FAST_HELD:one_owner MUT_TRUST_LIST:one_owner MUT_NO_MARK:no_barging
MUT_PLAIN_RELEASE:no_lost_wakeup MUT_NO_WORD_AT_GONE:no_lost_wakeup MUT_FREE_AFTER_DEATH:abandoned_told
MUT_ONE_WAY_RELEASE:try_after_release MUT_NO_RECHECK:observed MUT_PLAIN_RELEASE:waits_end
MUT_FIRST_FREE:abandoned_told"
# The daemon's death and the next one's grace (-DRESTART): two sessions are enough
# for a session left with a dead table's slots and another the new daemon serves;
# "answered" is the run of the end-state check alone.
fast_restart_bounds="-DRESTART -DNC=2 -DNL=1 -DOPS=2"
fast_restart_claims="one_owner answered"
fast_restart_mutations="MUT_TRUST_DEAD_TABLE:one_owner MUT_FIRST_FREE:one_owner"
fast_run() {  # fast_run EXPECT MUTATION CLAIM [restart]
  local expect=$1 mutation=$2 claim=$3 restart=${4:-} define="" cflags="-O2 -w -DCOLLAPSE" opts=""
  local bounds=$fast_bounds shown="fast_path " holds="holds, end states valid"
  [ -n "$restart" ] && bounds=$fast_restart_bounds shown="fast_path restart "
  [ "$mutation" != none ] && define="-D$mutation"
  if [ "$claim" = answered ]; then
    cflags="$cflags -DSAFETY -DNOCLAIM"
  elif [ "$claim" = waits_end ]; then
    opts="-a -f" cflags="$cflags -DNFAIR=3" holds="holds under weak fairness"
  else
    define="$define -DCLAIM_$claim"
    cflags="$cflags -DSAFETY -DNOCLAIM"
    [ "$expect" = fail ] && opts="-E"
  fi
  spin_judge "$shown" "$expect" "$mutation" "$claim" "$holds" "$work/fast-$restart-$mutation-$claim" \
    fast_path.pml "$bounds $define" "$cflags" "$opts -m400000"
}
export -f fast_run
export fast_bounds fast_restart_bounds
# About 1 GB a run at most: fewer at once than the jobs asked for.
FAST_JOBS=$(( JOBS < 6 ? JOBS : 6 ))
{
  runs_of "$fast_claims" "$fast_mutations"
  runs_of "$fast_restart_claims" "$fast_restart_mutations" restart
} | judge_all fast_run "$FAST_JOBS"
echo "model: fast_path.pml with $fast_bounds; its daemon's death and restart with $fast_restart_bounds"
# ---- End of the fast path's model. -----------------------------------------------------
# ---- The daemon's drops and its restart, lock.pml -DRESTART: its claims and mutations.
# As in the fast path's block: each safety claim asserted in every state by Watch
# (-DCLAIM_<name>), no never claim, so every run checks invalid end states too;
# "answered" is that check alone. A mutation run of a claim leaves end states out
# (-E), so that only the claim it is meant for can catch it.
restart_bounds="-DRESTART -DNC=2 -DOPS=3 -DDROPS=2"
restart_claims="one_owner reclaim_kept abandoned_told answered"
restart_mutations="MUT_GRANT_RESERVED:one_owner MUT_KEEP_BELIEF:one_owner MUT_ANY_GRANT:reclaim_kept
MUT_PLAIN_END_GRACE:abandoned_told MUT_DROP_KEEPS:answered"
asserted_model restart lock.pml "$restart_bounds" "$restart_claims" "$restart_mutations"
# ---- End of the drops and the restart. ------------------------------------------------
# ---- The cluster lock, cluster.pml: its claims and mutations. ------------------------
# Each claim an ltl formula checked with pan -N; "answered" is the run without a
# claim, which checks invalid end states (a session blocked for good).
cluster_bounds="-DOPS=2 -DFAULTS=1"
cluster_claims="one_owner fifo no_stuck answered"
cluster_mutations="MUT_PLAIN_CLEANUP:one_owner MUT_BLIND_RETRY:no_stuck"
cluster_run() {  # cluster_run EXPECT MUTATION CLAIM
  local expect=$1 mutation=$2 claim=$3 define="" cflags="-O2 -w -DCOLLAPSE -DSAFETY" name="-N $3"
  [ "$mutation" != none ] && define="-D$mutation"
  [ "$claim" = answered ] && cflags="$cflags -DNOCLAIM" name=""
  spin_judge "cluster " "$expect" "$mutation" "$claim" holds "$work/cluster-$mutation-$claim" \
    cluster.pml "$cluster_bounds $define" "$cflags" "-m300000 $name"
}
export -f cluster_run
export cluster_bounds
runs_of "$cluster_claims" "$cluster_mutations" | judge_all cluster_run "$JOBS"
echo "model: cluster.pml with $cluster_bounds"
# ---- End of the cluster lock. -----------------------------------------------------------
# ---- Cycles of waits between two names, deadlock.pml: its claims and mutations.
# Each claim asserted where it applies (-DCLAIM_<name>), with no never claim, so
# every run checks invalid end states too: "answered" is that check alone, a client
# left waiting forever. A mutation run of an asserted claim leaves end states out
# (-E), so that only that claim can catch it.
deadlock_bounds="-DNC=3"
deadlock_claims="answered no_cycle refused_had_cycle"
deadlock_mutations="MUT_NO_CHECK:answered MUT_NO_CHECK:no_cycle MUT_REFUSE_HOLDER:refused_had_cycle"
asserted_model deadlock deadlock.pml "$deadlock_bounds" "$deadlock_claims" "$deadlock_mutations"
# ---- End of the cycles of waits. -------------------------------------------------------
# ---- The event rings, event_rings.pml: its claim and mutations (about a second).
# As above: the claim asserted where it applies, "answered" the end-state check
# alone, a mutation run without end states.
rings_bounds="-DOPS=3 -DTOGGLES=4 -DCAP=3"
rings_claims="seen_once answered"
rings_mutations="MUT_AFTER_SWAP:seen_once MUT_NO_ROOM_KEPT:seen_once MUT_TELL_TWICE:seen_once
MUT_ANY_RELEASE:seen_once MUT_DROP_AT_ARMING:seen_once"
asserted_model event_rings event_rings.pml "$rings_bounds" "$rings_claims" "$rings_mutations"
# ---- End of the event rings. ----------------------------------------------------------
echo "model: safety claims with $safety_bounds, liveness with $liveness_bounds (weak fairness)"
echo "model: shared.pml with $shared_bounds"
if grep -q '^FAILED' "$work/results"; then
  echo "model: FAILED"
  exit 1
fi
echo "model: every claim holds and every mutation is caught"

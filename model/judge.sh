# Sourced by check.sh and check_default_path.sh: one spin run of a model and its
# verdict, one line "ok ..." or "FAILED ...". A run that is to hold must find no
# error at full depth; a mutation's run must find one. Sourcing it also checks for
# spin, sets JOBS (default: every CPU) and makes the runs' folder $work, removed
# when the script ends.

command -v spin >/dev/null || { echo "model: spin is not installed (Debian package spin)"; exit 1; }
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
work=$(mktemp -d) || { echo "model: no temporary folder"; exit 1; }
trap 'rm -rf "$work"' EXIT
export work

# spin_judge LABEL EXPECT MUTATION CLAIM HOLDS DIR MODEL DEFINES CFLAGS PAN_OPTIONS
# LABEL prefixes each line ("" or "fast_path "); HOLDS is what a pass says ("holds,
# end states valid"); DEFINES go to spin -a, CFLAGS to gcc, PAN_OPTIONS to pan.
spin_judge() {
  local label=$1 expect=$2 mutation=$3 claim=$4 holds=$5 dir=$6 model=$7 defines=$8 cflags=$9
  local options=${10} out errors states
  mkdir -p "$dir"
  cp "$model" "$dir/"
  (cd "$dir" && spin -a $defines "$model" >/dev/null) || { echo "FAILED $label$mutation $claim: spin -a"; return; }
  (cd "$dir" && gcc $cflags -o pan pan.c) || { echo "FAILED $label$mutation $claim: pan did not build"; return; }
  out=$(cd "$dir" && ./pan $options 2>&1)
  errors=$(echo "$out" | sed -n 's/.*errors: \([0-9]*\).*/\1/p' | head -n 1)
  states=$(echo "$out" | sed -n 's/^ *\([0-9.e+]*\) states, stored.*/\1/p' | head -n 1)
  if [ -z "$errors" ]; then
    echo "FAILED $label$mutation $claim: pan said nothing of errors"
  elif [ "$expect" = hold ] && [ "$errors" = 0 ] && ! echo "$out" | grep -q "max search depth too small"; then
    echo "ok     $label$claim $holds ($states states)"
  elif [ "$expect" = fail ] && [ "$errors" != 0 ]; then
    echo "ok     $label$mutation breaks $claim: spin found a counterexample"
  elif [ "$expect" = hold ]; then
    echo "FAILED $label$claim: $errors errors; see spin -t with $defines"
  else
    echo "FAILED $label$mutation: $claim still holds, the claim cannot see that fault"
  fi
}

# asserted_run LABEL EXPECT MUTATION CLAIM DIR MODEL BOUNDS
# A model whose claims are asserted by its watcher (-DCLAIM_<name>) with no never
# claim, so every run checks invalid end states too; "answered" is that check
# alone. A mutation's run of an asserted claim leaves end states out (-E), so that
# only the claim it is meant for can catch it.
asserted_run() {
  local label=$1 expect=$2 mutation=$3 claim=$4 dir=$5 model=$6 bounds=$7 define="" opts=""
  [ "$mutation" != none ] && define="-D$mutation"
  [ "$claim" != answered ] && define="$define -DCLAIM_$claim"
  [ "$expect" = fail ] && [ "$claim" != answered ] && opts="-E"
  spin_judge "$label" "$expect" "$mutation" "$claim" "holds, end states valid" "$dir" "$model" \
    "$bounds $define" "-O2 -w -DCOLLAPSE -DSAFETY -DNOCLAIM" "$opts -m300000"
}
export -f spin_judge asserted_run

# runs_of CLAIMS MUTATIONS [ARG]: a line per run for judge_all: "hold none CLAIM"
# for each claim that must hold, "fail MUTATION CLAIM" for each MUTATION:CLAIM
# that must be caught, each followed by ARG when given.
runs_of() {
  local c m
  for c in $1; do echo "hold none $c${3:+ $3}"; done
  for m in $2; do echo "fail ${m%%:*} ${m##*:}${3:+ $3}"; done
}

# judge_all RUN PARALLEL: the exported function RUN on each line read (its
# arguments), PARALLEL runs at once, every verdict printed and added to
# $work/results.
judge_all() {
  xargs -P "$2" -L 1 bash -c "$1"' "$@"' _ | tee -a "$work/results"
}

# asserted_model LABEL MODEL BOUNDS CLAIMS MUTATIONS: every claim and mutation of a
# model whose claims its watcher asserts (asserted_run), JOBS runs at once, then a
# line naming the model and its bounds.
asserted_model() {
  local -x asserted_label=$1 asserted_model=$2 asserted_bounds=$3
  runs_of "$4" "$5" | judge_all asserted_model_run "$JOBS"
  echo "model: $2 with $3"
}
asserted_model_run() {  # asserted_model_run EXPECT MUTATION CLAIM, of asserted_model's
  asserted_run "$asserted_label " "$1" "$2" "$3" "$work/$asserted_label-$2-$3" \
    "$asserted_model" "$asserted_bounds"
}
export -f asserted_model_run

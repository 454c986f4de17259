#!/bin/sh
# help-for-help2man.sh PROGRAM [COMMAND...] -- ARGS...: runs PROGRAM with ARGS,
# its output in the shape help2man reads: "Usage:", with "or:" before each further
# form of the command, and each wrapped line joined to the line it continues, so
# that every option and command is one paragraph. Asked for --help, it adds the
# help of each COMMAND that has one of its own (PROGRAM COMMAND --help) as a
# section. The words stay the programs' own.
program=$1
shift
commands=
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  commands="$commands $1"
  shift
done
[ "${1-}" = "--" ] && shift
reshape() {
  awk -v name="$(basename "$program")" '
    { line = $0 }
    NR == 1 { sub(/^usage: /, "Usage: ", line) }
    !blank && index(line, "       " name " ") == 1 { line = "  or:  " substr(line, 8) }
    /^$/ { blank = 1 }
    /^          *[^ -]/ && held != "" { sub(/^ +/, "", line); held = held " " line; next }
    { if (NR > 1) print held; held = line }
    END { print held }'
}
"$program" "$@" | reshape
if [ "${1-}" = "--help" ]; then
  for command in $commands; do
    printf '\n%s %s:\n' "$(basename "$program")" "$command"
    "$program" "$command" --help | awk 'NR > 2 || !/^ *(usage: |  *[a-z])/' | reshape
  done
fi

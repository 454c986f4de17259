#!/bin/sh
# help-for-help2man.sh PROGRAM ARGS...: runs PROGRAM with ARGS, its output in the
# shape help2man reads: "Usage:", with "or:" before each further form of the
# command, and each wrapped line joined to the line it continues, so that every
# option and command is one paragraph. The words stay the program's own.
name=$(basename "$1")
"$@" | awk -v name="$name" '
  { line = $0 }
  NR == 1 { sub(/^usage: /, "Usage: ", line) }
  !blank && index(line, "       " name " ") == 1 { line = "  or:  " substr(line, 8) }
  /^$/ { blank = 1 }
  /^          *[^ -]/ && held != "" { sub(/^ +/, "", line); held = held " " line; next }
  { if (NR > 1) print held; held = line }
  END { print held }'

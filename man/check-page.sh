#!/bin/sh
# check-page.sh PAGE PROGRAM [COMMAND...]: the man page names exactly the options
# that PROGRAM --help and each PROGRAM COMMAND --help name, every environment
# setting they name has its entry under ENVIRONMENT, and the page has its EXIT
# STATUS, ENVIRONMENT and FILES sections.
set -eu
page=$1
program=$2
shift 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Option words: a dash or two and a letter, not inside a word (ipc-daemon).
options() {
  grep -oE '(^|[^A-Za-z0-9_-])--?[A-Za-z][A-Za-z0-9-]*' | sed -E 's/^[^-]*//' | sort -u
}
# The page's text: roff's escaped dashes and font changes undone.
sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$page" >"$tmp/page"
"$program" --help >"$tmp/help"
for command in "$@"; do "$program" "$command" --help >>"$tmp/help"; done

options <"$tmp/help" >"$tmp/help.options"
options <"$tmp/page" >"$tmp/page.options"
failed=0
if ! diff "$tmp/help.options" "$tmp/page.options" >"$tmp/diff"; then
  echo "$page: options differ from $program's help (< only in the help, > only in the page):"
  cat "$tmp/diff"
  failed=1
fi
for section in "EXIT STATUS" ENVIRONMENT FILES; do
  grep -q "^\.SH \"$section\"\|^\.SH $section\$" "$tmp/page" || {
    echo "$page: no $section section"
    failed=1
  }
done
sed -n '/^\.SH ENVIRONMENT/,/^\.SH /p' "$tmp/page" >"$tmp/environment"
for name in $(grep -oE 'KVIPC_[A-Z_]+' "$tmp/help" | sort -u); do
  grep -qE "^\.BR? (.* )?$name( |\$)" "$tmp/environment" || {
    echo "$page: $name, which the help names, has no entry under ENVIRONMENT"
    failed=1
  }
done
# Every exit status the help names has its words under EXIT STATUS.
sed -n '/^\.SH "EXIT STATUS"/,/^\.SH /p' "$tmp/page" >"$tmp/exit"
for code in $(sed -n '/^Exit status/,/^$/p' "$tmp/help" | grep -oE '(^|[ (])[0-9]+([ ;,]|$)' | tr -dc '0-9\n ' | tr ' ' '\n' | sort -u); do
  grep -qE "(^|[^0-9])$code([^0-9]|\$)" "$tmp/exit" || {
    echo "$page: exit status $code, which the help names, is not under EXIT STATUS"
    failed=1
  }
done
[ $failed -eq 0 ] && echo "$page: $(wc -l <"$tmp/page.options") options, as the help has them"
exit $failed

#!/usr/bin/env bash
# Reads the sanitizer reports that the test programs and their children left
# in a folder, and fails when one of them lies in the project's own code: a
# stack frame or a location in src/, common/, quillet/, devservice/ or tests/. A child
# whose exit status no test looks at still fails the run this way. Reports
# wholly inside the libraries (GTK, WebKit, fontconfig...) are counted and
# left out.
#   scripts/sanitizer-reports.sh <folder>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
reports="$1"
if ! compgen -G "$reports/*" >/dev/null; then exit 0; fi

# One report starts at each error, warning or leak header; its frames follow.
# Debug information names our files by absolute path, or relative to the
# build folder when the compiler cache rewrote them (../src/...).
counts=$(mktemp)
trap 'rm -f "$counts"' EXIT
# Dot files (the folder's own bookkeeping) are not reports.
awk -v root="$root" -v counts="$counts" '
  function flush() {
    if (n == 0) return
    if (mine) {
      printf "---- %s\n", file
      for (i = 1; i <= n; i++) print lines[i]
      ours++
    } else {
      theirs++
    }
    n = 0; mine = 0; creation = 0
  }
  FNR == 1 { flush(); file = FILENAME }
  /^==[0-9]+==ERROR: |^(Direct|Indirect) leak of |^WARNING: ThreadSanitizer: |: runtime error: / { flush(); n = 0 }
  /^SUMMARY: / { next }
  {
    if (n == 0 && $0 !~ /ERROR: |leak of |ThreadSanitizer: |runtime error: /) next
    lines[++n] = $0
    # Where a thread was started says nothing of who raced or overflowed:
    # the stacks under "Thread T1 ... created by" are not judged.
    if ($0 !~ /^ *#[0-9]+ /) creation = ($0 ~ /^ *Thread T[0-9]+.* created by /)
    if (creation) next
    # The sanitizer runtime names its own files ../../../../src/libsanitizer/...
    if (index($0, root "/src/") || index($0, root "/common/") || index($0, root "/quillet/") ||
        index($0, root "/devservice/") || index($0, root "/tests/") ||
        ($0 ~ /(^|[ (])(\.\.\/)+(src|common|quillet|devservice|tests)\// && $0 !~ /\/src\/libsanitizer\//)) mine = 1
  }
  END { flush(); print ours + 0, theirs + 0 > counts }
' "$reports"/*
read -r ours theirs <"$counts"
if ((theirs)); then
  echo "sanitizers: $theirs report(s) wholly inside libraries, left out (in $reports)" >&2
fi
if ((ours)); then
  echo "sanitizers: $ours report(s) in the project's code, above" >&2
  exit 1
fi

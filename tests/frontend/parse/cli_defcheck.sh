#!/usr/bin/env bash
# defcheck as its users run it: the dump on standard output, problems with
# their line numbers on standard error, and the exit statuses of its table
# (0 parsed, 1 broken row, 2 usage, 3 unreadable input).
set -u
defcheck=$1
work=$(mktemp -d /tmp/cli_defcheck.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail=0
check() { # name, expected, got
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n--- expected\n%s\n--- got\n%s\n' "$1" "$2" "$3"
    fail=1
  else
    printf 'ok   %s\n' "$1"
  fi
}

mkdir -p "$work/std1h.fid"
printf 'sfrq 1 1 1e9 0 0 2 1 0 1 64\n1 399.9\n0\nnt 7 1 9999999 1 1 1 1 1 64\n1 16\n0\n' >"$work/std1h.fid/procpar"
cat >"$work/solvents" <<'LIST'
# solvent list
macro: cdcl3
label: "CDCl3"
macro d2o
label D2O
LIST
cat >"$work/example.def" <<DEF
! scans and solvent
Scans {
  label(1): "Number of scans"
  input(2): &nt
  cols(2): 8
  help(2): "Transients to average"
  output: "nt=\$input(2)"
}
Solvent {
  menu(1): SOLVENTLIST, "other"
  menu_value(1): SOLVENTMACRO "other"
  output: "solvent='\$menu_value(1)'"
}
Close {
  button(1): "Close"
  exec(1): "CLOSE"
}
DEF

# 1. The example with the experiment as the host's parameter source.
out=$("$defcheck" -s "$work/solvents" "$work/example.def" "$work/std1h.fid" 2>"$work/err"); rc=$?
check "example status" 0 "$rc"
check "example dump" "name: Scans
label: Number of scans
output:  nt=\$input(2),
  input (2)
   remark: Transients to average
    data: 16
    row, col: 1, 8
name: Solvent
label: none
output:  solvent='\$menu_value(1)',
  menu (1)
    label: CDCl3, D2O, other, 
    value: cdcl3, d2o, other, 
name: Close
label: none
  button (1)
   exec:  CLOSE,
    label: Close" "$out"
check "example quiet" "" "$(cat "$work/err")"

# 2. Dialog mode with the preview switch: the exit row gets a Preview button.
out=$("$defcheck" -D -P "$work/example.def" 2>/dev/null | tail -4)
check "dialog preview" "  button (2)
   exec:  PREVIEW,
    label: Preview" "$(printf '%s\n' "$out" | tail -3)"

# 3. A broken row: status 1 and the line of the statement.
printf 'A {\n label: a\n menu(2)\n label: b\n}\nB {\n bogus: x\n}\n' >"$work/broken.def"
"$defcheck" "$work/broken.def" >"$work/out" 2>"$work/err"; rc=$?
check "broken status" 1 "$rc"
check "broken messages" "defcheck: $work/broken.def:3: error: statement without colon ends the row: menu(2)
defcheck: $work/broken.def:7: warning: unknown keyword 'bogus'" "$(cat "$work/err")"
check "broken dump" "name: A
label: a
name: B
label: none" "$(cat "$work/out")"

# 4. Unreadable inputs and usage errors.
"$defcheck" "$work/missing.def" >/dev/null 2>"$work/err"; rc=$?
check "missing status" 3 "$rc"
check "missing message" "defcheck: $work/missing.def: cannot read the definition file: No such file or directory" "$(cat "$work/err")"
"$defcheck" "$work/example.def" "$work/nowhere" >/dev/null 2>"$work/err"; rc=$?
check "missing procpar status" 3 "$rc"
"$defcheck" >/dev/null 2>&1; rc=$?
check "usage status" 2 "$rc"
"$defcheck" -q "$work/example.def" >/dev/null 2>&1; rc=$?
check "unknown option status" 2 "$rc"

# 5. SUBEXP from an experiment's sub-experiment directories.
mkdir -p "$work/exp/subexp/s1" "$work/exp/subexp/s2"
printf 'S {\n menu(1): SUBEXP\n}\n' >"$work/sub.def"
out=$("$defcheck" -x "$work/exp" "$work/sub.def" | grep '    label:')
check "subexp" "    label: s1, s2, " "$out"

exit $fail

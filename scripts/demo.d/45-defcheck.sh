# demo: a panel definition file parsed by defcheck: the rows and items the front end would build
set -euo pipefail
out=$DEMO_OUT/defcheck
mkdir -p "$out/subexp_exp/subexp/flip30" "$out/subexp_exp/subexp/flip90"
# An experiment whose procpar answers the &name references.
"$ZW_BIN/fidgen" -o "$out/std1h.fid" -nblocks 1 -ntraces 1 -np 64 \
  -p nt=16 -p sfrq=399.952 -p d1=1.5 -s pslabel=s2pul >/dev/null
cat >"$out/solvents" <<'LIST'
macro: cdcl3
label: "CDCl3"
macro: d2o
label: "D2O"
macro: dmso
label: "DMSO-d6"
LIST
cat >"$out/proton.def" <<DEF
! a proton panel: scans, solvent, mode, notes, sub-experiments and a close row
Scans {
  parfile: $out/std1h.fid
  label(1): "Number of scans"
  input(2): &nt
  cols(2): 8
  help(2): "Transients to average"
  output: "nt=\$input(2)"
}
Solvent {
  menu(1): SOLVENTLIST, "other"
  menu_value(1): SOLVENTMACRO "other"
  rtoutput(1): "solvent='\$menu_value(1)'"
  output: "solvent='\$menu_value(1)'"
}
Relaxation delay {
  label: "d1 (now &d1 s) at &sfrq MHz"
  choice(1): short, "as is", long
  choice_value(1): 0.5 &d1 5
  choice_exec(1): "SETVAL(input(2): 1)" "" "SETVAL(input(2): 64)"
  output: "d1=\$choice_value(1)"
}
Notes {
  label: Notes
  input(3): "first line of the note \\
second line"
  rows(3): 3
  cols(3): 40
  remark: "a free text for the log"
}
Repeat {
  label: "Repeat from"
  abbreviate_menu(1): SUBEXP
  value(1): SUBEXP
  check_button(2): "Auto process"
  check_set_exec(2): "EXEC(wft)"
  check_unset_exec(2): "EXEC(ft)"
  output: "rep='\$value(1)'"
}
Close {
  button(1): "Close"
  exec(1): "CLOSE"
}
Broken {
  label: "this row stops at the next line"
  menu(2) no colon here
  label: "skipped"
}
DEF
echo "definition file: $out/proton.def"
echo
set +e
"$ZW_BIN/defcheck" -s "$out/solvents" -x "$out/subexp_exp" "$out/proton.def" \
  >"$out/proton.dump" 2>"$out/proton.problems"
status=$?
set -e
cat "$out/proton.dump"
echo
echo "problems reported:"
cat "$out/proton.problems"
echo "defcheck exit status: $status (1: a row was broken off, as the last row of this file is)"
echo "dump: $out/proton.dump"

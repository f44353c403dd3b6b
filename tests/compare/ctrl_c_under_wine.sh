#!/usr/bin/env bash
# Ctrl-C in the Windows build, as wine shows it: wine turns a SIGINT of its process into
# the console's Ctrl-C event. Interrupted while its work directory exists, and again
# while its unfinished worksheet does, keldy.exe must end with STATUS_CONTROL_C_EXIT
# (whose low byte, 0x3A = 58, is the status Linux sees), say nothing but the
# disk-access notice, keep the old worksheet and leave the directory as it was.
#
#   ctrl_c_under_wine.sh WORK GEN_TABLE KELDY_EXE EMULATOR...
set -euo pipefail
work=$1 gen_table=$2 keldy=$3
shift 3
rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$gen_table" 8191 250 1 >big.txt
notice=$'Insufficient memory to process file.\nSwitching to disk-access mode.\nThis could take some time.\n'
failures=0
for when in '.keldy-' '.table.wq1.keldy-'; do
  rm -rf run && mkdir run && cd run
  printf 'an earlier worksheet\n' >table.wq1
  before=$(ls -A)
  "$@" "$keldy" ../big.txt table.wq1 >../out.txt 2>../err.txt &
  pid=$!
  seen=no
  for _ in $(seq 1 3000); do
    if ls -A | grep -q "^${when//./\\.}"; then seen=yes; break; fi
    sleep 0.01
  done
  kill -INT "$pid" 2>/dev/null || true
  status=0
  wait "$pid" || status=$?
  err=$(cat ../err.txt; printf x)
  err=${err%x}
  problem=""
  [ "$seen" = yes ] || problem+=" ${when}* never appeared;"
  [ "$status" -eq 58 ] || problem+=" status $status, not 58;"
  [[ "$notice" == "$err"* ]] || problem+=" standard error: $err;"
  [ "$(cat table.wq1)" = "an earlier worksheet" ] || problem+=" the old worksheet changed;"
  [ "$(ls -A)" = "$before" ] || problem+=" left: $(ls -A | tr '\n' ' ');"
  if [ -n "$problem" ]; then
    echo "Ctrl-C once ${when}* exists:$problem"
    failures=$((failures + 1))
  else
    echo "Ctrl-C once ${when}* exists: files removed, old worksheet kept, status 58"
  fi
  cd ..
done
[ "$failures" -eq 0 ] && rm -rf "$work"
exit "$failures"

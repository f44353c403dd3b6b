#!/usr/bin/env bash
# Ctrl-C in the Windows build, as wine shows it: wine turns a SIGINT of its process into
# the console's Ctrl-C event (and no other signal into any console event: Ctrl-Break
# and a closing console are sent by the tests of faults_win32_test.cc). Interrupted
# while its work directory exists, again while its unfinished worksheet does, and once
# more while it is stuck writing to a full pipe that no one reads (the console handler
# then ends the run itself, after two seconds), keldy.exe must end with
# STATUS_CONTROL_C_EXIT (whose low byte, 0x3A = 58, is the status Linux sees), say
# nothing but the disk-access notice, keep the old worksheet and leave the directory as
# it was.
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

# A pipe whose 64 KiB are taken already: the first write to it waits for a reader.
mkfifo full
exec 3<>full
dd if=/dev/zero of=full bs=4096 count=1024 oflag=nonblock 2>/dev/null || true

# True once a thread of process $1 waits to write to a pipe.
stuck_writing() { cat /proc/"$1"/task/*/wchan 2>/dev/null | grep -q pipe_write; }

for when in '.keldy-' '.table.wq1.keldy-' 'full pipe'; do
  label="once ${when}* exists"
  [ "$when" = 'full pipe' ] && label='while stuck writing to a full pipe'
  rm -rf run && mkdir run && cd run
  printf 'an earlier worksheet\n' >table.wq1
  before=$(ls -A)
  if [ "$when" = 'full pipe' ]; then
    "$@" "$keldy" ../big.txt table.wq1 >&3 2>../err.txt &
  else
    "$@" "$keldy" ../big.txt table.wq1 >../out.txt 2>../err.txt &
  fi
  pid=$!
  seen=no
  for _ in $(seq 1 3000); do
    if [ "$when" = 'full pipe' ]; then
      stuck_writing "$pid" && { seen=yes; break; }
    elif ls -A | grep -q "^${when//./\\.}"; then
      seen=yes
      break
    fi
    sleep 0.01
  done
  held=$(ls -A | grep -c -v '^table\.wq1$' || true)  # the run's own entries
  kill -INT "$pid" 2>/dev/null || true
  # The handler gives the main thread two seconds; an end much later is none.
  for _ in $(seq 1 1000); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  ended=yes
  kill -0 "$pid" 2>/dev/null && { ended=no; kill -KILL "$pid"; }
  status=0
  wait "$pid" || status=$?
  err=$(cat ../err.txt; printf x)
  err=${err%x}
  problem=""
  [ "$seen" = yes ] || problem+=" never got there;"
  [ "$held" -gt 0 ] || problem+=" none of its files existed yet;"
  [ "$ended" = yes ] || problem+=" still running 10 s after Ctrl-C;"
  [ "$status" -eq 58 ] || problem+=" status $status, not 58;"
  [[ "$notice" == "$err"* ]] || problem+=" standard error: $err;"
  [ "$(cat table.wq1)" = "an earlier worksheet" ] || problem+=" the old worksheet changed;"
  [ "$(ls -A)" = "$before" ] || problem+=" left: $(ls -A | tr '\n' ' ');"
  if [ -n "$problem" ]; then
    echo "Ctrl-C ${label}:$problem"
    failures=$((failures + 1))
  else
    echo "Ctrl-C ${label}: files removed, old worksheet kept, status 58"
  fi
  cd ..
done
exec 3>&-
[ "$failures" -eq 0 ] && rm -rf "$work"
exit "$failures"

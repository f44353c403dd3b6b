#!/usr/bin/env bash
# A full disk under the Windows build, as wine shows it on a small tmpfs mounted as
# root that holds the worksheet, and so the work directory: keldy.exe must stop in the
# same stage with the same lines as the Linux keldy (the disk-space message naming the
# drive, Z for wine's view of Linux, as 26), keep the old worksheet, and leave the small
# file system as it found it. Skipped (77) where no tmpfs can be mounted.
#
#   full_disk_under_wine.sh WORK LINUX_KELDY KELDY_EXE EMULATOR...
set -uo pipefail
work=$1 linux=$2 keldy=$3
shift 3
[ "$(id -u)" -eq 0 ] || { echo "mounting a tmpfs needs root"; exit 77; }
rm -rf "$work"
mkdir -p "$work/small"
mount -t tmpfs -o size=64k,mode=0755 tmpfs "$work/small" || { echo "cannot mount a tmpfs"; exit 77; }
failures=0
trap 'umount "$work/small" && [ "$failures" -eq 0 ] && rm -rf "$work"' EXIT
cd "$work"

# Texts whose worksheets, of one-letter labels, outgrow what the free-space check asks the
# file system to hold: within the legacy bound of the in-memory split, and beyond it (its
# disk-access notice); both stop as their cells are written.
row='a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a'
wide='a b c d e f g h i j k l m n o p q r s t u'
for _ in $(seq 110); do echo "$row"; done >memory.txt
{ echo "$wide"; for _ in $(seq 5500); do echo x; done; } >disk.txt
head -c 20000 /dev/zero | tr '\0' a >large.txt                       # over a fifth of 64 KiB
for text in memory.txt disk.txt large.txt; do
  for build in linux windows; do
    printf 'an earlier worksheet\n' >small/table.wq1
    if [ $build = linux ]; then
      (cd small && "$linux" ../$text table.wq1 >../$build.out 2>../$build.err)
    else
      (cd small && "$@" "$keldy" ../$text table.wq1 >../$build.out 2>../$build.err)
    fi
    echo $? >$build.status
    [ "$(cat small/table.wq1)" = "an earlier worksheet" ] || { echo "$text, $build: the old worksheet changed"; failures=$((failures + 1)); }
    [ "$(ls -A small)" = table.wq1 ] || { echo "$text, $build: left $(ls -A small | tr '\n' ' ')"; failures=$((failures + 1)); }
  done
  # The one line where the builds differ by design: the drive.
  sed -i "s|^Insufficient Disk Space on Drive $work/small\.$|Insufficient Disk Space on Drive 26.|" linux.err
  for part in status out err; do
    if ! cmp -s linux.$part windows.$part; then
      case $part in status) what="statuses" ;; out) what="standard outputs" ;; *) what="standard errors" ;; esac
      echo "$text: the $what differ:"
      diff linux.$part windows.$part
      failures=$((failures + 1))
    fi
  done
  [ "$(cat linux.status)" = 1 ] || { echo "$text: the Linux run did not stop"; failures=$((failures + 1)); }
  echo "$text: $(tail -n 1 linux.err | head -c 60)... $( [ $failures -eq 0 ] && echo same)"
done
exit "$failures"

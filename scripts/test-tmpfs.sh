#!/usr/bin/env bash
# test-tmpfs.sh mount|umount DIR: the small tmpfs that the Windows build's
# full-disk cases use under Wine (a Windows program cannot mount one). A
# marker file in it tells the cases that the mount worked; when mounting is
# not permitted the folder stays empty and they skip, saying why.
set -u
dir=${2:?usage: test-tmpfs.sh mount|umount DIR}
. "$(dirname "$0")/need-tools.sh"
need_tools test-tmpfs.sh mount:mount umount:mount mountpoint:util-linux
case "${1:-}" in
  mount)
    mkdir -p "$dir"
    # A mount left by a run that was killed is replaced.
    while mountpoint -q "$dir"; do umount "$dir" || break; done
    if mount -t tmpfs -o size=64k,mode=0700,nosuid,nodev tmpfs "$dir" 2>/dev/null; then
      touch "$dir/.mounted"
    else
      echo "test-tmpfs.sh: cannot mount a tmpfs on $dir; the full-disk cases will be skipped" >&2
    fi
    ;;
  umount)
    while mountpoint -q "$dir"; do umount "$dir" || break; done
    rmdir "$dir" 2>/dev/null || true
    ;;
  *) echo "usage: test-tmpfs.sh mount|umount DIR" >&2; exit 2 ;;
esac
exit 0

#!/usr/bin/env bash
# Says how this machine runs 32-bit x86 Linux programs, such as Wine's 32-bit side:
#   native    the kernel runs them itself
#   emulated  a user-mode emulator registered with binfmt_misc (qemu-i386) runs them
#   none      they do not run (a kernel without its 32-bit mode and no emulator registered)
# The set-up script and the Windows stage both decide by this one answer.
#   tools/arch32.sh            prints the answer
#   tools/arch32.sh emulator   prints the registered emulator's path (nothing if none)
# Sourced, it defines arch32_mode and arch32_emulator, which print the same.

# The registered binfmt_misc entry that claims i386 ELF programs, if one is enabled: prints
# its interpreter. An enabled entry is consulted before the kernel's own ELF loader, so with
# one in place every 32-bit program goes through the emulator, whatever the kernel could do.
# Where several claim them, the one named qemu-i386 (the set-up's) is named.
arch32_emulator() {
  local dir=/proc/sys/fs/binfmt_misc entry found=""
  [ -r "$dir/status" ] && [ "$(cat "$dir/status")" = enabled ] || return 0
  for entry in "$dir"/qemu-i386 "$dir"/*; do
    case ${entry##*/} in register | status) continue ;; esac
    [ -r "$entry" ] || continue
    # ELF, 32-bit, little-endian, machine 3 (i386) at offset 18.
    found=$(awk '$1 == "enabled" { on = 1 }
         $1 == "offset" && $2 == 0 { at0 = 1 }
         $1 == "magic" && substr($2, 1, 12) == "7f454c460101" && substr($2, 37, 4) == "0300" { i386 = 1 }
         $1 == "interpreter" { path = $2 }
         END { if (on && at0 && i386) print path }' "$entry")
    if [ -n "$found" ]; then
      echo "$found"
      return 0
    fi
  done
  return 0
}

# Runs a minimal 32-bit program (it exits with status 42): true when it ran.
arch32_probe() {
  local probe status=0
  probe=$(mktemp "${TMPDIR:-/tmp}/arch32-probe.XXXXXX") || return 1
  # shellcheck disable=SC2059 # the format is the program's bytes
  printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00'`
        `'\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00'`
        `'\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08'`
        `'\x00\x80\x04\x08\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00'`
        `'\xbb\x2a\x00\x00\x00\xb8\x01\x00\x00\x00\xcd\x80' >"$probe" # mov ebx,42; exit
  chmod +x "$probe"
  (exec "$probe") 2>/dev/null || status=$?
  rm -f "$probe"
  [ "$status" -eq 42 ]
}

arch32_mode() {
  if ! arch32_probe; then
    echo none
  elif [ -n "$(arch32_emulator)" ]; then
    echo emulated
  else
    echo native
  fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  case ${1:-mode} in
    mode) arch32_mode ;;
    emulator) arch32_emulator ;;
    *)
      echo "usage: tools/arch32.sh [emulator]" >&2
      exit 2
      ;;
  esac
fi

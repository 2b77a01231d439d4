#!/usr/bin/env bash
# Checks how the shipped executable was linked, as the loader will see it.
#
#   check_executable.sh elf READELF hello      the Linux static PIE
#   check_executable.sh pe OBJDUMP hello.exe   the Windows console program
set -uo pipefail
kind=$1 tool=$2 file=$3
failed=0
need() {  # need DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@" >/dev/null 2>&1; then echo "ok - $what"; else echo "not ok - $what"; failed=$((failed + 1)); fi
}

case $kind in
elf)
    headers=$("$tool" -lW "$file") dynamic=$("$tool" -dW "$file")
    need "position independent (ET_DYN)" grep -q 'Elf file type is DYN' <<<"$headers"
    need "no program interpreter: nothing loaded at start-up" bash -c '! grep -q INTERP <<<"$0"' "$headers"
    need "no shared libraries" bash -c '! grep -q NEEDED <<<"$0"' "$dynamic"
    need "full RELRO: a GNU_RELRO segment" grep -q GNU_RELRO <<<"$headers"
    need "full RELRO: BIND_NOW" grep -qE 'FLAGS.*BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic"
    need "non-executable stack" grep -qE 'GNU_STACK +(0x0+ +){5}RW ' <<<"$headers"
    ;;
pe)
    headers=$("$tool" -p "$file")
    imports=$(sed -n 's/^\tDLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
    echo "# imports: $imports"
    need "a PE32 console program" grep -q 'Subsystem.*Windows CUI' <<<"$headers"
    need "imports only KERNEL32 and the C runtime (user32 is loaded when needed)" \
        test "$imports" = "kernel32.dll msvcrt.dll "
    need "dynamic base (ASLR)" grep -q DYNAMIC_BASE <<<"$headers"
    need "NX compatible (DEP)" grep -q NX_COMPAT <<<"$headers"
    ;;
esac
[ $failed = 0 ]

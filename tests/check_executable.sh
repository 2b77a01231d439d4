#!/usr/bin/env bash
# Checks how the shipped executable was linked, as the loader will see it.
#
#   check_executable.sh elf READELF hello OBJDUMP   the Linux static PIE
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
    # Control-flow protection is asked for at compile time, but the kernel
    # enforces it only as the GNU property note of the linked program says,
    # and the linker writes a feature there only when every object linked in
    # has it. What is checked here is what is in effect, as the README says.
    machine=$("$tool" -hW "$file" | sed -n 's/^ *Machine: *//p')
    properties=$("$tool" -n "$file" | sed -n 's/^ *\(Properties: \)\{0,1\}\(x86\|AArch64\) feature: //p')
    echo "# $machine; control-flow features in the GNU property note: ${properties:-none}"
    # The first instruction of the frame routine, as the compiler emitted it.
    entry=$("$4" -d -C "$file" | grep -A1 -E '^[0-9a-f]+ <hello::runFramed\([^]]*>:$' | tail -1)
    case $machine in
    *X86-64*)
        need "our code is built for CET: the frame routine begins with endbr64" grep -q endbr64 <<<"$entry"
        need "CET is not in effect: no IBT or SHSTK marking (the static C library has none)" \
            bash -c '! grep -qE "IBT|SHSTK" <<<"$0"' "$properties"
        ;;
    *AArch64*)
        need "return addresses signed (PAC): the frame routine begins with paciasp" grep -q paciasp <<<"$entry"
        # The static C and C++ libraries have no landing pads: a program
        # marked for BTI all the same (-z force-bti) faults at its first
        # indirect branch into them on hardware that enforces it.
        need "BTI is not in effect: no BTI marking (the static C and C++ libraries have none)" \
            bash -c '! grep -q BTI <<<"$0"' "$properties"
        ;;
    esac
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

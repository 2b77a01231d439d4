#!/usr/bin/env bash
# Checks how the shipped executable was linked, as the loader will see it.
#
#   check_executable.sh elf READELF hello OBJDUMP   the Linux static PIE
#   check_executable.sh pe OBJDUMP hello.exe IMPORTS [SOURCE_DATE_EPOCH]
#                                                   the Windows console program
set -uo pipefail
kind=$1 tool=$2 file=$3
failed=0
need() {  # need DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@" >/dev/null 2>&1; then echo "ok - $what"; else echo "not ok - $what"; failed=$((failed + 1)); return 1; fi
}
not() { ! "$@"; }  # not COMMAND...: succeeds where COMMAND fails

case $kind in
elf)
    headers=$("$tool" -lW "$file") dynamic=$("$tool" -dW "$file")
    need "position independent (ET_DYN)" grep -q 'Elf file type is DYN' <<<"$headers"
    need "no program interpreter: nothing loaded at start-up" not grep -q INTERP <<<"$headers"
    need "no shared libraries" not grep -q NEEDED <<<"$dynamic"
    need "full RELRO: a GNU_RELRO segment" grep -q GNU_RELRO <<<"$headers"
    need "full RELRO: BIND_NOW" grep -qE 'FLAGS.*BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic"
    need "non-executable stack" grep -qE 'GNU_STACK +(0x0+ +){5}RW ' <<<"$headers"
    # Control-flow protection is asked for at compile time, but the kernel
    # enforces it only as the GNU property note of the linked program says,
    # and the linker writes a feature there only when every object linked in
    # has it, so the note follows the system's libraries. What is checked is
    # that the note says what packaging/README.md's table says of it, for
    # this system, whichever way that is.
    machine=$("$tool" -hW "$file" | sed -n 's/^ *Machine: *//p')
    properties=$("$tool" -n "$file" | sed -n 's/^ *\(Properties: \)\{0,1\}\(x86\|AArch64\) feature: //p')
    echo "# $machine; control-flow features in the GNU property note: ${properties:-none}"
    # The first instruction of the frame routine, as the compiler emitted it.
    entry=$("$4" -d -C "$file" | grep -A1 -E '^[0-9a-f]+ <hello::runFramed\([^]]*>:$' | tail -1)
    case $machine in
    *X86-64*)
        processor=x86-64 features="IBT SHSTK"
        need "our code is built for CET: the frame routine begins with endbr64" grep -q endbr64 <<<"$entry"
        ;;
    *AArch64*)
        processor=aarch64 features="BTI PAC"
        need "return addresses signed (PAC): the frame routine begins with paciasp" grep -q paciasp <<<"$entry"
        ;;
    *) processor=unknown features="" ;;
    esac
    system=$(. /etc/os-release && echo "${NAME%% *} $VERSION_ID")
    document=$(dirname "$0")/../packaging/README.md
    # The table's rows for this system and processor: "FEATURE yes|no".
    stated=$(awk -F'|' -v os="$system" -v processor="$processor" '
        { for (i = 2; i <= 5; i++) gsub(/^ +| +$/, "", $i) }
        $2 == os && $3 == processor && ($5 == "yes" || $5 == "no") { print $4, $5 }' "$document")
    if [ -z "$stated" ]; then
        echo "not ok - packaging/README.md states what the note of a $processor build on $system holds" \
            "(here: ${properties:-none})"
        failed=$((failed + 1))
    fi
    for feature in $features; do
        has=no
        grep -qw "$feature" <<<"$properties" && has=yes
        claim=$(sed -n "s/^$feature //p" <<<"$stated")
        need "$feature in the note: ${claim:-unstated} in packaging/README.md, $has in the program" \
            test "$claim" = "$has"
    done
    ;;
pe)
    # check_executable.sh pe OBJDUMP hello.exe IMPORTS [SOURCE_DATE_EPOCH]
    imports_file=$4 epoch=${5:-}
    headers=$("$tool" -p "$file")
    dlls=$(sed -n 's/^\tDLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | sort | tr '\n' ' ')
    # Every function the loader must find, as "dll function", one a line.
    functions=$(awk '/^\tDLL Name:/ { dll = tolower($3) }
                     /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ { print dll " " $3 }' <<<"$headers" | sort -u)
    echo "# imports: $dlls"
    # PE32 for i386, PE32+ for x86-64, and nothing else.
    case $(sed -n 's/^Magic\t*//p' <<<"$headers") in
    010b*) format=pe32 machine=pei-i386 ;;
    020b*) format=pe32+ machine=pei-x86-64 ;;
    *) format=unknown machine=none ;;
    esac
    need "a ${format^^} program for ${machine#pei-}" grep -q "file format $machine\$" <<<"$("$tool" -f "$file")"
    need "a console program" grep -q 'Subsystem.*Windows CUI' <<<"$headers"
    need "imports only KERNEL32 and the C runtime (user32 is loaded when needed)" \
        test "$dlls" = "kernel32.dll msvcrt.dll "
    if ! need "imports exactly the functions in $(basename "$imports_file")" \
        test "$functions" = "$(sort -u "$imports_file")"; then
        diff <(sort -u "$imports_file") <(echo "$functions") | sed 's/^/#   /'
    fi
    # Looked up when needed: Windows 7 without its update lacks it, and a
    # missing import would stop the program before it starts.
    need "SetDefaultDllDirectories not imported" not grep -q SetDefaultDllDirectories <<<"$functions"
    need "dynamic base (ASLR)" grep -q DYNAMIC_BASE <<<"$headers"
    need "NX compatible (DEP)" grep -q NX_COMPAT <<<"$headers"
    need "terminal-server aware" grep -q TERMINAL_SERVICE_AWARE <<<"$headers"
    if [ $format = pe32 ]; then
        need "marked as installing no SEH handler (NO_SEH)" grep -q NO_SEH <<<"$headers"
        # What makes the mark true: no code reads or writes the head of the
        # thread's handler chain, %fs:0, which is how a handler is installed.
        need "no code touches the SEH chain (%fs:0)" \
            not grep -qE '%fs:(0x0)?(,|$)' <<<"$("$tool" -d --no-show-raw-insn "$file")"
    else
        # 64-bit Windows unwinds by tables, C++ exceptions included: every
        # function has its entry.
        need "unwind tables (an exception directory)" grep -qE 'Entry 3 [0-9a-f]*[1-9a-f][0-9a-f]* .*Exception Directory' <<<"$headers"
        need "high-entropy ASLR (HIGH_ENTROPY_VA)" grep -q HIGH_ENTROPY_VA <<<"$headers"
    fi
    need "the win32 thread model: no winpthreads linked in" \
        not grep -q pthread_ <<<"$("$tool" -t "$file")"
    need "time stamp ${epoch:-0} (SOURCE_DATE_EPOCH of the build, else 0)" \
        test "$(date -u -d "$(sed -n 's/^Time\/Date\t*//p' <<<"$headers")" +%s)" = "${epoch:-0}"
    manifest=$(tr -d '\r\n' <"$file" | grep -ao '<assembly .*</assembly>' | head -n 1)
    need "manifest embedded as resource 24/1" grep -qE 'Entry: ID: 0x000018,.*' <<<"$headers"
    need "manifest: asInvoker" grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$manifest"
    for os in 35138b9a-5d96-4fbd-8e2d-a2440225f93a 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 \
        1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
        need "manifest: supportedOS {$os}" grep -q "supportedOS Id=\"{$os}\"" <<<"$manifest"
    done
    need "manifest: per-monitor DPI aware" grep -q '<dpiAwareness[^>]*>PerMonitorV2' <<<"$manifest"
    need "debug information for the named trace" grep -q '\.debug_info' <<<"$("$tool" -h "$file")"
    ;;
esac
[ $failed = 0 ]

#!/usr/bin/env bash
# hello.exe under Wine, run as a user runs it: its standard streams wired to
# files, pipes, a closed descriptor, /dev/full, a pipe without a reader, a
# pseudo-terminal (a console, to Wine) and, with standard error unusable, the
# message box on the tests' X server.
#
#   process_test.sh HELLO_EXE      (WINEPREFIX set, Wine started: tests/wine/start)
set -uo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
run=$here/run
source_dir=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0 failed=0
pass() { passed=$((passed + 1)); echo "ok - $1"; }
fail() { failed=$((failed + 1)); echo "not ok - $1"; shift; printf '    %s\n' "$@"; }

# Compares what a run left against what it should have.
expect() {
    local name=$1 status=$2 want_status=$3 out=$4 want_out=$5 err=$6 want_err=$7
    if [ "$status" = "$want_status" ] && [ "$out" = "$want_out" ] && [ "$err" = "$want_err" ]; then
        pass "$name"
    else
        fail "$name" "status $status (want $want_status)" "stdout $(printf %q "$out") (want $(printf %q "$want_out"))" \
            "stderr $(printf %q "$err") (want $(printf %q "$want_err"))"
    fi
}

# Files read back byte for byte, the final CR LF kept.
slurp() { od -An -c "$1" | tr -d '\n'; }
bytes() { printf '%s' "$1" >"$work/expected" && slurp "$work/expected"; }

line=$'Hello World!\r\n'
raised_at=$(grep -n 'throw ErrnoException' "$source_dir/src/greeting.cpp" | cut -d: -f1)
report_head=$'\r\n'"hello::ErrnoException@src/greeting.cpp($raised_at): Enforcement failed (No space left on device)"$'\r\n----------------\r\nhello.exe+0x'
flush_full=$'Failed to flush stdout: No space left on device\r\n'

# --- The table: where standard output goes, and what the run leaves.

"$run" "$exe" >"$work/out" 2>"$work/err"
expect "file: exactly the line, 14 bytes" $? 0 "$(slurp "$work/out")" "$(bytes "$line")" "$(slurp "$work/err")" ""

"$run" "$exe" 2>"$work/err" | cat >"$work/out"
expect "pipe: the same line" "${PIPESTATUS[0]}" 0 "$(slurp "$work/out")" "$(bytes "$line")" "$(slurp "$work/err")" ""

"$run" "$exe" --help -v "" -- $'\xff\xfe' "$(printf 'x%.0s' {1..2000})" >"$work/out" 2>"$work/err"
expect "arguments of any kind are ignored" $? 0 "$(slurp "$work/out")" "$(bytes "$line")" "$(slurp "$work/err")" ""

"$run" "$exe" >&- 2>"$work/err"
expect "closed stdout: the flush fails" $? 1 "" "" "$(slurp "$work/err")" \
    "$(bytes $'Failed to flush stdout: Bad file descriptor\r\n')"

# A character device is not buffered by the Windows C runtime: the block
# write itself comes up short, so the error report precedes the flush message.
"$run" "$exe" >/dev/full 2>"$work/err"
status=$?
err=$(cat "$work/err"; echo .)
err=${err%.}
if [ $status = 1 ] && [[ $err == "$report_head"* ]] && [[ $err == *$'\r\n'"$flush_full" ]]; then
    pass "/dev/full: the error report, then the flush message"
else
    fail "/dev/full: the error report, then the flush message" "status $status" "stderr $(printf %q "$err")"
fi

# A FIFO opened for writing whose only reader is then closed: every write
# fails with EPIPE. SIGPIPE is at its default in the program's process.
mkfifo "$work/fifo"
exec 3<>"$work/fifo" 4>"$work/fifo" 3<&-
env --default-signal=PIPE "$run" "$exe" >&4 2>"$work/err"
status=$?
exec 4>&-
# The text is the C runtime's: msvcrt under Wine says "Invalid argument".
err=$(cat "$work/err"; echo .)
err=${err%.}
if [ $status = 1 ] && [[ $err =~ ^Failed\ to\ flush\ stdout:\ [A-Z][a-z][^$'\r\n']*$'\r\n'$ ]]; then
    pass "pipe without a reader: the flush fails (${err%$'\r\n'})"
else
    fail "pipe without a reader: the flush fails" "status $status" "stderr $(printf %q "$err")"
fi

# --- The report's other ways out.

# Standard error on a pseudo-terminal, which Wine makes a console: the report
# goes through the console. Wine draws it with cursor movements and wraps it
# at the console's width, so only the text is compared.
script -qec "'$run' '$exe' >/dev/full" /dev/null </dev/null >"$work/console"
status=$?
text() { sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1b\][^\x07]*\x07//g' -e 's/\x1b[=>()][0-9A-Za-z]\{0,1\}//g' | tr -d ' \t\r\n'; }
shown=$(text <"$work/console")
want_head=$(printf '%s' "$report_head" | text)
want_tail=$(printf '%s' "$flush_full" | text)
if [ $status = 1 ] && [[ $shown == "$want_head"* ]] && [[ $shown == *"$want_tail" ]]; then
    pass "console: the report on the console, then the flush message"
else
    fail "console: the report on the console, then the flush message" "status $status" "shown $(printf %q "$shown")"
fi

# Standard error unusable: a descriptor opened for reading only (a closed
# descriptor 2 would be taken by Wine's loader for a file of its own). The
# report is shown in a message box titled with the error's type: found by
# its title, dismissed, and the exit status is still 1.
display=$(cat "$WINEPREFIX/.hello-tests/display" 2>/dev/null)
if [ -n "$display" ]; then
    DISPLAY=$display "$run" "$exe" >/dev/full 2</dev/null &
    program=$!
    window=
    for _ in $(seq 240); do
        window=$(DISPLAY=$display xdotool search --name '^hello::ErrnoException$' 2>/dev/null | head -n 1)
        [ -n "$window" ] && break
        kill -0 $program 2>/dev/null || break
        sleep 0.25
    done
    if [ -n "$window" ]; then
        DISPLAY=$display xdotool windowactivate --sync "$window" key --clearmodifiers Return >/dev/null 2>&1 ||
            DISPLAY=$display xdotool key --window "$window" Return >/dev/null 2>&1
    fi
    # Its sleep must not hold the test runner's pipes once the test is done.
    ( sleep 60; kill $program ) </dev/null >/dev/null 2>&1 &
    watchdog=$!
    wait $program
    status=$?
    kill $watchdog 2>/dev/null
    if [ -n "$window" ] && [ $status = 1 ]; then
        pass "unusable stderr: the report in a message box titled hello::ErrnoException"
    else
        fail "unusable stderr: the report in a message box titled hello::ErrnoException" \
            "window ${window:-not found}" "status $status"
    fi
else
    fail "unusable stderr: the message box" "needs the X server that tests/wine/start brings up (Xvfb, xdotool)"
fi

echo "$passed passed, $failed failed"
[ $failed = 0 ]

#!/usr/bin/env bash
# hello.exe under Wine, run as a user runs it, one group of cases a call:
#
#   streams     its standard output on files, pipes, a closed descriptor,
#               /dev/full and a pipe without a reader
#   console     standard error on a Wine console (a pseudo-terminal): the
#               bytes that reach it; through the launcher too, on its own
#               handle, on CONOUT$ opened for writing only and on a screen
#               buffer the console does not show
#   console-elsewhere
#               standard error the launcher's console while the program has
#               a console of its own or none (skipped where Wine cannot
#               make it so)
#   boxes       standard error unusable in each way it can be: the report in
#               a message box, found, read and dismissed
#   full-disk   standard error on a file system that is full (needs a tmpfs
#               mount: skipped where the tests may not mount)
#   planted     DLLs planted beside the program are not loaded
#   long-path   the program at a path past MAX_PATH, named and stripped
#   paths       the program in a folder outside the ANSI code page
#   relocated   the program's code in a DLL loaded away from its image base
#   replaced    the program's file replaced by another build while it runs
#
#   process_test.sh GROUP HELLO_EXE LAUNCH_EXE PLANTED_DLL RELOCATED_DLL STRIP REPORT_CHECK
#
# (RELOCATED_DLL's folder holds hello_relocated.exe, which runs it;
# REPORT_CHECK is the tests' checker of reports, tests/harness.)
#
# WINEPREFIX and WINEARCH set and Wine started (tests/wine/start). Exit
# status 77: the group cannot run here.
set -uo pipefail
group=$1 exe=$2 launch=$3 planted=$4 relocated=$5 strip=$6 report_check=$7
relocated_exe=$(dirname "$relocated")/hello_relocated.exe
here=$(cd "$(dirname "$0")" && pwd)
run=$here/run
source_dir=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
mounted=
cleanup() {
    [ -z "$mounted" ] || umount "$mounted"
    rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
pass() { passed=$((passed + 1)); echo "ok - $1"; }
fail() { failed=$((failed + 1)); echo "not ok - $1"; shift; printf '    %s\n' "$@"; }
skip() { echo "skipped - $1"; exit 77; }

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

# The tests' checker of standard error (tests/harness/report_check_main.cpp).
checker() { "$run" "$report_check" "$@"; }

# Whether FILE holds TEXT (begins with it, with --prefix), trace lines
# matched by function and file(line) rather than whole signatures; else the
# first difference on standard output.
same_report() {
    local prefix=()
    [ "$1" != --prefix ] || { prefix=(--prefix) && shift; }
    printf '%s' "$1" >"$work/expected-report"
    checker "${prefix[@]}" "$(windows "$work/expected-report")" "$(windows "$2")"
}

# Compares a run whose standard error (FILE) holds the greeting's report:
# status 1, standard error as err_report has it.
expect_report() {
    local name=$1 status=$2 file=$3 difference
    if difference=$(err_report "$file") && [ "$status" = 1 ]; then
        pass "$name"
    else
        fail "$name" "status $status (want 1)" "$difference" "stderr $(printf %q "$(contents "$file")")"
    fi
}

# Files read back byte for byte, the final line end kept.
slurp() { od -An -c "$1" | tr -d '\n'; }
bytes() { printf '%s' "$1" >"$work/expected" && slurp "$work/expected"; }
# A file's text with nothing dropped, not even a final line end.
contents() { cat "$1" && echo .; }

line=$'Hello World!\r\n'
line_of() { grep -n -F -- "$2" "$source_dir/$1" | head -n 1 | cut -d: -f1; }

# The report of the greeting's short write, as the sources say the program
# makes it (the checker builds it): the frames past runFramed as this
# platform has them. On x86-64, main hands over to runFramed by a tail call:
# neither main nor runProgram, inlined into it, keeps a frame of its own,
# and the trace ends at runFramed.
outer=--outer=required
[[ $("${strip%strip}objdump" -f "$exe") == *"file format pei-x86-64"* ]] && outer=--outer=none
# report ERROR: its lines with LF ends, the error's text ERROR, frames by
# function and file(line), as same_report matches them.
report() { checker greeting "$outer" "$1" | tr -d '\r'; }
crlf() { sed 's/$/\r/'; }
# err_report FILE: whether standard error in FILE holds the probe, the report
# of the write refused for a full disk and the flush message naming it, its
# lines in CR LF; else what differs.
err_report() { checker stderr --crlf "$outer" "No space left on device" "$(windows "$1")"; }
flush_full=$'Failed to flush stdout: No space left on device\r\n'

source "$here/prefix.sh"
display=$(cat "$state/display" 2>/dev/null)
needs_display() {
    [ -n "$display" ] || skip "$1: needs the X server that tests/wine/start brings up (Xvfb)"
}

# A plain run: PROGRAM started by Wine straight from this shell, on the
# shell's redirections and with SIGPIPE at its default, as a user's shell
# starts it; variables set before the call reach it.
# Not through the launcher: it would hand over its own handles, not Wine's start on these descriptors, and its CreateProcessW refuses a path past MAX_PATH.
plain_run() { env --default-signal=PIPE "$run" "$@"; }

# Runs the launcher, which starts hello.exe with the launcher's own standard
# handles and deals with its message boxes (see launch.cpp); its findings
# land in $work/log. A start it could not make (status 3) is the harness's
# failure: kept in a file (some runs are in subshells), it ends the group
# "incomplete", not as the program's fault, whatever its cases then found.
launched() {
    : >"$work/log"
    local status=0
    if [ -n "$display" ]; then
        DISPLAY=$display plain_run "$launch" "--log=$(windows "$work/log")" "$@" || status=$?
    else
        (unset DISPLAY && plain_run "$launch" "--log=$(windows "$work/log")" "$@") || status=$?
    fi
    [ $status != 3 ] || grep '^not started' "$work/log" >>"$work/not-started"
    return $status
}
windows() { WINEDEBUG=-all winepath -w "$1" 2>/dev/null; }

# What the log should read for one box with this title and body, then
# status 1.
box_log() { printf 'box %s\n%s\n.\nstatus 1\n' "$1" "$2"; }

expect_box() {
    local name=$1 title=$2 body=$3
    local difference
    if difference=$(same_report "$(box_log "$title" "$body"$'\n')"$'\n' "$work/log"); then
        pass "$name"
    else
        fail "$name" "$difference" "log $(printf %q "$(contents "$work/log")")"
    fi
}

# Runs a command line on a pseudo-terminal of its own, which Wine makes the
# console of the programs started there, and writes what the terminal was
# sent. No line wrapping (a wide terminal), no LF to CR LF on the terminal
# (-onlcr): what Wine draws is what arrives. (script runs its command by
# $SHELL, which takes the functions exported here.)
on_terminal() {
    SHELL=$BASH script -qec "stty cols 500 -onlcr; $1" /dev/null </dev/null
}
export -f plain_run && export run

# What a console of Wine's shows of the report of a stripped program named
# MODULE, as a terminal was sent it in FILE: the probe's line end, then the
# report drawn in one write (Wine hides the cursor before each write and
# shows it after), its frames by module, MODULE's name as it is. Writes that
# first write where it is the report, else what differs. set_head sets head,
# the report's first two lines, first; frames_pattern MODULE is what its
# frames must be.
set_head() {
    head=$(report "No space left on device" | head -n 2 | crlf; echo .)
    head=${head%.}
}
frames_pattern() {
    local name
    name=$(printf '%s' "$1" | sed 's/[.?]/\\&/g')
    printf '%s' $'^'"$name"$'\\+0x[0-9a-f]+\r\n(('"$name"$'|[a-z0-9]+\\.dll)\\+0x[0-9a-f]+\r\n)+$'
}
first_write_of_report() {
    local module=$1 shown first frames
    local hide=$'\e[?25l' show=$'\e[?25h'
    shown=$(contents "$2")
    first=${shown#*"$hide"}
    first=${first%%"$show"*}
    frames=${first#"$head"}
    if [[ $shown == $'\r\n'"$hide"* ]] && [[ $first == "$head"* ]] && [[ $frames =~ $(frames_pattern "$module") ]]; then
        printf '%s' "$first"
    else
        echo "first write $(printf %q "$first")"
        echo "all $(printf %q "$shown")"
        return 1
    fi
}

# launched_on_terminal OUTPUT OPTION...: the launcher, on a terminal of its
# own (on_terminal), with its standard output on OUTPUT (the terminal
# itself: "terminal"), starts the stripped program $work/bin/hé日.exe with
# the options given, and the launcher's own standard handles unless they say
# otherwise; what the terminal was sent goes to $work/console, the
# launcher's findings to $work/log (as with launched).
launched_on_terminal() {
    local output=$1 words status=0
    shift
    : >"$work/log"
    words=$(printf '%q ' "$launch" "--log=$(windows "$work/log")" "$@" -- "$work/bin/hé日.exe")
    [ "$output" = terminal ] || words+=" >$(printf %q "$output")"
    if [ -n "$display" ]; then
        on_terminal "DISPLAY=$display plain_run $words" >"$work/console" || status=$?
    else
        on_terminal "unset DISPLAY; plain_run $words" >"$work/console" || status=$?
    fi
    [ $status != 3 ] || grep '^not started' "$work/log" >>"$work/not-started"
    return $status
}
stripped_named_outside_ascii() {
    mkdir -p "$work/bin"
    "$strip" -o "$work/bin/hé日.exe" "$exe"
}

case $group in
streams)
    plain_run "$exe" >"$work/out" 2>"$work/err"
    expect "file: exactly the line, 14 bytes" $? 0 "$(slurp "$work/out")" "$(bytes "$line")" "$(slurp "$work/err")" ""

    plain_run "$exe" 2>"$work/err" | cat >"$work/out"
    expect "pipe: the same line" "${PIPESTATUS[0]}" 0 "$(slurp "$work/out")" "$(bytes "$line")" "$(slurp "$work/err")" ""

    plain_run "$exe" --help -v "" -- $'\xff\xfe' "$(printf 'x%.0s' {1..2000})" >"$work/out" 2>"$work/err"
    expect "arguments of any kind are ignored" $? 0 "$(slurp "$work/out")" "$(bytes "$line")" "$(slurp "$work/err")" ""

    plain_run "$exe" >&- 2>"$work/err"
    expect "closed stdout: the flush fails" $? 1 "" "" "$(slurp "$work/err")" \
        "$(bytes $'Failed to flush stdout: Bad file descriptor\r\n')"

    # A character device is not buffered by the Windows C runtime: the block
    # write itself comes up short, so the error report, with the trace named
    # from the program's own debug information, precedes the flush message.
    plain_run "$exe" >/dev/full 2>"$work/err"
    expect_report "/dev/full: the error report with its named trace, then the flush message" $? "$work/err"

    # A FIFO opened for writing whose only reader is then closed: every write
    # fails with EPIPE (SIGPIPE at its default, as in every plain run).
    mkfifo "$work/fifo"
    # shellcheck disable=SC2094  # the FIFO opened at both ends, so that neither open waits; then its reader closed
    exec 3<>"$work/fifo" 4>"$work/fifo" 3<&-
    plain_run "$exe" >&4 2>"$work/err"
    status=$?
    exec 4>&-
    # The text is the C runtime's: msvcrt under Wine says "Invalid argument".
    err=$(contents "$work/err")
    err=${err%.}
    if [ $status = 1 ] && [[ $err =~ ^Failed\ to\ flush\ stdout:\ [A-Z][a-z][^$'\r\n']*$'\r\n'$ ]]; then
        pass "pipe without a reader: the flush fails (${err%$'\r\n'})"
    else
        fail "pipe without a reader: the flush fails" "status $status" "stderr $(printf %q "$err")"
    fi
    ;;

console)
    # Standard error on a pseudo-terminal, which Wine makes a console with
    # output code page 437. The program's name is not in ASCII, and stripped
    # it names its frames by module: the name reaches the console converted
    # to the code page, which Wine shows on the terminal in UTF-8 again;
    # bytes sent in UTF-8 unconverted would show as "hÃ©llo". Wine draws
    # each write to the console between hiding and showing the cursor: the
    # report is one write.
    set_head
    mkdir "$work/bin"
    "$strip" -o "$work/bin/héllo.exe" "$exe"
    on_terminal "plain_run '$work/bin/héllo.exe' >/dev/full" >"$work/console"
    status=$?
    if first=$(first_write_of_report héllo.exe "$work/console") && [ $status = 1 ]; then
        pass "console: the report in the console's code page, in one write"
    else
        fail "console: the report in the console's code page, in one write" "status $status" "$first"
    fi
    frames=${first#"$head"}
    # The offsets are the image's: mapped back by addr2line on the program
    # before it was stripped (each the offset of the call itself, one byte
    # before its return address, where the program's own reader looks), they
    # name the frames that the named trace names, in its order.
    base=$("${strip%strip}objdump" -p "$exe" | sed -n 's/^ImageBase\t*//p')
    printf '%s' "$frames" >"$work/frames"
    mapfile -t offsets < <(checker offsets "$(windows "$work/frames")" | tr -d '\r')
    addresses=()
    for offset in "${offsets[@]}"; do addresses+=("$(printf '0x%x' $((0x$base + offset)))"); done
    "${strip%strip}addr2line" -f -i -e "$exe" "${addresses[@]}" >"$work/mapped"
    if [ ${#offsets[@]} -gt 0 ] &&
        difference=$(checker mapped "$outer" "$(windows "$work/mapped")"); then
        pass "console: the stripped frames' offsets, mapped back by addr2line, name the named trace's frames"
    else
        fail "console: the stripped frames' offsets, mapped back by addr2line, name the named trace's frames" \
            "offsets ${offsets[*]}" "$difference" "mapped $(printf %q "$(cat "$work/mapped")")"
    fi
    # Then the whole text as the terminal shows it: the report once, then
    # the flush message (converted and written the same way), and nothing
    # else. Wine moves the cursor over a space instead
    # of writing one, and hides and shows it around each write.
    text=$(perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[A-Za-z]//g' <"$work/console"; echo .)
    frames=${text#$'\r\n'"$head"}
    frames_then_flush=$(frames_pattern héllo.exe)
    frames_then_flush=${frames_then_flush%\$}"${flush_full//./\\.}"$'\\.$'
    if [[ $text == $'\r\n'"$head"* ]] && [[ $frames =~ $frames_then_flush ]]; then
        pass "console: the report once, then the flush message, nothing else"
    else
        fail "console: the report once, then the flush message, nothing else" "shown $(printf %q "$text")"
    fi
    # Through the launcher, its console at each code page, standard error
    # the launcher's own handle or CONOUT$ opened for writing only. Its own,
    # which can be read, is seen to be the program's console: the report is
    # converted to its code page, which lacks 日 at 437 (the default
    # character stands in). The write-only one cannot be asked for its mode
    # or its screen buffer, which needs read access, so its code page is not
    # known; yet it is a console, and the report reaches it through the
    # console's own UTF-16 write, the name whole. Each in one write.
    stripped_named_outside_ascii
    for row in "inherit 437 hé?.exe" "inherit 65001 hé日.exe" "write-only-console 437 hé日.exe" \
        "write-only-console 65001 hé日.exe"; do
        read -r error code_page shown <<<"$row"
        name="stderr $error, console at code page $code_page: the report in one write, the name as $shown"
        launched_on_terminal /dev/full "--stderr=$error" "--code-page=$code_page"
        log=$(contents "$work/log")
        if first=$(first_write_of_report "$shown" "$work/console") && [ "$log" = $'status 1\n.' ]; then
            pass "$name"
        else
            fail "$name" "log $(printf %q "$log")" "$first"
        fi
    done
    # Standard error a screen buffer of the launcher's console that it does
    # not show: not the one CONOUT$ opens for the program, so that the
    # program cannot tell it from another console's, as it cannot a parent's
    # console's (which Wine cannot make, see console-elsewhere). The report
    # goes there in UTF-16, the name whole, not converted to code page 437.
    name="stderr a screen buffer not shown: the report in UTF-16, the name as hé日.exe"
    launched_on_terminal /dev/full --stderr=screen-buffer --code-page=437
    log=$(contents "$work/log")
    first_line=$(report "No space left on device" | head -n 1)
    if [[ $log == $'screen buffer\n\n'"$first_line"$'\n'* ]] && [[ $log == *$'\nhé日.exe+0x'* ]] &&
        [[ $log == *$'\n.\nstatus 1\n.' ]]; then
        pass "$name"
    else
        fail "$name" "log $(printf %q "$log")"
    fi
    ;;

console-elsewhere)
    # Standard error the launcher's console while the program has another
    # console or none: started with a console of its own (CREATE_NEW_CONSOLE)
    # or detached (DETACHED_PROCESS), given the launcher's handles. On
    # Windows those handles write to the launcher's console, whose code page
    # the program cannot ask (GetConsoleOutputCP tells its own console's, or
    # 0 with none); the report must reach that console in one write, the
    # name whole. Whether a handle does write there is asked first of the
    # greeting itself, on the launcher's console: Wine 8 binds every console
    # handle to the process's own console, so that a detached program cannot
    # write to one and one with a console of its own writes to that. Such a
    # set-up cannot be made there, and is skipped.
    needs_display "a console of the program's own and message boxes"
    set_head
    stripped_named_outside_ascii
    made=0
    for setup in "--new-console --code-page=65001" "--detached-with-handles --code-page=65001" \
        "--detached-with-handles --code-page=437"; do
        read -ra options <<<"$setup"
        launched_on_terminal terminal "${options[@]}"
        if [[ $(contents "$work/console") != *"Hello World!"* ]]; then
            echo "skipped - $setup: the program's handle does not write to the launcher's console here"
            continue
        fi
        made=$((made + 1))
        name="$setup: the report on the launcher's console in one write, hé日.exe whole"
        launched_on_terminal /dev/full "${options[@]}"
        log=$(contents "$work/log")
        if first=$(first_write_of_report hé日.exe "$work/console") && [ "$log" = $'status 1\n.' ]; then
            pass "$name"
        else
            fail "$name" "log $(printf %q "$log")" "$first"
        fi
    done
    [ $made != 0 ] || skip "console-elsewhere: this Wine binds console handles to the process's own console"
    ;;

boxes)
    needs_display "message boxes"
    body=$(report "No space left on device" && echo "Failed to flush stdout: No space left on device" && echo .)
    body=${body%$'\n.'}
    : >"$work/read-only"
    # Each way standard error can be unusable; the greeting's write fails on
    # /dev/full, then the flush: one box holds the report and the flush
    # message, titled with the error's type.
    launched -- "$exe" >/dev/full 2</dev/null
    expect_box "stderr on a character device opened for reading: the box" hello::ErrnoException "$body"
    # A disk file is buffered by the C runtime: the probe character goes into
    # the buffer without complaint, and only the flush of it fails.
    launched -- "$exe" >/dev/full 2<"$work/read-only"
    expect_box "stderr on a file opened for reading: the box" hello::ErrnoException "$body"
    mkfifo "$work/fifo"
    # shellcheck disable=SC2094  # the FIFO opened at both ends, so that neither open waits; then its reader closed
    exec 3<>"$work/fifo" 4>"$work/fifo" 3<&-
    launched -- "$exe" >/dev/full 2>&4
    exec 4>&-
    expect_box "stderr on a pipe without a reader: the box" hello::ErrnoException "$body"
    launched --stderr=null -- "$exe" >/dev/full
    expect_box "no stderr handle (NULL): the box" hello::ErrnoException "$body"
    launched --stderr=invalid -- "$exe" >/dev/full
    expect_box "no stderr handle (INVALID_HANDLE_VALUE): the box" hello::ErrnoException "$body"
    # A stripped copy under a name that is not ASCII names its frames by
    # module: the body shows the name as it is, which only a conversion of
    # the UTF-8 report gives (widened byte by byte it reads "hÃ©llo.exe").
    mkdir "$work/bin"
    "$strip" -o "$work/bin/héllo.exe" "$exe"
    launched --stderr=null -- "$work/bin/héllo.exe" >/dev/full
    log=$(contents "$work/log")
    head=$'box hello::ErrnoException\n'$(report "No space left on device" | head -n 2)$'\n'
    module_frames=$'^h\xc3\xa9llo\\.exe\\+0x[0-9a-f]+\n((h\xc3\xa9llo\\.exe|[a-z0-9]+\\.dll)\\+0x[0-9a-f]+\n)*'
    module_frames+=$'Failed to flush stdout: No space left on device\n\n\\.\nstatus 1\n\\.$'
    if [[ $log == "$head"* ]] && [[ ${log#"$head"} =~ $module_frames ]]; then
        pass "a stripped héllo.exe: its name in the box's frames as it is"
    else
        fail "a stripped héllo.exe: its name in the box's frames as it is" "log $(printf %q "$log")"
    fi
    # Detached, the program has no standard handles at all: the greeting goes
    # into the buffer and only the flush fails.
    launched --detached -- "$exe"
    expect_box "a detached process: the flush message in the box" "Failed to flush stdout" \
        "Failed to flush stdout: Bad file descriptor"
    launched -- "$exe" >&- 2<"$work/read-only"
    expect_box "only the flush fails: the flush message in the box" "Failed to flush stdout" \
        "Failed to flush stdout: Bad file descriptor"

    # The box's style, as Wine's relay trace shows the call, on the visible
    # window station: a plain box with the error icon. On one that is not
    # (a service's, a scheduled task's) no user could answer a box, so none
    # is shown and the run ends by itself within the launcher's bound,
    # with nobody pressing anything; the status tells.
    WINEDEBUG=-all "$run" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ \
        /d user32.MessageBoxW /f >/dev/null 2>&1
    style() { sed -n 's/.*Call user32\.MessageBoxW(.*,\([0-9a-f]\{8,16\}\)) ret=.*/\1/p' "$work/relay" | head -n 1; }
    # Wine writes its traces to standard error, so the program has none.
    WINEDEBUG=trace+relay launched --stderr=null -- "$exe" >/dev/full 2>"$work/relay"
    visible=$(style)
    WINEDEBUG=trace+relay launched --stderr=null --hidden-station -- "$exe" >/dev/full 2>"$work/relay"
    hidden=$(style)
    log=$(contents "$work/log")
    WINEDEBUG=-all "$run" reg delete 'HKCU\Software\Wine\Debug' /v RelayInclude /f >/dev/null 2>&1
    service=0x00200000
    if [ -n "$visible" ] && (((0x$visible & service) == 0)) && (((0x$visible & 0x10) != 0)); then
        pass "visible window station: a plain box with the error icon (style $visible)"
    else
        fail "visible window station: a plain box with the error icon" "style ${visible:-not seen}"
    fi
    if [ -z "$hidden" ] && [ "$log" = $'status 1\n.' ]; then
        pass "window station not visible: no box, the run ends by itself, status 1"
    else
        fail "window station not visible: no box, the run ends by itself, status 1" \
            "style ${hidden:-no box}" "log $(printf %q "$log")"
    fi

    # Session 0, the services' own since Windows Vista: no box, even on a
    # visible station (an interactive service's WinSta0). Made as the
    # launcher can under Wine, in the program's process block: Wine runs
    # every process, services too, in session 1.
    launched --stderr=null --session-zero -- "$exe" >/dev/full
    log=$(contents "$work/log")
    if [ "$log" = $'status 1\n.' ]; then
        pass "session 0: no box, the run ends by itself, status 1"
    else
        fail "session 0: no box, the run ends by itself, status 1" "log $(printf %q "$log")"
    fi

    # No display at all: the box cannot be shown, and the run still ends.
    (unset DISPLAY && plain_run "$exe" >/dev/full 2</dev/null)
    expect "no display: status 1 all the same" $? 1 "" "" "" ""
    ;;

full-disk)
    needs_display "message boxes"
    mkdir "$work/full"
    mount -t tmpfs -o size=4k tmpfs "$work/full" 2>/dev/null || skip "stderr on a full disk: cannot mount a tmpfs here"
    mounted=$work/full
    dd if=/dev/zero of="$work/full/filler" bs=4k count=4 2>/dev/null
    body=$(report "No space left on device" && echo "Failed to flush stdout: No space left on device" && echo .)
    launched -- "$exe" >/dev/full 2>"$work/full/err"
    expect_box "stderr on a full disk: the box" hello::ErrnoException "${body%$'\n.'}"
    ;;

planted)
    needs_display "message boxes"
    # The DLLs that showing the box brings in, as Wine's load trace names
    # them for the program's process: those a run with a box loads beyond
    # those a run that succeeds loads (its own imports, which the loader
    # resolves before the program runs). Copies of a DLL that leaves a mark
    # when loaded then lie beside the program under each of those names, and
    # Wine is told to prefer DLLs found on disk to its own.
    mkdir "$work/app"
    cp "$exe" "$work/app/hello.exe"
    loaded_by_program() {
        local pid
        pid=$(grep -a 'Loaded L"[^"]*\\hello\.exe"' "$1" | head -n 1 | cut -d: -f1)
        [ -n "$pid" ] || return 0
        grep -a "^$pid:.*Loaded L\"" "$1" | sed 's/.*Loaded L"\([^"]*\)".*/\1/; s/.*\\//' |
            tr '[:upper:]' '[:lower:]' | grep -v '\.exe$' | sort -u
    }
    WINEDEBUG=+pid,+loaddll plain_run "$work/app/hello.exe" >/dev/null 2>"$work/trace"
    loaded_by_program "$work/trace" >"$work/at-start"
    # Wine writes its traces to standard error, so the program has none.
    WINEDEBUG=+pid,+loaddll launched --stderr=null -- "$work/app/hello.exe" >/dev/full 2>"$work/trace"
    loaded_by_program "$work/trace" >"$work/with-box"
    mapfile -t names < <(comm -13 "$work/at-start" "$work/with-box")
    if ! grep -qx user32.dll "$work/with-box" || ! grep -qx kernel32.dll "$work/at-start"; then
        fail "DLLs planted beside the program: the load trace names what the box loads" \
            "at start: $(tr '\n' ' ' <"$work/at-start")" "with a box: $(tr '\n' ' ' <"$work/with-box")"
    else
        overrides=
        for name in "${names[@]}"; do
            cp "$planted" "$work/app/$name"
            overrides+=${overrides:+,}${name%.dll}
        done
        export HELLO_PLANTED_MARKER
        HELLO_PLANTED_MARKER=$(windows "$work/loaded")
        WINEDLLOVERRIDES="$overrides=n,b" launched -- "$work/app/hello.exe" >/dev/full 2</dev/null
        log=$(contents "$work/log")
        if [ ! -e "$work/loaded" ] && [[ $log == "box hello::ErrnoException"*"status 1"* ]]; then
            pass "DLLs planted beside the program under the names the box loads (${names[*]}): none loaded, the box shown"
        else
            fail "DLLs planted beside the program under the names the box loads: none loaded, the box shown" \
                "planted: ${names[*]}" "loaded: $(tr '\n' ' ' <"$work/loaded" 2>/dev/null)" "log $(printf %q "$log")"
        fi
    fi
    ;;

long-path)
    # A folder deep enough to put the program's path past MAX_PATH (260).
    deep=$work/$(printf 'd%.0s' {1..100})/$(printf 'e%.0s' {1..100})/$(printf 'f%.0s' {1..60})
    mkdir -p "$deep"
    cp "$exe" "$deep/hello.exe"
    "$strip" -o "$deep/stripped.exe" "$exe"
    # Wine's own 64-bit side cuts such a path short as it starts a program:
    # where the greeting itself does not come out, the case cannot be had.
    plain_run "$deep/hello.exe" >"$work/out" 2>/dev/null
    [ "$(slurp "$work/out")" = "$(bytes "$line")" ] || skip "a path past MAX_PATH: this Wine cannot start a program there"
    plain_run "$deep/hello.exe" >/dev/full 2>"$work/err"
    status=$?
    expect_report "path of $(($(windows "$deep/hello.exe" | wc -c) - 1)) characters: the named trace" $status \
        "$work/err"
    plain_run "$deep/stripped.exe" >/dev/full 2>"$work/err"
    status=$?
    err=$(contents "$work/err")
    if [ $status = 1 ] && [[ $err == *$'----------------\r\nstripped.exe+0x'* ]]; then
        pass "the same path, stripped: frames by module and offset"
    else
        fail "the same path, stripped: frames by module and offset" "status $status" "stderr $(printf %q "$err")"
    fi
    ;;

paths)
    # A folder whose name the ANSI code page (1252) cannot hold: the debug
    # information is still read from the program by its wide name, and no
    # other file is opened for it (libbacktrace's own fallbacks are paths
    # such as /proc/self/exe, which Wine would open on the current drive).
    omega=$work/$'\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1'
    mkdir "$omega"
    cp "$exe" "$omega/hello.exe"
    # Wine writes its traces to standard error: the program's goes to a file.
    (cd "$omega" && WINEDEBUG=trace+file launched "--stderr=$(windows "$work/err")" -- "$omega/hello.exe" \
        >/dev/full 2>"$work/trace")
    opened=$(grep -a 'NtCreateFile' "$work/trace" | grep -aio 'proc[^ ]*self[^ ]*' | head -n 1)
    log=$(contents "$work/log")
    err=$(contents "$work/err")
    if [ "$log" = $'status 1\n.' ] && err_report "$work/err" >/dev/null && [ -z "$opened" ]; then
        pass "a folder outside the ANSI code page: the named trace, nothing else opened"
    else
        fail "a folder outside the ANSI code page: the named trace, nothing else opened" "log $(printf %q "$log")" \
            "opened ${opened:-nothing else}" "stderr $(printf %q "$err")"
    fi
    ;;

relocated)
    # The program's code in a DLL linked for the image base that the
    # executable beside it takes: the loader moves the DLL, and the debug
    # information, which holds addresses at the base written in the file,
    # must be read with the difference taken off. Wine's trace tells where
    # the DLL was put; the program's own report goes to a file apart.
    WINEDEBUG=trace+module launched "--stderr=$(windows "$work/err")" -- "$relocated_exe" >/dev/full 2>"$work/trace"
    base=$("${strip%strip}objdump" -p "$relocated" | sed -n 's/^ImageBase\t*//p')
    mapped=$(grep -ao "mapping PE file [^ ]*$(basename "$relocated")\" at 0x[0-9a-f]*" "$work/trace" | tail -n 1 |
        sed 's/.* at //')
    log=$(contents "$work/log")
    err=$(contents "$work/err")
    entry_at=$(line_of tests/wine/relocated_dll.cpp 'return hello::runFramed(')
    want_head=$'\r\n'$(report "No space left on device" | head -n 4 | crlf; echo .)
    want_head=${want_head%.}
    # On x86-64 the DLL's entry hands over to runFramed by a tail call too.
    [ "$outer" = --outer=none ] ||
        want_head+=$'helloRunGreeting at tests/wine/relocated_dll.cpp('"$entry_at"$')\r\n'
    want_head+=hello_relocated.exe+0x
    if [ -n "$mapped" ] && ((mapped != 0x$base)) && [ "$log" = $'status 1\n.' ] &&
        same_report --prefix "$want_head" "$work/err" >/dev/null &&
        [[ $err == *$'\r\n'"$flush_full." ]]; then
        pass "a DLL loaded at $mapped, not its image base 0x$base: its frames named all the same"
    else
        fail "a DLL loaded away from its image base: its frames named all the same" \
            "image base 0x$base, loaded at ${mapped:-?}" "log $(printf %q "$log")" "stderr $(printf %q "$err")"
    fi
    # The DLL's file replaced by another build while it runs (the program
    # does it, as an updater would, before its greeting): with no build ID
    # in the DLL, its headers alone tell the other build apart, here the
    # same file under another time stamp. Its frames go by module and offset.
    mkdir "$work/moved"
    cp "$relocated_exe" "$relocated" "$work/moved/"
    cp "$relocated" "$work/other.dll"
    stamp_at=$(($(od -An -tu4 -j60 -N4 "$relocated") + 8))
    printf '\377\377\377\377' | dd of="$work/other.dll" bs=1 seek=$stamp_at conv=notrunc status=none
    plain_run "$work/moved/$(basename "$relocated_exe")" --replaced-by "$(windows "$work/other.dll")" \
        >/dev/full 2>"$work/err"
    status=$?
    err=$(contents "$work/err")
    if [ $status = 1 ] && [[ $err == *$'\r\n----------------\r\n'"$(basename "$relocated")+0x"* ]] &&
        [[ $err != *"hello::writeGreeting("* ]] && [[ $err == *$'\r\n'"$flush_full." ]]; then
        pass "the DLL's file replaced by another build while it runs: frames by module and offset"
    else
        fail "the DLL's file replaced by another build while it runs: frames by module and offset" \
            "status $status" "stderr $(printf %q "$err")"
    fi
    ;;

replaced)
    # What an updater does: the running program renamed and another build
    # put under its name. The report must not name the other build's lines.
    other=$(dirname "$exe")/tests/hello_unit_tests.exe
    [ -f "$other" ] || skip "no other build of the program's code here ($other)"
    # Whether this kernel tells what a process waits on (/proc/PID/wchan):
    # asked of a sleep, once it sleeps.
    sleep 30 &
    wait_channels=
    for _ in $(seq 50); do
        [[ $(cat "/proc/$!/wchan" 2>/dev/null) =~ [a-z] ]] && wait_channels=yes && break
        sleep 0.1
    done
    kill $! 2>/dev/null
    # replaced_while_running NAME FILE OFFSETS_ONLY: hello.exe runs, and FILE
    # takes its name. The program is held at its report's first write, on a
    # pipe that is full, from the moment its image is mapped until the file
    # has been replaced; only then is the pipe drained, and the report built.
    # The trace is the true one, or (always, with OFFSETS_ONLY set) the
    # frames by module and offset.
    replaced_while_running() {
        local name=$1 file=$2 offsets_only=$3 program status err head frames
        rm -rf "${work:?}/bin" "$work/fifo"
        mkdir "$work/bin"
        cp "$exe" "$work/bin/hello.exe"
        mkfifo "$work/fifo"
        exec 3<>"$work/fifo"
        # Full to the last byte, whatever this kernel's pipe size is.
        while dd if=/dev/zero bs=4096 count=1 oflag=nonblock status=none >&3 2>/dev/null; do :; done
        while dd if=/dev/zero bs=1 count=1 oflag=nonblock status=none >&3 2>/dev/null; do :; done
        plain_run "$work/bin/hello.exe" >/dev/full 2>"$work/fifo" 3>&- &
        program=$!
        # Held: a process with this folder's hello.exe mapped (Wine may run
        # it in a process of its own, start.exe's child) has a thread
        # blocked writing to a pipe, the full FIFO, as the kernel's wait
        # channel tells; where it does not tell, the image mapped must do.
        # A mapping alone may be the loader's look at the file before it
        # starts the program's process. Waited for until then, or until Wine
        # has ended; the bound is for a hang only, far above what a start
        # takes on a busy machine.
        held() {
            local maps channel
            # shellcheck disable=SC2013  # file names, /proc/N/maps: no blanks to split on
            for maps in $(grep -lsF "$work/bin/hello.exe" /proc/[0-9]*/maps); do
                [ -n "$wait_channels" ] || return 0
                for channel in "${maps%/maps}"/task/*/wchan; do
                    [[ $(cat "$channel" 2>/dev/null) != *pipe_write ]] || return 0
                done
            done
            return 1
        }
        local waited_from=$SECONDS seen='' running=yes
        while [ -z "$seen" ] && [ -n "$running" ] && ((SECONDS - waited_from <= 600)); do
            if held; then
                seen=yes
            elif ! kill -0 "$program" 2>/dev/null; then
                running=
            else
                sleep 0.1
            fi
        done
        if [ -z "$seen" ]; then
            exec 3>&-
            # $program is the shell that runs plain_run; Wine is its child.
            [ -z "$running" ] || { pkill -P "$program"; kill "$program"; } 2>/dev/null
            wait "$program"
            status=$?
            if [ -n "$running" ]; then
                fail "$name" "it was not seen held at its report in $((SECONDS - waited_from)) seconds: Wine hangs"
            else
                fail "$name" "Wine ended, status $status, before the program was seen held at its report:" \
                    "it was not started, or it ended without writing its report"
            fi
            return
        fi
        mv "$work/bin/hello.exe" "$work/bin/hello.old.exe"
        cp "$file" "$work/bin/hello.exe"
        exec 4<"$work/fifo" 3>&-
        tr -d '\0' <&4 >"$work/err"
        exec 4<&-
        wait "$program"
        status=$?
        err=$(contents "$work/err")
        head=$'\r\n'$(report "No space left on device" | head -n 2 | crlf; echo .)
        head=${head%.}
        frames=${err#"$head"}
        frames=${frames%"$flush_full."}
        if [ $status = 1 ] && [[ $err == "$head"* ]] && [[ $err == *$'\r\n'"$flush_full." ]] &&
            { { [ -z "$offsets_only" ] && err_report "$work/err" >/dev/null; } ||
                [[ $frames =~ ^(hello\.exe\+0x[0-9a-f]+$'\r\n')+$ ]]; }; then
            pass "$name"
        else
            fail "$name" "status $status" "stderr $(printf %q "$err")"
        fi
    }
    replaced_while_running "the program's file replaced by another program while it runs: no line of the other" \
        "$other" ""
    # Another build whose headers are the running one's: here the same file
    # with another build ID, the hash ld writes in its CodeView record. Its
    # debug information is the running program's own, but nothing tells
    # that, so the frames go by module and offset.
    cp "$exe" "$work/rebuilt.exe"
    record=$("${strip%strip}objdump" -p "$exe" | awk '$2 == "CodeView" { print $5; exit }')
    if [ -z "$record" ]; then
        fail "another build with the same headers: frames by module and offset" "no build ID in $exe"
    else
        # The signature starts 4 bytes into the record, after "RSDS".
        printf '\377\377\377\377' | dd of="$work/rebuilt.exe" bs=1 seek=$((0x$record + 4)) conv=notrunc status=none
        replaced_while_running "another build with the same headers put in its place: frames by module and offset" \
            "$work/rebuilt.exe" yes
    fi
    ;;

*)
    echo "no such group: $group" >&2
    exit 2
    ;;
esac

echo "$passed passed, $failed failed"
if [ -s "$work/not-started" ]; then
    sed 's/^/# /' "$work/not-started"
    echo "incomplete: $(wc -l <"$work/not-started") runs could not be started (the harness's failure, not the program's)"
    exit 2
fi
[ $failed = 0 ]

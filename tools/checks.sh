# What the check scripts in tools/ share (sourced, not run): how a check is
# told, how a step is run, and how the program is made to print the error
# report it prints when the block write itself comes up short.
# shellcheck shell=bash disable=SC2034  # the scripts that source it use what it sets

failed=0
ok() { echo "ok - $*"; }
not_ok() {
    echo "not ok - $*"
    failed=$((failed + 1))
}
# finish NAME: the closing line, and the status: 0 where every check passed.
finish() {
    if [ $failed = 0 ]; then echo "$1: all checks passed"; else echo "$1: $failed checks failed"; fi
    [ $failed = 0 ]
}

# step SECONDS COMMAND...: a step the checks need, its output kept aside and
# shown, with what failed, where it fails or outlives SECONDS (a bound well
# above its usual time: a hang fails fast and names itself).
step() {
    local seconds=$1 log status=0
    shift
    log=$(mktemp)
    timeout "$seconds" "$@" >"$log" 2>&1 || status=$?
    if [ $status != 0 ]; then
        tail -40 "$log" >&2
        [ $status = 124 ] && echo "$*: still running after ${seconds} s, ended" >&2 || echo "$*: status $status" >&2
    fi
    rm -f "$log"
    return $status
}

# work_dir NAME: a new folder for this run's files, /tmp/NAME.PID, after
# removing what a run that was killed left there (its folder, and the tests'
# file system if it was still mounted in it); the caller removes its own.
work_dir() {
    local old pid
    for old in /tmp/"$1".*; do
        pid=${old##*.}
        { [ -d "$old" ] && [[ $pid =~ ^[0-9]+$ ]] && ! kill -0 "$pid" 2>/dev/null; } || continue
        awk -v dir="$old/" 'index($2, dir) == 1 { print $2 }' /proc/self/mounts | sort -r |
            while read -r point; do fusermount3 -u -z "$point" 2>/dev/null || umount -l "$point" || true; done
        rm -rf --one-file-system "$old"
    done
    mkdir "/tmp/$1.$$"
    echo "/tmp/$1.$$"
}

# On Linux the block write never comes up short on its own (standard output
# is buffered), so gdb makes the stream unbuffered at the start of the
# routine: then /dev/full refuses the write itself and the routine raises.
unbuffer=(-ex 'set var **(int**)&stdout |= 2' -ex continue)
raised_at=$(grep -n 'throw ErrnoException' src/greeting.cpp | cut -d: -f1)
# report_section: of the text on standard input, the first report's lines,
# from its first line to the flush message (a run's, or a document's copy).
report_section() {
    awk '/^hello::ErrnoException@/ { n++ } n == 1 { print } n == 1 && /^Failed to flush stdout: / { exit }'
}
# report PROGRAM: its report, as report_section has it. A run takes about a
# second; the bound names a hang.
report() {
    timeout 120 gdb -q -batch -nx -ex 'break hello::writeGreeting' -ex 'run >/dev/full' "${unbuffer[@]}" "$1" 2>&1 |
        report_section
}

# layout DEB: what DEB installs, and its relations to other packages: the
# same for every .deb of one name (tools/check-packaging and check-release
# compare them). Lintian's notes (about each build) are left out, and the
# Debian changelog's name, which policy (12.7) ties to the form of the
# version: changelog.gz at an upstream version (CPack's), else
# changelog.Debian.gz (the source package's).
layout() {
    dpkg-deb -c "$1" | awk '{ print $6 }' | grep -v '^\./usr/share/lintian/' |
        sed 's|/changelog\.Debian\.gz$|/changelog.gz|'
    for field in Pre-Depends Conflicts Breaks Provides Replaces Enhances; do
        echo "$field: $(dpkg-deb -f "$1" "$field")"
    done
}

# check_notices WHAT COPYRIGHT BUILD static|dynamic [ROOT]: the copyright
# file that WHAT carries is the one for how the program of BUILD is linked
# (BUILD inside the clean tree ROOT where one is given): a paragraph for
# each component linked into it and for no other, each licence it names
# given once and used, libbacktrace's notice (its copyright line included)
# word for word and with the years of the GCC source BUILD took it from,
# and the C library's years those of the one linked in.
check_notices() {
    local what=$1 copyright=$2 build=$3 linking=$4 root=${5:-} component notice gcc_tree year used given want
    want="gcc/libbacktrace/"
    [ "$linking" = static ] && want+=" glibc/ gcc/libstdc++-v3/ gcc/libgcc/"
    for component in glibc/ gcc/libstdc++-v3/ gcc/libgcc/ gcc/libbacktrace/; do
        if [[ " $want " == *" $component "* ]]; then
            if grep -q "^Files: .*$component" <<<"$copyright"; then
                ok "$what: the copyright file has a paragraph for $component"
            else
                not_ok "$what: the copyright file has a paragraph for $component"
            fi
        else
            if ! grep -q "^Files: .*$component" <<<"$copyright"; then
                ok "$what: the copyright file has no paragraph for $component, which the $linking program does not hold"
            else
                not_ok "$what: the copyright file has a paragraph for $component, which the $linking program does not hold"
            fi
        fi
    done
    # The licences the Files paragraphs name, and those given with their
    # text in paragraphs of their own: each of those once, and the same set.
    used=$(awk -v RS= '/^Files:/ && match($0, /\nLicense: [^\n]*/) { print substr($0, RSTART + 10, RLENGTH - 10) }' \
        <<<"$copyright" | sort -u)
    given=$(awk -v RS= '/^License: / { split($0, line, "\n"); print substr(line[1], 10) }' <<<"$copyright" | sort)
    if [ -n "$used" ] && [ "$used" = "$given" ]; then
        ok "$what: each licence the paragraphs name is given once, and no other (${used//$'\n'/ })"
    else
        not_ok "$what: the licences named (${used//$'\n'/ }) are not those given (${given//$'\n'/ })"
    fi
    gcc_tree=$root$(cat "$build"/gcc-source-dir.txt)
    notice=$(backtrace_notice "$gcc_tree" | words)
    if [ -n "$notice" ] && words <<<"$copyright" | grep -qF "$notice"; then
        ok "$what: the copyright file carries libbacktrace's notice"
    else
        not_ok "$what: the copyright file carries libbacktrace's notice"
    fi
    year=$(grep -m1 -o 'Copyright (C) [0-9-]* Free' "$gcc_tree/libbacktrace/backtrace.h" | grep -o '[0-9]*-[0-9]*')
    if [ "$(grep -A1 '^Files: gcc/libbacktrace/' <<<"$copyright" | sed -n 's/^Copyright: \([0-9-]*\) .*/\1/p')" = "$year" ]; then
        ok "$what: libbacktrace's years are its GCC source's ($year)"
    else
        not_ok "$what: libbacktrace's years are not its GCC source's ($year)"
    fi
    if [ "$linking" = static ]; then
        year=$(sed -n 's/^set(CMAKE_C_IMPLICIT_INCLUDE_DIRECTORIES "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCCompiler.cmake |
            tr ';' '\n' | while read -r dir; do [ -f "$root$dir/features.h" ] && echo "$root$dir/features.h"; done | head -n 1 |
            xargs grep -m1 -o 'Copyright (C) [0-9-]* Free' | grep -o '[0-9]*-[0-9]*')
        if [ "$(grep -A1 '^Files: glibc/' <<<"$copyright" | sed -n 's/^Copyright: \([0-9-]*\) .*/\1/p')" = "$year" ]; then
            ok "$what: the C library's years are the linked one's ($year)"
        else
            not_ok "$what: the C library's years are not the linked one's ($year)"
        fi
    fi
}
words() { sed 's/^ \.$//' | tr -s '[:space:]' ' '; }
# backtrace_notice GCC_TREE: libbacktrace's notice as the GCC source in
# GCC_TREE has it, which every binary form carries: the opening comment of
# its header, without the comment's first line (the file's name) and its
# closing "*/".
backtrace_notice() { sed -n '2,/\*\//p' "$1/libbacktrace/backtrace.h" | sed 's/ *\*\/$//'; }

# check_page WHAT PAGE NAME: the manual page that WHAT installs (PAGE) is
# that of the program installed as NAME: its title, its name, the commands
# of its examples and the frames it shows by offset, as the program prints
# them (NAME+0x...), all say NAME.
check_page() {
    local title frames commands
    title=$(tr '[:lower:]' '[:upper:]' <<<"$3")
    frames=$(grep -o '[[:alnum:]_.-]*+0x' <<<"$2" | sort -u | tr '\n' ' ')
    commands=$(grep -oE '\$ hello[^ ]*' <<<"$2" | sort -u | tr '\n' ' ')
    if grep -qx "\.Dt $title 1" <<<"$2" && grep -qx "\.Nm $3" <<<"$2" && [ "$commands" = "\$ $3 " ] &&
        [ "$frames" = "$3+0x " ]; then
        ok "$1: the manual page names the program $3, in its examples and frames too"
    else
        not_ok "$1: the manual page does not name the program $3 throughout:"$'\n'"$(grep -nE '^\.(Dt|Nm) |\$ hello|\+0x' <<<"$2")"
    fi
}

# wine_setting BUILD NAME: the value the Windows tests of BUILD give Wine's
# variable NAME (WINEPREFIX, WINEARCH), as their emulator, tests/wine-run,
# sets it.
wine_setting() { sed -n "s/.*'$2=\([^']*\)'.*/\1/p" "$1/tests/wine-run"; }

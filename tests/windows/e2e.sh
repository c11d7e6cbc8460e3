#!/usr/bin/env bash
# End-to-end runs of plyfold.exe under Wine: help and a flag error byte for byte, concatenations
# whose headers carry Windows paths, the error texts, the confirmation asked for "/", the launch
# check, direct mode stopped by the console's control events, runs of the form on Wine's console
# (keys typed, Ctrl+C, a resize, a crash, the console's modes afterwards), and messages on that
# console.
#
#   tests/windows/e2e.sh build-win/plyfold.exe
#
# Run by tools/test-windows, which sets up Wine (WINEPREFIX, WINEDEBUG=-all, no display); with
# the user's own Wine it works the same. Each check prints nothing when it passes; the script
# ends with a summary line and status 1 when any check failed.
set -uo pipefail

[ $# -eq 1 ] || {
  echo "usage: $0 path/to/plyfold.exe" >&2
  exit 2
}
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
export WINEDEBUG=${WINEDEBUG:--all}
work=$(mktemp -d "${TMPDIR:-/tmp}/plyfold-wine.XXXXXX")
trap 'rm -rf "$work"' EXIT

checks=0
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A Windows path for a path on the Linux side: Wine's drive Z: is the Linux root.
windowsPath() { printf 'Z:%s' "${1//\//\\}"; }

# run DIR INPUT ARGS...: runs plyfold.exe in DIR with the file INPUT as standard input. Leaves
# the streams in $work/out and $work/err and the exit status in $status.
run() {
  local dir=$1 input=$2
  shift 2
  (cd "$dir" && wine "$exe" "$@" <"$input" >"$work/out" 2>"$work/err")
  status=$?
}

# expectBytes NAME EXPECTED FILE: the file holds exactly the bytes of EXPECTED.
expectBytes() {
  checks=$((checks + 1))
  printf '%s' "$2" >"$work/expected"
  if ! cmp -s "$work/expected" "$3"; then
    fail "$1"
    diff <(od -c "$work/expected") <(od -c "$3") | head -20 >&2
  fi
}

# expectMatch NAME REGEX FILE: the file is one line that matches the extended REGEX.
expectMatch() {
  checks=$((checks + 1))
  if [ "$(wc -l <"$3")" -ne 1 ] || ! grep -Eq -- "$2" "$3"; then
    fail "$1: $(od -c "$3" | head -5)"
  fi
}

expectStatus() {
  checks=$((checks + 1))
  [ "$status" -eq "$2" ] || fail "$1: exit status $status, expected $2"
}

expectMissing() {
  checks=$((checks + 1))
  [ ! -e "$2" ] || fail "$1: $2 exists"
}

: >"$work/empty"
nl=$'\n'

usage="Usage:
  plyfold [flags]

Flags:
  -d, --dir string      Directory to search for files (default is current directory)
  -e, --ext string      File extension to search for
  -h, --help            help for plyfold
  -o, --out string      Output file name (optional)
  -r, --remove-spaces   Remove all tabs and extra spaces from the content
"
help="Plyfold is a CLI application that allows you to search a directory for specific file types and concatenate their content into a single output file.

$usage"

## Help and a flag error.
tree=$work/tree
mkdir -p "$tree"
run "$tree" "$work/empty" -h -e .txt -o help.txt
expectStatus "help" 0
expectBytes "help on standard output" "$help" "$work/out"
expectBytes "help: nothing on standard error" "" "$work/err"
expectMissing "help writes no file" "$tree/help.txt"

run "$tree" "$work/empty" --foo -h
expectStatus "flag error" 1
expectBytes "flag error report on standard error" "Error: unknown flag: --foo$nl$usage$nl" "$work/err"
expectBytes "flag error repeated on standard output" "unknown flag: --foo$nl" "$work/out"

## Concatenation: byte order of names, a directory before what follows it, backslashes.
mkdir -p "$tree/src/a/lib" "$tree/src/sub"
printf 'C\n' >"$tree/src/C.txt"
printf 'y' >"$tree/src/a/lib/y.txt"
printf 'x\r\n' >"$tree/src/a/x.txt"
printf 'ab' >"$tree/src/a-b.txt"
printf 'one\n' >"$tree/src/a.txt"
printf '' >"$tree/src/b.txt"
printf '# notes\n' >"$tree/src/notes.md"
printf '  two \t words\r\n\n' >"$tree/src/sub/b.txt"

run "$tree" "$work/empty" -d src -e .txt -o out.txt
expectStatus "concatenation" 0
expectBytes "concatenation: success line" "File concatenation completed successfully!$nl" "$work/out"
expectBytes "concatenation: sections in walk order with Windows paths" \
  "# src\\C.txt
---
C


# src\\a\\lib\\y.txt
---
y

# src\\a\\x.txt
---
x$(printf '\r')


# src\\a-b.txt
---
ab

# src\\a.txt
---
one


# src\\b.txt
---


# src\\sub\\b.txt
---
  two 	 words$(printf '\r')



" "$tree/out.txt"

# Forward slashes and a trailing separator are written as backslashes; compaction on.
run "$tree" "$work/empty" --dir=./src/sub/ -e b.txt -o compact.txt -r
expectStatus "compacted" 0
expectBytes "compacted: one line per file" "# src\\sub\\b.txt$nl---${nl}two words$nl$nl" \
  "$tree/compact.txt"

# A root that is a file keeps the text it was given.
run "$tree" "$work/empty" -d ./src/a.txt -e .txt -o file.txt
expectBytes "a root file keeps its text" "# ./src/a.txt$nl---${nl}one$nl$nl$nl" "$tree/file.txt"

# An absolute path with a drive letter.
srcWin=$(windowsPath "$tree/src")
run "$tree" "$work/empty" -d "$srcWin" -e .md -o drive.txt
expectStatus "drive letter" 0
expectBytes "drive letter: the header keeps it" "# $srcWin\\notes.md$nl---$nl# notes$nl$nl$nl" \
  "$tree/drive.txt"

# Device and long-path prefixes: the headers show the root as typed.
for prefix in '\\?\' '\\.\'; do
  run "$tree" "$work/empty" -d "$prefix$srcWin" -e .md -o prefixed.txt
  expectStatus "root $prefix$srcWin" 0
  expectBytes "root $prefix$srcWin: the header keeps it" \
    "# $prefix$srcWin\\notes.md$nl---$nl# notes$nl$nl$nl" "$tree/prefixed.txt"
done

# Names that end in a dot or a blank are their own files and folders below every kind of root,
# also below a device path ("\\.\Z:\..."), which the system would trim like a Win32 path.
mkdir -p "$tree/odd" "$tree/odd-folder/d."
printf 'plain' >"$tree/odd/x.txt"
printf 'dot' >"$tree/odd/x.txt."
printf 'blank' >"$tree/odd/x.txt "
printf 'in d.' >"$tree/odd-folder/d./y.txt"
for prefix in '' '\\.\' '\\?\'; do
  root=$prefix$(windowsPath "$tree/odd")
  run "$tree" "$work/empty" -d "$root" -e . -o dot.txt
  expectStatus "a name that ends in a dot, root $root" 0
  expectBytes "a name that ends in a dot, root $root: its own bytes" \
    "# $root\\x.txt.$nl---${nl}dot$nl$nl" "$tree/dot.txt"
  run "$tree" "$work/empty" -d "$root" -e ' ' -o blank.txt
  expectStatus "a name that ends in a blank, root $root" 0
  expectBytes "a name that ends in a blank, root $root: its own bytes" \
    "# $root\\x.txt $nl---${nl}blank$nl$nl" "$tree/blank.txt"
  root=$prefix$(windowsPath "$tree/odd-folder")
  run "$tree" "$work/empty" -d "$root" -e .txt -o folder.txt
  expectStatus "a folder that ends in a dot, root $root" 0
  expectBytes "a folder that ends in a dot, root $root: walked" \
    "# $root\\d.\\y.txt$nl---${nl}in d.$nl$nl" "$tree/folder.txt"
done

# A root and an output past the 260-character path limit (the root absolute, the output relative
# to the working directory); the header keeps the root as typed.
long=$tree/long/$(printf 'l%.0s' {1..120})/$(printf 'm%.0s' {1..120})
mkdir -p "$long"
printf 'deep' >"$long/deep.md"
longWin=$(windowsPath "$long")
run "$tree" "$work/empty" -d "$longWin" -e .md -o "long/${long#"$tree/long/"}/long.txt"
expectStatus "long paths" 0
expectBytes "long paths: the header keeps the root as typed" \
  "# $longWin\\deep.md$nl---${nl}deep$nl$nl" "$long/long.txt"

# The manifest built into the program: long paths where the system allows them. (Wine reads it
# on every start, so the runs here also show that it is a well-formed one.)
checks=$((checks + 1))
x86_64-w64-mingw32-windres -J coff -O rc -i "$exe" >"$work/resources.rc" 2>&1 &&
  grep -q '^1 24 /\* RT_MANIFEST \*/' "$work/resources.rc" &&
  grep -q '<ws2:longPathAware>true</ws2:longPathAware>' "$work/resources.rc" ||
  fail "manifest: no long-path setting in $(head -c 300 "$work/resources.rc")"

# Names beyond ASCII, given on the command line and found in a listing, stay UTF-8.
mkdir -p "$tree/déjà"
printf 'ü' >"$tree/déjà/naïve.txt"
run "$tree" "$work/empty" -d déjà -e .txt -o utf8.txt
expectStatus "UTF-8 names" 0
expectBytes "UTF-8 names: header bytes" "# déjà\\naïve.txt$nl---${nl}ü$nl$nl" "$tree/utf8.txt"

## Messages in a pipe or a file keep their bytes: UTF-8 as it is, control characters too.
run "$tree" "$work/empty" --größe
expectStatus "non-ASCII flag" 1
expectBytes "non-ASCII flag: the message in a pipe is UTF-8" "unknown flag: --größe$nl" "$work/out"
esc=$'\033'
run "$tree" "$work/empty" -d "n${esc}[31mx" -e .txt -o esc.txt
expectStatus "a control character in a name" 1
expectMatch "a control character in a pipe keeps its byte" \
  "^Error: error walking the directory: GetFileAttributesEx n${esc}\[31mx: [^ ]" "$work/out"

## Error texts: "Error: " and the job's text, status 1.
run "$tree" "$work/empty" -d missing -e .txt -o missing.txt
expectStatus "missing root" 1
expectMatch "missing root: text" \
  '^Error: error walking the directory: GetFileAttributesEx missing: [^ ]' "$work/out"
expectBytes "missing root: the output is created and empty" "" "$tree/missing.txt"

run "$tree" "$work/empty" -d src -e .txt -o nodir/out.txt
expectStatus "output in a missing directory" 1
expectMatch "output in a missing directory: text" \
  '^Error: error creating output file: open nodir/out\.txt: [^ ]' "$work/out"

run "$tree" "$work/empty" -d src -e .txt -o src
expectStatus "output is a directory" 1
expectMatch "output is a directory: text" '^Error: error creating output file: open src: [^ ]' \
  "$work/out"

# The form without any console (all streams redirected, no terminal): the console's input
# device cannot be opened, and the system's message is the error.
run "$tree" "$work/empty" -e .txt
expectStatus "form without a console" 1
expectMatch "form without a console: the system's message" '^Error: [^ ]' "$work/out"

## The root directory "/" is confirmed first; declined, nothing is walked or written.
prompt="Warning: You're about to concatenate files from the root directory. Are you sure? (y/N): "
printf 'n\r\n' >"$work/no"
for input in "$work/no" "$work/empty"; do
  run "$tree" "$input" -d / -e .txt -o root.txt
  expectStatus "root declined" 0
  expectBytes "root declined: prompt and cancellation" "${prompt}Operation cancelled.$nl" "$work/out"
  expectMissing "root declined: no output" "$tree/root.txt"
done

# The answer's bytes as they are: Ctrl+Z is a character like any other, so "y", Ctrl+Z, "x" is
# one word that declines; a carriage return before the line break ends the line, so "y" confirms
# (the job then fails at once on an output in a missing directory, without walking "/").
printf 'y\032x\r\n' >"$work/ctrl-z"
run "$tree" "$work/ctrl-z" -d / -e .txt -o missing/root.txt
expectStatus "root answer y, ctrl+z, x" 0
expectBytes "root answer y, ctrl+z, x: declined" "${prompt}Operation cancelled.$nl" "$work/out"
printf 'y\r\nrest\r\n' >"$work/yes"
run "$tree" "$work/yes" -d / -e .txt -o missing/root.txt
expectStatus "root answer y" 1
expectMatch "root answer y: the job ran" \
  '\(y/N\): Error: error creating output file: open missing/root\.txt: ' "$work/out"

## Direct mode stopped by the console's control events, delivered in the middle of a large file:
## the output ends with the sections finished before it (the begun one is removed), and the
## program ends with the status of an interrupted one, STATUS_CONTROL_C_EXIT.
stopTree=$work/stop
mkdir -p "$stopTree/src"
printf 'first\n' >"$stopTree/src/a.txt"
truncate -s 256M "$stopTree/src/b.txt"
printf 'third\n' >"$stopTree/src/c.txt"
firstSection="# src\\a.txt$nl---${nl}first$nl$nl$nl"
# stopJob EVENTS: the events (see stop_child.cpp) once the output holds 2 MB, inside b.txt's
# section; the program's output is left in $stopTree/out.txt.
stopJob() {
  rm -f "$stopTree/out.txt"
  (cd "$stopTree" && timeout 120 script -qfec "exec wine '$work/stop_child.exe' $1 \
    '$(windowsPath "$stopTree/out.txt")' 2000000 '$(windowsPath "$exe")' -d src -e .txt -o out.txt" \
    /dev/null </dev/null >"$work/stop.log" 2>&1)
  status=$?
}
if x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -o "$work/stop_child.exe" \
  "$here/stop_child.cpp"; then
  for event in c:ctrl+c b:ctrl+break x:close; do
    stopJob "${event%%:*}"
    expectStatus "stopped by ${event#*:}: interrupted" 0
    expectBytes "stopped by ${event#*:}: the finished section only" "$firstSection" \
      "$stopTree/out.txt"
  done
  # A second Ctrl+C ends the program at once, where it is: here in the middle of b.txt.
  stopJob cc
  expectStatus "a second ctrl+c: interrupted" 0
  checks=$((checks + 1))
  [ "$(stat -c %s "$stopTree/out.txt")" -ge 2000000 ] ||
    fail "a second ctrl+c: the job went on to a boundary ($(stat -c %s "$stopTree/out.txt") bytes)"
else
  fail "could not build the event sender"
fi

## The launch check: a parent named exactly explorer.exe gets the notice, 5 s later status 1.
launcher=$work/launcher
mkdir -p "$launcher/shell" "$launcher/other"
if x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -o "$launcher/launch_child.exe" \
  "$here/launch_child.cpp"; then
  cp "$launcher/launch_child.exe" "$launcher/shell/explorer.exe"
  cp "$launcher/launch_child.exe" "$launcher/other/Explorer.EXE"
  exeWin=$(windowsPath "$exe")
  started=$(date +%s%N)
  (cd "$tree" && wine "$launcher/shell/explorer.exe" "$exeWin" -h <"$work/empty" \
    >"$work/out" 2>"$work/err")
  status=$?
  elapsedMs=$((($(date +%s%N) - started) / 1000000))
  expectStatus "started by the shell" 1
  expectBytes "started by the shell: the notice" \
    "This is a command line tool.

You need to open cmd.exe and run it from there.
" "$work/err"
  expectBytes "started by the shell: no help" "" "$work/out"
  checks=$((checks + 1))
  [ "$elapsedMs" -ge 5000 ] || fail "started by the shell: ended after ${elapsedMs} ms"

  (cd "$tree" && wine "$launcher/other/Explorer.EXE" "$exeWin" -h <"$work/empty" \
    >"$work/out" 2>"$work/err")
  status=$?
  expectStatus "parent Explorer.EXE (other case)" 0
  expectBytes "parent Explorer.EXE: the help" "$help" "$work/out"
else
  fail "could not build the launcher"
fi

## The form on Wine's console (a pseudo-terminal through script(1); "exec" so that wine, not
## the shell script(1) starts, is the one that receives Ctrl+C). The keys are typed once
## the form is on the screen: the fields, "enter" to the toggle position, "enter" to submit.
# runForm KEYS COMMAND-SUFFIX [DIR [PROGRAM]]: runs plyfold.exe (or PROGRAM, with the suffix as
# its arguments) in $tree (or DIR); what the console showed goes to $work/form.log. The keyboard
# stays open until the program has ended, however long it takes; the time-out only ends a
# program that would never end.
runForm() {
  : >"$work/form.log"
  rm -f "$work/form.status"
  (
    for _ in $(seq 1 120); do
      grep -aq 'quit: esc' "$work/form.log" && break
      sleep 0.5
    done
    sleep 0.5
    printf '%b' "$1"
    while [ ! -e "$work/form.status" ]; do sleep 0.2; done
  ) | (
    cd "${3:-$tree}" && timeout 120 script -qfec "exec wine '${4:-$exe}' $2" /dev/null \
      >"$work/form.log" 2>&1
    echo $? >"$work/form.status"
  )
  status=$(cat "$work/form.status")
}
expectShown() {
  checks=$((checks + 1))
  grep -aq -- "$2" "$work/form.log" || fail "$1: not shown: $2"
}

if command -v script >/dev/null; then
  runForm 'src\t.txt\tform.txt\r\r' ''
  expectStatus "form on the standard input console" 0
  expectShown "form on the standard input console" "File concatenation completed successfully!"
  checks=$((checks + 1))
  cmp -s "$tree/out.txt" "$tree/form.txt" || fail "form on the standard input console: output"

  # The root question typed ahead: "enter" submits the directory "/" and "y", "enter" follow
  # in the same burst. The answer is the question's, so the job runs (and fails at once on an
  # output in a directory that does not exist, without walking "/").
  runForm '/\t\tmissing/out.txt\r\ry\r' ''
  expectStatus "root question answered ahead" 0
  expectShown "root question answered ahead: the question" "Are you sure? (y/N):"
  expectShown "root question answered ahead: the job ran" "Error: error creating output file"

  # Standard input is a file: the form takes the console through its input device CONIN$.
  # (Wine's console then reads the terminal no more, so no key can be typed; Ctrl+C still
  # reaches the program, as the console's interrupt event.) The interrupt ends the form like
  # "esc": status 0, the terminal given back, nothing written.
  runForm '\x03' '-d src -o ctrlc.txt </dev/null'
  expectStatus "form on CONIN\$ ended by ctrl+c" 0
  expectShown "form on CONIN\$ ended by ctrl+c: the form" "> Directory (e.g., ., default is"
  expectShown "form on CONIN\$ ended by ctrl+c: terminal given back" $'\x1b\[?2004l'
  expectMissing "form on CONIN\$ ended by ctrl+c: no output" "$tree/ctrlc.txt"

  # A job that does not return (held still in the middle of b.txt, see stop_child.cpp): the
  # first Ctrl+C waits for it, the second gives the console back and ends the program at once,
  # where it is, with the status of an interrupted one.
  if [ -x "$work/stop_child.exe" ]; then
    rm -f "$stopTree/form.txt"
    runForm 'src\t.txt\tform.txt\r\r' \
      "cc '$(windowsPath "$stopTree/form.txt")' 2000000 '$(windowsPath "$exe")'" \
      "$stopTree" "$work/stop_child.exe"
    expectStatus "form held in its job, a second ctrl+c: interrupted" 0
    expectShown "form held in its job, a second ctrl+c: console given back" $'\x1b\[?2004l'
    checks=$((checks + 1))
    [ "$(stat -c %s "$stopTree/form.txt")" -lt 268435456 ] ||
      fail "form held in its job, a second ctrl+c: the job went on to its end"
  fi

  # Key records with a repeat count of 0, as some remote-shell servers send them, are one key
  # press each: the form is filled in and submitted (an "esc" with a count of 1 follows them, so
  # a form that took none of them ends without writing anything).
  if x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -o "$work/console_keys.exe" \
    "$here/console_keys.cpp"; then
    (cd "$tree" && timeout 60 script -qfec \
      "exec wine '$work/console_keys.exe' 'src\\t.txt\\tzero.txt\\r\\r' '$(windowsPath "$exe")'" \
      /dev/null </dev/null >"$work/form.log" 2>&1)
    status=$?
    expectStatus "keys with a repeat count of 0" 0
    expectShown "keys with a repeat count of 0" "File concatenation completed successfully!"
    checks=$((checks + 1))
    cmp -s "$tree/out.txt" "$tree/zero.txt" || fail "keys with a repeat count of 0: output"

    # AltGr+Q and AltGr on the key that is "\" on a German keyboard type "@" and "\" (where
    # Ctrl on that key would be "esc" and end the form).
    (cd "$tree" && timeout 60 script -qfec \
      "exec wine '$work/console_keys.exe' 'src\\a\\bx' '$(windowsPath "$exe")'" \
      /dev/null </dev/null >"$work/form.log" 2>&1)
    status=$?
    expectStatus "altgr characters" 0
    expectShown "altgr characters typed" '> src@\\x'

    # After a resize the console reports its buffer's size (here 30 columns, 9001 rows); the form
    # is painted to the window's width, so a line longer than 30 columns stays whole.
    (cd "$tree" && timeout 60 script -qfec \
      "exec wine '$work/console_keys.exe' '\\wabcdefghijklmnopqrstuvwxyz0123456789' '$(windowsPath "$exe")'" \
      /dev/null </dev/null >"$work/form.log" 2>&1)
    status=$?
    expectStatus "resize" 0
    expectShown "resize: painted to the window's width" '> abcdefghijklmnopqrstuvwxyz0123456789'
  else
    fail "could not build the key typist"
  fi

  # A crash while the form holds the console (an access violation that nobody handles, in a
  # thread started in it from outside): the console's input mode is the one from before.
  if x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -o "$work/crash_child.exe" \
    "$here/crash_child.cpp"; then
    (cd "$tree" && timeout 90 script -qfec \
      "exec wine '$work/crash_child.exe' '$(windowsPath "$exe")' -d src" /dev/null </dev/null \
      >"$work/form.log" 2>&1)
    status=$?
    expectStatus "crash: the console's modes given back" 0
    [ "$status" -eq 0 ] || tr -d '\033' <"$work/form.log" | tail -c 600 >&2
    expectShown "crash: the cursor shown" $'\x1b\[?2004l\x1b\[?25h'

    # A console whose mode does not report quick edit and insert mode (no extended flags): the
    # form turned both off, and they are on again afterwards, after a crash and after "esc".
    for end in '' '--esc'; do
      (cd "$tree" && timeout 90 script -qfec \
        "exec wine '$work/crash_child.exe' --start-mode=0x7 $end '$(windowsPath "$exe")' -d src" \
        /dev/null </dev/null >"$work/form.log" 2>&1)
      status=$?
      expectStatus "quick edit and insert mode given back${end:+ after esc}" 0
      [ "$status" -eq 0 ] || tr -d '\033' <"$work/form.log" | tail -c 600 >&2
    done
  else
    fail "could not build the crash driver"
  fi
else
  fail "script(1) is missing: the form cannot be run on a console"
fi

## Messages on Wine's console: written as UTF-16, so the console shows non-ASCII text whatever
## its code page, and with the control characters of a name escaped.
# runConsole ARGS...: plyfold.exe on the console with these arguments (through a script, so no
# shell quoting is in the way); what the console showed goes to $work/console.log.
runConsole() {
  {
    printf '#!/bin/bash\nexec wine'
    printf ' %q' "$exe" "$@"
    printf '\n'
  } >"$work/console.sh"
  chmod +x "$work/console.sh"
  (cd "$tree" && timeout 60 script -qfec "$work/console.sh" /dev/null </dev/null \
    >"$work/console.log" 2>&1)
  status=$?
}
# expectConsole NAME TEXT [COUNT]: the console showed TEXT (as it is, no pattern) on COUNT lines
# (default 1).
expectConsole() {
  checks=$((checks + 1))
  local lines
  lines=$(grep -acF -- "$2" "$work/console.log")
  [ "$lines" -eq "${3:-1}" ] || fail "$1: shown on $lines lines, not ${3:-1}: $2$nl$(od -c "$work/console.log" | head -20)"
}

if command -v script >/dev/null; then
  runConsole -d nicht-da-é -e .txt -o console.txt
  expectStatus "console: non-ASCII in the error line" 1
  expectConsole "console: non-ASCII in the error line" "GetFileAttributesEx nicht-da-é: "

  runConsole --größe
  expectStatus "console: non-ASCII flag" 1
  expectConsole "console: the flag-error report and the message" "unknown flag: --größe" 2

  runConsole -d "n${esc}[31mx" -e .txt -o console.txt
  expectStatus "console: a control character in a name" 1
  expectConsole "console: a control character in a name is escaped" 'GetFileAttributesEx n\x1b[31mx: '
fi

echo "$((checks - failures)) of $checks checks passed"
[ "$failures" -eq 0 ]

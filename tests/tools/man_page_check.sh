#!/bin/bash
# Checks that the manual page documents every command and every option that
# qbx's help lists: each command has a subsection ".SS qbx COMMAND ...", and
# each option of a command a .TP item in that subsection or in a shared one
# whose heading names the command ("Bus options (monitor, send, replay)");
# and that no subsection documents an option its commands do not take.
#   man_page_check.sh QBX MAN_PAGE SOURCE_NAME
# SOURCE_NAME is the file to edit, named in the messages.
set -u
qbx=$1
page=$2
source_name=$3
failures=0

fail() {
    echo "FAIL: $*"
    ((failures += 1))
}

mapfile -t commands < <("$qbx" --completion-words)
((${#commands[@]} > 0)) || { echo "FAIL: '$qbx --completion-words' lists no commands"; exit 1; }

# "SECTION<TAB>OPTION" for every option named by a .TP item's first line,
# SECTION the heading of the .SS it stands in.
items=$(awk '
    /^\.SH/ { section = ""; next }
    /^\.SS/ { section = $0; sub(/^\.SS[ \t]*/, "", section); gsub(/"/, "", section); gsub(/\\-/, "-", section); next }
    /^\.TP/ { tagged = 1; next }
    tagged {
        tagged = 0
        line = $0
        gsub(/\\-/, "-", line)
        while (match(line, /--[A-Za-z0-9][A-Za-z0-9-]*/)) {
            print section "\t" substr(line, RSTART, RLENGTH)
            line = substr(line, RSTART + RLENGTH)
        }
    }' "$page")
headings=$(awk '/^\.SS/ { h = $0; sub(/^\.SS[ \t]*/, "", h); gsub(/"/, "", h); gsub(/\\-/, "-", h); print h }' "$page")

# A heading names COMMAND as a whole word: "qbx monitor DEVICE", "(monitor, send)".
names_command() { [[ " $1 " =~ [^A-Za-z0-9_-]$2[^A-Za-z0-9_-] ]]; }

declare -A listed=()   # "COMMAND OPTION" for every option the help lists
for command in "${commands[@]}"; do
    found=0
    while IFS= read -r heading; do
        [[ $heading == "qbx $command"* ]] && found=1
    done <<<"$headings"
    ((found)) || fail "command '$command' (listed by 'qbx help') has no subsection in $source_name:" \
        "add '.SS \"qbx $command ...\"' under COMMANDS"
    [[ $command == -* ]] && continue
    while read -r what option _; do
        [[ $what == option ]] || continue
        listed["$command $option"]=1
        documented=0
        while IFS=$'\t' read -r section name; do
            [[ $name == "$option" ]] && names_command "$section" "$command" && documented=1
        done <<<"$items"
        ((documented)) || fail "option $option of 'qbx $command' (listed by 'qbx help $command')" \
            "has no entry in $source_name: add a .TP item for it to the subsection 'qbx $command'" \
            "under COMMANDS, or to a shared subsection under OPTIONS whose heading names $command"
    done < <("$qbx" --completion-words "$command")
done

# And no entry for an option that a command the subsection names does not
# take (left behind by a renamed or removed option).
while IFS=$'\t' read -r section name; do
    [[ -n $section ]] || continue
    for command in "${commands[@]}"; do
        [[ $command == -* ]] && continue
        names_command "$section" "$command" || continue
        [[ -n ${listed["$command $name"]:-} ]] || fail "$source_name documents $name under '$section'," \
            "but 'qbx help $command' does not list it: remove the entry or move it where it applies"
    done
done <<<"$items"

# The page itself formats without warnings where groff is installed.
if command -v groff >/dev/null 2>&1; then
    warnings=$(groff -man -ww -z "$page" 2>&1)
    [[ -z $warnings ]] || fail "groff warns about $source_name: $warnings"
fi

if ((failures > 0)); then
    echo "$failures manual page checks failed"
    exit 1
fi
echo "the manual page documents all ${#commands[@]} commands and their options"

#!/bin/bash
# Loads qbx's bash completion and checks the words it offers for command
# lines, with the cursor at the end of each line.
#   completion_test.sh QBX COMPLETION_FILE REGISTRY_FILE
set -u
qbx=$1
completion=$2
export QBX_REGISTRY=$3 QBX_SOCKETCAN=off QBX_USB_PORTS=
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# shellcheck source=../../tools/qbx.bash-completion
source "$completion" && declare -F _qbx >/dev/null && [[ $(complete -p qbx 2>/dev/null) == *"-F _qbx"* ]] ||
    { echo "FAIL: $completion does not load, or does not register _qbx for qbx"; exit 1; }
_qbx_list_timeout=1

# Sets COMPREPLY for LINE as bash would (words split at blanks; a line ending
# in a blank completes an empty word), with TOOL standing for qbx. A word "="
# stands for the '=' that bash's COMP_WORDBREAKS splits off.
complete_with() {
    local tool=$1 line=$2
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_WORDS[0]=$tool
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _qbx qbx "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>"$work/stderr"
    if [[ -s $work/stderr ]]; then
        echo "FAIL: '$line' printed on stderr: $(cat "$work/stderr")"
        ((failures += 1))
    fi
}

replies() { printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'; }

# LINE and the exact words offered, in any order (none for an empty list).
expect_exactly() {
    local line=$1
    shift
    complete_with "$qbx" "$line"
    local want got
    want=$(printf '%s\n' "$@" | sort | tr '\n' ' ' | sed 's/ $//')
    got=$(replies)
    [[ $# -eq 0 ]] && want=""
    [[ ${#COMPREPLY[@]} -eq 0 ]] && got=""
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line' offers [$got], expected [$want]"
        ((failures += 1))
    fi
}

# LINE offers every WORD (among others); a WORD "!X" must not be offered.
expect_words() {
    local line=$1 word offered
    shift
    complete_with "$qbx" "$line"
    offered=" $(replies) "
    for word in "$@"; do
        if [[ $word == !* ]]; then
            [[ $offered != *" ${word#!} "* ]] && continue
            echo "FAIL: '$line' offers ${word#!}: [$offered]"
        else
            [[ $offered == *" $word "* ]] && continue
            echo "FAIL: '$line' does not offer $word: [$offered]"
        fi
        ((failures += 1))
    done
}

# Commands.
expect_words "qbx " list monitor send replay stats gen config help --version
expect_exactly "qbx mon" monitor
expect_exactly "qbx help " config gen help list monitor replay send stats
expect_exactly "qbx help s" send stats

# Each command's options, and only its own.
expect_words "qbx monitor --" --bitrate --btr --macro --echo --output --time --columns --flags \
    --format --log --log-format --quiet --filter --filter-ext --default-mask --quota --duration \
    '!--count' '!--speed'
expect_words "qbx send demo0 --" --count --interval --echo --output --bitrate '!--log' '!--loop'
expect_words "qbx replay run.log demo0 --" --speed --no-timing --loop --interface --echo --btr '!--quiet'
expect_exactly "qbx replay run.log demo0 --no" --no-timing
expect_words "qbx stats demo0 --" --refresh --duration --plain --filter --filter-ext --default-mask --bitrate \
    '!--output' '!--count'
expect_words "qbx gen demo0 --" --id --ext --len --data --remote --gap --count --seed --echo --output '!--filter'
expect_exactly "qbx list -" --no-demo
expect_exactly "qbx send demo0 --c" --columns --count

# Fixed values, as a word of their own or after '=' in one word or split off.
expect_exactly "qbx monitor demo0 --output " candump json text
expect_exactly "qbx monitor demo0 --output t" text
expect_exactly "qbx monitor demo0 --output=j" --output=json
expect_exactly "qbx monitor demo0 --output =" candump json text
expect_exactly "qbx monitor demo0 --output = c" candump
expect_exactly "qbx send demo0 123#11 --time " A a d none z
expect_exactly "qbx replay run.log demo0 --format b" bin
expect_exactly "qbx monitor demo0 --log-format p" pcap
expect_exactly "qbx monitor demo0 --default-mask " 0 1
expect_exactly "qbx monitor demo0 --bitrate "
expect_exactly "qbx config " check

# Device names from `qbx list`, after options and their values too.
expect_exactly "qbx monitor " demo0 demo1 demo2
expect_exactly "qbx monitor demo" demo0 demo1 demo2
expect_exactly "qbx send d" demo0 demo1 demo2
expect_exactly "qbx stats d" demo0 demo1 demo2
expect_exactly "qbx gen --gap 10 d" demo0 demo1 demo2
expect_exactly "qbx monitor --bitrate 250 --quiet d" demo0 demo1 demo2
expect_exactly "qbx monitor --time = d demo1" demo1
expect_exactly "qbx monitor --output=text --echo demo2" demo2
expect_exactly "qbx send demo0 "
expect_words "qbx monitor demo0 " --echo --output

# File names where a file is expected.
mkdir -p "$work/logs/sub"
touch "$work/logs/run.log" "$work/logs/run2.log" "$work/logs/other.pcap" "$work/logs/my run*.log"
cd "$work/logs" || exit 1
expect_exactly "qbx replay ru" run.log run2.log
expect_exactly "qbx replay run.log " demo0 demo1 demo2
expect_exactly "qbx replay my" "my run*.log"
expect_exactly "qbx monitor demo0 --log o" other.pcap
expect_exactly "qbx monitor demo0 --log=s" --log=sub
expect_exactly "qbx config check run.log r" run.log run2.log

# The names of `qbx list`'s lines, whatever stands behind them; nothing, and
# nothing printed, when qbx fails, hangs or is not there.
stand_in() {
    printf '#!/bin/bash\nif [[ $1 == list ]]; then %s; fi\nexec "%s" "$@"\n' "$2" "$qbx" >"$work/$1"
    chmod +x "$work/$1"
}
stand_in qbx_boards "printf 'mpcan_can0   PeliCAN board (SocketCAN can0)\\ndpm_00       DPM board\\nvikobox0     USB adapter\\n'; exit 0"
stand_in qbx_failing "echo 'qbx: broken' >&2; exit 1"
stand_in qbx_hanging "exec sleep 30"
check_devices() {
    local tool=$1
    shift
    complete_with "$work/$tool" "qbx monitor "
    local got want
    got=$(replies)
    [[ ${#COMPREPLY[@]} -eq 0 ]] && got=""
    want="$*"
    if [[ $got != "$want" ]]; then
        echo "FAIL: $tool: 'qbx monitor ' offers [$got], expected [$want]"
        ((failures += 1))
    fi
}
check_devices qbx_boards dpm_00 mpcan_can0 vikobox0
check_devices qbx_failing
check_devices qbx_hanging
check_devices no_such_qbx

if ((failures > 0)); then
    echo "$failures completion checks failed"
    exit 1
fi
echo "completion checks passed"

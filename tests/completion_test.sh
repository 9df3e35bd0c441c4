#!/usr/bin/env bash
# Completion of proshivon-cli and proshivon-sim, driven as bash drives it:
# COMP_WORDS split at the word breaks (so --port=CO arrives as "--port" "="
# "CO"), the function the one that `complete` names for the program.
# Usage: completion_test.sh COMPLETION_FILE...
set -u
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
for file in "$@"; do
    # shellcheck disable=SC1090
    source "$file"
done
compopt() { :; }  # bash allows it only inside a real completion

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir images
touch a.hex B.HEX notes.txt images/c.hex

checks=0 failures=0
# expect "WORDS..." -- EXPECTED...: the sorted completions must equal EXPECTED.
expect() {
    local words=() expected=()
    checks=$((checks + 1))
    while [[ $1 != -- ]]; do words+=("$1"); shift; done
    shift
    expected=("$@")
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    # The line as typed: "--port = CO" was "--port=CO".
    COMP_LINE="${words[*]}"
    COMP_LINE=${COMP_LINE// = /=}
    [[ ${words[-1]} == = ]] && COMP_LINE="${COMP_LINE% =}="
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    local spec
    spec=$(complete -p "${words[0]}") || { echo "FAIL: no completion for ${words[0]}"; failures=$((failures + 1)); return; }
    [[ $spec =~ -F\ ([^ ]+) ]] && "${BASH_REMATCH[1]}" "${words[0]}" "${words[-1]}" "${words[-2]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    local want
    want=$(printf '%s\n' "${expected[@]}" | sort | tr '\n' ' ')
    if [[ $got != "$want" ]]; then
        echo "FAIL: '${words[*]}': got [$got], expected [$want]"
        failures=$((failures + 1))
    fi
}

expect proshivon-cli '' -- check identify load ports
expect proshivon-cli lo -- load
expect proshivon-cli --json '' -- check identify load ports
expect proshivon-cli -p COM3 i -- identify
expect proshivon-cli load '' -- a.hex B.HEX images
expect proshivon-cli --port /dev/ttyUSB0 check '' -- a.hex B.HEX images
expect proshivon-cli load a.hex --pro -- --progress=
expect proshivon-cli load a.hex --progress '' -- auto bar lines none
expect proshivon-cli load a.hex --progress = l -- lines
expect proshivon-cli load a.hex --progress = -- auto bar lines none
expect proshivon-cli identify --port COM1 -- COM1 COM10
expect proshivon-cli load --port rf -- rfc2217://
expect proshivon-cli identify --port = au -- auto
expect proshivon-cli load a.hex --log n -- notes.txt
expect proshivon-cli -V -- -V
expect proshivon-cli load a.hex --sim-fc -- --sim-fcs-order=
expect proshivon-cli load a.hex --sim-fcs-order '' -- high low
expect proshivon-cli check a.hex --s -- --sector-size=
expect proshivon-cli load a.hex --ra -- --rate=
expect proshivon-cli identify --ra --
expect proshivon-cli load a.hex --rate 1 -- 115200 19200
expect proshivon-cli --simulate 4 load '' -- a.hex B.HEX images
# Before the command: the program's options and those of load and identify;
# after it, only what the command takes.
expect proshivon-cli --ver -- --version
expect proshivon-cli --help- -- --help-all
expect proshivon-cli --js -- --json
expect proshivon-cli -q --port = COM3 load '' -- a.hex B.HEX images
expect proshivon-cli --sim-fast load a.hex --ra -- --rate=
expect proshivon-cli load a.hex --ver --
expect proshivon-cli identify -V --
expect proshivon-cli check a.hex - -- -h --help --json --sector-size=
expect proshivon-cli ports - -- -h --help

expect proshivon-sim - -- -h --help -V --version --link --pace --device-version --sector-log2 --features --dump \
    --fcs-order --max-rate --fault
expect proshivon-sim --pace --ver --
expect proshivon-sim --pace --dev -- --device-version
expect proshivon-sim --link n -- notes.txt
expect proshivon-sim --fcs-order '' -- high low
expect proshivon-sim --max-rate 11 -- 115200
expect proshivon-sim --fault l -- late:
expect proshivon-sim --device-version '' --

echo "$((checks - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]

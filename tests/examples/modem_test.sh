#!/usr/bin/env bash
# The README's modem example, run as written against fake modems on a pty
# pair that socat makes: one end stands for /dev/ttyS0, the other for the
# modem. Each modem must receive exactly the commands, in order, each ended
# by CR (and the LF plovarik adds, which modems pass over), and the example
# must end with the AT+CSQ reply in hand.
# Usage: modem_test.sh README PLOVARIK [EMULATOR...]; exits 77 (skipped)
# without socat. A cross build's binary runs under its emulator.
set -u
readme=$1
binary=$(realpath "$2")
emulator=("${@:3}")
command -v socat >/dev/null || { echo "skipped: socat is not installed"; exit 77; }
scratch=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The first sh block after the marker line.
awk '/tests\/examples\/modem_test.sh/ { marked = 1; next }
	marked && /^```sh$/ { inside = 1; next }
	inside && /^```$/ { exit }
	inside { print }' "$readme" >"$scratch/example"
[[ -s $scratch/example ]] || fail "no marked example in $readme"
grep -q /dev/ttyS0 "$scratch/example" || fail "the example names no /dev/ttyS0"

mkdir "$scratch/bin"
command=$(printf '%q ' "${emulator[@]}" "$binary")
[[ ${#emulator[@]} == 0 ]] && command=$(printf '%q' "$binary")
printf '#!/bin/sh\nexec %s "$@"\n' "$command" >"$scratch/bin/plovarik"
chmod +x "$scratch/bin/plovarik"

# modem MODE LOG: answers the commands arriving on standard input, as a
# modem of that kind would, on descriptor 6, and logs each command's bytes
# up to its CR. The commands come through cat: bash's read, given a
# terminal and a delimiter other than LF, changes the terminal's modes.
#   unframed  every line ended by CR LF, nothing before it
#   verbose   V.250's verbose framing: CR LF before and after each line
#   trickle   verbose, written a byte at a time, slowly
#   echo      verbose, each command echoed back until ATE0
modem() {
	local mode=$1 log=$2 command echo=1 answer
	while IFS= read -r -d $'\r' -t 20 command; do
		# The LF plovarik sends after the CR starts the next read.
		command=${command#$'\n'}
		printf '%s\r' "$command" >>"$log"
		[[ $mode == echo && $echo == 1 ]] && printf '%s\r' "$command" >&6
		[[ $command == ATE0 ]] && echo=0
		case $command in
		AT+CSQ) answer=("+CSQ: 20,99" OK) ;;
		ATD*) answer=("CONNECT 9600") ;;
		*) answer=(OK) ;;
		esac
		local line text=
		for line in "${answer[@]}"; do
			if [[ $mode == unframed ]]; then
				text+="$line"$'\r\n'
			else
				text+=$'\r\n'"$line"$'\r\n'
			fi
		done
		if [[ $mode == trickle ]]; then
			local i
			for ((i = 0; i < ${#text}; i++)); do
				printf '%s' "${text:i:1}" >&6
				sleep 0.01
			done
		else
			printf '%s' "$text" >&6
		fi
	done
}

expected=$(printf '%s\r' ATZ ATE0 ATS0=1 ATX4 AT+CSQ ATDT5551234 | od -An -c)
for mode in unframed verbose trickle echo; do
	row=$scratch/$mode
	mkdir "$row"
	sed "s#/dev/ttyS0#$row/line#g" "$scratch/example" >"$row/example"
	# The line end in its default, cooked mode, as a serial port starts.
	socat pty,link="$row/line" pty,raw,echo=0,link="$row/modem" &
	socat_pid=$!
	for ((tries = 0; tries < 50; tries++)); do
		[[ -e $row/line && -e $row/modem ]] && break
		sleep 0.1
	done
	[[ -e $row/line ]] || fail "$mode: socat made no pty pair"
	(exec 6<>"$row/modem" && cat <&6 2>/dev/null | modem "$mode" "$row/received") &
	modem_pid=$!
	(cd "$row" && PATH="$scratch/bin:$PATH" timeout 60 bash "$row/example" >"$row/out" 2>&1)
	status=$?
	kill "$modem_pid" "$socat_pid" 2>/dev/null
	wait "$modem_pid" "$socat_pid" 2>/dev/null
	[[ $status == 0 ]] || fail "$mode: the example ended with status $status: $(cat "$row/out")"
	[[ $(od -An -c <"$row/received") == "$expected" ]] ||
		fail "$mode: the modem received
$(od -An -c <"$row/received")
expected
$expected"
	[[ $(cat "$row/out") == "signal: +CSQ: 20,99" ]] ||
		fail "$mode: the example printed '$(cat "$row/out")'"
	echo "modem example, $mode: the commands in order, each ended by CR, and the reply in hand"
done

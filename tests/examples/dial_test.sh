#!/usr/bin/env bash
# examples/dial against fake modems on pty pairs that socat makes: one end
# stands for the serial line, the other for the modem. Each row is a modem
# that behaves in one way, and what dial must print, say on standard error
# and end with.
# Usage: dial_test.sh DIAL PLOVARIK [EMULATOR...]; exits 77 (skipped)
# without socat. A cross build's binary runs under its emulator.
set -u
dial=$(realpath "$1")
binary=$(realpath "$2")
emulator=("${@:3}")
command -v socat >/dev/null || { echo "skipped: socat is not installed"; exit 77; }
scratch=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

mkdir "$scratch/bin"
command=$(printf '%q ' "${emulator[@]}" "$binary")
[[ ${#emulator[@]} == 0 ]] && command=$(printf '%q' "$binary")
printf '#!/bin/sh\nexec %s "$@"\n' "$command" >"$scratch/bin/plovarik"
chmod +x "$scratch/bin/plovarik"

# modem KIND LOG: answers the commands arriving on standard input as a
# modem of that kind would, on descriptor 6, and logs each command up to
# its CR. The commands come through cat: bash's read, given a terminal and
# a delimiter other than LF, changes the terminal's modes.
#   ok       V.250's verbose framing, CR LF before and after each line
#   error    ERROR to AT+CSQ
#   silent   no answer at all to AT+CSQ
#   flood    RING every 0.3 s after the dial, and never a result code
#   numeric  left in numeric mode (V0): "0" CR until ATE0V1
#   echo     echoes every command until ATE0V1
#   urc      a +CREG: line inside the answer to AT+CSQ
#   slow     CONNECT 2 s after the dial: past every command's deadline,
#            far inside the dial's own, so that only a dial that waits by
#            the wrong deadline fails, however slow the machine
#   busy     BUSY to the dial
#   hangup   hangs up the line on the dial (socat, which holds it, ends)
modem() {
	local kind=$1 log=$2 command numeric=0 echo=0 line
	[[ $kind == numeric ]] && numeric=1
	[[ $kind == echo ]] && echo=1
	while IFS= read -r -d $'\r' -t 30 command; do
		# The LF plovarik sends after the CR starts the next read.
		command=${command#$'\n'}
		printf '%s\r' "$command" >>"$log"
		((echo)) && printf '%s\r' "$command" >&6
		local answer=(OK)
		case $command in
		ATE0V1) echo=0 numeric=0 ;;
		AT+CSQ)
			case $kind in
			error) answer=(ERROR) ;;
			silent) continue ;;
			urc) answer=("+CREG: 1" "+CSQ: 20,99" OK) ;;
			*) answer=("+CSQ: 20,99" OK) ;;
			esac
			;;
		ATD*)
			case $kind in
			flood)
				# Until the line is gone.
				while printf '\r\nRING\r\n' >&6 2>/dev/null; do
					sleep 0.3
				done &
				continue
				;;
			slow) sleep 2 && answer=("CONNECT 9600") ;;
			hangup)
				kill "$(cat "${log%/*}/socat.pid")"
				continue
				;;
			busy) answer=(BUSY) ;;
			*) answer=("CONNECT 9600") ;;
			esac
			;;
		esac
		if ((numeric)); then
			printf '0\r' >&6
			continue
		fi
		for line in "${answer[@]}"; do
			printf '\r\n%s\r\n' "$line" >&6
		done
	done
}

# run KIND STATUS OUT ERR [VARIABLE=VALUE...]: dials with a modem of that
# kind and compares how it ends.
run() {
	local kind=$1 status=$2 out=$3 err=$4
	shift 4
	local row=$scratch/$kind
	mkdir "$row"
	# The line end in its default, cooked mode, as a serial port starts.
	socat pty,link="$row/line" pty,raw,echo=0,link="$row/modem" 2>/dev/null &
	local socat_pid=$! tries
	echo "$socat_pid" >"$row/socat.pid"
	for ((tries = 0; tries < 50; tries++)); do
		[[ -e $row/line && -e $row/modem ]] && break
		sleep 0.1
	done
	[[ -e $row/line ]] || { fail "$kind: socat made no pty pair"; return; }
	(exec 6<>"$row/modem" && cat <&6 2>/dev/null | modem "$kind" "$row/received") 2>/dev/null &
	local modem_pid=$!
	(cd "$row" && env PATH="$scratch/bin:$PATH" DIAL_COMMAND_SECONDS=1 DIAL_SECONDS=5 "$@" \
		timeout 60 "$dial" "$row/line" 5551234 >"$row/out" 2>"$row/err")
	local ended=$?
	pkill -P "$modem_pid" 2>/dev/null
	kill "$modem_pid" "$socat_pid" 2>/dev/null
	wait "$modem_pid" "$socat_pid" 2>/dev/null
	[[ $ended == "$status" ]] || fail "$kind: status $ended, not $status"
	[[ $(cat "$row/out") == "$out" ]] || fail "$kind: printed '$(cat "$row/out")', not '$out'"
	[[ $(cat "$row/err") == "$err" ]] || fail "$kind: said '$(cat "$row/err")', not '$err'"
	if ((status == 0)); then
		local expected
		expected=$(printf '%s\r' ATZ ATE0V1 ATX4 ATS0=0 AT+CSQ ATDT5551234 | od -An -c)
		[[ $(od -An -c <"$row/received") == "$expected" ]] ||
			fail "$kind: the modem received $(od -An -c <"$row/received")"
	fi
	echo "dial, $kind modem: status $ended"
}

signal="signal: +CSQ: 20,99"
run ok 0 "$signal"$'\n'"CONNECT 9600" ""
run error 1 "" "dial: AT+CSQ: ERROR"
run silent 1 "" "dial: AT+CSQ: no final result code in 1 s"
run flood 1 "$signal" "dial: ATDT5551234: no final result code in 2 s" DIAL_SECONDS=2
run numeric 0 "$signal"$'\n'"CONNECT 9600" ""
run echo 0 "$signal"$'\n'"CONNECT 9600" ""
run urc 0 "$signal"$'\n'"CONNECT 9600" ""
run slow 0 "$signal"$'\n'"CONNECT 9600" "" DIAL_SECONDS=50
run busy 1 "$signal" "dial: ATDT5551234: BUSY"
# At once, not at the dial's deadline, and in one line.
run hangup 1 "$signal" "dial: ATDT5551234: $scratch/hangup/line hung up" DIAL_SECONDS=30
# Without plovarik, nothing is sent: the modem never hears a word.
mkdir "$scratch/tools"
for tool in bash env timeout stty stdbuf tr cat; do
	ln -s "$(command -v "$tool")" "$scratch/tools/$tool"
done
run no-plovarik 1 "" "dial: plovarik is not on PATH" PATH="$scratch/tools"
[[ ! -s $scratch/no-plovarik/received ]] || fail "no-plovarik: the modem received a command"
# A device that is not there, or not a terminal: said, and nothing created.
for device in "$scratch/nothing" "$scratch/setup.txt"; do
	: >"$scratch/setup.txt"
	what="no such device"
	[[ $device == *setup.txt ]] && what="not a terminal"
	(cd "$scratch" && PATH="$scratch/bin:$PATH" timeout 60 "$dial" "$device" 5551234) \
		>"$scratch/out" 2>"$scratch/err"
	status=$?
	[[ $status == 1 && ! -s $scratch/out && $(cat "$scratch/err") == "dial: $device: $what" ]] ||
		fail "$device: status $status, said '$(cat "$scratch/err")'"
done
[[ ! -e $scratch/nothing ]] || fail "dial created the missing device"
[[ ! -s $scratch/setup.txt ]] || fail "dial wrote into a file that is no terminal"
# A wrong call.
(cd "$scratch" && "$dial" only-one) >/dev/null 2>"$scratch/usage"
status=$?
[[ $status == 2 && $(cat "$scratch/usage") == "usage: dial DEVICE NUMBER" ]] ||
	fail "a wrong call: status $status, said '$(cat "$scratch/usage")'"
((failed == 0)) || exit 1
echo "dial: every modem ends as it should"

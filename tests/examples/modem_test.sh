#!/usr/bin/env bash
# The README's modem example, run as written against a pty pair that socat
# makes: one end stands for /dev/ttyS0, the other for the modem, which must
# receive exactly the bytes the README names.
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

# The first sh block after the marker line, with the line's path replaced.
awk '/tests\/examples\/modem_test.sh/ { marked = 1; next }
	marked && /^```sh$/ { inside = 1; next }
	inside && /^```$/ { exit }
	inside { print }' "$readme" >"$scratch/example"
[[ -s $scratch/example ]] || fail "no marked example in $readme"
grep -q /dev/ttyS0 "$scratch/example" || fail "the example names no /dev/ttyS0"
sed -i "s#/dev/ttyS0#$scratch/line#g" "$scratch/example"

# The line end in its default, cooked mode, as a serial port starts.
socat pty,link="$scratch/line" pty,raw,echo=0,link="$scratch/modem" &
for ((tries = 0; tries < 50; tries++)); do
	[[ -e $scratch/line && -e $scratch/modem ]] && break
	sleep 0.1
done
[[ -e $scratch/line ]] || fail "socat made no pty pair"
# The modem: records what it receives, and answers the signal query.
(
	exec 6<>"$scratch/modem"
	while IFS= read -r -t 10 -u 6 line; do
		printf '%s\n' "$line" >>"$scratch/received"
		[[ $line == $'AT+CSQ\r' ]] && printf '+CSQ: 20,99\r\n' >&6
	done
	# Bytes after the last LF.
	printf '%s' "$line" >>"$scratch/received"
) &
modem=$!

printf 'ATS0=1\nATX4\n' >"$scratch/setup.txt"
mkdir "$scratch/bin"
command=$(printf '%q ' "${emulator[@]}" "$binary")
[[ ${#emulator[@]} == 0 ]] && command=$(printf '%q' "$binary")
printf '#!/bin/sh\nexec %s "$@"\n' "$command" >"$scratch/bin/plovarik"
chmod +x "$scratch/bin/plovarik"
(
	cd "$scratch" && PATH="$scratch/bin:$PATH" bash -c "$(cat example)
printf '%s' \"\$reply\" >reply"
) || fail "the example failed with status $?"
sleep 0.5
kill "$modem" 2>/dev/null
wait "$modem" 2>/dev/null

expected=$(printf '%s\r\n' ATZ "AT DT 5551234" "ATS0=1" ATX4 "AT&F" ATE0 AT+CSQ | od -c)
[[ $(od -c <"$scratch/received") == "$expected" ]] ||
	fail "the modem received:
$(od -c <"$scratch/received")
expected:
$expected"
[[ $(cat "$scratch/reply") == $'+CSQ: 20,99\r' ]] || fail "the reply read back was '$(od -c <"$scratch/reply")'"
echo "modem example: the modem received exactly the README's bytes, and the reply came back"

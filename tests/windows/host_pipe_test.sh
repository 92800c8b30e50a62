#!/usr/bin/env bash
# plovarik.exe run by a POSIX shell under wine, as a script runs it, its
# standard input and output the host's pipes. Wine's handles of them have a
# pipe's type but answer none of a pipe's questions, and end where a read
# delivers nothing: the input is read whole, past the first 64 KiB block,
# and ends there, and the output takes all of it.
# Usage: host_pipe_test.sh PLOVARIK.EXE WINE
set -u
binary=$1
wine=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Lines that never repeat: 108,894 bytes.
seq 1 20000 >"$scratch/sent"
# A limit that only catches a hang.
cat "$scratch/sent" | timeout 120 "$wine" "$binary" 1 @/dev/stdin 2>"$scratch/err" |
	cat >"$scratch/arrived"
status=${PIPESTATUS[1]}
failed=0
if [[ $status != 0 ]]; then
	echo "FAIL: status $status, standard error:"
	sed 's/^/    /' "$scratch/err"
	failed=1
fi
if ! cmp -s "$scratch/sent" "$scratch/arrived"; then
	echo "FAIL: $(wc -c <"$scratch/arrived") bytes arrived of $(wc -c <"$scratch/sent")"
	failed=1
fi
((failed == 0)) && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit "$failed"

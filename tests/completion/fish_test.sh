#!/usr/bin/env bash
# The fish completion in a real fish: installed where fish looks for a
# vendor's completions ($XDG_DATA_DIRS/fish/vendor_completions.d), loaded
# by fish itself when it completes plovarik, and asked with complete -C.
# Usage: fish_test.sh COMPLETION_FILE; exits 77 (skipped) without fish.
set -u
command -v fish >/dev/null || { echo "skipped: fish is not installed"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/share/fish/vendor_completions.d" "$scratch/files/dir" "$scratch/bin"
# fish loads a command's completions only for a command it finds.
printf '#!/bin/sh\n' >"$scratch/bin/plovarik"
chmod +x "$scratch/bin/plovarik"
cp "$1" "$scratch/share/fish/vendor_completions.d/plovarik.fish"
touch "$scratch/files/setup.txt" "$scratch/files/with space"
failures=0
check() { # check WHAT EXPECTED ACTUAL
	if [[ $2 != "$3" ]]; then
		echo "FAIL: $1: expected '$2', got '$3'"
		((failures++))
	fi
}
# complete LINE: the candidates fish offers for LINE, one a line, without
# their descriptions; fish inherits 5 and 7, 6 for reading only and 9 for
# both, and not 8, which is closed.
echo input >"$scratch/input"
exec 8>&-
complete() {
	PATH=$scratch/bin:$PATH XDG_DATA_DIRS=$scratch/share HOME=$scratch fish -c 'complete -C $argv[1]' "$1" \
		5>/dev/null 6<"$scratch/input" 7>"$scratch/log" 9<>"$scratch/both" | cut -f1
}

offered=$(complete 'plovarik ')
for fd in 1 2 5 7 9; do
	grep -qx "$fd" <<<"$offered" || check "descriptor $fd offered" yes no
done
for fd in 0 6 8; do
	grep -qx "$fd" <<<"$offered" && check "descriptor $fd left out" yes no
done
# Exactly what a command fish runs there inherits and can write to, a high
# descriptor of the user's among them: a child's descriptors but 0 whose
# access mode (the lowest two bits of the octal flags) is not 0, once it
# sleeps (in its start-up, sleep may hold a file of its own).
# shellcheck disable=SC2016
both=$(PATH=$scratch/bin:$PATH XDG_DATA_DIRS=$scratch/share HOME=$scratch fish -c '
	complete -C "plovarik " | cut -f1 | sort -n | string join " "
	command sleep 60 &
	set -l child $last_pid
	while test (cat /proc/$child/comm) != sleep; or test (string split " " (cat /proc/$child/stat))[3] != S; end
	for path in /proc/$child/fdinfo/*
		set -l fd (string replace -r ".*/" "" -- $path)
		set -l flags (string match -r -g "^flags:\s*([0-7]+)" <$path)
		test $fd != 0; and string match -q -r "[1256]\$" -- $flags; and echo $fd
	end | sort -n | string join " "
	test -e /proc/$child/fd/6; and echo 6 held
	kill $child' 5>/dev/null 6<"$scratch/input" 7>"$scratch/log" 12>"$scratch/high")
check "what a command inherits and can write to, a high descriptor among them" \
	"$(sed -n 2p <<<"$both")" "$(sed -n 1p <<<"$both")"
grep -qx 12 <<<"$(sed -n 2p <<<"$both" | tr ' ' '\n')" || check "descriptor 12 inherited" yes no
check "descriptor 6, read only, inherited" "6 held" "$(sed -n 3p <<<"$both")"
files=$scratch/files
check "one file" "@$files/setup.txt" "$(complete "plovarik 5 @$files/se")"
check "a directory" "@$files/dir/" "$(complete "plovarik 5 @$files/d")"
check "a name with a blank" "@$files/with space" "$(complete "plovarik 5 @$files/wi")"
check "a word without @" "" "$(complete "plovarik 5 $files/se")"
check "@ in third place" "" "$(complete "plovarik 5 hello @$files/se")"

if ((failures)); then
	echo "$failures check(s) failed"
	exit 1
fi
echo "fish completion: all checks passed"

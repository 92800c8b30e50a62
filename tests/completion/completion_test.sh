#!/usr/bin/env bash
# The bash completion, called as bash calls it: COMP_LINE, COMP_POINT,
# COMP_WORDS and COMP_CWORD set, the function run in this shell, COMPREPLY
# compared.
# Usage: completion_test.sh COMPLETION_SCRIPT
set -u
source "$1"
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

complete_words() { # complete_words WORD...: completes the last word
	COMP_LINE="$*"
	COMP_POINT=${#COMP_LINE}
	COMP_WORDS=("$@")
	COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
	COMPREPLY=()
	_plovarik
}
check() { # check WHAT EXPECTED ACTUAL
	if [[ $2 != "$3" ]]; then
		echo "FAIL: $1: expected '$2', got '$3'"
		((failures++))
	fi
}
has() { # has WORD: whether COMPREPLY holds WORD
	local reply
	for reply in "${COMPREPLY[@]}"; do [[ $reply == "$1" ]] && return 0; done
	return 1
}

# The handle: exactly the descriptors a command run here inherits and can
# write to, a high one of the user's and one open for reading and writing
# among them; never 0, never one opened for reading only, never one of the
# shell's close-on-exec own (255 is the script it reads), never one it
# closed.
echo input >"$scratch/input"
exec 5>/dev/null 6<"$scratch/input" 7>"$scratch/log" 8>/dev/null 9<>"$scratch/both" \
	{high}>"$scratch/high"
exec 8>&-
# A child's descriptors but 0, open for writing or both (their access mode,
# the lowest two bits of the octal flags, not 0), once it sleeps: before,
# sleep may hold a file of its own start-up (a locale) at the lowest free
# number.
sleep 60 &
child=$!
until [[ $(<"/proc/$child/comm") == sleep && $(cut -d' ' -f3 "/proc/$child/stat") == S ]]; do :; done
inherited=$(for path in "/proc/$child/fdinfo/"*; do
	flags=$(sed -n 's/^flags:[[:space:]]*//p' "$path")
	[[ ${path##*/} != 0 ]] && ((8#$flags & 3)) && echo "${path##*/}"
done | sort -n | paste -sd' ')
[[ -e /proc/$child/fd/6 ]] || check "descriptor 6 inherited" yes no
kill "$child"
complete_words plovarik ""
check "what a command inherits and can write to" "$inherited" \
	"$(printf '%s\n' "${COMPREPLY[@]}" | sort -n | paste -sd' ')"
for fd in 1 2 5 7 9 "$high"; do has "$fd" || check "descriptor $fd offered" yes no; done
for fd in 0 6 8 255; do has "$fd" && check "descriptor $fd left out" yes no; done
complete_words plovarik 7
check "a started number" "7" "${COMPREPLY[*]}"

# @ and a file name: the names after the @, a directory with its slash,
# quoted as the shell reads them back, each with its @ (readline replaces the
# whole word).
mkdir "$scratch/dir"
touch "$scratch/setup.txt" "$scratch/with space"
complete_words plovarik 5 "@$scratch/se"
check "one file" "@$scratch/setup.txt" "${COMPREPLY[*]}"
complete_words plovarik 5 "@$scratch/d"
check "a directory" "@$scratch/dir/" "${COMPREPLY[*]}"
complete_words plovarik 5 "@$scratch/wi"
check "a name with a blank" "@$scratch/with\\ space" "${COMPREPLY[*]}"
complete_words plovarik 5 "@$scratch/with\\ s"
check "a blank typed behind a backslash" "@$scratch/with\\ space" "${COMPREPLY[*]}"
complete_words plovarik 5 "@$scratch/nothing"
check "no such file" "" "${COMPREPLY[*]}"

# The words to send get nothing, nor does a file name in third place.
complete_words plovarik 5 "$scratch/se"
check "a word without @" "" "${COMPREPLY[*]}"
complete_words plovarik 5 hello "@$scratch/se"
check "@ in third place" "" "${COMPREPLY[*]}"

if ((failures)); then
	echo "$failures check(s) failed"
	exit 1
fi
echo "completion: all checks passed"

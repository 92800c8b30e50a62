#!/usr/bin/env bash
# The bash completion as a person meets it: an interactive bash in tmux, the
# line typed, Tab pressed, then Enter. plovarik is a shell function there
# that records its arguments as the shell parsed them, so each case compares
# the very word the program would get with the file's name.
# Usage: tmux_test.sh COMPLETION_SCRIPT [--without-bash-completion]
# Exits 77 (skipped) without tmux, or without bash-completion where it is
# wanted.
set -u
completion=$1
with_helpers=yes
[[ ${2-} == --without-bash-completion ]] && with_helpers=no
helpers=/usr/share/bash-completion/bash_completion
command -v tmux >/dev/null || { echo "skipped: tmux is not installed"; exit 77; }
[[ $with_helpers == no || -f $helpers ]] || { echo "skipped: bash-completion is not installed"; exit 77; }

scratch=$(mktemp -d)
socket="$scratch/tmux"
trap 'tmux -S "$socket" kill-server 2>/dev/null; rm -rf "$scratch"' EXIT
work="$scratch/work"
home="$scratch/home"
mkdir -p "$work/dir" "$home"
names=("log-12:00.txt" "key=val.txt" "with space.txt" $'nl\nname.txt' "setup.txt"
	"it's \"q\".txt" "star*.txt" "-dash.txt" "\$(touch pwned).txt" "\`touch pwned\`.txt")
for name in "${names[@]}"; do : >"$work/$name"; done
: >"$work/dir/inner.txt"
: >"$home/only.txt"
args="$scratch/args"

{
	[[ $with_helpers == yes ]] && printf 'source %q\n' "$helpers"
	printf 'source %q\n' "$completion"
	printf 'HOME=%q\ncd %q\nPS1="$ "\n' "$home" "$work"
	# Records the arguments, NUL-separated, as the shell parsed them.
	printf 'plovarik() { printf "%%s\\0" "$@" >%q.new && mv %q.new %q; }\n' "$args" "$args" "$args"
} >"$scratch/bashrc"

tmux -S "$socket" new-session -d -x 250 -y 20 "bash --noprofile --rcfile $scratch/bashrc -i"
screen() { tmux -S "$socket" capture-pane -p; }
failures=0
fail() {
	echo "FAIL: $*"
	screen
	((failures++))
}
# Each wait looks again every tenth of a second, for 30 seconds at most: a
# bound for a test that has failed, far beyond a loaded machine.
# Waits until the arguments are recorded.
await_args() {
	local tries
	for ((tries = 0; tries < 300; tries++)); do
		[[ -f $args ]] && return 0
		sleep 0.1
	done
	return 1
}
# Waits until the screen shows TEXT (with -x, a line that is TEXT alone).
await_screen() {
	local tries
	for ((tries = 0; tries < 300; tries++)); do
		screen | grep -qF ${2-} -- "$1" && return 0
		sleep 0.1
	done
	return 1
}
type_keys() { tmux -S "$socket" send-keys -l -- "$1"; }
press() { tmux -S "$socket" send-keys "$@"; }

# check WHAT TYPED EXPECTED [MORE]: types TYPED, presses Tab (then types
# MORE and presses Tab again, if given), then Enter, and compares the second
# argument the shell passed with EXPECTED.
check() {
	local what=$1 typed=$2 expected=$3 more=${4-}
	local -a got
	rm -f "$args"
	# bash reads the keys in order and completes at each Tab before it
	# reads the next key, so Enter runs the line as completed.
	type_keys "$typed"
	press Tab
	if [[ -n $more ]]; then
		type_keys "$more"
		press Tab
	fi
	press Enter
	if ! await_args; then
		fail "$what: the line never ran"
		press C-c
		return
	fi
	mapfile -d '' -t got <"$args"
	[[ ${got[1]-} == "$expected" ]] ||
		fail "$what: got $(printf '%q' "${got[1]-}"), expected $(printf '%q' "$expected")"
}

await_screen '$' || fail "bash never started"
check "a colon in the name" "plovarik 5 @log-12:0" "@log-12:00.txt"
check "an equals sign in the name" "plovarik 5 @key=" "@key=val.txt"
check "a blank, unquoted" "plovarik 5 @with" "@with space.txt"
check "an open single quote" "plovarik 5 @'wi" "@with space.txt"
check "an open double quote" 'plovarik 5 @"wi' "@with space.txt"
check "a variable typed" 'plovarik 5 @$HOME/on' "@$home/only.txt"
check "a tilde, which the shell does not expand after @" "plovarik 5 @~/on" "@$home/only.txt"
check "a newline in the name" "plovarik 5 @nl" $'@nl\nname.txt'
check "quotes in the name" "plovarik 5 @it" "@it's \"q\".txt"
check "a star in the name" "plovarik 5 @sta" "@star*.txt"
check "a leading dash" "plovarik 5 @-d" "@-dash.txt"
check "a command substitution in the name" 'plovarik 5 @\$' "@\$(touch pwned).txt"
check "backquotes in the name" 'plovarik 5 @\`' "@\`touch pwned\`.txt"
check "a directory, then a file in it" "plovarik 5 @di" "@dir/inner.txt" "in"
# Without bash-completion's helpers a redirection is not told from a word:
# nothing is completed, and nothing wrong either.
redirected=@setup.txt
[[ $with_helpers == no ]] && redirected=@se
check "a redirection before the handle" "plovarik 5>/dev/null 5 @se" "$redirected"
type_keys "IFS=:"
press Enter
check "a user-set IFS" "plovarik 5 @se" "@setup.txt"

# A directory alone takes no blank after it: the screen shows the slash
# with the cursor right behind it.
type_keys "plovarik 5 @di"
press Tab
await_screen "plovarik 5 @dir/" || fail "the directory was not completed"
type_keys "X"
await_screen "plovarik 5 @dir/X" || fail "a blank followed the directory"
press C-u

# A command substitution typed is never run to complete it.
type_keys 'plovarik 5 @$(touch typed-pwned)'
press Tab
press C-u
# Once the line after it has run, the completion is over.
type_keys "echo completion-ended"
press Enter
await_screen "completion-ended" -x || fail "the line after the completion never ran"
[[ ! -e $work/pwned && ! -e $work/typed-pwned ]] || fail "a completion ran a command"

# check_handle WHAT TYPED EXPECTED: types "plovarik TYPED", presses Tab,
# types " hello" and Enter, and compares the handle the shell passed.
check_handle() {
	local -a got
	rm -f "$args"
	type_keys "plovarik $2"
	press Tab
	type_keys " hello"
	press Enter
	await_args || fail "$1: the line never ran"
	mapfile -d '' -t got <"$args"
	[[ ${got[0]-} == "$3" ]] || fail "$1: got '${got[0]-}', expected $3"
}

# The handle: a descriptor the shell passes on.
type_keys "exec 47>/dev/null"
press Enter
check_handle "a descriptor the shell passes on" 4 47
# Never one of the shell's own that a command does not inherit: an
# interactive bash holds its terminal as 255, close-on-exec, open for
# reading and writing.
[[ -e /proc/$(tmux -S "$socket" display-message -p '#{pane_pid}')/fd/255 ]] ||
	fail "the interactive bash holds no descriptor 255"
check_handle "a close-on-exec descriptor" 25 25

if ((failures)); then
	echo "$failures case(s) failed"
	exit 1
fi
echo "tmux ($with_helpers bash-completion): every word completed as the shell reads it back"

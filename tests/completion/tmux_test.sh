#!/usr/bin/env bash
# The bash completion as a person meets it: an interactive bash in tmux,
# Tab pressed, the screen read back.
# Usage: tmux_test.sh COMPLETION_SCRIPT; exits 77 (skipped) without tmux.
set -u
command -v tmux >/dev/null || { echo "skipped: tmux is not installed"; exit 77; }
scratch=$(mktemp -d)
socket="$scratch/tmux"
trap 'tmux -S "$socket" kill-server 2>/dev/null; rm -rf "$scratch"' EXIT
touch "$scratch/only-setup.txt"
printf 'source %q\nPS1="$ "\n' "$1" >"$scratch/bashrc"

tmux -S "$socket" new-session -d -x 200 -y 20 "bash --noprofile --rcfile $scratch/bashrc -i"
screen() { tmux -S "$socket" capture-pane -p; }
# Waits until the screen shows TEXT, for five seconds at most.
await() {
	local tries
	for ((tries = 0; tries < 50; tries++)); do
		screen | grep -qF -- "$1" && return 0
		sleep 0.1
	done
	echo "FAIL: the screen never showed '$1':"
	screen
	exit 1
}

await '$'
tmux -S "$socket" send-keys "plovarik 5 @$scratch/on" Tab
await "plovarik 5 @$scratch/only-setup.txt"
tmux -S "$socket" send-keys C-u "exec 47>/dev/null" Enter
tmux -S "$socket" send-keys "plovarik 4" Tab "hello"
await "plovarik 47 hello"
echo "tmux: Tab completed the file after @ and the descriptor"

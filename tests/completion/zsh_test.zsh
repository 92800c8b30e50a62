#!/usr/bin/env zsh
# The zsh completion in a real interactive zsh, driven through a pty by
# zpty: compinit loads it from fpath as it would be installed, and a widget
# completes what is typed, then reports the matches offered and the line as
# the completion left it.
# Usage: zsh_test.zsh COMPLETION_DIRECTORY
zmodload zsh/zpty || { print "skipped: no zpty module"; exit 77 }
dir=$1
scratch=$(mktemp -d)
trap 'zpty -d shell 2>/dev/null; rm -rf $scratch' EXIT
failures=0
check() { # check WHAT EXPECTED ACTUAL
	if [[ $2 != $3 ]]; then
		print -r -- "FAIL: $1: expected '$2', got '$3'"
		(( failures++ ))
	fi
}

mkdir $scratch/dir $scratch/state
touch $scratch/setup.txt "$scratch/with space"
zpty shell zsh -f -i
# compadd records what each call offers, and ^T completes, then prints the
# matches and the line between markers the typed text never holds.
zpty -w shell "PS1='> '; fpath=($dir \$fpath); autoload -Uz compinit; compinit -u -d $scratch/state/dump"
zpty -w shell 'compadd() { builtin compadd -O offered "$@"; builtin compadd "$@" }'
zpty -w shell 'try() { offered=(); zle complete-word; local m=MATCH; print -r -- "<$m>${(j:|:)offered}</$m><LINE>$BUFFER</LINE>" >/dev/tty; zle kill-whole-line }'
zpty -w shell 'zle -N try; bindkey "^T" try'
print input >$scratch/state/input
zpty -w shell "exec 5>/dev/null 6<$scratch/state/input 7>$scratch/state/log 8>/dev/null 9<>$scratch/state/both; exec 8>&-; exec {high}>/dev/null"
# What a command run at the prompt inherits and can write to: a child's
# descriptors but 0 whose access mode (the lowest two bits of the octal
# flags) is not 0, listed by the shell once the child sleeps (in its
# start-up, sleep may hold a file of its own); and all it holds.
zpty -w shell 'setopt no_bang_hist'
zpty -w shell 'inherits() { sleep 60 & local child=$!; while [[ $(</proc/$child/comm) != sleep || ${${(s: :)$(</proc/$child/stat)}[3]} != S ]]; do :; done; local -a fds all=(/proc/$child/fd/*(N:t)); local p f; for p in /proc/$child/fdinfo/<->(N); do f=${${(M)${(f)"$(<$p)"}:#flags:*}//[^0-7]/}; (( 8#$f & 3 )) && fds+=(${p:t}); done; kill $child; fds=(${(on)fds:#0}); local m=FDS; print -r -- "<$m>${(j:|:)fds}</$m><ALL>${(j:|:)all}</ALL>" }'
zpty -w shell inherits
zpty -r -m shell out '*<FDS>*</FDS><ALL>*</ALL>*' || out=
inherited=${${out##*<FDS>}%%</FDS>*}
held=${${out##*<ALL>}%%</ALL>*}

complete() { # complete TEXT: sets offered and line to what completing TEXT gave
	local out
	zpty -w -n shell "$1"$'\x14'
	zpty -r -m shell out '*<MATCH>*</MATCH><LINE>*</LINE>*' || { offered= line=; return }
	out=${out##*<MATCH>}
	offered=${out%%</MATCH>*}
	line=${${out#*<LINE>}%%</LINE>*}
}

# The handle: exactly the descriptors a command run at the prompt inherits
# and can write to, a user's {fd} and one open for reading and writing among
# them; never 0, never one opened for reading only, never one it closed,
# never one of the shell's own made while completion runs. The first completion comes before
# the hook that takes the set at each prompt, the second after it: the
# user's {fd} is on /dev/null, as zsh's own are, so only the set taken at
# the prompt offers it.
complete 'plovarik '
for fd in ${(s:|:)offered}; do
	(( ${${(s:|:)inherited}[(Ie)$fd]} )) || check "the first completion offers only what a command inherits: $fd" no yes
done
# A prompt drawn since: exactly its set.
zpty -w shell ':'
complete 'plovarik '
got=(${(s:|:)offered})
got=(${(on)got})
check "a completion offers what a command inherits and can write to" "$inherited" "${(j:|:)got}"
for fd in 1 2 5 7 9; do
	(( ${${(s:|:)inherited}[(Ie)$fd]} )) || check "descriptor $fd inherited" yes no
done
(( ${${(s:|:)inherited}[(Ie)8]} )) && check "descriptor 8 closed" yes no
(( ${${(s:|:)held}[(Ie)6]} )) || check "descriptor 6 inherited" yes no
(( ${got[(Ie)6]} )) && check "descriptor 6, read only, left out" yes no
(( ${#${(s:|:)inherited}} > 4 )) || check "a high descriptor open" yes no

# @ and a file name, completed as the shell reads it back.
complete "plovarik 5 @$scratch/se"
check "one file" "plovarik 5 @$scratch/setup.txt " "$line"
complete "plovarik 5 @$scratch/d"
check "a directory" "plovarik 5 @$scratch/dir/" "$line"
complete "plovarik 5 @$scratch/wi"
check "a name with a blank" "plovarik 5 @$scratch/with\\ space " "$line"

# The words to send get nothing, nor does a file name in third place.
complete "plovarik 5 $scratch/se"
check "a word without @" "plovarik 5 $scratch/se" "$line"
complete "plovarik 5 hello @$scratch/se"
check "@ in third place" "plovarik 5 hello @$scratch/se" "$line"

if (( failures )); then
	print "$failures check(s) failed"
	exit 1
fi
print "zsh completion: all checks passed"

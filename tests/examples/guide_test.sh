#!/usr/bin/env bash
# Runs every example of a guide as written, against the real runtime it is
# written for, and compares what it prints with what the guide says it
# prints. In the guide, an example is the fenced block after a line
#   <!-- run: RUNTIME -->
# and what it prints (standard output and standard error together) is the
# next fenced block. RUNTIME is bash, sh, dash, zsh, fish, python, node,
# ruby, perl, php, lua, tcl, java, go, rust, c or make; or wine, a C program
# for Windows, built with Winsock by the compiler that
# WINDOWS_CC names and run under wine with plovarik.exe beside it, whose
# text-mode CR LF is compared as LF.
# The guide gives error numbers as Linux has them on most architectures
# (asm-generic/errno.h); where ERROR_NAMES names a program of the target
# that prints its own "NUMBER NAME" lines, every "rc N" and "status N" is
# compared by its error's name, so that an architecture which numbers an
# error otherwise (MIPS) is held to the same error.
# Usage: guide_test.sh GUIDE PLOVARIK [EMULATOR...]; a plovarik.exe runs the
# wine examples only, any other binary all but those. An example whose
# runtime is not installed is skipped and said; exits 77 when every example
# that ran passed and some were skipped.
set -u
guide=$1
binary=$(realpath "$2")
emulator=("${@:3}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# An example's time limit only catches a hang; under an emulator or wine
# every run of plovarik is about ten times slower.
limit=60
((${#emulator[@]})) && limit=600

windows=no
[[ $binary == *.exe ]] && windows=yes

# plovarik on PATH, under the emulator of a cross build.
mkdir "$scratch/bin"
command=$(printf '%q ' "${emulator[@]}" "$binary")
[[ ${#emulator[@]} == 0 ]] && command=$(printf '%q' "$binary")
printf '#!/bin/sh\nexec %s "$@"\n' "$command" >"$scratch/bin/plovarik"
chmod +x "$scratch/bin/plovarik"

# The names of the guide's numbers and of the target's. Without both, the
# numbers are compared as they are.
: >"$scratch/guide-errors"
: >"$scratch/target-errors"
generic=/usr/include/asm-generic
if [[ -n ${ERROR_NAMES:-} && -f $generic/errno-base.h && -f $generic/errno.h ]]; then
	awk '$1 == "#define" && $2 ~ /^E[A-Z0-9]+$/ && $3 ~ /^[0-9]+$/ { print $3, $2 }' \
		"$generic/errno-base.h" "$generic/errno.h" >"$scratch/guide-errors"
	"${emulator[@]}" "$ERROR_NAMES" >"$scratch/target-errors" ||
		{ echo "FAIL: $ERROR_NAMES printed no error names"; exit 1; }
fi
# by_name NAMES FILE: the file with each "rc N" and "status N" whose number
# NAMES knows written with its name instead.
by_name() {
	[[ -s $scratch/guide-errors && -s $scratch/target-errors ]] || { cat "$2"; return; }
	awk 'NR == FNR { name[$1] = $2; next }
	{
		line = $0; out = ""
		while (match(line, /(rc|status) [0-9]+/)) {
			word = substr(line, RSTART, RLENGTH)
			split(word, part, " ")
			if (part[2] in name)
				word = part[1] " " name[part[2]]
			out = out substr(line, 1, RSTART - 1) word
			line = substr(line, RSTART + RLENGTH)
		}
		print out line
	}' "$1" "$2"
}

# Cuts the guide into scratch/N/{runtime,code,expected}, one folder an
# example, numbered from 1 with the guide's line of its marker.
awk -v root="$scratch" '
	match($0, /^<!-- run: [a-z]+ -->$/) {
		runtime = substr($0, 11, length($0) - 14)
		n++
		dir = root "/" n
		system("mkdir -p " dir)
		print runtime > (dir "/runtime")
		print NR > (dir "/line")
		state = "before code"
		next
	}
	state == "before code" && /^```/ { state = "code"; next }
	state == "code" && /^```$/ { state = "before output"; next }
	state == "code" { print > (dir "/code"); next }
	state == "before output" && /^```/ { state = "output"; printf "" > (dir "/expected"); next }
	state == "output" && /^```$/ { state = ""; next }
	state == "output" { print > (dir "/expected"); next }
' "$guide"

# The program that runs a runtime's example, and the file the code goes in.
runner() {
	case $1 in
	bash | sh | dash | zsh | fish | perl | ruby | node | php | java | go) echo "$1" ;;
	python) echo python3 ;;
	lua) echo lua5.4 ;;
	tcl) echo tclsh ;;
	rust) echo rustc ;;
	c) echo cc ;;
	make) echo make ;;
	wine) echo "${WINDOWS_CC:-x86_64-w64-mingw32-gcc}" ;;
	*) echo unknown ;;
	esac
}

passed=0 failed=0 skipped=0
for dir in $(find "$scratch" -mindepth 1 -maxdepth 1 -name '[0-9]*' | sort -t/ -k3 -n); do
	runtime=$(cat "$dir/runtime")
	line=$(cat "$dir/line")
	# Each build runs the examples of its own system.
	[[ ($runtime == wine && $windows == no) || ($runtime != wine && $windows == yes) ]] && continue
	program=$(runner "$runtime")
	if [[ $program == unknown ]]; then
		echo "FAIL: the example at line $line names no runtime this test knows: $runtime"
		((failed++))
		continue
	fi
	if ! command -v "$program" >/dev/null; then
		echo "skipped: the $runtime example at line $line ($program is not installed)"
		((skipped++))
		continue
	fi
	[[ -f $dir/expected ]] || { echo "FAIL: the $runtime example at line $line has no output block"; ((failed++)); continue; }
	work=$dir/work
	mkdir "$work"
	case $runtime in
	c) run=(sh -c 'cc -Wall -Werror -o example example.c && ./example') && cp "$dir/code" "$work/example.c" ;;
	make) run=(make -s -f Makefile) && cp "$dir/code" "$work/Makefile" ;;
	# Java's launcher runs a source file named after its class; go and
	# rustc want their own endings, and a cache go may write to.
	java) run=(java Example.java) && cp "$dir/code" "$work/Example.java" ;;
	go) run=(env GOCACHE="$work/.cache" GOPATH="$work/.go" go run example.go) &&
		cp "$dir/code" "$work/example.go" ;;
	rust) run=(sh -c 'rustc --edition 2021 -o example example.rs && ./example') &&
		cp "$dir/code" "$work/example.rs" ;;
	wine)
		run=(sh -c '"$0" -Wall -Werror -o example.exe example.c -lws2_32 && "$@" example.exe | tr -d "\r"'
			"$program" "${emulator[@]}")
		cp "$dir/code" "$work/example.c" && cp "$binary" "$work/"
		;;
	*) run=("$program" example) && cp "$dir/code" "$work/example" ;;
	esac
	(cd "$work" && PATH="$scratch/bin:$PATH" timeout "$limit" "${run[@]}" </dev/null >"$dir/printed" 2>&1)
	if cmp -s <(by_name "$scratch/target-errors" "$dir/printed") \
		<(by_name "$scratch/guide-errors" "$dir/expected"); then
		echo "passed: the $runtime example at line $line"
		((passed++))
	else
		echo "FAIL: the $runtime example at line $line printed"
		sed 's/^/    /' "$dir/printed"
		echo "  where the guide says"
		sed 's/^/    /' "$dir/expected"
		((failed++))
	fi
done
echo "$passed passed, $failed failed, $skipped skipped"
((passed + failed > 0)) || { echo "FAIL: no example in $guide"; exit 1; }
((failed == 0)) || exit 1
((skipped == 0)) || exit 77
exit 0

#!/usr/bin/env bash
# The install notes of docs/building.md for the completions, followed as
# written: the files put where an install into a prefix puts them, each
# shell started as the notes say, and the completion it then loads asked.
# Usage: install_test.sh SOURCE_DIRECTORY; exits 77 (skipped) without
# bash-completion or fish, after the checks the other one allows.
set -u
source_dir=$1
helpers=/usr/share/bash-completion/bash_completion
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0 skipped=0
check() { # check WHAT EXPECTED ACTUAL
	if [[ $2 != "$3" ]]; then
		echo "FAIL: $1: expected '$2', got '$3'"
		((failures++))
	fi
}
# install PREFIX: the completions where cmake --install --prefix PREFIX puts
# them (docs/building.md's table).
install() {
	mkdir -p "$1/share/bash-completion/completions" "$1/share/fish/vendor_completions.d"
	cp "$source_dir/completion/plovarik" "$1/share/bash-completion/completions/plovarik"
	cp "$source_dir/completion/plovarik.fish" "$1/share/fish/vendor_completions.d/plovarik.fish"
}
prefix=$scratch/opt
home=$scratch/home
mkdir -p "$home" "$scratch/bin"
install "$prefix"
# fish loads a command's completions only for a command it finds.
printf '#!/bin/sh\n' >"$scratch/bin/plovarik"
chmod +x "$scratch/bin/plovarik"

if [[ -f $helpers ]]; then
	# bash: what Tab on plovarik leaves set for it. bash-completion hooks
	# itself in as the default completion (complete -D), which a Tab on a
	# command with no completion of its own runs: press_tab does what bash
	# does there. SCRIPT runs after bash-completion is loaded, in a bash
	# with the environment given.
	tab() { # tab SCRIPT [NAME=VALUE...]
		env -i PATH="$PATH" HOME="$home" "${@:2}" bash --norc --noprofile -c "
			source $helpers
			[[ \$(complete -p -D) == 'complete -F _completion_loader -D' ]] || echo 'no loader'
			press_tab() { complete -p plovarik >/dev/null 2>&1 || _completion_loader plovarik; }
			$1
			complete -p plovarik" 2>&1
	}
	loaded='complete -F _plovarik plovarik'
	check "a custom prefix in XDG_DATA_DIRS before the first Tab" "$loaded" \
		"$(tab 'press_tab' XDG_DATA_DIRS="$prefix/share:/usr/local/share:/usr/share")"
	check "the same set in ~/.bashrc, after bash-completion" "$loaded" \
		"$(tab "export XDG_DATA_DIRS=$prefix/share:\${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
			press_tab")"
	check "a Tab before it leaves file names for the session" 'complete -F _minimal plovarik' \
		"$(tab "press_tab
			export XDG_DATA_DIRS=$prefix/share:/usr/local/share:/usr/share
			press_tab")"
	check "complete -r plovarik lets the next Tab load it" "$loaded" \
		"$(tab "press_tab
			export XDG_DATA_DIRS=$prefix/share:/usr/local/share:/usr/share
			complete -r plovarik
			press_tab")"
	install "$home/.local"
	check "~/.local as it is" "$loaded" "$(tab 'press_tab')"
	rm -r "$home/.local"
else
	echo "skipped: bash-completion is not installed"
	((skipped++))
fi

if command -v fish >/dev/null; then
	# fish: the descriptors offered for plovarik, 1 among them where the
	# completion was found.
	offers() { # offers NAME=VALUE...
		env -i PATH="$scratch/bin:$PATH" HOME="$home" "$@" fish -c 'complete -C "plovarik "' |
			cut -f1 | grep -qx 1 && echo offered || echo "not offered"
	}
	check "a custom prefix in XDG_DATA_DIRS when fish starts" offered \
		"$(offers XDG_DATA_DIRS="$prefix/share:/usr/share")"
	check "nothing found without it" "not offered" "$(offers)"
	mkdir -p "$home/.config/fish"
	echo "set -gx XDG_DATA_DIRS $prefix/share /usr/share" >"$home/.config/fish/config.fish"
	check "XDG_DATA_DIRS set in config.fish comes too late" "not offered" "$(offers)"
	rm "$home/.config/fish/config.fish"
	mkdir -p "$home/.config/fish/completions"
	ln -s "$prefix/share/fish/vendor_completions.d/plovarik.fish" "$home/.config/fish/completions/"
	check "a link in ~/.config/fish/completions" offered "$(offers)"
	rm "$home/.config/fish/completions/plovarik.fish"
	install "$home/.local"
	check "~/.local as it is" offered "$(offers)"
else
	echo "skipped: fish is not installed"
	((skipped++))
fi

if ((failures)); then
	echo "$failures check(s) failed"
	exit 1
fi
((skipped)) && exit 77
echo "install notes: all checks passed"

# fish completion for plovarik.
#
# The first argument is a descriptor this shell holds open for writing and
# would pass on to plovarik: on Linux, those in /proc/$fish_pid/fdinfo that
# are open for writing (or reading and writing) and not close-on-exec, which
# leaves out one opened for reading only and fish's own. 0 is always refused, so it is
# never offered. A second argument that starts with @ completes the file
# name after the @. Nothing else is completed: the rest are the words to
# send.

function __plovarik_descriptors
    if test -d /proc/$fish_pid/fdinfo
        for path in /proc/$fish_pid/fdinfo/*
            set -l fd (string replace -r '.*/' '' -- $path)
            test "$fd" = 0; and continue
            # The one the listing read the directory with is gone by now.
            test -e $path; or continue
            set -l flags (string match -r -g '^flags:\s*([0-7]+)' <$path 2>/dev/null)
            test -n "$flags"; or continue
            # The flags are octal. O_CLOEXEC is 02000000: the seventh digit
            # from the right, bit 2. The access mode is the last digit's
            # lowest two bits: 1 for writing, 2 for both.
            set -l padded (string pad -w 8 -c 0 -- $flags)
            contains -- (string sub -s -7 -l 1 -- $padded) 2 3 6 7; and continue
            contains -- (string sub -s -1 -- $padded) 1 2 5 6; and echo $fd
        end
    else
        # Elsewhere: standard output and standard error.
        printf '%s\n' 1 2
    end
end

# The file names for the word being completed, which starts with @, each
# with its @.
function __plovarik_files
    set -l name (string sub -s 2 -- (commandline -ct))
    for path in (__fish_complete_path $name)
        echo "@$path"
    end
end

function __plovarik_wants_handle
    test (count (commandline -opc)) -eq 1
end

function __plovarik_wants_file
    test (count (commandline -opc)) -eq 2
    and string match -q -- '@*' (commandline -ct)
end

complete -c plovarik -f
complete -c plovarik -n __plovarik_wants_handle -a '(__plovarik_descriptors)' -d 'inherited descriptor'
complete -c plovarik -n __plovarik_wants_file -a '(__plovarik_files)'

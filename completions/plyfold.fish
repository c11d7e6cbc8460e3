# fish completion for plyfold.
#
# The program itself says what to offer: "plyfold __complete WORD... PARTIAL" prints the
# candidates for the word PARTIAL under the cursor, one per line as "candidate<TAB>description",
# and then a line that says what to do next: ":done" (offer those candidates only), ":files" or
# ":dirs" (offer the shell's own file or directory names).

function __plyfold_complete
    set -l words (commandline -opc)
    # The word as the program will receive it, without the quotes typed so far.
    set -l partial (commandline -ct | string unescape)
    set -l reply ($words[1] __complete $words[2..] "$partial" 2>/dev/null)
    or return
    set -l directive $reply[-1]
    set -e reply[-1]
    switch $directive
        case :files :dirs
            # fish's own file completion of the word as typed (quotes, "~" and all), through a
            # command that has no completions of its own: it takes any name, one that begins
            # with "-" too.
            set -l line "__plyfold_no_such_command "(commandline -ct)
            if test $directive = :files
                complete -C $line
            else
                complete -C $line | string match -r -- '^[^\t]*/(\t.*)?$'
            end
        case :done
            for candidate in $reply
                printf '%s\n' $candidate
            end
    end
end

# -f: no file names unless the program asks for them; -k: the program gives the order.
complete -c plyfold -f -k -a '(__plyfold_complete)'

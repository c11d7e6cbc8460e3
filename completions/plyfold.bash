# bash completion for plyfold.
#
# The program itself says what to offer: "plyfold __completeNoDesc WORD... PARTIAL" prints
# the candidates for the word PARTIAL under the cursor, one per line, and then a line that
# says what to do next: ":done" (offer those candidates only), ":files" or ":dirs" (offer
# the shell's own file or directory names).

_plyfold() {
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null; then
        # Keeps --dir=src one word, as the program reads it.
        _get_comp_words_by_ref -n =: cur words cword
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local reply
    reply=$("${words[0]}" __completeNoDesc "${words[@]:1:cword-1}" "$cur" 2>/dev/null) || return
    local directive=${reply##*$'\n'}
    local -a candidates=()
    if [[ $reply == *$'\n'* ]]; then
        mapfile -t candidates <<<"${reply%$'\n'*}"
    fi

    COMPREPLY=()
    case $directive in
        :files)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            ;;
        :dirs)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            ;;
        *)
            # The program gives the order (the most frequent suffix first).
            compopt -o nosort 2>/dev/null
            COMPREPLY=("${candidates[@]}")
            ;;
    esac
}

complete -F _plyfold plyfold

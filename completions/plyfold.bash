# bash completion for plyfold.
#
# The program itself says what to offer: "plyfold __completeNoDesc WORD... PARTIAL" prints
# the candidates for the word PARTIAL under the cursor, one per line, and then a line that
# says what to do next: ":done" (offer those candidates only), ":files" or ":dirs" (offer
# the shell's own file or directory names).
#
# Candidates can come from names in a tree that someone else made, so each one reaches the
# command line quoted: a name like 'a.$(touch x)' must arrive as those characters, never run.

# Sets the variable named $2 to the word $1 as the shell would pass it on: quotes and
# backslashes typed so far taken away, nothing expanded (no eval: the word is not trusted).
# The locals carry a prefix so that they never hide the caller's variable named $2.
_plyfold_unquote() {
    local _pf_word=$1 _pf_plain='' _pf_quote='' _pf_char _pf_i
    for ((_pf_i = 0; _pf_i < ${#_pf_word}; _pf_i++)); do
        _pf_char=${_pf_word:_pf_i:1}
        if [[ $_pf_quote == "'" ]]; then
            if [[ $_pf_char == "'" ]]; then _pf_quote=''; else _pf_plain+=$_pf_char; fi
        elif [[ $_pf_char == '\' ]]; then
            # In double quotes a backslash escapes only these; elsewhere every character.
            if [[ $_pf_quote == '"' && ${_pf_word:_pf_i+1:1} != [\$\`\"\\] ]]; then
                _pf_plain+=$_pf_char
            elif ((_pf_i + 1 < ${#_pf_word})); then
                _pf_plain+=${_pf_word:_pf_i+1:1}
                ((_pf_i++))
            fi
        elif [[ $_pf_quote == '"' ]]; then
            if [[ $_pf_char == '"' ]]; then _pf_quote=''; else _pf_plain+=$_pf_char; fi
        elif [[ $_pf_char == [\'\"] ]]; then
            _pf_quote=$_pf_char
        else
            _pf_plain+=$_pf_char
        fi
    done
    printf -v "$2" '%s' "$_pf_plain"
}

# Sets the variable named $3 to the candidate $1 written for the command line, where the word
# under the cursor is $2 as typed: after an opening quote the rest of the word stands inside
# it and the candidate closes the quote (readline replaces only what follows the quote, and
# closes it only for file names), otherwise every special character gets a backslash.
_plyfold_quote() {
    local _pf_candidate=$1 _pf_typed=$2 _pf_quoted='' _pf_char _pf_i
    case $_pf_typed in
        \'*)
            _pf_quoted=${_pf_candidate//\'/\'\\\'\'}\'
            ;;
        \"*)
            # Inside double quotes "$", "`", "\" and '"' keep a meaning, and "!" one that a
            # backslash cannot take away: each is written between single quotes instead.
            for ((_pf_i = 0; _pf_i < ${#_pf_candidate}; _pf_i++)); do
                _pf_char=${_pf_candidate:_pf_i:1}
                if [[ $_pf_char == [\$\`\\\"!] ]]; then
                    _pf_quoted+="\"'$_pf_char'\""
                else
                    _pf_quoted+=$_pf_char
                fi
            done
            _pf_quoted+='"'
            ;;
        *)
            printf -v _pf_quoted '%q' "$_pf_candidate"
            ;;
    esac
    printf -v "$3" '%s' "$_pf_quoted"
}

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

    # The program reads the words as it would receive them.
    local -a plain=()
    local word partial
    for word in "${words[@]:1:cword-1}"; do
        _plyfold_unquote "$word" word
        plain+=("$word")
    done
    _plyfold_unquote "$cur" partial

    local program reply
    _plyfold_unquote "${words[0]}" program
    reply=$("$program" __completeNoDesc "${plain[@]}" "$partial" 2>/dev/null) || return
    local directive=${reply##*$'\n'}
    local -a candidates=()
    if [[ $reply == *$'\n'* ]]; then
        mapfile -t candidates <<<"${reply%$'\n'*}"
    fi

    COMPREPLY=()
    case $directive in
        :files | :dirs)
            # bash quotes file names itself (-o filenames), also after an opening quote.
            compopt -o filenames 2>/dev/null
            local kind=-f
            [[ $directive == :dirs ]] && kind=-d
            mapfile -t COMPREPLY < <(compgen "$kind" -- "$partial")
            ;;
        :done)
            # The program gives the order (the most frequent suffix first).
            compopt -o nosort 2>/dev/null
            local candidate
            for candidate in "${candidates[@]}"; do
                _plyfold_quote "$candidate" "$cur" candidate
                COMPREPLY+=("$candidate")
            done
            # bash-completion kept a colon in the word; readline replaces only what follows it.
            declare -F __ltrim_colon_completions >/dev/null && __ltrim_colon_completions "$cur"
            ;;
    esac
}

complete -F _plyfold plyfold

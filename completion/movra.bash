# bash completion for movra: the recording, then the target (a file, or -
# for standard output), then the code of a codec that the installed codec
# layer offers, as movra -h lists them.

# The codes that `movra -h` lists: four characters each, one space apart, a
# code itself perhaps ending in a space ("DIB "), ten to a line, the lines
# after the first indented by two tabs.
_movra_codes()
{
    local usage list i
    usage=$("$1" -h 2>/dev/null)
    list=${usage#*$'\n'- fourcc codes: }
    [[ $list == "$usage" ]] && return
    list=${list//$'\n\t\t'/ }
    list=${list%%$'\n'*}
    for ((i = 0; i + 4 <= ${#list}; i += 5)); do
        printf '%s\n' "${list:i:4}"
    done
}

_movra()
{
    local cur prev words cword
    _init_completion || return

    case $cword in
        1)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--version' -- "$cur"))
                return
            fi
            _filedir jvq
            ;;
        2)
            _filedir avi
            [[ -z $cur || $cur == - ]] && COMPREPLY+=(-)
            ;;
        3)
            local code
            COMPREPLY=()
            while IFS= read -r code; do
                # A code that ends in a space is offered with it escaped.
                [[ $code == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$code")")
            done < <(_movra_codes "$1")
            ;;
    esac
} &&
    complete -F _movra movra

# The query's part of a picture's file name, desktop-<n>-<part>.png (sourced
# by tools/desktop/desktop.sh):
#
#   picture_name QUERY        # prints the part, nothing when no character stays
#
# Letters and digits of every script stay, and so do marks, symbols (emoji)
# and ".", "-", "_". One "_" stands for each space, each other ASCII character
# (the "/" of a path, quotes, "$", "*" and the like, which a shell or another
# program reads), each control or invisible formatting character (a
# right-to-left override would show the name reversed) and each byte that is
# no UTF-8; those at the end are dropped. At most 40 characters, counted as
# characters, so that no UTF-8 sequence is cut in half. A leading "." or "-"
# stays: the name begins with "desktop-<n>-", so it neither hides the file nor
# reads as an option.

picture_name() {
    local LC_ALL=C.UTF-8
    local query=${1:0:40} name="" character code i
    for ((i = 0; i < ${#query}; i++)); do
        character=${query:i:1}
        printf -v code '%d' "'$character"
        if ((code < 128)); then
            [[ "$character" == [[:alnum:]._-] ]] || character=_
        elif [[ "$character" != [[:graph:]] ]] || _is_invisible "$code"; then
            character=_
        fi
        name+=$character
    done
    while [[ "$name" == *_ ]]; do name=${name%_}; done
    printf '%s' "$name"
}

# Spaces and formatting characters that the C library counts as visible.
# The joiners (U+200C, U+200D) stay: scripts and emoji sequences need them.
_is_invisible() {
    local code=$1
    ((code == 0xA0 || code == 0xAD || code == 0x61C || code == 0x1680 || code == 0x180E ||
        (code >= 0x2000 && code <= 0x200B) || code == 0x200E || code == 0x200F ||
        (code >= 0x2028 && code <= 0x202F) || (code >= 0x205F && code <= 0x2064) ||
        (code >= 0x2066 && code <= 0x206F) || code == 0x3000 || code == 0xFEFF ||
        (code >= 0xFFF9 && code <= 0xFFFB)))
}

# The options of the real-desktop run, read the same way by tools/run.sh and
# tools/desktop/desktop.sh (sourced by both):
#
#   parse_desktop_options NAME ARGUMENT...
#
# sets `queries` (default "photo" and "chess"), `out` (the output folder, in
# which each run makes one of its own: an absolute path, relative ones taken
# from the current folder; default ./brivel-screenshots, made here) and `help`
# (1 for --help). A bad command line ends the script at
# once with one line on standard error, "NAME: ...", and status 2.

parse_desktop_options() {
    _option_name=$1
    shift
    queries=()
    out=""
    help=0
    while (($#)); do
        case "$1" in
        --help | -h) help=1; shift ;;
        --query | --out) (($# >= 2)) || _refuse_option "$1 needs a value (see --help)" ;;&
        --query) [ -n "$2" ] || _refuse_option "the query is empty"; queries+=("$2"); shift 2 ;;
        --out) [ -n "$2" ] || _refuse_option "--out needs a folder"; out=$2; shift 2 ;;
        *) _refuse_option "unknown option $1 (see --help)" ;;
        esac
    done
    ((help)) && return 0
    ((${#queries[@]})) || queries=(photo chess)
    out=${out:-brivel-screenshots}
    [[ "$out" == /* ]] || out=$PWD/$out
    mkdir -p -- "$out" 2>/dev/null && [ -w "$out" ] || _refuse_option "cannot write pictures to $out"
    out=$(cd -- "$out" && pwd)
}

_refuse_option() {
    echo "$_option_name: $*" >&2
    exit 2
}

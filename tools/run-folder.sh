# Sourced (POSIX sh): make_run_folder FOLDER
#
# Makes a new folder in FOLDER for what one run writes (pictures, logs),
# named after the moment the run began, 2024-05-17_14-03-09 (then _2, _3,
# ... when a folder of that name is there already), and leaves its path in
# `run_folder`. That moment is now, or the one a command that began the run
# earlier (tools/run.sh, before it builds) left in BRIVEL_RUN_BEGAN in the
# same form. So a run's files never sit beside, or replace, an earlier
# run's; the names sort in the order the runs began. Returns 1, making
# nothing, when FOLDER is no folder it can write in.

run_began_now() {
    date +%Y-%m-%d_%H-%M-%S
}

make_run_folder() {
    case ${BRIVEL_RUN_BEGAN:-} in
    *[!0-9_-]* | ?????????????????????*)
        # Not a moment in that form: it must not make a path of its own.
        run_folder=""
        return 1
        ;;
    esac
    _run_stamp=${BRIVEL_RUN_BEGAN:-$(run_began_now)}
    run_folder=$1/$_run_stamp
    _run_number=1
    # mkdir makes a folder only where none is: two runs that begin in the
    # same second get one each.
    while ! mkdir -- "$run_folder" 2>/dev/null; do
        if [ ! -d "$1" ] || [ ! -w "$1" ] || [ ! -x "$1" ] || [ "$_run_number" -ge 1000 ]; then
            run_folder=""
            return 1
        fi
        _run_number=$((_run_number + 1))
        run_folder=$1/${_run_stamp}_$_run_number
    done
}

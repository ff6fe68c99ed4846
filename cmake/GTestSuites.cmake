# Run by CTest before the tests (see brivel_tests): lists the tests of one
# GoogleTest executable and adds a CTest test per test suite, which runs that
# suite's tests in one process with --gtest_filter=<suite>.*.
#
# Input variables: EXECUTABLE, WORKING_DIRECTORY, CTEST_FILE (written),
# LABEL, TIMEOUT (per test; a suite gets it once per test), SUITE_TIMEOUTS
# (pairs of a suite and its own time-out per test), ENVIRONMENT, SANDBOX
# (the command each suite's command follows) and SANDBOX_FIXTURE (the
# fixture each suite requires; see brivel_test_sandbox in Brivel.cmake).

execute_process(
    COMMAND "${EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${WORKING_DIRECTORY}"
    TIMEOUT 60
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE listing_errors
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${EXECUTABLE} failed (${result}):\n${listing}${listing_errors}")
endif()

# Suite lines start in the first column ("Suite." or "Prefix/Suite/0.  # TypeParam = ..."),
# test lines are indented. Brackets and semicolons never occur in suite names.
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
        set(suite "${CMAKE_MATCH_1}")
        list(APPEND suites "${suite}")
        set(count_${suite} 0)
    elseif(line MATCHES "^  [^ ]" AND DEFINED suite)
        math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
endforeach()

set(suite_timeouts ${SUITE_TIMEOUTS})
while(suite_timeouts)
    list(POP_FRONT suite_timeouts named_suite seconds)
    if(NOT DEFINED count_${named_suite} OR NOT seconds MATCHES "^[0-9]+$")
        message(FATAL_ERROR "${EXECUTABLE}: SUITE_TIMEOUTS names no suite of it, or no whole number of seconds: "
            "${named_suite} ${seconds}")
    endif()
    set(timeout_${named_suite} ${seconds})
endwhile()

set(sandbox "")
foreach(word IN LISTS SANDBOX)
    string(APPEND sandbox "[==[${word}]==] ")
endforeach()
set(script "")
foreach(suite IN LISTS suites)
    if(DEFINED timeout_${suite})
        math(EXPR timeout "${timeout_${suite}} * ${count_${suite}}")
    else()
        math(EXPR timeout "${TIMEOUT} * ${count_${suite}}")
    endif()
    string(APPEND script
        "add_test([==[${suite}]==] ${sandbox}[==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${suite}]==] PROPERTIES\n"
        "    WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] FIXTURES_REQUIRED [==[${SANDBOX_FIXTURE}]==]\n"
        "    LABELS [==[${LABEL}]==] TIMEOUT ${timeout} COST ${timeout})\n")
    if(NOT ENVIRONMENT STREQUAL "")
        string(APPEND script "set_tests_properties([==[${suite}]==] PROPERTIES ENVIRONMENT [==[${ENVIRONMENT}]==])\n")
    endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")

# Project-wide build helpers.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(BRIVEL_SANITIZE)
    set(_brivel_san_flags -fsanitize=${BRIVEL_SANITIZE} -fno-omit-frame-pointer)
    if(BRIVEL_SANITIZE MATCHES "undefined")
        list(APPEND _brivel_san_flags -fno-sanitize-recover=undefined)
    endif()
    add_compile_options(${_brivel_san_flags})
    add_link_options(${_brivel_san_flags})
    # Instrumented executables are large; as position-independent executables
    # each start applies millions of relocations, which was a third of the
    # time of a one-test process. Sanitized executables link at a fixed address.
    add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
    # The sanitized trees hold many large objects and executables (and run
    # where disk is short): debug sections compressed (the sanitizers'
    # symbolizers and gdb read them), and static libraries as thin archives
    # that point at their objects instead of copying them. These trees are
    # never installed.
    add_compile_options(-gz)
    add_link_options(-gz)
    foreach(language C CXX)
        set(CMAKE_${language}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
        set(CMAKE_${language}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
    endforeach()
    if(BRIVEL_SANITIZE MATCHES "address")
        # Not instrumented itself: executables built without the sanitizers
        # link it too, harmlessly.
        add_library(brivel-sanitizer-defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/SanitizerDefaults.cpp)
        target_compile_options(brivel-sanitizer-defaults PRIVATE -fno-sanitize=all)
        link_libraries($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:brivel-sanitizer-defaults>)
    endif()
    if(BRIVEL_SANITIZE MATCHES "thread")
        # ThreadSanitizer does not model std::atomic_thread_fence (GCC warns
        # at each use), which Asio puts around every handler it runs and into
        # the reference counts of type-erased executors. Without the fences
        # Asio orders handlers by its queue's mutex and counts with
        # read-modify-write atomics, both of which the sanitizer checks.
        add_compile_definitions(BOOST_ASIO_DISABLE_FENCED_BLOCK BOOST_ASIO_DISABLE_STD_ATOMIC)
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            # Our one fence left is the reactive module's barrier where the
            # kernel has no membarrier; the warning says only that the
            # sanitizer does not model it.
            add_compile_options(-Wno-tsan)
        endif()
    endif()
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(BRIVEL_WERROR)
    add_compile_options(-Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports overlapping copies inside std::string's own inlined code
    # in optimized builds wherever a literal goes before a string
    # ("#" + std::to_string(n)): a known false positive of that compiler.
    add_compile_options(-Wno-restrict)
endif()
# The assembler reads the compiler's output from a pipe: a sanitized
# translation unit's assembly runs to tens of MB, which /tmp need not hold.
add_compile_options(-pipe)
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A unity source includes the .cpp files, which GCC then takes for headers
    # and warns about each type derived from one in an anonymous namespace.
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()

# The linker for every target, e.g. "lld" (the sanitizer presets use it: their
# large test executables link several times faster than with the default).
set(BRIVEL_LINKER "" CACHE STRING "Linker passed as -fuse-ld=<name>; empty for the compiler's default")
if(BRIVEL_LINKER)
    add_link_options(-fuse-ld=${BRIVEL_LINKER})
endif()

# brivel_library(<target> [SHARED|STATIC] SOURCES ... [LINK ...])
# One library per module folder; headers are included by their path from the
# repository root ("logging/Logger.h").
function(brivel_library target)
    cmake_parse_arguments(ARG "SHARED;STATIC;INTERFACE" "" "SOURCES;LINK" ${ARGN})
    if(ARG_SHARED)
        add_library(${target} SHARED ${ARG_SOURCES})
    elseif(ARG_INTERFACE)
        add_library(${target} INTERFACE)
    else()
        add_library(${target} STATIC ${ARG_SOURCES})
    endif()
    # An in-memory backend stays an archive member of its own, out of the
    # unity batches, so that a program which never names it does not link it.
    foreach(source IN LISTS ARG_SOURCES)
        if(source MATCHES "(^|/)inmemory/")
            set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
    endforeach()
    if(ARG_INTERFACE)
        target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
        target_link_libraries(${target} INTERFACE ${ARG_LINK})
    else()
        target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
        target_link_libraries(${target} PUBLIC ${ARG_LINK})
    endif()
endfunction()

# Every test runs in folders of its own (cmake/test-sandbox.sh): its
# command starts with BRIVEL_TEST_SANDBOX, and it requires the fixture that
# makes the run's folder before the tests and removes it after them.
set(BRIVEL_TEST_SANDBOX_FIXTURE brivel-test-sandbox)
set(BRIVEL_TEST_SANDBOX sh ${PROJECT_SOURCE_DIR}/cmake/test-sandbox.sh run ${PROJECT_BINARY_DIR}/test-sandboxes)

# brivel_test_sandbox(): the fixture's setup and cleanup, once, where
# testing has been enabled.
function(brivel_test_sandbox)
    set(script ${PROJECT_SOURCE_DIR}/cmake/test-sandbox.sh)
    add_test(NAME TestSandbox.Setup COMMAND sh ${script} setup ${PROJECT_BINARY_DIR}/test-sandboxes)
    add_test(NAME TestSandbox.Cleanup COMMAND sh ${script} cleanup ${PROJECT_BINARY_DIR}/test-sandboxes)
    set_tests_properties(TestSandbox.Setup PROPERTIES FIXTURES_SETUP ${BRIVEL_TEST_SANDBOX_FIXTURE} TIMEOUT 60)
    set_tests_properties(TestSandbox.Cleanup PROPERTIES FIXTURES_CLEANUP ${BRIVEL_TEST_SANDBOX_FIXTURE} TIMEOUT 60)
endfunction()

# brivel_add_test(NAME <name> COMMAND <target or program> [<argument>...])
# A test other than a GoogleTest suite, in the sandbox (see above); its other
# properties are set with set_tests_properties as usual.
function(brivel_add_test)
    cmake_parse_arguments(ARG "" "NAME" "COMMAND" ${ARGN})
    if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_NAME OR NOT ARG_COMMAND)
        message(FATAL_ERROR "usage: brivel_add_test(NAME <name> COMMAND <command>...)")
    endif()
    # add_test finds a target's file only for the command's first word.
    list(POP_FRONT ARG_COMMAND program)
    if(TARGET ${program})
        set(program $<TARGET_FILE:${program}>)
    endif()
    add_test(NAME ${ARG_NAME} COMMAND ${BRIVEL_TEST_SANDBOX} ${program} ${ARG_COMMAND})
    set_tests_properties(${ARG_NAME} PROPERTIES FIXTURES_REQUIRED ${BRIVEL_TEST_SANDBOX_FIXTURE})
endfunction()

# brivel_tests(<target> LABEL <module label> SOURCES ... [LINK ...] [TIMEOUT <seconds per test>]
#              [SUITE_TIMEOUTS <suite> <seconds per test> ...] [ENVIRONMENT ...])
# A GoogleTest executable whose tests CTest runs under the module's label, one
# process per test suite: a sanitized executable takes a good part of a
# second to start and to check for leaks at exit, more than most tests run.
# The suites are listed when CTest starts (gtest's --gtest_list_tests). A
# suite's time-out is its number of tests times TIMEOUT (120 s unless given),
# or times its own figure in SUITE_TIMEOUTS, for a slow suite beside quick
# ones.
function(brivel_tests target)
    cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LINK;ENVIRONMENT;SUITE_TIMEOUTS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LINK} GTest::gmock GTest::gtest_main Threads::Threads)

    set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
    file(GENERATE OUTPUT ${base}_suites_include.cmake CONTENT
"if(EXISTS [==[$<TARGET_FILE:${target}>]==])
    if(NOT EXISTS [==[${base}_suites.cmake]==]
       OR NOT [==[${base}_suites.cmake]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==]
       OR NOT [==[${base}_suites.cmake]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\"
       OR NOT [==[${base}_suites.cmake]==] IS_NEWER_THAN [==[${PROJECT_SOURCE_DIR}/cmake/GTestSuites.cmake]==])
        set(EXECUTABLE [==[$<TARGET_FILE:${target}>]==])
        set(WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])
        set(CTEST_FILE [==[${base}_suites.cmake]==])
        set(LABEL [==[${ARG_LABEL}]==])
        set(TIMEOUT ${ARG_TIMEOUT})
        set(SUITE_TIMEOUTS [==[${ARG_SUITE_TIMEOUTS}]==])
        set(ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])
        set(SANDBOX [==[${BRIVEL_TEST_SANDBOX}]==])
        set(SANDBOX_FIXTURE [==[${BRIVEL_TEST_SANDBOX_FIXTURE}]==])
        include([==[${PROJECT_SOURCE_DIR}/cmake/GTestSuites.cmake]==])
    endif()
    include([==[${base}_suites.cmake]==])
else()
    add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_suites_include.cmake)
endfunction()

# brivel_installed_target(<target>): records a target that `cmake --install`
# copies, for the check that runs before anything is installed (see
# brivel_check_installed_targets_are_built).
function(brivel_installed_target target)
    set_property(GLOBAL APPEND PROPERTY BRIVEL_INSTALLED_TARGETS ${target})
endfunction()

# brivel_check_installed_targets_are_built(): the first install step, called
# before the modules' own install rules. A build that stopped at some targets
# (a build of the program alone) would otherwise install part of the tree and
# stop at the first missing file; this step installs nothing, names what is
# missing and the command that builds it. The list of targets is read when
# the whole tree has been configured.
function(brivel_check_installed_targets_are_built)
    install(CODE "include(\"${PROJECT_BINARY_DIR}/BrivelInstalledTargetsCheck.cmake\")")
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _brivel_write_installed_targets_check)
endfunction()

function(_brivel_write_installed_targets_check)
    get_property(targets GLOBAL PROPERTY BRIVEL_INSTALLED_TARGETS)
    set(content "set(_missing_targets \"\")\n")
    foreach(target IN LISTS targets)
        string(APPEND content
            "if(NOT EXISTS \"$<TARGET_FILE:${target}>\")\n"
            "    list(APPEND _missing_targets ${target})\n"
            "endif()\n")
    endforeach()
    list(JOIN targets " " all)
    string(APPEND content
        "if(_missing_targets)\n"
        "    list(JOIN _missing_targets \", \" _missing_list)\n"
        "    message(FATAL_ERROR \"Nothing installed: \${_missing_list} not built yet. \"\n"
        "        \"Build what the installation holds first: \"\n"
        "        \"cmake --build ${PROJECT_BINARY_DIR} --target ${all}\")\n"
        "endif()\n")
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/BrivelInstalledTargetsCheck.cmake CONTENT "${content}")
endfunction()

# brivel_install_shared_library(<target> PACKAGE <name> VERSION <v> DESCRIPTION <text>
#                               HEADERS <module folder> [EXCLUDE <folders>]
#                               [DEPENDENCIES <cmake find_dependency args>]
#                               [PKG_REQUIRES <pkg-config modules>])
# Installs a shared library of ours for outside callers: the library, its
# public headers under include/<name>/<module folder>/ (so that callers include
# them as the tree does, "logging/Logger.h"), a CMake package (find_package(<name>),
# target <name>::<target>) and a pkg-config file <name>.pc. EXCLUDE names the
# module's folders whose headers stay out (a library of its own that the
# installed headers do not use).
function(brivel_install_shared_library target)
    cmake_parse_arguments(ARG "" "PACKAGE;VERSION;DESCRIPTION;HEADERS" "EXCLUDE;DEPENDENCIES;PKG_REQUIRES" ${ARGN})
    set(includedir ${CMAKE_INSTALL_INCLUDEDIR}/${ARG_PACKAGE})
    set(packagedir ${CMAKE_INSTALL_LIBDIR}/cmake/${ARG_PACKAGE})
    target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${includedir}>)
    install(TARGETS ${target} EXPORT ${ARG_PACKAGE}Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    brivel_installed_target(${target})
    set(excluded "")
    foreach(folder IN LISTS ARG_EXCLUDE)
        list(APPEND excluded PATTERN ${folder} EXCLUDE)
    endforeach()
    install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/
        DESTINATION ${includedir}/${ARG_HEADERS}
        FILES_MATCHING PATTERN "*.h"
        PATTERN "tests" EXCLUDE PATTERN "examples" EXCLUDE ${excluded})
    install(EXPORT ${ARG_PACKAGE}Targets NAMESPACE ${ARG_PACKAGE}:: DESTINATION ${packagedir})

    set(PACKAGE_NAME ${ARG_PACKAGE})
    set(PACKAGE_DEPENDENCIES "")
    foreach(dependency IN LISTS ARG_DEPENDENCIES)
        string(APPEND PACKAGE_DEPENDENCIES "find_dependency(${dependency})\n")
    endforeach()
    configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PackageConfig.cmake.in
        ${CMAKE_CURRENT_BINARY_DIR}/${ARG_PACKAGE}Config.cmake
        INSTALL_DESTINATION ${packagedir})
    write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${ARG_PACKAGE}ConfigVersion.cmake
        VERSION ${ARG_VERSION} COMPATIBILITY SameMajorVersion)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${ARG_PACKAGE}Config.cmake
                  ${CMAKE_CURRENT_BINARY_DIR}/${ARG_PACKAGE}ConfigVersion.cmake
        DESTINATION ${packagedir})

    set(PC_NAME ${ARG_PACKAGE})
    set(PC_DESCRIPTION ${ARG_DESCRIPTION})
    set(PC_VERSION ${ARG_VERSION})
    set(PC_LIBRARY ${target})
    set(PC_INCLUDEDIR ${includedir})
    # The prefix relative to the .pc file, so that the installed tree can move.
    string(REGEX REPLACE "[^/]+" ".." PC_TO_PREFIX "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
    list(JOIN ARG_PKG_REQUIRES " " PC_REQUIRES)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/package.pc.in
        ${CMAKE_CURRENT_BINARY_DIR}/${ARG_PACKAGE}.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${ARG_PACKAGE}.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

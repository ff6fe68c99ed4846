# Project-wide build helpers.

include(GoogleTest)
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
    if(BRIVEL_SANITIZE MATCHES "thread")
        # ThreadSanitizer does not model std::atomic_thread_fence (GCC warns
        # at each use), which Asio puts around every handler it runs and into
        # the reference counts of type-erased executors. Without the fences
        # Asio orders handlers by its queue's mutex and counts with
        # read-modify-write atomics, both of which the sanitizer checks.
        add_compile_definitions(BOOST_ASIO_DISABLE_FENCED_BLOCK BOOST_ASIO_DISABLE_STD_ATOMIC)
    endif()
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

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
    if(ARG_INTERFACE)
        target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
        target_link_libraries(${target} INTERFACE ${ARG_LINK})
    else()
        target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
        target_link_libraries(${target} PUBLIC ${ARG_LINK})
    endif()
endfunction()

# brivel_tests(<target> LABEL <module label> SOURCES ... [LINK ...] [ENVIRONMENT ...])
# A GoogleTest executable whose tests CTest runs under the module's label.
function(brivel_tests target)
    cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LINK;ENVIRONMENT" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LINK} GTest::gmock GTest::gtest_main Threads::Threads)
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
    if(ARG_ENVIRONMENT)
        # Discovery hands PROPERTIES through list expansions that split a list
        # value (only its first variable would be set), so the environment is
        # set on the discovered tests by a file CTest reads after them.
        set(environment_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake)
        file(WRITE ${environment_file}
            "if(DEFINED ${target}_TESTS)\n"
            "    set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])\n"
            "endif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${environment_file})
    endif()
endfunction()

# brivel_install_shared_library(<target> PACKAGE <name> VERSION <v> DESCRIPTION <text>
#                               HEADERS <module folder> [DEPENDENCIES <cmake find_dependency args>]
#                               [PKG_REQUIRES <pkg-config modules>])
# Installs a shared library of ours for outside callers: the library, its
# public headers under include/<name>/<module folder>/ (so that callers include
# them as the tree does, "logging/Logger.h"), a CMake package (find_package(<name>),
# target <name>::<target>) and a pkg-config file <name>.pc.
function(brivel_install_shared_library target)
    cmake_parse_arguments(ARG "" "PACKAGE;VERSION;DESCRIPTION;HEADERS" "DEPENDENCIES;PKG_REQUIRES" ${ARGN})
    set(includedir ${CMAKE_INSTALL_INCLUDEDIR}/${ARG_PACKAGE})
    set(packagedir ${CMAKE_INSTALL_LIBDIR}/cmake/${ARG_PACKAGE})
    target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${includedir}>)
    install(TARGETS ${target} EXPORT ${ARG_PACKAGE}Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/
        DESTINATION ${includedir}/${ARG_HEADERS}
        FILES_MATCHING PATTERN "*.h"
        PATTERN "tests" EXCLUDE PATTERN "examples" EXCLUDE)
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

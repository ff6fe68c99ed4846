# Project-wide build helpers.

include(GoogleTest)

if(BRIVEL_SANITIZE)
    set(_brivel_san_flags -fsanitize=${BRIVEL_SANITIZE} -fno-omit-frame-pointer)
    if(BRIVEL_SANITIZE MATCHES "undefined")
        list(APPEND _brivel_san_flags -fno-sanitize-recover=undefined)
    endif()
    add_compile_options(${_brivel_san_flags})
    add_link_options(${_brivel_san_flags})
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
        target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${target} INTERFACE ${ARG_LINK})
    else()
        target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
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
        PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()

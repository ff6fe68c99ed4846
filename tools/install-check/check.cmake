# cmake -DBUILD_DIR=... -DSCRATCH=... -DCONSUMER=... [-DFLAGS=...] -DWITH_GUI=ON|OFF -P check.cmake
file(REMOVE_RECURSE ${SCRATCH})
set(prefix ${SCRATCH}/prefix)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "failed: ${ARGN}\n${out}")
    endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(file
        include/Tracewell/logging/Logger.h
        include/Tracewell/logging/RuntimeLogger.h)
    if(NOT EXISTS ${prefix}/${file})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()

run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${SCRATCH}/consumer -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_FLAGS=${FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${FLAGS}
    -DWITH_GUI=${WITH_GUI})
run(${CMAKE_COMMAND} --build ${SCRATCH}/consumer)

# The installed libraries, not the build tree's, must serve the programs.
set(ENV{LD_LIBRARY_PATH} "")
run(${SCRATCH}/consumer/consumer-cmake)
run(${SCRATCH}/consumer/consumer-pkgconfig)

# The program, its resources and its user service, which must start the
# installed program.
if(WITH_GUI)
    foreach(file
            bin/BrivelExtension
            share/BrivelExtension/ChromeSuggestions.json
            lib/systemd/user/brivel-extension.service)
        if(NOT EXISTS ${prefix}/${file})
            message(FATAL_ERROR "not installed: ${file}")
        endif()
    endforeach()
    file(STRINGS ${prefix}/lib/systemd/user/brivel-extension.service exec REGEX "^ExecStart=")
    if(NOT exec STREQUAL "ExecStart=${prefix}/bin/BrivelExtension")
        message(FATAL_ERROR "the user service starts '${exec}', not the installed program")
    endif()
    file(STRINGS ${prefix}/lib/systemd/user/brivel-extension.service restart REGEX "^Restart=")
    if(NOT restart STREQUAL "Restart=on-failure")
        message(FATAL_ERROR "the user service does not restart on failure: '${restart}'")
    endif()
endif()

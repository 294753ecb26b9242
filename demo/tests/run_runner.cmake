# Runs the runner once and checks its exit code and output, for CTest runs
# that must tell exit 1 from exit 2 or see that nothing was printed:
#   cmake -DRUNNER=<exe> [-DEMULATOR="<cmd args>"] -DARGS="<args>"
#         -DEXPECT_EXIT=<n or KILLED> [-DSTDOUT_MATCHES=<regex>] [-DSTDERR_MATCHES=<regex>]
#         [-DSTDOUT_EMPTY=ON] [-DSTDERR_EMPTY=ON] -P run_runner.cmake
# KILLED: the process ended by a signal (CMake gives its name, not a number).
# EMULATOR and ARGS are space-separated, since CTest splits lists.
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(COMMAND ${emulator} ${RUNNER} ${args}
                RESULT_VARIABLE exit_code
                OUTPUT_VARIABLE out
                ERROR_VARIABLE err)

set(failures "")
if(EXPECT_EXIT STREQUAL "KILLED")
    if(exit_code MATCHES "^[0-9]+$")
        string(APPEND failures "exit code ${exit_code}, expected death by a signal\n")
    endif()
elseif(NOT exit_code STREQUAL EXPECT_EXIT)
    string(APPEND failures "exit code ${exit_code}, expected ${EXPECT_EXIT}\n")
endif()
if(DEFINED STDOUT_MATCHES AND NOT out MATCHES "${STDOUT_MATCHES}")
    string(APPEND failures "stdout does not match '${STDOUT_MATCHES}'\n")
endif()
if(DEFINED STDERR_MATCHES AND NOT err MATCHES "${STDERR_MATCHES}")
    string(APPEND failures "stderr does not match '${STDERR_MATCHES}'\n")
endif()
if(STDOUT_EMPTY AND NOT out STREQUAL "")
    string(APPEND failures "stdout is not empty\n")
endif()
if(STDERR_EMPTY AND NOT err STREQUAL "")
    string(APPEND failures "stderr is not empty\n")
endif()
if(NOT failures STREQUAL "")
    message(FATAL_ERROR "${RUNNER} ${ARGS}:\n${failures}--- stdout:\n${out}--- stderr:\n${err}")
endif()

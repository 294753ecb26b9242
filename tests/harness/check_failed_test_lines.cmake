# Runs the failing test program and checks what it printed:
#   cmake -DPROGRAM=<exe> [-DEMULATOR="<cmd args>"] -P check_failed_test_lines.cmake
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROGRAM} RESULT_VARIABLE exit_code
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(shown "The library logged 1 lines during LogLines.ShownForAFailingTest:\n  [^\n]*name=failing\n")
set(failures "")
if(exit_code EQUAL 0)
    string(APPEND failures "the program passed\n")
endif()
if(NOT out MATCHES "${shown}")
    string(APPEND failures "the failing test's line is not shown\n")
endif()
if(out MATCHES "name=passing" OR err MATCHES "name=")
    string(APPEND failures "a line was shown for the passing test or on stderr\n")
endif()
if(NOT failures STREQUAL "")
    message(FATAL_ERROR "${failures}--- stdout:\n${out}--- stderr:\n${err}")
endif()

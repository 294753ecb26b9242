# Runs a harness test that crashes and checks its crash report:
#   cmake -DPROGRAM=<exe> -DDELIVERING=<event> -DHELD=<line> [-DTEST_NAME=<Suite.Test>]
#         [-DSANITIZER=<name>] [-DEMULATOR="<cmd args>"] -P check_crash_report.cmake
# The report names the signal (and the GoogleTest test it killed), the event
# the harness was delivering and the line it held; then the signal goes on, to the sanitizer's report when
# SANITIZER names one, and the program dies of it.
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROGRAM} RESULT_VARIABLE exit_code
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "([][.*+?^$()|\\\\])" "\\\\\\1" delivering "${DELIVERING}")
string(REGEX REPLACE "([][.*+?^$()|\\\\])" "\\\\\\1" held "${HELD}")
if(TEST_NAME)
    set(in_test " in ${TEST_NAME}")
endif()
set(report "ppbase_harness: CRASH: signal 11 [(]SIGSEGV[)]${in_test}\n  while the harness delivered ${delivering}\n  the library's lines the harness held:\n(    [^\n]*\n)*    ${held}\n")
set(failures "")
# Killed by the signal, the exit code is its name; a sanitizer exits non-zero.
if(exit_code EQUAL 0 OR (NOT SANITIZER AND exit_code MATCHES "^[0-9]+$"))
    string(APPEND failures "the program did not die of its signal (exit ${exit_code})\n")
endif()
string(REGEX MATCH "${report}" found "${err}")
if(found STREQUAL "")
    string(APPEND failures "no crash report with the signal, the delivery and the held line\n")
elseif(SANITIZER)
    string(FIND "${err}" "${found}" report_at)
    string(FIND "${err}" "${SANITIZER}" sanitizer_at)
    if(sanitizer_at LESS report_at)
        string(APPEND failures "no report of ${SANITIZER} after the harness's\n")
    endif()
endif()
if(NOT failures STREQUAL "")
    message(FATAL_ERROR "${failures}--- exit: ${exit_code}\n--- stdout:\n${out}--- stderr:\n${err}")
endif()

# Checks that the runner's --dot run wrote a Graphviz graph:
#   cmake -DDOT_FILE=<file> -P check_dot_file.cmake
if(NOT EXISTS ${DOT_FILE})
    message(FATAL_ERROR "the runner wrote no ${DOT_FILE}")
endif()
file(READ ${DOT_FILE} text)
string(SUBSTRING "${text}" 0 7 head)
if(NOT head STREQUAL "digraph")
    message(FATAL_ERROR "${DOT_FILE} does not start with 'digraph'")
endif()

# Checks that the runner's --dot run wrote the topology the README shows,
# docs/topology.dot (tools/render_topology.sh writes both from the runner):
#   cmake -DDOT_FILE=<file> -DEXPECTED=<docs/topology.dot> -P check_dot_file.cmake
if(NOT EXISTS ${DOT_FILE})
    message(FATAL_ERROR "the runner wrote no ${DOT_FILE}")
endif()
file(READ ${DOT_FILE} written)
file(READ ${EXPECTED} expected)
if(NOT written STREQUAL expected)
    message(FATAL_ERROR "${DOT_FILE} differs from ${EXPECTED}: run tools/render_topology.sh "
                        "and commit docs/topology.dot and docs/topology.png")
endif()

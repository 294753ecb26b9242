# The docs a package user reads, installed in every build under
# share/doc/orvid_ppbase (CMAKE_INSTALL_DOCDIR), laid out as docs/ is in the
# tree, so that every path a doc names beside itself is there in both: the
# derived-module guide, the runner's reference, the log-line reference and
# the threading words the headers name; the module kit (examples/, the
# guide's examples; template/, a module of one's own to copy; and
# frame_counter/, the frame counter example), each a project that builds
# and tests against the installed package; and, when Doxygen is there at
# build time, the API reference's HTML built from the headers
# (api-reference/html). The CI step api_reference builds the same
# reference from docs/Doxyfile with warnings as errors; here a warning does
# not stop the build.
install(FILES
    ${PROJECT_SOURCE_DIR}/docs/derived-module-guide.md
    ${PROJECT_SOURCE_DIR}/docs/runner.md
    ${PROJECT_SOURCE_DIR}/docs/log-lines.md
    ${PROJECT_SOURCE_DIR}/docs/threading-words.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PATTERN testdata EXCLUDE)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/template/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/template)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/frame_counter/
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/frame_counter)

find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
    set(orvid_api_dir ${PROJECT_BINARY_DIR}/api-reference)
    set(orvid_doxyfile ${PROJECT_BINARY_DIR}/Doxyfile.install)
    file(WRITE ${orvid_doxyfile}
         "@INCLUDE = ${PROJECT_SOURCE_DIR}/docs/Doxyfile\n"
         "OUTPUT_DIRECTORY = ${orvid_api_dir}\n"
         "WARN_AS_ERROR = NO\n")
    file(GLOB orvid_api_sources CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/include/*.h ${PROJECT_SOURCE_DIR}/host/*.h
         ${PROJECT_SOURCE_DIR}/harness/include/ppbase_harness/*.h ${PROJECT_SOURCE_DIR}/docs/*.md)
    # The Doxyfile's paths are the source tree's.
    add_custom_command(OUTPUT ${orvid_api_dir}/html/index.html
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${orvid_api_dir}
        COMMAND Doxygen::doxygen ${orvid_doxyfile}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        DEPENDS ${orvid_api_sources} ${PROJECT_SOURCE_DIR}/docs/Doxyfile
        COMMENT "API reference (Doxygen)")
    add_custom_target(orvid_api_reference ALL DEPENDS ${orvid_api_dir}/html/index.html)
    install(DIRECTORY ${orvid_api_dir}/html DESTINATION ${CMAKE_INSTALL_DOCDIR}/api-reference)
endif()

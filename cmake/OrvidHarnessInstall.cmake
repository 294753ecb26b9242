# What `cmake --install` adds for module authors off the device: the module
# harness (lib/liborvid_ppbase_harness.so, its headers in
# include/orvid_ppbase_harness with the stand-in's nyx_host_actions.h) and the
# host stand-in it drives, lib/orvid_ppbase_harness/libnyxhost.so. The
# stand-in has a folder of its own, off the loader's and the linker's way to
# the library, so that it never stands in for a device's host by accident.
# The harness finds it, the library and liblog through its run path; the
# CMake package gives it as the component `harness` (orvid::harness) and
# pkg-config as orvid_ppbase_harness. The pipeline runner joins the component
# (demo/CMakeLists.txt), and OrvidGTestFromSource.cmake goes beside the
# package files, for a module author's tests in a cross build.
set(ORVID_INSTALL_HARNESS_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/orvid_ppbase_harness)
set(ORVID_INSTALL_STANDINDIR ${CMAKE_INSTALL_LIBDIR}/orvid_ppbase_harness)

target_include_directories(ppbase_harness INTERFACE
    $<INSTALL_INTERFACE:${ORVID_INSTALL_HARNESS_INCLUDEDIR}>)
target_include_directories(ppbase_runner_entry INTERFACE
    $<INSTALL_INTERFACE:${ORVID_INSTALL_HARNESS_INCLUDEDIR}>)
target_include_directories(nyxhost INTERFACE
    $<INSTALL_INTERFACE:${ORVID_INSTALL_HARNESS_INCLUDEDIR}>
    $<INSTALL_INTERFACE:${ORVID_INSTALL_INCLUDEDIR}>)
set_target_properties(ppbase_harness PROPERTIES
    INSTALL_RPATH "$ORIGIN;$ORIGIN/orvid_ppbase_harness;${ORVID_LIBLOG_DIR}")

install(TARGETS ppbase_harness EXPORT orvid_ppbaseHarnessTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS ppbase_runner_entry EXPORT orvid_ppbaseHarnessTargets)
install(TARGETS nyxhost EXPORT orvid_ppbaseHarnessTargets
    LIBRARY DESTINATION ${ORVID_INSTALL_STANDINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/harness/include/ppbase_harness
    DESTINATION ${ORVID_INSTALL_HARNESS_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/platform/nyxhost/include/nyx_host_actions.h
    DESTINATION ${ORVID_INSTALL_HARNESS_INCLUDEDIR})
install(EXPORT orvid_ppbaseHarnessTargets NAMESPACE orvid:: DESTINATION ${ORVID_INSTALL_CMAKEDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/OrvidGTestFromSource.cmake
    DESTINATION ${ORVID_INSTALL_CMAKEDIR})

# Libs: the harness, then the stand-in from its folder; both folders are the
# program's run path too, so a test runs where it was linked with no
# environment setting.
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvid_ppbase_harness.pc.in
    ${PROJECT_BINARY_DIR}/orvid_ppbase_harness.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvid_ppbase_harness.pc
    DESTINATION ${ORVID_INSTALL_PKGCONFIGDIR})

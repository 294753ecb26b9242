# What `cmake --install` puts under the prefix, in every build: the library,
# its two headers and our host declarations (in include/orvid_ppbase, where
# base_port.h finds nyx_host.h beside it), a CMake package
# (find_package(orvid_ppbase CONFIG) -> orvid::ppbase_module) and a
# pkg-config file (orvid_ppbase). Both are relocatable: they find the prefix
# from where they were installed. The docs: OrvidDocsInstall.cmake.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORVID_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/orvid_ppbase)
set(ORVID_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvid_ppbase)
set(ORVID_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set_target_properties(orvid_ppbase_module PROPERTIES EXPORT_NAME ppbase_module)
# The package's name for it in this tree too, so that the examples build the
# same way here and against the package.
add_library(orvid::ppbase_module ALIAS orvid_ppbase_module)
target_include_directories(orvid_ppbase_module INTERFACE
    $<INSTALL_INTERFACE:${ORVID_INSTALL_INCLUDEDIR}>)

install(TARGETS orvid_ppbase_module EXPORT orvid_ppbaseTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES
    ${PROJECT_SOURCE_DIR}/include/base_module.h
    ${PROJECT_SOURCE_DIR}/include/base_port.h
    ${PROJECT_SOURCE_DIR}/host/nyx_host.h
    DESTINATION ${ORVID_INSTALL_INCLUDEDIR})

install(EXPORT orvid_ppbaseTargets NAMESPACE orvid:: DESTINATION ${ORVID_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/orvid_ppbaseConfig.cmake.in
    ${PROJECT_BINARY_DIR}/orvid_ppbaseConfig.cmake
    INSTALL_DESTINATION ${ORVID_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orvid_ppbaseConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/orvid_ppbaseConfig.cmake
    ${PROJECT_BINARY_DIR}/orvid_ppbaseConfigVersion.cmake
    DESTINATION ${ORVID_INSTALL_CMAKEDIR})

# The .pc file names its prefix relative to its own directory (${pcfiledir}).
file(RELATIVE_PATH ORVID_PC_TO_PREFIX /prefix/${ORVID_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" ORVID_PC_TO_PREFIX ${ORVID_PC_TO_PREFIX})
# liblog's own link flags: off the device its folder too, for the link and as
# the program's run path (Debian keeps it off the loader's path).
if(ANDROID)
    set(ORVID_PC_LIBLOG_LIBS "-llog")
else()
    set(ORVID_PC_LIBLOG_LIBS "-L${ORVID_LIBLOG_DIR} -Wl,-rpath,${ORVID_LIBLOG_DIR} -llog")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvid_ppbase.pc.in
    ${PROJECT_BINARY_DIR}/orvid_ppbase.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvid_ppbase.pc DESTINATION ${ORVID_INSTALL_PKGCONFIGDIR})

include(OrvidDocsInstall)

# GoogleTest built in this tree from the machine's sources, for targets whose
# prebuilt GoogleTest the machine does not have (any cross build). The
# googletest project defines GTest::gtest, GTest::gtest_main, GTest::gmock and
# GTest::gmock_main itself; the redirect below makes find_package(GTest) take
# those instead of looking for an installed copy, so the tests' CMake code is
# the same in every build. Nothing is downloaded.
option(ORVID_GTEST_FROM_SOURCE "Build GoogleTest from ORVID_GTEST_SOURCE_DIR"
       ${CMAKE_CROSSCOMPILING})
set(ORVID_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources, used when ORVID_GTEST_FROM_SOURCE is ON")

if(ORVID_GTEST_FROM_SOURCE)
    if(CMAKE_VERSION VERSION_LESS 3.24)
        message(FATAL_ERROR "ORVID_GTEST_FROM_SOURCE needs CMake 3.24 or newer")
    endif()
    if(NOT EXISTS ${ORVID_GTEST_SOURCE_DIR}/CMakeLists.txt)
        message(FATAL_ERROR "No GoogleTest sources in ${ORVID_GTEST_SOURCE_DIR} "
                            "(Debian: apt-get install googletest)")
    endif()
    set(INSTALL_GTEST OFF) # our install holds our files only
    add_subdirectory(${ORVID_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake
         "# GTest:: targets are built in this tree from ${ORVID_GTEST_SOURCE_DIR}.\n")
endif()

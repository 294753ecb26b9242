# Instrumentation of a fuzzing build (ORVID_BUILD_FUZZERS): every target of
# the tree (the library's objects, the host stand-in, the fuzz targets) carries
# libFuzzer's coverage hooks, AddressSanitizer and UndefinedBehaviorSanitizer;
# only the fuzz targets link libFuzzer itself (fuzz/CMakeLists.txt).
# Included before the library is added, so that its objects are instrumented.
if(NOT CMAKE_C_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORVID_BUILD_FUZZERS needs clang: "
                        "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)

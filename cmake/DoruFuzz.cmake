# Fuzz builds (DORU_BUILD_FUZZ, clang only, a build tree of their own): every
# library is instrumented for libFuzzer's coverage and built with AddressSanitizer
# and UndefinedBehaviorSanitizer; doru_fuzzer() links a target with libFuzzer's main.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "DORU_BUILD_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
endif()
if(DORU_SANITIZE)
  message(FATAL_ERROR "DORU_BUILD_FUZZ brings its own sanitizers: leave DORU_SANITIZE empty")
endif()
# The vptr check's type cache makes the coverage depend on addresses, so a run
# from a fixed seed would not repeat itself; the normal sanitizer build keeps it.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr
                    -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all)

# doru_fuzzer(<name> <source> LIBS <libs...>): the fuzz target <name>; its corpus is
# fuzz/corpus/<name>.
function(doru_fuzzer name source)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY DORU_FUZZERS ${name})
endfunction()

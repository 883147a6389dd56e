# doru_library(<name> DEPS <libs...>): a static library of every .cpp in the current
# folder; an interface library while the folder has none yet.
function(doru_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Runs a command under a virtual X server of its own (see tests/x11/with-xvfb.sh).
set(DORU_X11_LAUNCHER bash ${CMAKE_CURRENT_LIST_DIR}/../tests/x11/with-xvfb.sh)

# doru_tests(<area> LIBS <libs...> [GUI | X11] [SUPPORT <areas...>]): one test program per
# <area>/*_test.cpp, each GoogleTest case a CTest test with a time-out. GUI tests run
# offscreen; X11 tests run under a virtual X server of their own, one per test case.
# The area's support/*.cpp (fixtures, test device layers), when it has any, is compiled
# once into an object library that every test program of the area links; object files,
# not an archive, so a support file that only registers itself (a test environment) is
# kept. SUPPORT links the support libraries of areas defined before this one too.
function(doru_tests area)
  cmake_parse_arguments(ARG "GUI;X11" "TIMEOUT" "LIBS;SUPPORT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/support/*.cpp)
  set(support_lib "")
  if(support)
    set(support_lib ${area}_test_support)
    add_library(${support_lib} OBJECT ${support})
    target_link_libraries(${support_lib} PUBLIC ${ARG_LIBS} GTest::gtest GTest::gmock Threads::Threads)
    target_include_directories(${support_lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  foreach(other IN LISTS ARG_SUPPORT)
    list(APPEND support_lib ${other}_test_support)
  endforeach()
  foreach(t IN LISTS tests)
    get_filename_component(base ${t} NAME_WE)
    set(exe ${area}_${base})
    add_executable(${exe} ${t})
    target_link_libraries(${exe} PRIVATE ${support_lib} ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    if(ARG_X11)
      set_property(TARGET ${exe} PROPERTY CROSSCOMPILING_EMULATOR ${DORU_X11_LAUNCHER})
      gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "x11")
    elseif(ARG_GUI)
      gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "gui" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    else()
      gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "core")
    endif()
  endforeach()
endfunction()

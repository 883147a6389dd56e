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
# SUPPORT links the support files of other areas too.
function(doru_tests area)
  cmake_parse_arguments(ARG "GUI;X11" "TIMEOUT" "LIBS;SUPPORT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/support/*.cpp)
  foreach(other IN LISTS ARG_SUPPORT)
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${other}/support/*.cpp)
    list(APPEND support ${more})
  endforeach()
  foreach(t IN LISTS tests)
    get_filename_component(base ${t} NAME_WE)
    set(exe ${area}_${base})
    add_executable(${exe} ${t} ${support})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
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

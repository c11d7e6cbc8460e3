# plyfold_module(NAME [DEPS lib...] [LEAVE_OUT file...])
#
# Every folder under src/ is one static library, plyfold_NAME, made of the
# folder's .cpp files; its *_test.cpp files form the test program NAME_tests.
# Files ending in _posix.cpp are built only off Windows, _windows.cpp only on
# Windows and _linux.cpp only on Linux, so platform code lives beside the
# portable code it serves. LEAVE_OUT names files of the folder not to build in
# this configuration (such as an engine whose library was not found).
# plyfold_test_program(TARGET)
#
# Settings every test program shares. Test programs are compiled with -O1 (except in Debug
# builds): their own speed hardly matters, and GoogleTest's macros take about twice as long to
# compile at full optimisation; the code they test keeps the build's own optimisation.
function(plyfold_test_program target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endfunction()

function(plyfold_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;LEAVE_OUT" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources "")
  set(test_sources "")
  foreach(f IN LISTS sources)
    get_filename_component(file_name ${f} NAME)
    if(file_name IN_LIST ARG_LEAVE_OUT)
      continue()
    endif()
    if(WIN32 AND f MATCHES "_posix(_test)?\\.cpp$")
      continue()
    endif()
    if(NOT WIN32 AND f MATCHES "_windows(_test)?\\.cpp$")
      continue()
    endif()
    if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" AND f MATCHES "_linux(_test)?\\.cpp$")
      continue()
    endif()
    if(f MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${f})
    else()
      list(APPEND lib_sources ${f})
    endif()
  endforeach()

  set(lib plyfold_${name})
  if(lib_sources)
    add_library(${lib} STATIC ${lib_sources})
    target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${lib} PUBLIC ${ARG_DEPS})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${lib} INTERFACE ${ARG_DEPS})
  endif()

  if(PLYFOLD_TESTS AND test_sources)
    add_executable(${name}_tests ${test_sources})
    target_link_libraries(${name}_tests PRIVATE ${lib} GTest::gtest GTest::gtest_main GTest::gmock)
    # The helpers the tests share (tests/support/), also for the unit tests.
    target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    plyfold_test_program(${name}_tests)
    add_dependencies(unit_tests ${name}_tests)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
  endif()
endfunction()

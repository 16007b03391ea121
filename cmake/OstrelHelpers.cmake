# ostrel_add_layer(NAME [DIR subfolder] DEPS dep...): a static library from every .cpp in the
# current folder, or in one of its subfolders.
function(ostrel_add_layer name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_DIR)
    set(dir ${dir}/${ARG_DIR})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  # The layers are the library: on Windows their declarations of the API export, not import.
  target_compile_definitions(${name} PUBLIC OSTREL2XML_BUILDING)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# ostrel_add_test_dir(NAME LIBS lib... [EXCLUDE file...] [EXTRA_DIR subfolder] [TEST_FILTER f]):
# one GoogleTest program from every *_test.cpp in the folder (but the files excluded) and in the
# subfolder; TEST_FILTER (a --gtest_filter) picks the tests that ctest runs.
function(ostrel_add_test_dir name)
  cmake_parse_arguments(ARG "" "EXTRA_DIR;TEST_FILTER" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(ARG_EXTRA_DIR)
    file(GLOB extra CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_EXTRA_DIR}/*_test.cpp)
    list(APPEND srcs ${extra})
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    OSTREL_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    OSTREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(filter)
  if(ARG_TEST_FILTER)
    set(filter TEST_FILTER ${ARG_TEST_FILTER})
  endif()
  # Under Wine the first start of a program takes a few seconds.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 ${filter}
    PROPERTIES ENVIRONMENT "OSTREL_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# ostrel_add_benchmark(NAME SOURCES src... LIBS lib...)
function(ostrel_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()

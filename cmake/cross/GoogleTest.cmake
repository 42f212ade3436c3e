# Stands in for CMake's GoogleTest module in cross builds, where every test
# executable runs through an emulator (Wine): listing each executable's cases
# and then starting the emulator once per case costs far more than the tests
# themselves. Here gtest_discover_tests registers one CTest test per
# executable, which runs all of its cases in one process; GoogleTest's own
# output still names every failing case. Everything else is CMake's module.
include(${CMAKE_ROOT}/Modules/GoogleTest.cmake)

function(gtest_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg
    "NO_PRETTY_TYPES;NO_PRETTY_VALUES"
    "TEST_PREFIX;TEST_SUFFIX;WORKING_DIRECTORY;TEST_LIST;DISCOVERY_TIMEOUT;XML_OUTPUT_DIR;DISCOVERY_MODE;TEST_FILTER"
    "EXTRA_ARGS;PROPERTIES")
  set(name ${arg_TEST_PREFIX}${target}${arg_TEST_SUFFIX})
  set(filter)
  if(arg_TEST_FILTER)
    set(filter --gtest_filter=${arg_TEST_FILTER})
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_test(NAME ${name} COMMAND ${target} ${filter} ${arg_EXTRA_ARGS}
           WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  # PROPERTIES comes as name/value pairs; a value may itself be a list.
  list(LENGTH arg_PROPERTIES n)
  set(i 0)
  while(i LESS n)
    math(EXPR j "${i} + 1")
    list(GET arg_PROPERTIES ${i} key)
    list(GET arg_PROPERTIES ${j} value)
    set_tests_properties(${name} PROPERTIES ${key} "${value}")
    math(EXPR i "${i} + 2")
  endwhile()
  if(arg_TEST_LIST)
    set(${arg_TEST_LIST} ${name} PARENT_SCOPE)
  endif()
endfunction()

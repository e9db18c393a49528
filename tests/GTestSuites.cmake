# One CTest test per GoogleTest suite: the program runs once per suite
# (--gtest_filter=Suite.*), not once per case, since each start of a sanitized
# program costs about half a second of CPU. A failing case still shows by name in the
# suite's output. Suites are listed when CTest starts, so a suite added to a source
# needs no reconfigure.
#
# Included by tests/CMakeLists.txt, this defines zarn_add_gtest_suites(); included by
# CTest (through the file that function writes) with ZARN_SUITES_PROGRAM set, it lists
# the program's suites and adds their tests.

if(NOT DEFINED ZARN_SUITES_PROGRAM)
  set(ZARN_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

  # zarn_add_gtest_suites(<target> [TIMEOUT <seconds per case>] [ENVIRONMENT <var=value>...])
  function(zarn_add_gtest_suites target)
    cmake_parse_arguments(arg "" "TIMEOUT" "ENVIRONMENT" ${ARGN})
    if(NOT arg_TIMEOUT)
      set(arg_TIMEOUT 300)
    endif()
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    file(GENERATE OUTPUT ${include_file} CONTENT
"set(ZARN_SUITES_PROGRAM [==[$<TARGET_FILE:${target}>]==])
set(ZARN_SUITES_TIMEOUT ${arg_TIMEOUT})
set(ZARN_SUITES_ENVIRONMENT [==[${arg_ENVIRONMENT}]==])
include([==[${ZARN_GTEST_SUITES_SCRIPT}]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  endfunction()
  return()
endif()

if(NOT EXISTS "${ZARN_SUITES_PROGRAM}")
  # Not built: one test that fails and says so.
  get_filename_component(name "${ZARN_SUITES_PROGRAM}" NAME)
  add_test("${name}_NOT_BUILT" "${ZARN_SUITES_PROGRAM}")
  unset(ZARN_SUITES_PROGRAM)
  return()
endif()

execute_process(COMMAND "${ZARN_SUITES_PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${ZARN_SUITES_PROGRAM} failed (${result}):\n${listing}")
endif()

get_filename_component(program_name "${ZARN_SUITES_PROGRAM}" NAME)
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(line MATCHES "^  ([^ ]+)" AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()

foreach(suite IN LISTS suites)
  if(suite MATCHES "(^|/)DISABLED_" OR count_${suite} EQUAL 0)
    continue()
  endif()
  math(EXPR timeout "${ZARN_SUITES_TIMEOUT} * ${count_${suite}}")
  add_test("${suite}" "${ZARN_SUITES_PROGRAM}" "--gtest_filter=${suite}.*")
  # Labelled with its program, so a run can pick whole programs (ctest -L).
  set_tests_properties("${suite}" PROPERTIES TIMEOUT ${timeout} LABELS "${program_name}")
  if(ZARN_SUITES_ENVIRONMENT)
    set_tests_properties("${suite}" PROPERTIES ENVIRONMENT "${ZARN_SUITES_ENVIRONMENT}")
  endif()
endforeach()
unset(ZARN_SUITES_PROGRAM)

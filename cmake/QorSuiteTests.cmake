# Run after a test program is linked (cmake -P): lists its GoogleTest cases and writes one
# CTest test per test suite, which runs the suite's cases one after another in one process
# ("--gtest_filter=Suite.*"). Starting a test process (its libraries, the engine, the GUI,
# its display) costs more than most cases themselves.
#
# Inputs: TEST_EXECUTABLE, TEST_EXECUTOR (a launcher, may be empty), TEST_WORKING_DIR,
# TEST_LABEL, TEST_TIMEOUT (seconds per case), TEST_RESOURCES (may be empty), TEST_CASE_COST
# (CTest's cost of a case: with no times of an earlier run, the dearest suites start first),
# CTEST_FILE.
execute_process(
  COMMAND ${TEST_EXECUTOR} "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE result
  TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}${listing_errors}")
endif()

# The listing names each suite on a line of its own ("Suite." or "Prefix/Suite.  # TypeParam
# = ..."), followed by its cases, indented.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(cases_${suite} 0)
  elseif(line MATCHES "^  [^ ]" AND DEFINED suite)
    math(EXPR cases_${suite} "${cases_${suite}} + 1")
  endif()
endforeach()

set(script "")
foreach(suite IN LISTS suites)
  # A suite may take each of its cases' time, up to the run's own limit.
  math(EXPR timeout "${TEST_TIMEOUT} + 30 * (${cases_${suite}} - 1)")
  if(timeout GREATER 900)
    set(timeout 900)
  endif()
  math(EXPR cost "${TEST_CASE_COST} * ${cases_${suite}}")
  set(command "")
  foreach(word IN LISTS TEST_EXECUTOR)
    string(APPEND command "[==[${word}]==] ")
  endforeach()
  string(APPEND script
    "add_test([==[${suite}]==] ${command}[==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
    " LABELS ${TEST_LABEL} TIMEOUT ${timeout} COST ${cost}")
  if(TEST_RESOURCES)
    string(APPEND script " RESOURCE_GROUPS ${TEST_RESOURCES}")
  endif()
  string(APPEND script ")\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")

find_package(GTest REQUIRED)
include(GoogleTest)
set(QOR_SUITE_TESTS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/QorSuiteTests.cmake")

# qor_add_test(<name> LABEL <unit|gui|net|web|e2e> [EACH_TEST] [TIMEOUT <s>] SOURCES ... LIBS ...)
# One GoogleTest program per module's tests/ folder. Its tests are CTest tests carrying the
# label, so `ctest -L unit` runs the ones that need no display or peer; `e2e` marks the
# tests that drive the whole game's real programs. A process runs one test suite, its cases
# one after another: starting a process with the engine, the GUI and a display, and for a
# web test the browser, costs more than most cases (a browser's start costs a web test
# seconds of processor time, and the cores are all busy through the run). The e2e tests and
# the programs marked EACH_TEST, whose cases take tens of seconds each, run a process per
# case instead, so that they spread over the cores.
# TIMEOUT is per case. The sanitizer build (QOR_SANITIZE) defines the unit, net and gui
# programs.
function(qor_add_test name)
  cmake_parse_arguments(T "EACH_TEST" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qor_add_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # The sanitizer pass runs the tests of our own code (unit, net and gui); the web and e2e
  # tests spend their time in the browser and in whole programs, and run in the plain pass.
  if(QOR_SANITIZE AND (T_LABEL STREQUAL "web" OR T_LABEL STREQUAL "e2e"))
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  qor_target(${name})
  set_target_properties(${name} PROPERTIES QOR_TEST TRUE)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Test programs are never installed; from tests/ they find the engine library in Bin/Rel.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests"
    INSTALL_RPATH "$ORIGIN/../Bin/Rel")
  # A test on the display has an X server to itself while it runs: one of the test
  # command's pool, which CTest hands out as the resource "displays", or else one started
  # for it by the launcher (Tools/with-display.sh). Tests side by side never share keyboard
  # focus, pointer or clipboard, so they need no lock.
  set(display "")
  set(launcher "")
  if(T_LABEL STREQUAL "gui" OR T_LABEL STREQUAL "web" OR T_LABEL STREQUAL "e2e")
    set(launcher "${CMAKE_SOURCE_DIR}/Tools/with-display.sh;--private")
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
    set(display displays:1)
  endif()
  if(T_EACH_TEST OR T_LABEL STREQUAL "e2e")
    if(display)
      set(display RESOURCE_GROUPS ${display})
    endif()
    # With no times of an earlier run, CTest starts the dearest tests first by their cost:
    # the long ones must not be left for the end of the run.
    set(cost 100)
    if(T_LABEL STREQUAL "e2e")
      set(cost 1000)
    endif()
    gtest_discover_tests(${name}
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
      PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} COST ${cost} ${display}
      DISCOVERY_TIMEOUT 60)
    return()
  endif()
  # Written when the program is linked, as GoogleTest's own discovery does.
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  # A web suite's cases take seconds each: it must start before the quick suites.
  set(case_cost 1)
  if(T_LABEL STREQUAL "web")
    set(case_cost 30)
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DTEST_EXECUTABLE=$<TARGET_FILE:${name}>" "-DTEST_EXECUTOR=${launcher}"
      "-DTEST_WORKING_DIR=${CMAKE_CURRENT_SOURCE_DIR}" "-DTEST_LABEL=${T_LABEL}" "-DTEST_TIMEOUT=${T_TIMEOUT}"
      "-DTEST_RESOURCES=${display}" "-DTEST_CASE_COST=${case_cost}" "-DCTEST_FILE=${tests_file}" -P "${QOR_SUITE_TESTS_SCRIPT}"
    BYPRODUCTS "${tests_file}"
    VERBATIM)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS \"${tests_file}\")\n  include(\"${tests_file}\")\nelse()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

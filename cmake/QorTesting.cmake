find_package(GTest REQUIRED)
include(GoogleTest)

# qor_add_test(<name> LABEL <unit|gui|net|web|e2e> [TIMEOUT <s>] SOURCES ... LIBS ...)
# One GoogleTest program per module's tests/ folder; each test case becomes a CTest test
# carrying the label, so `ctest -L unit` runs the ones that need no display or peer; `e2e`
# marks the tests that drive the whole game's real programs. The
# sanitizer build (QOR_SANITIZE) defines every program too.
function(qor_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qor_add_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  qor_target(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Test programs are never installed; from tests/ they find the engine library in Bin/Rel.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests"
    INSTALL_RPATH "$ORIGIN/../Bin/Rel")
  # Tests on the display share its keyboard focus, pointer and clipboard: they run one
  # at a time, beside the unit and network tests.
  set(lock "")
  if(T_LABEL STREQUAL "gui" OR T_LABEL STREQUAL "web" OR T_LABEL STREQUAL "e2e")
    set(lock RESOURCE_LOCK x_display)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${lock}
    DISCOVERY_TIMEOUT 60)
endfunction()

# The modules of the engine and the game client, each in a layer that says what it may link:
#
#   platform our layers over the system, the browser, audio, crash handling, collision and
#            particles (Platform/): the platform only; every layer may link it;
#   engine   the engine library's parts (KestGame): the engine and the platform only;
#   base     the client's shared services (core, connection, audio, settings and game
#            window, UI toolkit, world and scene, script bridge, game context): the engine
#            and the base;
#   data     the models several features share (the role and items, cards and skills, the
#            battle report record): the engine and the base;
#   feature  one part of the game (Player, Social, Battle, ...): the engine, the base and the
#            data, never another feature and never the top; features meet through events,
#            the game context and the hooks the top hands them;
#   top      the program and the game root (Game, its registry, the director and its
#            controllers), which alone builds and wires the features: anything.
# Only the program and tests (targets in a tests/ or bench/ folder, or made by
# qor_add_test) link the top. qor_check_layers, called once every module is declared, stops
# the configure on a link against these rules.

set(QOR_LAYERS platform engine base data feature top)

# qor_add_module(<name> LAYER <platform|engine|base|data|feature|top>
#                [TYPE STATIC|SHARED|OBJECT|INTERFACE|EXECUTABLE]
#                [SOURCES <file>...] [DEPS <target>...] [PRIVATE_DEPS <target>...]
#                [INCLUDES <folder>...])
# Adds the library (a static one unless TYPE says otherwise; the program is an EXECUTABLE)
# with the project's warnings, the folder of the calling CMakeLists as its public include
# folder (or INCLUDES), DEPS linked publicly and PRIVATE_DEPS privately. The folder's tests/
# and bench/ are added with its first module, when present and switched on
# (QOR_BUILD_TESTS, QOR_BUILD_BENCHMARKS).
function(qor_add_module name)
  cmake_parse_arguments(M "" "LAYER;TYPE" "SOURCES;DEPS;PRIVATE_DEPS;INCLUDES" ${ARGN})
  if(M_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qor_add_module(${name}): unknown arguments ${M_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT M_LAYER IN_LIST QOR_LAYERS)
    message(FATAL_ERROR "qor_add_module(${name}): LAYER is \"${M_LAYER}\"; it must be one of "
      "platform|engine|base|data|feature|top")
  endif()
  if(NOT M_TYPE)
    set(M_TYPE STATIC)
  endif()
  if(NOT DEFINED M_INCLUDES)
    set(M_INCLUDES ${CMAKE_CURRENT_SOURCE_DIR})
  endif()

  if(M_TYPE STREQUAL "EXECUTABLE")
    add_executable(${name} ${M_SOURCES})
    qor_target(${name})
    target_link_libraries(${name} PRIVATE ${M_DEPS} ${M_PRIVATE_DEPS})
  elseif(M_TYPE STREQUAL "INTERFACE")
    add_library(${name} INTERFACE ${M_SOURCES})
    target_include_directories(${name} INTERFACE ${M_INCLUDES})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  else()
    add_library(${name} ${M_TYPE} ${M_SOURCES})
    qor_target(${name})
    target_include_directories(${name} PUBLIC ${M_INCLUDES})
    target_link_libraries(${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  endif()
  set_target_properties(${name} PROPERTIES QOR_LAYER ${M_LAYER})
  set_property(GLOBAL APPEND PROPERTY QOR_MODULES ${name})
  set_property(GLOBAL APPEND PROPERTY QOR_MODULE_TABLE "${name} ${M_LAYER} ${M_TYPE} ${CMAKE_CURRENT_SOURCE_DIR}")
  _qor_add_folder_tests()
endfunction()

# qor_module_sources(<module> SOURCES <file>...): a folder whose sources are built into a
# module declared in another folder (the director's, in the game root's library): adds them,
# the folder as a public include folder, and the folder's tests/ and bench/.
function(qor_module_sources module)
  cmake_parse_arguments(M "" "" "SOURCES" ${ARGN})
  if(M_UNPARSED_ARGUMENTS OR NOT TARGET ${module})
    message(FATAL_ERROR "qor_module_sources(${module}): a declared module and SOURCES expected")
  endif()
  target_sources(${module} PRIVATE ${M_SOURCES})
  target_include_directories(${module} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  get_target_property(layer ${module} QOR_LAYER)
  get_target_property(type ${module} TYPE)
  set_property(GLOBAL APPEND PROPERTY QOR_MODULE_TABLE "${module} ${layer} ${type} ${CMAKE_CURRENT_SOURCE_DIR}")
  _qor_add_folder_tests()
endfunction()

function(_qor_add_folder_tests)
  get_property(added DIRECTORY PROPERTY QOR_FOLDER_TESTS_ADDED)
  if(added)
    return()
  endif()
  set_property(DIRECTORY PROPERTY QOR_FOLDER_TESTS_ADDED TRUE)
  if(QOR_BUILD_TESTS AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/tests/CMakeLists.txt")
    add_subdirectory("${CMAKE_CURRENT_SOURCE_DIR}/tests")
  endif()
  if(QOR_BUILD_BENCHMARKS AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/bench/CMakeLists.txt")
    add_subdirectory("${CMAKE_CURRENT_SOURCE_DIR}/bench")
  endif()
endfunction()

# The layers a module of the layer may link, and the rule as the configure states it.
set(_qor_may_link_platform platform)
set(_qor_may_link_engine platform engine)
set(_qor_may_link_base platform engine base)
set(_qor_may_link_data platform engine base)
set(_qor_may_link_feature platform engine base data)
set(_qor_may_link_top platform engine base data feature top)
set(_qor_rule_platform "the platform links platform modules only")
set(_qor_rule_engine "the engine links platform and engine modules only")
set(_qor_rule_base "a base module links platform, engine and base modules only")
set(_qor_rule_data "a data module links platform, engine and base modules only")
set(_qor_rule_feature "a feature links platform, engine, base and data modules only, never another feature or the top")
set(_qor_rule_top_users "only the program and tests link the top")

# The targets a target names as its direct links.
function(_qor_direct_links target out)
  get_target_property(type ${target} TYPE)
  set(links "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(private ${target} LINK_LIBRARIES)
    if(private)
      list(APPEND links ${private})
    endif()
  endif()
  get_target_property(public ${target} INTERFACE_LINK_LIBRARIES)
  if(public)
    list(APPEND links ${public})
  endif()
  set(names "")
  foreach(link IN LISTS links)
    # A static library's private links show in its interface as $<LINK_ONLY:...>.
    if(link MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
      set(link "${CMAKE_MATCH_1}")
    endif()
    if(TARGET "${link}")
      list(APPEND names "${link}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(_qor_all_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _qor_all_targets("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} "${targets}" PARENT_SCOPE)
endfunction()

# A test program, a benchmark or what they share: made by qor_add_test, or in a tests/ or
# bench/ folder.
function(_qor_is_test target out)
  get_target_property(test ${target} QOR_TEST)
  get_target_property(dir ${target} SOURCE_DIR)
  if(test OR dir MATCHES "/(tests|bench)(/|$)")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# qor_check_layers(): after every module is declared. Stops the configure on a module that
# links a layer its own may not, and on a target other than the program and tests that links
# the top; writes the module table (name, layer, type, folder a line) to QorModules.txt in the
# build folder for the layer checks of the tests (Tools/check-layers.py).
function(qor_check_layers)
  get_property(modules GLOBAL PROPERTY QOR_MODULES)
  set(errors "")
  _qor_all_targets("${CMAKE_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(layer ${target} QOR_LAYER)
    _qor_direct_links(${target} links)
    if(layer)
      foreach(link IN LISTS links)
        get_target_property(link_layer ${link} QOR_LAYER)
        if(link_layer AND NOT link_layer IN_LIST _qor_may_link_${layer})
          string(APPEND errors "\n  ${target} (${layer}) links ${link} (${link_layer}): ${_qor_rule_${layer}}.")
        endif()
      endforeach()
    else()
      _qor_is_test(${target} is_test)
      if(NOT is_test)
        foreach(link IN LISTS links)
          get_target_property(link_layer ${link} QOR_LAYER)
          if(link_layer STREQUAL "top")
            string(APPEND errors "\n  ${target} links ${link} (top): ${_qor_rule_top_users}.")
          endif()
        endforeach()
      endif()
    endif()
  endforeach()
  if(errors)
    message(FATAL_ERROR "A link breaks the layers (cmake/QorModules.cmake):${errors}")
  endif()
  get_property(table GLOBAL PROPERTY QOR_MODULE_TABLE)
  list(JOIN table "\n" text)
  file(WRITE "${CMAKE_BINARY_DIR}/QorModules.txt" "${text}\n")
endfunction()

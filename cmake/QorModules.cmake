# The modules of the engine and the game client, each in a layer that says what it may link:
#
#   platform our layers over the system, the browser, audio, crash handling, collision and
#            particles (Platform/): the platform only; every layer may link it;
#   engine   the engine library KestGame and its parts, the property bag (KestHelper), the
#            game AI (Cortex), and the updater's and starter's libraries built on them: the
#            engine and the platform only;
#   base     the client's shared services (core, connection, audio, settings and game
#            window, UI toolkit, world and scene, script bridge, game context, the language
#            libraries): the engine and the base;
#   data     the models several features share (the role and items, cards and skills, the
#            battle report record): the engine and the base;
#   feature  one part of the game (Hud, Social, Battle, ...): the engine, the base and the
#            data, never another feature and never the top; features meet through events,
#            the game context and the hooks the top hands them;
#   top      the programs (the client, its crash reporter, the updater, the starter) and the
#            game root (Game, its registry, the director and its controllers), which alone
#            builds and wires the features: anything.
#
# Every library of the tree is a module, but for the tests' and benchmarks' own (in a tests/
# or bench/ folder, or made by qor_add_test) and the test peers' and build tools' (under
# Tools/); folders are judged relative to the tree's root, wherever it is cloned. A module
# links modules (and libraries from outside the tree) only, and a link is judged through
# whatever in-tree library it passes. Only the programs and tests link the top.
# qor_check_layers, called once every module is declared, stops the configure on a link
# against these rules.

set(QOR_LAYERS platform engine base data feature top)

# qor_add_module(<name> LAYER <platform|engine|base|data|feature|top>
#                [TYPE STATIC|SHARED|MODULE|OBJECT|INTERFACE|EXECUTABLE]
#                [SOURCES <file>...] [DEPS <target>...] [PRIVATE_DEPS <target>...]
#                [INCLUDES [<folder>...]])
# Adds the library (a static one unless TYPE says otherwise; a program is an EXECUTABLE)
# with the project's warnings, the folder of the calling CMakeLists as its public include
# folder (or INCLUDES; INCLUDES without a folder: none), DEPS linked publicly and
# PRIVATE_DEPS privately. The folder's tests/ and bench/ are added with its first module,
# when present and switched on (QOR_BUILD_TESTS, QOR_BUILD_BENCHMARKS). A module without
# sources of its own that links object modules is made of them (the engine library): whoever
# links it links them.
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
  if(NOT DEFINED M_INCLUDES AND NOT "INCLUDES" IN_LIST M_KEYWORDS_MISSING_VALUES)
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
  set_target_properties(${name} PROPERTIES QOR_LAYER ${M_LAYER} QOR_FOLDERS "${CMAKE_CURRENT_SOURCE_DIR}")
  set_property(GLOBAL APPEND PROPERTY QOR_MODULES ${name})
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
  set_property(TARGET ${module} APPEND PROPERTY QOR_FOLDERS "${CMAKE_CURRENT_SOURCE_DIR}")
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
set(_qor_rule_feature
  "a feature links platform, engine, base and data modules only, never another feature or the top")
set(_qor_rule_top_users "only the programs and tests link the top")
string(CONCAT _qor_rule_no_layer "every library of the tree but the tests', benchmarks' and Tools/' "
  "is a module: declare it with qor_add_module")
set(_qor_rule_modules_only
  "a module links modules and libraries from outside the tree only, never a test's or a tool's")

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

# What a target of the tree is: "module" (it has a layer), "test" (a test program, a
# benchmark or what they share: made by qor_add_test, or in a tests/ or bench/ folder),
# "tool" (a test peer or build tool under Tools/), or "none". Folders count from the tree's
# root, so a clone inside a folder named tests is judged as any other.
function(_qor_kind target out)
  get_target_property(layer ${target} QOR_LAYER)
  get_target_property(test ${target} QOR_TEST)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${dir}")
  if(layer)
    set(kind module)
  elseif(test OR "/${relative}/" MATCHES "/(tests|bench)/")
    set(kind test)
  elseif("${relative}/" MATCHES "^Tools/")
    set(kind tool)
  else()
    set(kind none)
  endif()
  set(${out} ${kind} PARENT_SCOPE)
endfunction()

# The modules a target reaches through its links, passing through the tree's libraries that
# are no module (a bridge): "module" or "module<through>bridge" for each, in `out`.
function(_qor_reached target out)
  set(reached "")
  set(queue "")
  _qor_direct_links(${target} links)
  foreach(link IN LISTS links)
    list(APPEND queue "${link}<>")
  endforeach()
  set(seen "")
  while(queue)
    list(POP_FRONT queue entry)
    string(REPLACE "<>" ";" parts "${entry}")
    list(GET parts 0 link)
    list(LENGTH parts count)
    set(via "")
    if(count GREATER 1)
      list(GET parts 1 via)
    endif()
    if(link IN_LIST seen OR link STREQUAL target)
      continue()
    endif()
    list(APPEND seen ${link})
    get_target_property(imported ${link} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(layer ${link} QOR_LAYER)
    if(layer)
      if(via)
        list(APPEND reached "${link}<through>${via}")
      else()
        list(APPEND reached "${link}")
      endif()
      continue()
    endif()
    _qor_direct_links(${link} further)
    if(via)
      set(way "${via} and ${link}")
    else()
      set(way "${link}")
    endif()
    foreach(next IN LISTS further)
      list(APPEND queue "${next}<>${way}")
    endforeach()
  endwhile()
  set(${out} "${reached}" PARENT_SCOPE)
endfunction()

# qor_check_layers(): after every module is declared. Stops the configure on a library of
# the tree that is no module, on a module that links a layer its own may not or a library
# that is no module, and on a target other than the programs and tests that links the top,
# each link judged through the libraries it passes. Writes what the layer checks of the tests
# read (Tools/check-layers.py) to QorModules.txt in the build folder, one fact a line:
#   module <name> <layer> <type>      target <name> <test|tool|none>
#   folder <name> <folder>            source <name> <file>
#   include <name> <folder>           link <name> <module it reaches>
function(qor_check_layers)
  set(errors "")
  set(table "")
  _qor_all_targets("${CMAKE_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY" OR type STREQUAL "GLOBAL_TARGET")
      continue()
    endif()
    _qor_kind(${target} kind)
    _qor_reached(${target} reached)
    if(kind STREQUAL "module")
      get_target_property(layer ${target} QOR_LAYER)
      _qor_direct_links(${target} links)
      foreach(link IN LISTS links)
        get_target_property(imported ${link} IMPORTED)
        get_target_property(link_layer ${link} QOR_LAYER)
        if(NOT imported AND NOT link_layer)
          string(APPEND errors
            "\n  ${target} (${layer}) links ${link}, which is no module: ${_qor_rule_modules_only}.")
        endif()
      endforeach()
      foreach(entry IN LISTS reached)
        string(REPLACE "<through>" ";" parts "${entry}")
        list(GET parts 0 link)
        set(through "")
        if(entry MATCHES "<through>(.*)$")
          set(through " through ${CMAKE_MATCH_1}")
        endif()
        get_target_property(link_layer ${link} QOR_LAYER)
        if(NOT link_layer IN_LIST _qor_may_link_${layer})
          string(APPEND errors
            "\n  ${target} (${layer}) links ${link} (${link_layer})${through}: ${_qor_rule_${layer}}.")
        endif()
        list(APPEND table "link ${target} ${link}")
      endforeach()
      get_target_property(short_type ${target} TYPE)
      string(REGEX REPLACE "_LIBRARY$" "" short_type "${short_type}")
      list(APPEND table "module ${target} ${layer} ${short_type}")
      get_target_property(folders ${target} QOR_FOLDERS)
      foreach(folder IN LISTS folders)
        list(APPEND table "folder ${target} ${folder}")
      endforeach()
      get_target_property(dir ${target} SOURCE_DIR)
      get_target_property(sources ${target} SOURCES)
      if(NOT sources)
        set(sources "")
      endif()
      foreach(source IN LISTS sources)
        if(source MATCHES "^\\$<")
          continue()
        endif()
        get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${dir}")
        # Generated sources are the generator's business.
        cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${source}" NORMALIZE generated)
        if(NOT generated)
          list(APPEND table "source ${target} ${source}")
        endif()
      endforeach()
      get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
      if(NOT includes)
        set(includes "")
      endif()
      foreach(include IN LISTS includes)
        if(NOT include OR include MATCHES "^\\$<")
          continue()
        endif()
        # The tree's own folders: where a header of a module is found.
        cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${include}" NORMALIZE in_tree)
        cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${include}" NORMALIZE in_build)
        if(in_tree AND NOT in_build)
          list(APPEND table "include ${target} ${include}")
        endif()
      endforeach()
    else()
      list(APPEND table "target ${target} ${kind}")
      if(kind STREQUAL "none" AND type MATCHES "_LIBRARY$")
        string(APPEND errors "\n  ${target} is a library without a layer: ${_qor_rule_no_layer}.")
      endif()
      if(NOT kind STREQUAL "test")
        foreach(entry IN LISTS reached)
          string(REPLACE "<through>" ";" parts "${entry}")
          list(GET parts 0 link)
          set(through "")
          if(entry MATCHES "<through>(.*)$")
            set(through " through ${CMAKE_MATCH_1}")
          endif()
          get_target_property(link_layer ${link} QOR_LAYER)
          if(link_layer STREQUAL "top")
            string(APPEND errors "\n  ${target} links ${link} (top)${through}: ${_qor_rule_top_users}.")
          endif()
        endforeach()
      endif()
    endif()
  endforeach()
  if(errors)
    message(FATAL_ERROR "A link breaks the layers (cmake/QorModules.cmake):${errors}")
  endif()
  list(JOIN table "\n" text)
  file(WRITE "${CMAKE_BINARY_DIR}/QorModules.txt" "${text}\n")
endfunction()

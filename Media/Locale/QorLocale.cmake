# Where the language libraries go: "Locale/" under the installation root.
set(QOR_LOCALE_DIR "${QOR_INSTALL_ROOT}/Locale")

# qor_add_language(<target> LANGUAGE <code> TABLE <table.txt> FOLDER <folder>)
# Builds the language library "<folder>/<code>.so" from a text table: the table becomes a
# sorted id table in C++ source, compiled into a module whose one exported function is
# the lookup (see Client/Game/Core/LocaleLibrary.h). The generator is QorLocaleGen
# (Media/Locale).
function(qor_add_language target)
  cmake_parse_arguments(L "" "LANGUAGE;TABLE;FOLDER" "" ${ARGN})
  if(NOT L_LANGUAGE MATCHES "^[A-Za-z_-]+$" OR L_LANGUAGE MATCHES "^.................")
    message(FATAL_ERROR "qor_add_language: bad language code '${L_LANGUAGE}'")
  endif()
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp")
  add_custom_command(OUTPUT "${generated}"
    COMMAND QorLocaleGen "${L_TABLE}" "${generated}"
    DEPENDS "${L_TABLE}" QorLocaleGen
    COMMENT "Language table ${L_LANGUAGE} (${L_TABLE})"
    VERBATIM)
  # The library of the localized texts that the core loads: a base module that links nothing.
  qor_add_module(${target} LAYER base TYPE MODULE INCLUDES SOURCES "${generated}")
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    OUTPUT_NAME "${L_LANGUAGE}"
    LIBRARY_OUTPUT_DIRECTORY "${L_FOLDER}"
    CXX_VISIBILITY_PRESET hidden)
endfunction()

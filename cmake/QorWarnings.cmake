# Warnings for our own targets only; third-party headers come in as SYSTEM. The class
# warnings mean nothing to C, whose compiler would warn about them instead. They are options
# of each target (qor_target), not a library: every library of the tree is a module.
set(QOR_WARNING_OPTIONS -Wall -Wextra -Wpedantic -Wshadow=local -Wcast-align -Wformat=2
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>)
if(QOR_WERROR)
  list(APPEND QOR_WARNING_OPTIONS -Werror)
endif()

# The undefined-behaviour checks stay recoverable: only a recoverable check can be matched
# against the suppressions file (Tools/sanitizer-suppressions.txt); the test command makes
# every report that is not suppressed end the program (halt_on_error).
# Line tables are all a report needs, and full debug information of the Ogre and CEGUI
# headers nearly doubles what the sanitizer build costs; -O1 is the optimisation that
# AddressSanitizer is tuned for. These come after the configuration's own flags.
if(QOR_SANITIZE)
  add_compile_options(-O1 -g1 -fsanitize=address,undefined -fno-omit-frame-pointer)
  # Each check's static data holds pointers, so a test program carried some 60 MB of
  # relative relocations; packed, they take a few kilobytes, and the tree fits a small disk.
  add_link_options(-fsanitize=address,undefined LINKER:-z,pack-relative-relocs)
endif()

# qor_target(<target>): the common settings of every target of ours.
function(qor_target target)
  target_compile_options(${target} PRIVATE ${QOR_WARNING_OPTIONS})
  get_target_property(type ${target} TYPE)
  if(QOR_SANITIZE AND type STREQUAL "EXECUTABLE")
    target_sources(${target} PRIVATE "${CMAKE_SOURCE_DIR}/Tools/Sanitize/KeepLibrariesLoaded.c")
    target_link_options(${target} PRIVATE "LINKER:--export-dynamic-symbol=dlclose")
  endif()
endfunction()

# Warnings for our own targets only; third-party headers come in as SYSTEM.
add_library(qor_warnings INTERFACE)
target_compile_options(qor_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow=local
  -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual -Wformat=2)
if(QOR_WERROR)
  target_compile_options(qor_warnings INTERFACE -Werror)
endif()

if(QOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# qor_target(<target>): the common settings of every target of ours.
function(qor_target target)
  target_link_libraries(${target} PRIVATE qor_warnings)
endfunction()

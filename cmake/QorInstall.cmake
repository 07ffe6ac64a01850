# `cmake --install` lays out an installation as the build tree is laid out: the starter
# "QorGame" (and its "QorGame.cfg") at the root, the programs and the engine library in
# "Bin/Rel/", the language libraries in "Locale/". Test programs, test peers and benchmarks
# are never installed. The installation finds its libraries relative to itself (RUNPATH
# $ORIGIN, set in the root CMakeLists), so it runs from whatever folder it is moved to and
# an update of Bin/Rel/libKestGame.so takes effect.
set(QOR_INSTALL_BIN "Bin/Rel")

install(TARGETS Starter RUNTIME DESTINATION .)
install(TARGETS Qor Launcher Qor_WebEngine QorCrashReport QorScriptWorker
  RUNTIME DESTINATION ${QOR_INSTALL_BIN})
install(TARGETS KestGame QorCharacters LIBRARY DESTINATION ${QOR_INSTALL_BIN})

install(TARGETS QorLocale_ENG QorLocale_CHS LIBRARY DESTINATION Locale)
install(FILES "${QOR_INSTALL_ROOT}/Locale/default.qor" DESTINATION Locale)
# The GUI data and the chat word filter, as the build laid them out under "Data/".
install(DIRECTORY "${QOR_INSTALL_ROOT}/Data" DESTINATION .)
# The generated content the client adds to its resources (maps, terrain, characters, login
# and loading art) and the user agreement the login screen shows; the update site's lists
# and the game server's battle material are no part of an installation.
install(DIRECTORY "${QOR_INSTALL_ROOT}/Content" DESTINATION .
  PATTERN "UpdateSite" EXCLUDE PATTERN "Battle" EXCLUDE PATTERN ".*" EXCLUDE)
install(FILES "${QOR_INSTALL_ROOT}/Licence.txt" DESTINATION .)

# The starter's configuration, as the build put it at the build tree's root; the installer
# or the player edits it in the installation.
install(FILES "${QOR_INSTALL_ROOT}/QorGame.cfg" DESTINATION .)

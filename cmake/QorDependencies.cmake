# Every third-party dependency, found once as imported targets so that each folder only
# names what it uses. All of them come from Debian packages (Tools/setup-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(OGRE 1.12 REQUIRED CONFIG)
# Ogre's plug-ins are loaded at run time from its own folder.
if(DEFINED OGRE_PLUGIN_DIR AND OGRE_PLUGIN_DIR)
  set(QOR_OGRE_PLUGIN_DIR "${OGRE_PLUGIN_DIR}")
else()
  pkg_get_variable(QOR_OGRE_PLUGIN_DIR OGRE plugindir)
endif()
# The terrain scene manager derives from the octree scene manager, which Ogre ships only as
# a plug-in: found here by path (no imported target exists for it).
find_path(QOR_OGRE_OCTREE_INCLUDE OgreOctreeSceneManager.h
  HINTS ${OGRE_INCLUDE_DIRS} PATH_SUFFIXES Plugins/OctreeSceneManager OGRE/Plugins/OctreeSceneManager REQUIRED)
find_library(QOR_OGRE_OCTREE_LIBRARY Plugin_OctreeSceneManager.so HINTS ${QOR_OGRE_PLUGIN_DIR} NO_DEFAULT_PATH
  REQUIRED)

pkg_check_modules(CEGUI REQUIRED IMPORTED_TARGET CEGUI-0)
pkg_check_modules(CEGUI_OGRE REQUIRED IMPORTED_TARGET CEGUI-0-OGRE)
pkg_check_modules(CEGUI_LUA REQUIRED IMPORTED_TARGET CEGUI-0-LUA)
# Tests of GUI code that draws nothing run on CEGUI's null renderer, without a display.
pkg_check_modules(CEGUI_NULL REQUIRED IMPORTED_TARGET CEGUI-0-NULL)
pkg_check_modules(OIS REQUIRED IMPORTED_TARGET OIS)
pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1)
# The server scripts' worker confines itself with a system-call filter.
pkg_check_modules(SECCOMP REQUIRED IMPORTED_TARGET libseccomp)
pkg_check_modules(LUABIND REQUIRED IMPORTED_TARGET luabind)
# Debian builds luabind against Lua 5.2: what uses luabind is built against 5.2 alone, in a
# shared library of its own (the two Lua libraries keep apart through versioned symbols).
pkg_check_modules(LUA52 REQUIRED IMPORTED_TARGET lua5.2)
pkg_check_modules(OPENAL REQUIRED IMPORTED_TARGET openal)
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
pkg_check_modules(ACE REQUIRED IMPORTED_TARGET ACE)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(LIBLZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
find_package(ZLIB REQUIRED)
find_package(Snappy REQUIRED CONFIG)
find_package(Boost 1.74 REQUIRED COMPONENTS thread regex date_time filesystem system)

# Debian's GUI data (libcegui-mk2-data: stock imagery, looks, DejaVu Sans) and a font with
# Latin and Chinese glyphs in one face (fonts-wqy-microhei), which the game's skin draws
# on: a CEGUI font has no fallback to a second face.
file(GLOB QOR_CEGUI_STOCK_DIR LIST_DIRECTORIES true /usr/share/cegui-0*)
list(GET QOR_CEGUI_STOCK_DIR 0 QOR_CEGUI_STOCK_DIR)
set(QOR_CJK_FONT_DIR /usr/share/fonts/truetype/wqy)

# How the suite's parts are installed (GNUInstallDirs layout).
#
#   labsuite_install_program(<target> [DESKTOP])
#
# installs a program with what belongs to it, taken from the folder data/
# beside the CMakeLists.txt that calls it:
#
#   data/<target>.1        its man page (required), installed gzipped
#   data/<target>.desktop  with DESKTOP: its desktop entry
#   data/<target>.svg      with DESKTOP: its icon in the hicolor theme
#
# Each program is entered in the global property LABSUITE_PROGRAMS (and
# with DESKTOP in LABSUITE_DESKTOP_PROGRAMS); the AppStream metainfo and
# the tests take the list from there, so a new program needs nothing else.

# Qt's plugin folder relative to Qt's prefix (lib/<arch>/qt6/plugins on
# Debian), so the Designer plugin lands where that Qt's Designer looks when
# the suite goes to the same prefix.
if(NOT DEFINED LABSUITE_QT_PLUGIN_DIR)
  find_program(LABSUITE_QTPATHS NAMES qtpaths6 qtpaths
    HINTS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS})
  set(plugins "")
  if(LABSUITE_QTPATHS)
    execute_process(COMMAND ${LABSUITE_QTPATHS} -query QT_INSTALL_PLUGINS
      OUTPUT_VARIABLE plugins OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${LABSUITE_QTPATHS} -query QT_INSTALL_PREFIX
      OUTPUT_VARIABLE qtprefix OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(plugins AND qtprefix)
    file(RELATIVE_PATH plugins ${qtprefix} ${plugins})
  else()
    set(plugins ${CMAKE_INSTALL_LIBDIR}/qt6/plugins)
  endif()
  set(LABSUITE_QT_PLUGIN_DIR ${plugins} CACHE STRING
    "Qt's plugin folder, relative to the install prefix")
endif()

# A release build installs stripped binaries (any build does with
# `cmake --install --strip`; the Debian package always strips).
install(CODE [[
  if(CMAKE_INSTALL_CONFIG_NAME MATCHES "^(Release|MinSizeRel)$")
    set(CMAKE_INSTALL_DO_STRIP TRUE)
  endif()
]])

# The path from folder `from` to folder `to`, both relative to the prefix, for $ORIGIN run paths and for programs finding their files.
function(labsuite_relative_dir out from to)
  file(RELATIVE_PATH rel /prefix/${from} /prefix/${to})
  if(rel STREQUAL "")
    set(rel .)
  endif()
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

function(labsuite_install_program target)
  cmake_parse_arguments(P "DESKTOP" "" "" ${ARGN})
  set(data ${CMAKE_CURRENT_SOURCE_DIR}/data)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  set(man ${data}/${target}.1)
  if(NOT EXISTS ${man})
    message(FATAL_ERROR "${target}: no man page ${man}")
  endif()
  # The page carries the suite's version; installed in Debian's form,
  # gzipped without a name or time stamp inside.
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
  configure_file(${man} ${page} @ONLY)
  set(gz ${page}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${page} ${gz}
    DEPENDS ${page} VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  if(P_DESKTOP)
    foreach(f ${data}/${target}.desktop ${data}/${target}.svg)
      if(NOT EXISTS ${f})
        message(FATAL_ERROR "${target}: no ${f}")
      endif()
    endforeach()
    install(FILES ${data}/${target}.desktop
      DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${data}/${target}.svg
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    set_property(GLOBAL APPEND PROPERTY LABSUITE_DESKTOP_PROGRAMS ${target})
  endif()
  set_property(GLOBAL APPEND PROPERTY LABSUITE_PROGRAMS ${target})
  set_property(GLOBAL PROPERTY LABSUITE_MAN_PAGE_${target} ${page})
  set_property(GLOBAL PROPERTY LABSUITE_DATA_DIR_${target} ${data})
endfunction()

# The Designer plugin into Qt's designer/ plugin folder (with COMPONENT:
# as part of that install component); it finds the control library
# through a run path relative to itself.
function(labsuite_install_designer_plugin target)
  cmake_parse_arguments(P "" "COMPONENT" "" ${ARGN})
  set(dir ${LABSUITE_QT_PLUGIN_DIR}/designer)
  labsuite_relative_dir(rel ${dir} ${CMAKE_INSTALL_LIBDIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${rel}")
  if(NOT P_COMPONENT)
    set(P_COMPONENT ${CMAKE_INSTALL_DEFAULT_COMPONENT_NAME})
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION ${dir} COMPONENT ${P_COMPONENT})
endfunction()

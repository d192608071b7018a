# What `cmake --install` lays out (the Debian package is this install under
# /usr):
#
#   lib/quillmeadow-desktop/quillmeadow-desktop    the program
#   lib/quillmeadow-desktop/node                   the Node.js runtime it starts
#   lib/quillmeadow-desktop/qm-server-guard        ends Node's process group when the program ends
#   lib/quillmeadow-desktop/qm-server-files        keeps each installed version's server files (the package's scripts)
#   lib/quillmeadow-desktop/resources/standalone/  the server bundle (apps/web/server.js)
#   lib/quillmeadow-desktop/resources/server-preload.cjs  loaded by Node before the bundle
#   lib/quillmeadow-desktop/resources/version      the installed version (cmake/Version.cmake)
#   bin/quillmeadow-desktop                        relative link to the program
#   share/applications, share/metainfo, share/icons/hicolor, share/man/man1
#
# The program finds node and resources/ beside its real file (/proc/self/exe),
# so the link on the PATH runs the same layout.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/NodeVersion.cmake)

set(QUILLMEADOW_WEB_BUNDLE "" CACHE PATH
  "A Next.js standalone output to install in place of the demo bundle (the folder that holds apps/web/server.js)")
set(QUILLMEADOW_NODE "" CACHE FILEPATH
  "The Node.js runtime to install beside the program (default: the node found for the build)")
set(QUILLMEADOW_APP_DIR "lib/quillmeadow-desktop" CACHE STRING
  "The program's own folder, relative to the install prefix")

set(app_dir ${QUILLMEADOW_APP_DIR})
set(standalone_dir ${app_dir}/resources/standalone)
set(linux_assets ${PROJECT_SOURCE_DIR}/assets/linux)
set(app_id com.quillmeadow.desktop)

# A development program trusts whatever answers at the development URL and
# has the web inspector: it is never installed.
if(QUILLMEADOW_DEVELOPMENT)
  install(CODE "message(FATAL_ERROR \"a development build (QUILLMEADOW_DEVELOPMENT=ON) is not installed: install a production build\")")
endif()
install(TARGETS quillmeadow-desktop qm-server-guard qm-server-files RUNTIME DESTINATION ${app_dir})

# The runtime: a real file (never a link into the build machine), checked
# again as it is installed.
if(QUILLMEADOW_NODE)
  file(REAL_PATH "${QUILLMEADOW_NODE}" node_file)
  quillmeadow_check_node("${node_file}")
else()
  file(REAL_PATH "${NODE_EXECUTABLE}" node_file)
endif()
install(CODE "include(\"${CMAKE_CURRENT_LIST_DIR}/NodeVersion.cmake\")
quillmeadow_check_node(\"${node_file}\")")
install(PROGRAMS ${node_file} DESTINATION ${app_dir} RENAME node)
# An official Node.js build keeps its license (with those of the libraries
# built into it) beside bin/.
get_filename_component(node_home "${node_file}" DIRECTORY)
if(EXISTS "${node_home}/../LICENSE")
  install(FILES "${node_home}/../LICENSE" DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillmeadow-desktop/node)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/assets/server/server-preload.cjs DESTINATION ${app_dir}/resources)

if(QUILLMEADOW_WEB_BUNDLE)
  if(NOT EXISTS "${QUILLMEADOW_WEB_BUNDLE}/apps/web/server.js")
    message(FATAL_ERROR "QUILLMEADOW_WEB_BUNDLE=${QUILLMEADOW_WEB_BUNDLE} holds no apps/web/server.js: "
      "give the Next.js standalone output folder whose apps/web/server.js the program starts.")
  endif()
  install(DIRECTORY "${QUILLMEADOW_WEB_BUNDLE}/" DESTINATION ${standalone_dir} USE_SOURCE_PERMISSIONS)
else()
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/demo/ DESTINATION ${standalone_dir})
  install(FILES ${PROJECT_SOURCE_DIR}/packages/desktop-client/index.js
    DESTINATION ${standalone_dir}/apps/web RENAME desktop-client.js)
endif()

# dpkg renames a new version's files into place in the archive's order, which
# dpkg-deb sorts by path: resources/version, which tells running instances,
# arrives after the program, its runtime and resources/standalone/.
install(FILES ${CMAKE_BINARY_DIR}/resources/version DESTINATION ${app_dir}/resources)

# The launcher: a relative link, so the whole tree may move with its prefix.
file(RELATIVE_PATH launcher_target /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${app_dir}/quillmeadow-desktop)
install(CODE "set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
file(MAKE_DIRECTORY \"\${bin}\")
message(STATUS \"Installing: \${bin}/quillmeadow-desktop -> ${launcher_target}\")
file(CREATE_LINK \"${launcher_target}\" \"\${bin}/quillmeadow-desktop\" SYMBOLIC)")

install(FILES ${linux_assets}/${app_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${linux_assets}/${app_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${linux_assets}/quillmeadow-desktop.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${linux_assets}/${app_id}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Bitmap icons at the sizes desktops ask for, rendered from the scalable one.
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  set(icon_files)
  foreach(size 16 22 24 32 48 64 128 256 512)
    set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${app_id}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${linux_assets}/${app_id}.svg
      DEPENDS ${linux_assets}/${app_id}.svg
      VERBATIM)
    list(APPEND icon_files ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(quillmeadow_icons ALL DEPENDS ${icon_files})
else()
  message(STATUS "rsvg-convert not found: only the scalable icon is installed")
endif()

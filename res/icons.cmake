# The program icon as PNG files (and the same picture as SVG) for the desktop
# menu, the menu entry and the software centre's description. Included from
# res/CMakeLists.txt after sondrel_res is defined.

add_executable(sondrel-export-icons ${CMAKE_CURRENT_LIST_DIR}/ExportIcons.cpp)
target_link_libraries(sondrel-export-icons PRIVATE sondrel_res sondrel_options)

set(SONDREL_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(SONDREL_ICON_SIZES 16 32 48 64 128 256)
set(_sondrel_icon_files)
foreach(_size IN LISTS SONDREL_ICON_SIZES)
  list(APPEND _sondrel_icon_files ${SONDREL_ICON_DIR}/sondrel-${_size}.png)
endforeach()

add_custom_command(
  OUTPUT ${_sondrel_icon_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${SONDREL_ICON_DIR}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          $<TARGET_FILE:sondrel-export-icons> ${SONDREL_ICON_DIR}
  DEPENDS sondrel-export-icons
  COMMENT "Drawing the program icon into ${SONDREL_ICON_DIR}"
  VERBATIM)
add_custom_target(sondrel_icons ALL DEPENDS ${_sondrel_icon_files})

include(GNUInstallDirs)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/sondrel.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/sondrel.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The software centre's description, named after its component id.
set(SONDREL_APP_ID org.sondrel.Sondrel)
configure_file(${CMAKE_CURRENT_LIST_DIR}/sondrel.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/${SONDREL_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${SONDREL_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(_size IN LISTS SONDREL_ICON_SIZES)
  install(FILES ${SONDREL_ICON_DIR}/sondrel-${_size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
          RENAME sondrel.png)
endforeach()

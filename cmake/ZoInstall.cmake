# Install rules: `cmake --install build --prefix P` lays out a tree that works from wherever P
# is moved to, with nothing pointing into the build folder.
#
#   P/lib/quarnpellix4/quarnpellix4              the application
#   P/lib/quarnpellix4/libzoipellix40.so.1       the engine, and its libzoipellix40.so link, which
#                                                the application loads from its own folder
#   P/lib/quarnpellix4/plug-ins/                 the plug-in modules, beside a quarnpellix4 link to
#                                                the application (each plug-in starts the
#                                                "quarnpellix4" in the folder of its real path)
#   P/bin/quarnpellix4                           link to the application
#   P/include/zoipellix40.h                      the engine's C interface
#   P/share/applications/quarnpellix4.desktop    desktop entry
#   P/share/icons/hicolor/64x64/apps/quarnpellix4.png
#
# Every link is relative. The installed binaries carry an $ORIGIN run path only; the build tree
# keeps its own run paths. Included from the root CMakeLists.txt after the areas.
include(GNUInstallDirs)

set(ZO_INSTALL_PRIVATE_DIR ${CMAKE_INSTALL_LIBDIR}/quarnpellix4)
set(ZO_INSTALL_PLUGIN_DIR ${ZO_INSTALL_PRIVATE_DIR}/plug-ins)

# zo_install_link(<link> <target>): installs the symbolic link <link> (relative to the prefix)
# pointing at <target> (relative to the prefix), written as a path relative to the link's folder.
function(zo_install_link link target)
  get_filename_component(link_dir ${link} DIRECTORY)
  file(RELATIVE_PATH relative /${link_dir} /${target})
  install(CODE "
    set(zo_link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${link}\")
    get_filename_component(zo_link_dir \"\${zo_link}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${zo_link_dir}\")
    file(REMOVE \"\${zo_link}\")
    message(STATUS \"Installing link: \${zo_link} -> ${relative}\")
    file(CREATE_LINK \"${relative}\" \"\${zo_link}\" SYMBOLIC)")
endfunction()

if(TARGET zoipellix40)
  set_target_properties(zoipellix40 PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS zoipellix40 LIBRARY DESTINATION ${ZO_INSTALL_PRIVATE_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/engine/zoipellix40.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

if(TARGET quarnpellix4)
  set_target_properties(quarnpellix4 PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS quarnpellix4 RUNTIME DESTINATION ${ZO_INSTALL_PRIVATE_DIR})
  zo_install_link(${CMAKE_INSTALL_BINDIR}/quarnpellix4 ${ZO_INSTALL_PRIVATE_DIR}/quarnpellix4)
  zo_install_link(${ZO_INSTALL_PLUGIN_DIR}/quarnpellix4 ${ZO_INSTALL_PRIVATE_DIR}/quarnpellix4)
  # Style sheets, pictures and cursors are compiled into the executable; only the desktop's
  # entry and icon are files of their own.
  install(FILES ${PROJECT_SOURCE_DIR}/app/resources/myApp_icon.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps
          RENAME quarnpellix4.png)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/quarnpellix4.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()

foreach(plugin PellixFilter PellixAutomation)
  if(TARGET ${plugin})
    set_target_properties(${plugin} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${plugin} LIBRARY DESTINATION ${ZO_INSTALL_PLUGIN_DIR})
  endif()
endforeach()

# The install test: installs into a temporary prefix, moves it, and runs the moved tree.
if(TARGET quarnpellix4 AND TARGET PellixFilter AND TARGET zo_testhost)
  add_test(NAME install_layout
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/install_test.sh
                   ${CMAKE_BINARY_DIR} $<TARGET_FILE:zo_testhost> ${PROJECT_SOURCE_DIR}/samples/chelsea.tif)
  set_tests_properties(install_layout PROPERTIES LABELS install RESOURCE_LOCK zo_install)
endif()

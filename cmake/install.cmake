# What `cmake --install` puts in place: the program (stripped), its manual
# page, an example configuration and the systemd unit. The Debian package of
# packaging/build-deb.sh is made from exactly this, installed under /usr.
include(GNUInstallDirs)

# The unit's directory: relative to the prefix by default; the package sets
# /lib/systemd/system, where Debian keeps the units of its packages.
set(TW_SYSTEMD_UNIT_DIR "${CMAKE_INSTALL_LIBDIR}/systemd/system" CACHE STRING
    "Where cmake --install puts tidewatch.service")
# The configuration file the unit starts the service with.
set(TW_CONFIG_FILE "/etc/tidewatch/tidewatch.json" CACHE STRING
    "The configuration path written into tidewatch.service")

set(tw_packaging ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(tw_installed_bin "${CMAKE_INSTALL_FULL_BINDIR}/tidewatch")
configure_file(${tw_packaging}/tidewatch.service.in ${CMAKE_CURRENT_BINARY_DIR}/tidewatch.service
               @ONLY)

# Manual pages are installed compressed, as Debian wants them; -n keeps the
# file's bytes independent of the time of the build.
find_program(TW_GZIP gzip REQUIRED)
set(tw_man_gz ${CMAKE_CURRENT_BINARY_DIR}/tidewatch.1.gz)
add_custom_command(OUTPUT ${tw_man_gz}
  COMMAND ${TW_GZIP} -9n -c ${tw_packaging}/tidewatch.1 > ${tw_man_gz}
  DEPENDS ${tw_packaging}/tidewatch.1 VERBATIM)
add_custom_target(tw_man ALL DEPENDS ${tw_man_gz})

install(TARGETS tidewatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The installed program never carries its symbols, whichever the build type.
if(CMAKE_STRIP)
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tidewatch\" COMMAND_ERROR_IS_FATAL ANY)")
endif()
install(FILES ${tw_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${tw_packaging}/tidewatch.example.json DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tidewatch.service DESTINATION ${TW_SYSTEMD_UNIT_DIR})

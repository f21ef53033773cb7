# What `cmake --install` puts under its prefix, the same for scripts/install PREFIX and for the
# Debian package (debian/rules installs with prefix /usr, configuration in /etc, the unit in
# /lib/systemd/system):
#
#   BINDIR/sf_docket
#   MANDIR/man1/sf_docket.1                     made from the --help texts (SF_MANPAGE)
#   SF_SYSTEMD_UNITDIR/sf-docket.service        its paths pointed at this prefix
#   SF_SYSUSERSDIR/sf-docket.conf               the system user sfdocket
#   SF_TMPFILESDIR/sf-docket.conf               /var/lib/sf_docket, owned by sfdocket
#   SYSCONFDIR/sf_docket/serve.env              the host's settings under systemd
#   DATAROOTDIR/doc/sf-docket/README.md
#
# Relative directories are taken under the prefix given at install time (`cmake --install
# --prefix`), absolute ones as they are.
include(GNUInstallDirs)
set(SF_SYSTEMD_UNITDIR "lib/systemd/system" CACHE STRING "Where the systemd unit goes")
set(SF_SYSUSERSDIR "lib/sysusers.d" CACHE STRING "Where the sysusers.d file goes")
set(SF_TMPFILESDIR "lib/tmpfiles.d" CACHE STRING "Where the tmpfiles.d file goes")

install(TARGETS sf_docket RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/sf-docket.sysusers.conf DESTINATION ${SF_SYSUSERSDIR}
        RENAME sf-docket.conf)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/sf-docket.tmpfiles.conf DESTINATION ${SF_TMPFILESDIR}
        RENAME sf-docket.conf)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/serve.env
        DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/sf_docket)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/sf-docket)

# The unit names the binary and the configuration folder by their paths; packaging/ holds it as
# installed with prefix /usr and configuration in /etc, and the install step rewrites those two
# paths for the prefix of the install.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/packaging/install-unit.cmake @ONLY CONTENT [=[
function(sf_full out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
sf_full(bindir "@CMAKE_INSTALL_BINDIR@")
sf_full(confdir "@CMAKE_INSTALL_SYSCONFDIR@/sf_docket")
sf_full(unitdir "@SF_SYSTEMD_UNITDIR@")
file(READ "@CMAKE_SOURCE_DIR@/packaging/sf-docket.service" unit)
foreach(pair "/usr/bin/sf_docket|${bindir}/sf_docket" "/etc/sf_docket|${confdir}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  string(FIND "${unit}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "packaging/sf-docket.service no longer names ${from}")
  endif()
  string(REPLACE "${from}" "${to}" unit "${unit}")
endforeach()
file(WRITE "@CMAKE_BINARY_DIR@/packaging/sf-docket.service" "${unit}")
file(INSTALL DESTINATION "${unitdir}" TYPE FILE FILES "@CMAKE_BINARY_DIR@/packaging/sf-docket.service")
]=])
install(SCRIPT ${CMAKE_BINARY_DIR}/packaging/install-unit.cmake)

if(SF_MANPAGE)
  if(NOT SF_HELP2MAN)
    message(FATAL_ERROR "SF_MANPAGE needs help2man (Debian package help2man)")
  endif()
  set(SF_MANPAGE_FILE ${CMAKE_BINARY_DIR}/packaging/sf_docket.1)
  add_custom_command(
    OUTPUT ${SF_MANPAGE_FILE}
    COMMAND ${CMAKE_SOURCE_DIR}/packaging/make-manpage $<TARGET_FILE:sf_docket> ${SF_MANPAGE_FILE}
            ${PROJECT_VERSION}
    DEPENDS sf_docket ${CMAKE_SOURCE_DIR}/packaging/make-manpage
    COMMENT "Writing the manual page sf_docket(1) from the --help texts")
  add_custom_target(manpage ALL DEPENDS ${SF_MANPAGE_FILE})
  install(FILES ${SF_MANPAGE_FILE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

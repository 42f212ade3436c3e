# What a release ships and how: the Windows version resources, the install
# rules and the Debian package. Included by the top CMakeLists.txt once every
# target exists; the version is the project's, set there and nowhere else.
#
# Installed layout (GNUInstallDirs):
#   Linux    bin/tcpmsg-host, bin/tcpmsg-station; lib/<arch>/libtcpmsg.so
#            (RUNPATH $ORIGIN, for libvexlink.so.1 beside it),
#            libvexlink.so*; include/tcpmsg/udrv.h, vexlink.h;
#            share/doc/tcpmsg/ (README.md, CHANGELOG, INSTALL, copyright:
#            the MIT licence and the third-party texts);
#            share/man/man1/ (with TCPMSG_MAN_PAGES)
#   Windows  one flat folder (the zips): the DLLs, the tools and the texts
#            (CR LF; LICENSE.txt, THIRD-PARTY-NOTICES.txt) side by side, the
#            headers in include/tcpmsg/.
# scripts/package.sh turns these into dist/.

option(TCPMSG_MAN_PAGES "Write and install man pages of the tools (help2man)"
       OFF)

# The texts that ship beside the binaries: notices, Debian copyright file.
set(_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)

# --- Windows version resources: what a user sees in a file's properties ---
if(WIN32)
  # name, description: the target's file carries a VERSIONINFO resource.
  function(tcpmsg_version_resource target description)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      set(TCPMSG_RC_TYPE VFT_DLL)
      set(TCPMSG_RC_FILE ${target}${CMAKE_SHARED_LIBRARY_SUFFIX})
    else()
      set(TCPMSG_RC_TYPE VFT_APP)
      set(TCPMSG_RC_FILE ${target}${CMAKE_EXECUTABLE_SUFFIX})
    endif()
    set(TCPMSG_RC_NAME ${target})
    set(TCPMSG_RC_DESCRIPTION "${description}")
    set(rc ${PROJECT_BINARY_DIR}/version/${target}.rc)
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
  endfunction()

  enable_language(RC)
  tcpmsg_version_resource(tcpmsg "tcpmsg communication driver")
  tcpmsg_version_resource(vexlink "tcpmsg TCP link library")
  set(_tcpmsg_pe_files $<TARGET_FILE:tcpmsg> $<TARGET_FILE:vexlink>)
  if(TARGET tcpmsg-host)
    tcpmsg_version_resource(tcpmsg-host "tcpmsg host tool")
    tcpmsg_version_resource(tcpmsg-station "tcpmsg station simulator")
    list(APPEND _tcpmsg_pe_files
         $<TARGET_FILE:tcpmsg-host> $<TARGET_FILE:tcpmsg-station>)
  endif()
  if(TCPMSG_TESTS)
    # Read from the files, like the export tables: needs no Windows.
    add_test(NAME pe_version
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-pe-version.sh
                     ${PROJECT_VERSION} ${_tcpmsg_pe_files})
  endif()
endif()

# --- Install rules ---
# Import libraries (Windows) only on request: a host loads the driver by
# path and links nothing of ours.
install(TARGETS tcpmsg vexlink
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} EXCLUDE_FROM_ALL)
if(NOT WIN32)
  # tcpmsg-host loads the driver by path; the driver then needs the link
  # library, which lies beside it wherever the package was unpacked.
  set_target_properties(tcpmsg PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()
if(TARGET tcpmsg-host)
  install(TARGETS tcpmsg-host tcpmsg-station
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/udrv.h
              ${PROJECT_SOURCE_DIR}/link/vexlink.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tcpmsg)

if(WIN32)
  # The texts in Windows' line ends (CR LF), so that every editor on
  # Windows, Notepad on older versions included, shows them as written;
  # under names that open with a double click (README.md also as README.txt).
  # Written at configure time, again whenever a source text changes.
  foreach(text_and_name
          "README.md|README.md" "README.md|README.txt"
          "CHANGELOG|CHANGELOG.txt" "INSTALL|INSTALL.txt"
          "LICENSE|LICENSE.txt"
          "packaging/THIRD-PARTY-NOTICES.txt|THIRD-PARTY-NOTICES.txt")
    string(REPLACE "|" ";" parts "${text_and_name}")
    list(GET parts 0 text)
    list(GET parts 1 name)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${PROJECT_SOURCE_DIR}/${text})
    file(READ ${PROJECT_SOURCE_DIR}/${text} content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE ${PROJECT_BINARY_DIR}/texts/${name} "${content}")
    install(FILES ${PROJECT_BINARY_DIR}/texts/${name}
            DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endforeach()
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG
                ${PROJECT_SOURCE_DIR}/INSTALL ${_packaging_dir}/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

if(TCPMSG_MAN_PAGES AND TARGET tcpmsg-host AND NOT CMAKE_CROSSCOMPILING)
  # From each tool's --help, whose Usage, Options, Environment and Examples
  # help2man knows by name. It reads "Exit status:" as a sub-heading only,
  # so help2man runs the tool through a wrapper of the same name that marks
  # that heading as a section of its own. --version-string keeps help2man
  # from loading the driver through tcpmsg-host --version.
  find_program(TCPMSG_HELP2MAN help2man REQUIRED)
  set(_man_pages)
  foreach(tool_and_name
          "tcpmsg-host|load the tcpmsg driver as a host does and read stations"
          "tcpmsg-station|a station simulator for the tcpmsg driver")
    string(REPLACE "|" ";" parts "${tool_and_name}")
    list(GET parts 0 tool)
    list(GET parts 1 name)
    set(page ${PROJECT_BINARY_DIR}/man/${tool}.1)
    set(wrapper ${PROJECT_BINARY_DIR}/man-help/${tool})
    file(GENERATE OUTPUT ${wrapper}
         CONTENT "#!/bin/sh\n\"$<TARGET_FILE:${tool}>\" \"$@\" | sed 's/^Exit status:$/*Exit status*/'\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                          GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    # Compressed as Debian installs man pages (gzip -9n: no name, no time).
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${TCPMSG_HELP2MAN} --no-info --no-discard-stderr
              --version-string=${PROJECT_VERSION} --name=${name}
              --output=${page} ${wrapper}
      COMMAND gzip -9nf ${page}
      DEPENDS ${tool} ${wrapper}
      VERBATIM)
    list(APPEND _man_pages ${page}.gz)
  endforeach()
  add_custom_target(tcpmsg_man_pages ALL DEPENDS ${_man_pages})
  install(FILES ${_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# --- The Debian package (cpack -G DEB, from a build configured with
# CMAKE_INSTALL_PREFIX=/usr so that the library folder is Debian's) ---
if(NOT WIN32)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME tcpmsg)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT "tcpmsg developers")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "text messages from TCP stations to an HMI/SCADA host (driver)")
  set(CPACK_PACKAGE_DESCRIPTION
      "tcpmsg is a communication driver that an HMI/SCADA host loads to read\n\
text messages from remote devices over TCP. This package holds the Linux\n\
build of the driver (libtcpmsg.so), its TCP link library (libvexlink),\n\
their headers, tcpmsg-host (loads the driver as a host does) and\n\
tcpmsg-station (a station simulator).")
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # libtcpmsg.so needs libvexlink.so.1, which the package itself installs.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
      ${CMAKE_INSTALL_FULL_LIBDIR})
  include(CPack)
endif()

# What a release ships and how: the Windows version resources, the install
# rules and the Debian package. Included by the top CMakeLists.txt once every
# target exists; the version is the project's, set there and nowhere else.
#
# Installed layout (GNUInstallDirs):
#   Linux    bin/tcpmsg-host, bin/tcpmsg-station; the driver's own folder
#            lib/<arch>/tcpmsg/: libtcpmsg.so (RUNPATH $ORIGIN, for
#            libvexlink.so.1 beside it), libvexlink.so*;
#            include/tcpmsg/udrv.h, vexlink.h; share/doc/tcpmsg/ and
#            share/doc/tcpmsg-dev/ (copyright: the MIT licence and the
#            third-party texts; changelog.gz, and README.md.gz and
#            CHANGELOG.gz); share/lintian/overrides/;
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
# Two components, as the Debian packages split them: runtime (the driver,
# the link library, the tools, their man pages and the texts) and dev (the
# headers, and on Linux the link library's development symlink). Import
# libraries (Windows) only on request: a host loads the driver by path and
# links nothing of ours.
install(TARGETS tcpmsg vexlink
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${TCPMSG_INSTALL_DRIVERDIR} COMPONENT runtime
                NAMELINK_COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
                EXCLUDE_FROM_ALL)
if(NOT WIN32)
  # tcpmsg-host loads the driver by path; the driver then needs the link
  # library, which lies beside it wherever the package was unpacked.
  set_target_properties(tcpmsg PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()
if(TARGET tcpmsg-host)
  install(TARGETS tcpmsg-host tcpmsg-station
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/udrv.h
              ${PROJECT_SOURCE_DIR}/link/vexlink.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tcpmsg COMPONENT dev)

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
            DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
  endforeach()
else()
  # As Debian's policy has them, in share/doc/<package>/ of each package:
  # the copyright file as it is, the package's changelog (a native package:
  # changelog.gz) and the other texts compressed with gzip -9n (no name,
  # no time), and a lintian override for the Maintainer field and the
  # changelog's trailer lines, which name the developers without an address.
  set(_docs ${PROJECT_BINARY_DIR}/doc)
  set(_compressed)
  foreach(text_and_name "README.md|README.md" "CHANGELOG|CHANGELOG"
                        "packaging/changelog|changelog")
    string(REPLACE "|" ";" parts "${text_and_name}")
    list(GET parts 0 text)
    list(GET parts 1 name)
    add_custom_command(
      OUTPUT ${_docs}/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_docs}
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${text}
              ${_docs}/${name}
      COMMAND gzip -9nf ${_docs}/${name}
      DEPENDS ${PROJECT_SOURCE_DIR}/${text}
      VERBATIM)
    list(APPEND _compressed ${_docs}/${name}.gz)
  endforeach()
  add_custom_target(tcpmsg_docs ALL DEPENDS ${_compressed})
  set(_doc_root ${CMAKE_INSTALL_DATAROOTDIR}/doc)
  # INSTALL, which tells how to install the packages, stays out of them.
  install(FILES ${_docs}/README.md.gz ${_docs}/CHANGELOG.gz
          DESTINATION ${_doc_root}/tcpmsg COMPONENT runtime)
  foreach(component_and_package "runtime|tcpmsg" "dev|tcpmsg-dev")
    string(REPLACE "|" ";" parts "${component_and_package}")
    list(GET parts 0 component)
    list(GET parts 1 package)
    install(FILES ${_packaging_dir}/copyright ${_docs}/changelog.gz
            DESTINATION ${_doc_root}/${package} COMPONENT ${component})
    install(FILES ${_packaging_dir}/lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
            RENAME ${package} COMPONENT ${component})
  endforeach()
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
  install(FILES ${_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT runtime)
endif()

# --- The Debian packages (cpack -G DEB, from a build configured with
# CMAKE_INSTALL_PREFIX=/usr so that the library folder is Debian's) ---
#   tcpmsg      the runtime component: the driver and the link library in
#               /usr/lib/<arch>/tcpmsg/, the tools, their man pages
#   tcpmsg-dev  the dev component: the headers, libvexlink.so
# 1.2.0 shipped the headers in tcpmsg, hence Breaks and Replaces.
if(NOT WIN32)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime dev)
  set(CPACK_PACKAGE_NAME tcpmsg)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  # No address is published; lintian's maintainer-address-missing (and
  # bogus-mail-host-in-debian-changelog for the changelog's empty address)
  # are overridden in each package (packaging/lintian-overrides).
  set(CPACK_PACKAGE_CONTACT "tcpmsg developers")
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME tcpmsg)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
      "text messages from TCP stations to an HMI/SCADA host (driver)\n\
tcpmsg is a communication driver that an HMI/SCADA host loads to read\n\
text messages from remote devices over TCP. This package holds the Linux\n\
build of the driver and its TCP link library (in /usr/lib/<arch>/tcpmsg/),\n\
tcpmsg-host (loads the driver as a host does) and tcpmsg-station (a\n\
station simulator).")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  # libtcpmsg.so needs libvexlink.so.1, which the package itself installs.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
      ${CMAKE_INSTALL_PREFIX}/${TCPMSG_INSTALL_DRIVERDIR})

  set(CPACK_DEBIAN_DEV_PACKAGE_NAME tcpmsg-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_DESCRIPTION
      "text messages from TCP stations to an HMI/SCADA host (headers)\n\
tcpmsg is a communication driver that an HMI/SCADA host loads to read\n\
text messages from remote devices over TCP. This package holds the\n\
headers: udrv.h, the host's contract with the driver, and vexlink.h, the\n\
link library's operations.")
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "tcpmsg (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DEV_PACKAGE_BREAKS "tcpmsg (<< 1.3.0)")
  set(CPACK_DEBIAN_DEV_PACKAGE_REPLACES "tcpmsg (<< 1.3.0)")
  include(CPack)
endif()

# Shared by the two mingw-w64 toolchain files, which set TCPMSG_MINGW_TRIPLET.

set(CMAKE_C_COMPILER   ${TCPMSG_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TCPMSG_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  ${TCPMSG_MINGW_TRIPLET}-windres)
set(CMAKE_AR           /usr/bin/${TCPMSG_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/${TCPMSG_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP      /usr/bin/${TCPMSG_MINGW_TRIPLET}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${TCPMSG_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread go inside every DLL and executable, so
# they need nothing beside Windows' own DLLs and each other. With -static
# the linker still takes the system DLLs through their import libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Standalone asio and CLI11 (the tools' command lines) are header-only and
# the same for every target, but Debian installs them in /usr/include,
# which the cross compiler must not search (the build machine's C library
# lives there too). Offer them through a folder that holds them and
# nothing else.
get_property(_tcpmsg_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT _tcpmsg_in_try_compile)
  set(_tcpmsg_headers ${CMAKE_BINARY_DIR}/asio-include)
  file(MAKE_DIRECTORY ${_tcpmsg_headers})
  foreach(_entry asio.hpp asio CLI)
    if(EXISTS /usr/include/${_entry} AND NOT EXISTS ${_tcpmsg_headers}/${_entry})
      file(CREATE_LINK /usr/include/${_entry} ${_tcpmsg_headers}/${_entry}
           SYMBOLIC)
    endif()
  endforeach()
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${_tcpmsg_headers})
endif()

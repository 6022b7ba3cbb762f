# SPDX-License-Identifier: MIT
# The distribution's hardening flags, as dpkg-buildflags gives them to a Debian package built
# with every hardening feature on (hardening=+all): fortified C library calls, the stack
# protector, read-only relocations bound at start (-z now). The build type keeps choosing the
# optimisation and debug information, and the prefix maps, which are for reproducible builds,
# are left out so that a debugger finds the sources. Optimised builds only: _FORTIFY_SOURCE
# needs the optimiser, and the sanitizers bring checks of their own.
option(DROMLET_DPKG_BUILDFLAGS "Build with the hardening flags from dpkg-buildflags" ON)
find_program(DPKG_BUILDFLAGS_EXECUTABLE dpkg-buildflags)

set(_dromlet_hardened OFF)
if(DROMLET_DPKG_BUILDFLAGS AND DPKG_BUILDFLAGS_EXECUTABLE
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$"
   AND NOT (DROMLET_SANITIZE OR DROMLET_TSAN OR DROMLET_FUZZ))
  foreach(_kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${DPKG_BUILDFLAGS_EXECUTABLE} --get ${_kind}
      OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(_flags UNIX_COMMAND "${_flags}")
    list(FILTER _flags EXCLUDE REGEX "^-(O.*|g.*|f(file|debug|macro)-prefix-map=.*)$")
    set(_dromlet_${_kind} ${_flags})
  endforeach()
  add_compile_options(${_dromlet_CPPFLAGS} ${_dromlet_CXXFLAGS})
  add_link_options(${_dromlet_LDFLAGS})
  message(STATUS "Hardening flags from dpkg-buildflags: "
                 "${_dromlet_CPPFLAGS} ${_dromlet_CXXFLAGS} ${_dromlet_LDFLAGS}")
  set(_dromlet_hardened ON)
endif()
# Read by the package test, which then expects lintian to find the hardening in the program.
set(DROMLET_HARDENED ${_dromlet_hardened} CACHE INTERNAL "Built with dpkg-buildflags' hardening")

# The release: both platforms' packages and their checksums, built into the
# build directory by the build step, and the tests that use them from
# unpacked copies, as a user would. Run it with
#   cmake --workflow --preset package
# It needs MinGW-w64 (g++-mingw-w64-x86-64-posix) to cross-compile
# Tavrel.dll and Wine (wine64) to test it.
#
#   Tavrel-<version>-Linux-<processor>.tar.gz  this build, packed by CPack
#   Tavrel-<version>-win64.zip                 a MinGW-w64 build of the same
#                                              sources, in windows/, packed there
#   SHA256SUMS                                 both, for sha256sum -c
if(CMAKE_CROSSCOMPILING OR WIN32)
  message(FATAL_ERROR "TAVREL_RELEASE is for a Linux build; it cross-compiles Windows itself")
endif()
include(ExternalProject)

# CPack runs the install of this build from inside it, so the install must
# not first build everything (which includes the packages themselves).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(_linux "Tavrel-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}.tar.gz")
set(_windows "Tavrel-${PROJECT_VERSION}-win64.zip")
set(_windows_dir "${PROJECT_BINARY_DIR}/windows")
set(_packed
  "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/README.md"
  "${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${PROJECT_SOURCE_DIR}/examples/host.c"
  "${PROJECT_SOURCE_DIR}/python/tavrel.py" "${PROJECT_SOURCE_DIR}/src/tavrel.h")

add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/${_linux}"
  COMMAND "${CMAKE_CPACK_COMMAND}" --config "${PROJECT_BINARY_DIR}/CPackConfig.cmake"
          -B "${PROJECT_BINARY_DIR}"
  DEPENDS Tavrel ${_packed}
  COMMENT "Packing ${_linux}"
  VERBATIM)

# The Windows build: the same project, cross-compiled, with its tests built
# (they run in the test step, below), then packed with its own CPack config.
ExternalProject_Add(windows_release
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${_windows_dir}"
  CMAKE_ARGS
    "-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake"
    -DCMAKE_BUILD_TYPE=Release -DTAVREL_BUILD_TESTS=ON -DTAVREL_WARNINGS_AS_ERRORS=ON
  BUILD_ALWAYS ON
  INSTALL_COMMAND "${CMAKE_CPACK_COMMAND}" --config "${_windows_dir}/CPackConfig.cmake"
                  -B "${PROJECT_BINARY_DIR}"
  BUILD_BYPRODUCTS "${PROJECT_BINARY_DIR}/${_windows}"
  USES_TERMINAL_BUILD ON)

add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/SHA256SUMS"
  COMMAND "${CMAKE_COMMAND}" -D "DIR=${PROJECT_BINARY_DIR}" -D "FILES=${_linux},${_windows}"
          -P "${PROJECT_SOURCE_DIR}/cmake/checksums.cmake"
  DEPENDS "${PROJECT_BINARY_DIR}/${_linux}" "${PROJECT_BINARY_DIR}/${_windows}" windows_release
  COMMENT "Writing SHA256SUMS"
  VERBATIM)
add_custom_target(release ALL DEPENDS "${PROJECT_BINARY_DIR}/SHA256SUMS")

if(BUILD_TESTING)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # The Windows build's own tests, under Wine.
  add_test(NAME windows_tests
           COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${_windows_dir}" --output-on-failure
                   -j 4)
  set_tests_properties(windows_tests PROPERTIES ENVIRONMENT
    "WINEPREFIX=${_windows_dir}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")

  # Each package unpacked into a scratch folder and used from there.
  set(_work "${PROJECT_BINARY_DIR}/package-tests")
  add_test(NAME package_checksums
           COMMAND sha256sum --check SHA256SUMS WORKING_DIRECTORY "${PROJECT_BINARY_DIR}")
  add_test(NAME package_linux
           COMMAND "${CMAKE_COMMAND}" "-DPACKAGE=${PROJECT_BINARY_DIR}/${_linux}"
                   "-DWORK=${_work}/linux" "-DSOURCE=${PROJECT_SOURCE_DIR}"
                   "-DPYTHONS=${TAVREL_TEST_PYTHONS}" "-DCC=${CMAKE_C_COMPILER}"
                   -P "${PROJECT_SOURCE_DIR}/tests/packages/linux.cmake")
  add_test(NAME package_windows
           COMMAND "${CMAKE_COMMAND}" "-DPACKAGE=${PROJECT_BINARY_DIR}/${_windows}"
                   "-DWORK=${_work}/windows" "-DSOURCE=${PROJECT_SOURCE_DIR}"
                   "-DCC=x86_64-w64-mingw32-gcc-posix" "-DWINE=/usr/lib/wine/wine64"
                   -P "${PROJECT_SOURCE_DIR}/tests/packages/windows.cmake")
  set_tests_properties(package_windows PROPERTIES ENVIRONMENT
    "WINEPREFIX=${_windows_dir}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
  # Both use Wine's prefix, which the Windows tests create.
  set_tests_properties(windows_tests PROPERTIES FIXTURES_SETUP wine_prefix)
  set_tests_properties(package_windows PROPERTIES FIXTURES_REQUIRED wine_prefix)
endif()

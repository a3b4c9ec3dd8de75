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
#   tavrel-<version>-py3-none-<platform>.whl   the Python wheels, one for each,
#                                              holding the archive's module
#   tavrel-<version>-<platform>.gem            the Ruby gems, x86_64-linux and
#                                              x64-mingw, holding the archive's
#                                              module
#   tavrel-<version>.tgz                       the npm package, holding both
#                                              archives' modules
#   SHA256SUMS                                 all of them, for sha256sum -c
#
# The wheels are built offline by a Python with Debian's python3-build,
# python3-setuptools and python3-wheel (TAVREL_WHEEL_PYTHON); the gems by
# RubyGems' gem (Debian's ruby); the npm package, offline by npm, and
# tested with Node.js (TAVREL_NPM, TAVREL_NODE).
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
file(GLOB_RECURSE _packed CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/docs/*.md" "${PROJECT_SOURCE_DIR}/docs/*.png"
  "${PROJECT_SOURCE_DIR}/examples/*.*"
  "${PROJECT_SOURCE_DIR}/python/tavrel/*.py" "${PROJECT_SOURCE_DIR}/python/tavrel/py.typed")
list(FILTER _packed EXCLUDE REGEX "/node_modules/")
list(APPEND _packed "${PROJECT_SOURCE_DIR}/cmake/install.cmake"
  "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/README.md"
  "${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${PROJECT_SOURCE_DIR}/src/tavrel.h"
  "${PROJECT_SOURCE_DIR}/src/tavrel_split.h")

# The Linux wheel's tag: the module needs nothing from the system (no
# shared library, no versioned symbol; tests/packages/check_wheel.py checks
# it against the tag's policy), so it meets every manylinux policy; this is
# the oldest one current pip and package indexes still take.
set(TAVREL_LINUX_WHEEL_PLATFORM "manylinux_2_17_x86_64.manylinux2014_x86_64")
set(_linux_wheel "tavrel-${PROJECT_VERSION}-py3-none-${TAVREL_LINUX_WHEEL_PLATFORM}.whl")
set(_windows_wheel "tavrel-${PROJECT_VERSION}-py3-none-win_amd64.whl")
set(TAVREL_WHEEL_PYTHON /usr/bin/python3 CACHE FILEPATH
    "A Python with build, setuptools and wheel, which builds the wheels")
execute_process(COMMAND "${TAVREL_WHEEL_PYTHON}" -c "import build, setuptools, wheel"
                RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${TAVREL_WHEEL_PYTHON} cannot build wheels: install python3-build, "
                      "python3-setuptools and python3-wheel, or set TAVREL_WHEEL_PYTHON")
endif()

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

# Each wheel from its archive (see cmake/wheel.cmake).
set(_wheel_sources "${PROJECT_SOURCE_DIR}/python/pyproject.toml"
    "${PROJECT_SOURCE_DIR}/python/setup.py" "${PROJECT_SOURCE_DIR}/python/README.md"
    "${PROJECT_SOURCE_DIR}/cmake/wheel.cmake")
foreach(_wheel IN ITEMS linux windows)
  if(_wheel STREQUAL "linux")
    set(_from "${_linux}")
    set(_module lib/Tavrel.so)
    set(_platform "${TAVREL_LINUX_WHEEL_PLATFORM}")
  else()
    set(_from "${_windows}")
    set(_module bin/Tavrel.dll)
    set(_platform win_amd64)
  endif()
  add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/${_${_wheel}_wheel}"
    COMMAND "${CMAKE_COMMAND}" "-DPACKAGE=${PROJECT_BINARY_DIR}/${_from}" "-DMODULE=${_module}"
            "-DPLATFORM=${_platform}" "-DSOURCE=${PROJECT_SOURCE_DIR}"
            "-DPYTHON=${TAVREL_WHEEL_PYTHON}" "-DWORK=${PROJECT_BINARY_DIR}/wheel-${_wheel}"
            "-DOUT=${PROJECT_BINARY_DIR}" -P "${PROJECT_SOURCE_DIR}/cmake/wheel.cmake"
    DEPENDS "${PROJECT_BINARY_DIR}/${_from}" ${_wheel_sources} windows_release
    COMMENT "Building ${_${_wheel}_wheel}"
    VERBATIM)
endforeach()

# Each Ruby gem from its archive (see cmake/gem.cmake). x64-mingw, with no
# version, is the platform RubyGems matches with every x86-64 MinGW Ruby of
# Ruby 3.1 on (x64-mingw-ucrt); the DLL imports nothing, C runtime included.
find_program(TAVREL_GEM gem DOC "RubyGems' gem command, which builds the Ruby gems")
if(NOT TAVREL_GEM)
  message(FATAL_ERROR "gem (RubyGems) builds the Ruby gems: install ruby, or set TAVREL_GEM")
endif()
set(_linux_gem "tavrel-${PROJECT_VERSION}-x86_64-linux.gem")
set(_windows_gem "tavrel-${PROJECT_VERSION}-x64-mingw.gem")
file(GLOB _gem_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/ruby/lib/*.rb"
     "${PROJECT_SOURCE_DIR}/ruby/lib/tavrel/*.rb")
list(APPEND _gem_sources "${PROJECT_SOURCE_DIR}/ruby/tavrel.gemspec"
     "${PROJECT_SOURCE_DIR}/ruby/README.md" "${PROJECT_SOURCE_DIR}/cmake/gem.cmake")
foreach(_gem IN ITEMS linux windows)
  if(_gem STREQUAL "linux")
    set(_from "${_linux}")
    set(_module lib/Tavrel.so)
  else()
    set(_from "${_windows}")
    set(_module bin/Tavrel.dll)
  endif()
  add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/${_${_gem}_gem}"
    COMMAND "${CMAKE_COMMAND}" "-DPACKAGE=${PROJECT_BINARY_DIR}/${_from}" "-DMODULE=${_module}"
            "-DVERSION=${PROJECT_VERSION}" "-DSOURCE=${PROJECT_SOURCE_DIR}" "-DGEM=${TAVREL_GEM}"
            "-DWORK=${PROJECT_BINARY_DIR}/gem-${_gem}"
            "-DOUT=${PROJECT_BINARY_DIR}/${_${_gem}_gem}" -P "${PROJECT_SOURCE_DIR}/cmake/gem.cmake"
    DEPENDS "${PROJECT_BINARY_DIR}/${_from}" ${_gem_sources} windows_release
    COMMENT "Building ${_${_gem}_gem}"
    VERBATIM)
endforeach()

# The npm package from both archives (see cmake/npm.cmake).
set(_npm "tavrel-${PROJECT_VERSION}.tgz")
find_program(TAVREL_NPM npm)
find_program(TAVREL_NODE node)
if(NOT TAVREL_NPM OR NOT TAVREL_NODE)
  message(FATAL_ERROR "the npm package needs Node.js and npm: install nodejs and npm, "
                      "or set TAVREL_NODE and TAVREL_NPM")
endif()
file(GLOB _npm_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/node/*.*"
     "${PROJECT_SOURCE_DIR}/node/lib/*.js")
add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/${_npm}"
  COMMAND "${CMAKE_COMMAND}" "-DLINUX_ARCHIVE=${PROJECT_BINARY_DIR}/${_linux}"
          "-DWINDOWS_ARCHIVE=${PROJECT_BINARY_DIR}/${_windows}"
          "-DSOURCE=${PROJECT_SOURCE_DIR}" "-DVERSION=${PROJECT_VERSION}" "-DNPM=${TAVREL_NPM}"
          "-DWORK=${PROJECT_BINARY_DIR}/npm" "-DOUT=${PROJECT_BINARY_DIR}"
          -P "${PROJECT_SOURCE_DIR}/cmake/npm.cmake"
  DEPENDS "${PROJECT_BINARY_DIR}/${_linux}" "${PROJECT_BINARY_DIR}/${_windows}"
          ${_npm_sources} "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/cmake/npm.cmake"
          windows_release
  COMMENT "Packing ${_npm}"
  VERBATIM)

add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/SHA256SUMS"
  COMMAND "${CMAKE_COMMAND}" -D "DIR=${PROJECT_BINARY_DIR}"
          -D "FILES=${_linux},${_windows},${_linux_wheel},${_windows_wheel},${_linux_gem},${_windows_gem},${_npm}"
          -P "${PROJECT_SOURCE_DIR}/cmake/checksums.cmake"
  DEPENDS "${PROJECT_BINARY_DIR}/${_linux}" "${PROJECT_BINARY_DIR}/${_windows}"
          "${PROJECT_BINARY_DIR}/${_linux_wheel}" "${PROJECT_BINARY_DIR}/${_windows_wheel}"
          "${PROJECT_BINARY_DIR}/${_linux_gem}" "${PROJECT_BINARY_DIR}/${_windows_gem}"
          "${PROJECT_BINARY_DIR}/${_npm}"
          windows_release
  COMMENT "Writing SHA256SUMS"
  VERBATIM)
add_custom_target(release ALL DEPENDS "${PROJECT_BINARY_DIR}/SHA256SUMS")

if(BUILD_TESTING)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # The Windows build's own tests, under Wine.
  set(_wine /usr/lib/wine/wine64)
  set(_wine_env
      "WINEPREFIX=${_windows_dir}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
  add_test(NAME windows_tests
           COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${_windows_dir}" --output-on-failure
                   -j 4)
  set_tests_properties(windows_tests PROPERTIES ENVIRONMENT "${_wine_env}")

  # Each package unpacked into a scratch folder and used from there.
  set(_work "${PROJECT_BINARY_DIR}/package-tests")
  add_test(NAME package_checksums
           COMMAND sha256sum --check SHA256SUMS WORKING_DIRECTORY "${PROJECT_BINARY_DIR}")
  add_test(NAME package_linux
           COMMAND "${CMAKE_COMMAND}" "-DPACKAGE=${PROJECT_BINARY_DIR}/${_linux}"
                   "-DWORK=${_work}/linux" "-DSOURCE=${PROJECT_SOURCE_DIR}"
                   "-DPYTHONS=${TAVREL_TEST_PYTHONS}" "-DCC=${CMAKE_C_COMPILER}"
                   "-DCXX=${CMAKE_CXX_COMPILER}" "-DVERSION=${PROJECT_VERSION}"
                   -P "${PROJECT_SOURCE_DIR}/tests/packages/linux.cmake")
  add_test(NAME package_windows
           COMMAND "${CMAKE_COMMAND}" "-DPACKAGE=${PROJECT_BINARY_DIR}/${_windows}"
                   "-DWHEEL=${PROJECT_BINARY_DIR}/${_windows_wheel}"
                   "-DWORK=${_work}/windows" "-DSOURCE=${PROJECT_SOURCE_DIR}"
                   "-DCC=x86_64-w64-mingw32-gcc-posix" "-DCXX=x86_64-w64-mingw32-g++-posix"
                   "-DWINE=${_wine}"
                   "-DPYTHON=${Python3_EXECUTABLE}"
                   -P "${PROJECT_SOURCE_DIR}/tests/packages/windows.cmake")
  # The wheels: their contents and modules checked, and the Linux one
  # installed with pip into fresh virtual environments, with and without
  # numpy, and used from there.
  add_test(NAME package_wheel_contents
           COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/tests/packages/check_wheel.py"
                   "${CMAKE_READELF}" "${CMAKE_OBJDUMP}" x86_64-w64-mingw32-objdump
                   "${PROJECT_BINARY_DIR}/${_linux_wheel}"
                   "${PROJECT_BINARY_DIR}/${_windows_wheel}")
  add_test(NAME package_wheel_linux
           COMMAND "${CMAKE_COMMAND}" "-DWHEEL=${PROJECT_BINARY_DIR}/${_linux_wheel}"
                   "-DWORK=${_work}/wheel" "-DSOURCE=${PROJECT_SOURCE_DIR}"
                   "-DPLAIN_PYTHON=${Python3_EXECUTABLE}" "-DNUMPY_PYTHON=/usr/bin/python3"
                   "-DVERSION=${PROJECT_VERSION}"
                   -P "${PROJECT_SOURCE_DIR}/tests/packages/wheel.cmake")
  # The gems: the Linux one installed into an empty GEM_HOME and tested with
  # minitest; both checked against their archives.
  find_program(TAVREL_RUBY ruby REQUIRED)
  add_test(NAME package_gems
           COMMAND "${CMAKE_COMMAND}" "-DLINUX_GEM=${PROJECT_BINARY_DIR}/${_linux_gem}"
                   "-DWINDOWS_GEM=${PROJECT_BINARY_DIR}/${_windows_gem}"
                   "-DLINUX_PACKAGE=${PROJECT_BINARY_DIR}/${_linux}"
                   "-DWINDOWS_PACKAGE=${PROJECT_BINARY_DIR}/${_windows}"
                   "-DRUBY=${TAVREL_RUBY}" "-DGEM=${TAVREL_GEM}" "-DWORK=${_work}/gems"
                   "-DSOURCE=${PROJECT_SOURCE_DIR}" "-DVERSION=${PROJECT_VERSION}"
                   -P "${PROJECT_SOURCE_DIR}/tests/packages/gem.cmake")
  # The npm package: its contents checked against the archives, then
  # installed with npm into an empty folder and tested with node --test.
  add_test(NAME package_npm
           COMMAND "${CMAKE_COMMAND}" "-DPACKAGE=${PROJECT_BINARY_DIR}/${_npm}"
                   "-DLINUX_ARCHIVE=${PROJECT_BINARY_DIR}/${_linux}"
                   "-DWINDOWS_ARCHIVE=${PROJECT_BINARY_DIR}/${_windows}"
                   "-DSOURCE=${PROJECT_SOURCE_DIR}" "-DVERSION=${PROJECT_VERSION}"
                   "-DNODE=${TAVREL_NODE}" "-DNPM=${TAVREL_NPM}"
                   "-DWORK=${_work}/npm" -P "${PROJECT_SOURCE_DIR}/tests/packages/npm.cmake")
  # The readme's shell blocks, pasted as a user would: in a copy of the
  # release files, in a copy of the source tree, and the apt-get lines
  # simulated (tests/packages/check_readme.py).
  add_test(NAME package_readme
           COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/tests/packages/check_readme.py"
                   "${PROJECT_SOURCE_DIR}/README.md" --release "${PROJECT_BINARY_DIR}"
                   --source "${PROJECT_SOURCE_DIR}" --work "${_work}/readme")
  # Both run programs under Wine, in the prefix the Windows tests create
  # (which stop its server when they end), with the server kept running
  # from before the first of them until after the last
  # (cmake/wine_server.cmake).
  include("${CMAKE_CURRENT_LIST_DIR}/wine_server.cmake")
  tavrel_wine_server_tests(wine_server_start wine_server_stop wine_server "${_wine}")
  set_tests_properties(windows_tests PROPERTIES FIXTURES_SETUP wine_prefix)
  set_tests_properties(wine_server_start PROPERTIES FIXTURES_REQUIRED wine_prefix
                       ENVIRONMENT "${_wine_env}")
  set_tests_properties(wine_server_stop PROPERTIES ENVIRONMENT "${_wine_env}")
  set_tests_properties(package_readme package_windows PROPERTIES
                       FIXTURES_REQUIRED "wine_prefix;wine_server" ENVIRONMENT "${_wine_env}")
endif()

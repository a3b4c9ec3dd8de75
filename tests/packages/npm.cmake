# The npm package as a user gets it: its contents checked (exactly the files
# it should hold, both modules the very files of the archives, the
# project's version), then installed with npm into an empty folder outside
# the source tree, where no other node_modules is in reach, and tested there
# with Node's test runner (node/test/). koffi, and typescript for the
# declarations' test, come from the npm registry at the exact versions
# named, with no install script run.
#   cmake -DPACKAGE=<tgz> -DLINUX_ARCHIVE=<tar.gz> -DWINDOWS_ARCHIVE=<zip>
#         -DSOURCE=<source tree> -DVERSION=<version> -DNODE=<node> -DNPM=<npm>
#         -DWORK=<scratch> -P npm.cmake
include("${CMAKE_CURRENT_LIST_DIR}/common.cmake")
set(typescript typescript@5.9.3)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/npm" "${WORK}/archives")
step(COMMAND "${CMAKE_COMMAND}" -E tar xf "${PACKAGE}" WORKING_DIRECTORY "${WORK}/npm")
foreach(archive IN ITEMS LINUX_ARCHIVE WINDOWS_ARCHIVE)
  step(COMMAND "${CMAKE_COMMAND}" -E tar xf "${${archive}}" WORKING_DIRECTORY "${WORK}/archives")
  get_filename_component(name "${${archive}}" NAME)
  string(REGEX REPLACE "\\.(tar\\.gz|zip)$" "" ${archive}_root "${WORK}/archives/${name}")
endforeach()

# What npm packed: the files listed in package.json, and nothing else (no
# tests, no benchmark, no node_modules).
file(GLOB_RECURSE packed RELATIVE "${WORK}/npm" "${WORK}/npm/*")
list(SORT packed)
set(expected package/LICENSE package/README.md package/index.d.ts package/index.js
    package/lib/doubles.js package/lib/module.js package/linux-x64/Tavrel.so
    package/package.json package/win32-x64/Tavrel.dll)
if(NOT packed STREQUAL expected)
  message(FATAL_ERROR "the package holds\n  ${packed}\nnot\n  ${expected}")
endif()
foreach(module IN ITEMS "linux-x64/Tavrel.so:LINUX_ARCHIVE:lib/Tavrel.so"
                        "win32-x64/Tavrel.dll:WINDOWS_ARCHIVE:bin/Tavrel.dll")
  string(REPLACE ":" ";" module "${module}")
  list(GET module 0 mine)
  list(GET module 1 archive)
  list(GET module 2 theirs)
  file(SHA256 "${WORK}/npm/package/${mine}" a)
  file(SHA256 "${${archive}_root}/${theirs}" b)
  if(NOT a STREQUAL b)
    message(FATAL_ERROR "the package's ${mine} is not the ${theirs} of ${${archive}}")
  endif()
endforeach()
file(READ "${WORK}/npm/package/package.json" json)
string(JSON packed_version GET "${json}" version)
string(JSON koffi GET "${json}" dependencies koffi)
if(NOT packed_version STREQUAL VERSION OR NOT koffi STREQUAL "3.3.4")
  message(FATAL_ERROR "the package is version ${packed_version} with koffi ${koffi}, "
                      "not ${VERSION} with koffi 3.3.4")
endif()

# Installed into an empty folder of its own, outside the source tree. It is
# removed once the tests pass, and left for a look when they fail.
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(tmp "$ENV{TMPDIR}")
else()
  set(tmp /tmp)
endif()
execute_process(COMMAND mktemp -d "${tmp}/tavrel-npm.XXXXXX" OUTPUT_VARIABLE away
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot make a folder in ${tmp}")
endif()
message(STATUS "installing into ${away}")
get_filename_component(tgz "${PACKAGE}" NAME)
file(COPY "${PACKAGE}" DESTINATION "${away}")
unset(ENV{TAVREL_MODULE})
unset(ENV{NODE_PATH})
step(COMMAND "${NPM}" install --ignore-scripts --no-audit --no-fund "./${tgz}" "${typescript}"
     WORKING_DIRECTORY "${away}")
file(GLOB tests "${SOURCE}/node/test/*")
file(COPY ${tests} DESTINATION "${away}")
set(ENV{TAVREL_VERSION} "${VERSION}")
step(COMMAND "${NODE}" --test tavrel.test.mjs types.test.mjs WORKING_DIRECTORY "${away}"
     EXPECT "\n# fail 0\n")
file(REMOVE_RECURSE "${away}")

# Builds the npm package from the release archives: the wrapper (node/) with
# the module of each archive, the very files they ship, packed offline with
# npm into OUT as tavrel-<version>.tgz. Its version is the project's.
#   cmake -DLINUX_ARCHIVE=<tar.gz> -DWINDOWS_ARCHIVE=<zip> -DSOURCE=<source tree>
#         -DVERSION=<version> -DNPM=<npm> -DWORK=<scratch> -DOUT=<folder for the package>
#         -P npm.cmake

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK}/tavrel" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/unpacked" "${WORK}/tavrel/linux-x64" "${WORK}/tavrel/win32-x64")
foreach(archive IN ITEMS LINUX_ARCHIVE WINDOWS_ARCHIVE)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${${archive}}"
                  WORKING_DIRECTORY "${WORK}/unpacked" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${${archive}}")
  endif()
  get_filename_component(name "${${archive}}" NAME)
  string(REGEX REPLACE "\\.(tar\\.gz|zip)$" "" ${archive}_root "${WORK}/unpacked/${name}")
endforeach()
file(COPY "${LINUX_ARCHIVE_root}/lib/Tavrel.so" DESTINATION "${WORK}/tavrel/linux-x64")
file(COPY "${WINDOWS_ARCHIVE_root}/bin/Tavrel.dll" DESTINATION "${WORK}/tavrel/win32-x64")
file(COPY "${SOURCE}/node/index.js" "${SOURCE}/node/index.d.ts" "${SOURCE}/node/package.json"
          "${SOURCE}/node/README.md" "${SOURCE}/node/lib" "${SOURCE}/LICENSE"
     DESTINATION "${WORK}/tavrel")

# npm pack packs what package.json's "files" lists; it reaches no registry.
run("${NPM}" pkg set "version=${VERSION}")
run("${NPM}" pack --offline --ignore-scripts --pack-destination "${OUT}")

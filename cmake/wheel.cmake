# Builds one wheel from a release package: the module and the wrapper as the
# package holds them, with the source tree's wheel description (python/).
# The wheel's module is then the very file the archive ships.
#   cmake -DPACKAGE=<tar.gz|zip> -DMODULE=<lib/Tavrel.so|bin/Tavrel.dll>
#         -DPLATFORM=<platform tag> -DSOURCE=<source tree>
#         -DPYTHON=<a Python with build, setuptools and wheel>
#         -DWORK=<scratch> -DOUT=<folder for the wheel> -P wheel.cmake

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/unpacked" "${WORK}/tree/tavrel")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${PACKAGE}"
                WORKING_DIRECTORY "${WORK}/unpacked" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${PACKAGE}")
endif()
file(GLOB root LIST_DIRECTORIES true "${WORK}/unpacked/*")
get_filename_component(module_dir "${MODULE}" DIRECTORY)
# The whole package as the archive holds it (every module of the wrapper),
# with the archive's module inside it.
file(COPY "${root}/${module_dir}/tavrel" DESTINATION "${WORK}/tree" FILES_MATCHING PATTERN "*.py")
file(COPY "${root}/${MODULE}" DESTINATION "${WORK}/tree/tavrel")
file(COPY "${SOURCE}/python/pyproject.toml" "${SOURCE}/python/setup.py"
          "${SOURCE}/python/README.md" "${SOURCE}/LICENSE"
     DESTINATION "${WORK}/tree")

set(ENV{TAVREL_WHEEL_PLATFORM} "${PLATFORM}")
execute_process(COMMAND "${PYTHON}" -m build --wheel --no-isolation --outdir "${OUT}"
                WORKING_DIRECTORY "${WORK}/tree" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the wheel for ${PLATFORM} did not build (${rc})")
endif()

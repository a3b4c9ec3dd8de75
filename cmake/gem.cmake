# Builds one Ruby gem from a release package: the module as the package
# holds it, with the wrapper and the gemspec of the source tree (ruby/) and
# lib/tavrel/version.rb written with the project's version. The gem's module
# is then the very file the archive ships, and its platform follows it.
#   cmake -DPACKAGE=<tar.gz|zip> -DMODULE=<lib/Tavrel.so|bin/Tavrel.dll>
#         -DVERSION=<version> -DSOURCE=<source tree> -DGEM=<gem command>
#         -DWORK=<scratch> -DOUT=<the gem file to write> -P gem.cmake

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/tree/lib/tavrel")
# The package unpacks to one folder named like it; only the module is taken.
get_filename_component(root "${PACKAGE}" NAME)
string(REGEX REPLACE "\\.(tar\\.gz|zip)$" "" root "${root}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${PACKAGE}" "${root}/${MODULE}"
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS "${WORK}/${root}/${MODULE}")
  message(FATAL_ERROR "cannot take ${root}/${MODULE} from ${PACKAGE}")
endif()
file(GLOB wrapper "${SOURCE}/ruby/lib/tavrel/*.rb")
file(COPY "${WORK}/${root}/${MODULE}" ${wrapper} DESTINATION "${WORK}/tree/lib/tavrel")
file(COPY "${SOURCE}/ruby/lib/tavrel.rb" DESTINATION "${WORK}/tree/lib")
file(COPY "${SOURCE}/ruby/tavrel.gemspec" "${SOURCE}/ruby/README.md" "${SOURCE}/LICENSE"
     DESTINATION "${WORK}/tree")
file(WRITE "${WORK}/tree/lib/tavrel/version.rb"
     "# frozen_string_literal: true\n\n"
     "module Tavrel\n"
     "  # The project's version, written here when the gem was built.\n"
     "  VERSION = \"${VERSION}\"\n"
     "end\n")

# --norc: no user's .gemrc changes what is built.
execute_process(COMMAND "${GEM}" build --norc tavrel.gemspec --output "${OUT}"
                WORKING_DIRECTORY "${WORK}/tree" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the gem from ${PACKAGE} did not build (${rc})")
endif()

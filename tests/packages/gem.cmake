# The Ruby gems as a user gets them: the Linux one installed with
# `gem install --local` into an empty GEM_HOME, then tested with minitest
# from a folder away from the source tree, where only the installed gem can
# be required; both gems' contents, platforms and modules checked against
# the archives they were built from (the Windows gem cannot be run here: no
# Windows Ruby is at hand).
#   cmake -DLINUX_GEM=<gem> -DWINDOWS_GEM=<gem> -DLINUX_PACKAGE=<tar.gz>
#         -DWINDOWS_PACKAGE=<zip> -DRUBY=<ruby> -DGEM=<gem command>
#         -DWORK=<scratch> -DSOURCE=<source tree> -DVERSION=<version> -P gem.cmake
include("${CMAKE_CURRENT_LIST_DIR}/common.cmake")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/gems" "${WORK}/away" "${WORK}/linux" "${WORK}/windows")
# The tests run from a copy, away from the wrapper's sources.
file(COPY "${SOURCE}/ruby/test_tavrel.rb" DESTINATION "${WORK}/away")

# minitest comes with Ruby (Debian's libruby holds it, as a bundled gem):
# found before GEM_PATH leaves the system's other gems out.
execute_process(COMMAND "${RUBY}" -e "print Gem::Specification.find_by_name('minitest').base_dir"
                RESULT_VARIABLE rc OUTPUT_VARIABLE minitest ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${RUBY} has no minitest (Debian's ruby brings it, in libruby)")
endif()
foreach(var IN ITEMS RUBYLIB RUBYOPT BUNDLE_GEMFILE TAVREL_MODULE)
  unset(ENV{${var}})
endforeach()
set(ENV{GEM_HOME} "${WORK}/gems")
set(ENV{GEM_PATH} "${WORK}/gems:${minitest}")

step(COMMAND "${GEM}" install --norc --local --no-document "${LINUX_GEM}"
     EXPECT "Successfully installed tavrel-${VERSION}-x86_64-linux")
set(ENV{TAVREL_EXPECTED_VERSION} "${VERSION}")
step(COMMAND "${RUBY}" test_tavrel.rb WORKING_DIRECTORY "${WORK}/away"
     EXPECT " 0 failures, 0 errors, 0 skips")
step(COMMAND "${RUBY}" -e
     "require 'tavrel'; p Tavrel.aggregate([1, 1, 2, 2, 2, 3], [2, 3, 5, 7, 11, 13], [1, 2, 3])"
     WORKING_DIRECTORY "${WORK}/away" EXPECT "^\\[6.0, 385.0, 13.0\\]")

# Each gem against the module of its archive.
step(COMMAND "${CMAKE_COMMAND}" -E tar xf "${LINUX_PACKAGE}" WORKING_DIRECTORY "${WORK}/linux")
step(COMMAND "${CMAKE_COMMAND}" -E tar xf "${WINDOWS_PACKAGE}" WORKING_DIRECTORY "${WORK}/windows")
file(GLOB linux_module "${WORK}/linux/*/lib/Tavrel.so")
file(GLOB windows_module "${WORK}/windows/*/bin/Tavrel.dll")
step(COMMAND "${RUBY}" "${SOURCE}/tests/packages/check_gems.rb" "${VERSION}"
             "${LINUX_GEM}" "${linux_module}" "${WINDOWS_GEM}" "${windows_module}"
     EXPECT "\nok\n")

# Starts or stops Wine for the prefix in WINEPREFIX, for tests that run
# programs under Wine one after another.
#
# Left to itself, Wine's server exits a few seconds after its last program
# does, and a program started while it is shutting down fails at once (exit
# code 1, "ShellExecuteEx failed: File not found", or nothing at all). So a
# test setup starts it to stay, and a test cleanup stops it.
#
#   cmake -DWINESERVER=<wineserver> -DWINE=<wine64> -DACTION=start -P wine_server.cmake
#   cmake -DWINESERVER=<wineserver> -DACTION=stop -P wine_server.cmake
#
# Included instead, it defines tavrel_wine_server_tests(), which adds the
# two tests that run it.
#
# start first stops any server of the prefix (a test run's prefix is its
# own; one left by an interrupted run may stay for good), starts one that
# stays until stopped, then sets up the prefix with wineboot, which also
# starts Wine's own background processes. Those stay as long as the server:
# started by a test's program instead, they would hold its output open and
# the test would never end.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  # Adds the test `setup`, which starts Wine (`wine`, the wine64 loader) for
  # the tests that require `fixture`, and the test `cleanup`, which stops
  # it after them. WINEPREFIX comes from the tests' environment.
  function(tavrel_wine_server_tests setup cleanup fixture wine)
    get_filename_component(_dir "${wine}" DIRECTORY)
    find_program(TAVREL_WINESERVER NAMES wineserver64 wineserver HINTS "${_dir}" REQUIRED)
    set(_run "${CMAKE_COMMAND}" "-DWINESERVER=${TAVREL_WINESERVER}" "-DWINE=${wine}")
    set(_script "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    add_test(NAME "${setup}" COMMAND ${_run} -DACTION=start -P "${_script}")
    add_test(NAME "${cleanup}" COMMAND ${_run} -DACTION=stop -P "${_script}")
    set_tests_properties("${setup}" PROPERTIES FIXTURES_SETUP "${fixture}")
    set_tests_properties("${cleanup}" PROPERTIES FIXTURES_CLEANUP "${fixture}")
  endfunction()
  return()
endif()

if(NOT DEFINED ENV{WINEPREFIX})
  message(FATAL_ERROR "WINEPREFIX is not set")
endif()

function(stop_server)
  execute_process(COMMAND "${WINESERVER}" -k INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND "${WINESERVER}" -w INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
endfunction()

if(ACTION STREQUAL "start")
  stop_server()
  # The server needs its prefix's folder; wineboot fills a new one.
  file(MAKE_DIRECTORY "$ENV{WINEPREFIX}")
  # The server and the processes wineboot starts run on in the background:
  # they must not hold this test's output open either, so theirs goes to
  # /dev/null and to a file.
  execute_process(COMMAND "${WINESERVER}" -p INPUT_FILE /dev/null OUTPUT_FILE /dev/null
                  ERROR_FILE /dev/null RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${WINESERVER} -p failed (${rc})")
  endif()
  set(log "$ENV{WINEPREFIX}/wineboot.log")
  execute_process(COMMAND "${WINE}" wineboot --init INPUT_FILE /dev/null OUTPUT_FILE "${log}"
                  ERROR_FILE "${log}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(READ "${log}" out)
    message(FATAL_ERROR "${WINE} wineboot --init failed (${rc}):\n${out}")
  endif()
elseif(ACTION STREQUAL "stop")
  stop_server()
else()
  message(FATAL_ERROR "ACTION must be start or stop, not '${ACTION}'")
endif()

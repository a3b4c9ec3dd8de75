# Runs one of the example hosts of other languages against a module, loading
# it by name as the example does (through LD_LIBRARY_PATH, from a folder that
# does not hold it), and fails unless it prints the worked example's products.
#   cmake -DHOST=luajit|csharp|node|ruby -DEXAMPLE=<source file>
#         -DMODULE_DIR=<folder of libTavrel.so> -DWORK=<scratch> -P run_example.cmake
#
# Where the host's runtime is missing the test reports itself skipped: it
# prints "SKIPPED:", which the test's SKIP_REGULAR_EXPRESSION matches. With
# TAVREL_REQUIRE_HOSTS set in the environment (as CI sets it), a missing
# runtime fails the test instead.

macro(missing what)
  if("$ENV{TAVREL_REQUIRE_HOSTS}")
    message(FATAL_ERROR "${what}, and TAVREL_REQUIRE_HOSTS is set")
  endif()
  message("SKIPPED: ${what}")
  return()
endmacro()

macro(find_runtime var name)
  find_program(${var} ${name})
  if(NOT ${var})
    missing("${name} is not installed")
  endif()
endmacro()

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${ARGN}\n${out}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(ENV{LD_LIBRARY_PATH} "${MODULE_DIR}")

if(HOST STREQUAL "luajit")
  find_runtime(luajit luajit)
  run("${luajit}" "${EXAMPLE}")
elseif(HOST STREQUAL "csharp")
  find_runtime(mcs mcs)
  find_runtime(mono mono)
  run("${mcs}" "-out:${WORK}/Host.exe" "${EXAMPLE}")
  run("${mono}" "${WORK}/Host.exe")
elseif(HOST STREQUAL "node")
  find_runtime(node node)
  # koffi comes from npm, into node_modules beside the example.
  get_filename_component(_dir "${EXAMPLE}" DIRECTORY)
  execute_process(COMMAND "${node}" -e "require.resolve('koffi')" WORKING_DIRECTORY "${_dir}"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    missing("koffi is not installed in ${_dir} (run npm ci there)")
  endif()
  run("${node}" "${EXAMPLE}")
elseif(HOST STREQUAL "ruby")
  find_runtime(ruby ruby)
  execute_process(COMMAND "${ruby}" -e "require 'fiddle'" RESULT_VARIABLE rc OUTPUT_QUIET
                  ERROR_QUIET)
  if(NOT rc EQUAL 0)
    missing("Ruby has no Fiddle")
  endif()
  run("${ruby}" "${EXAMPLE}")
else()
  message(FATAL_ERROR "unknown host ${HOST}")
endif()

if(NOT out MATCHES "^group 1: 6\r?\ngroup 2: 385\r?\ngroup 3: 13\r?\n$")
  message(FATAL_ERROR "${HOST} did not print the products 6, 385, 13")
endif()

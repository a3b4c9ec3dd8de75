# What the package tests share: running a step that must succeed, and
# unpacking a package into a fresh scratch folder.

# Runs a command; fails the test with its output unless it exits with 0 and,
# if EXPECT is given, prints text matching it. With EXPECT_FAILURE it must
# exit with another code instead, and EXPECT_ERROR must match what it wrote
# to standard error.
function(step)
  cmake_parse_arguments(PARSE_ARGV 0 arg "EXPECT_FAILURE" "EXPECT;EXPECT_ERROR;WORKING_DIRECTORY"
                        "COMMAND")
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${WORK}")
  endif()
  execute_process(COMMAND ${arg_COMMAND} WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "${arg_COMMAND}\n${out}${err}")
  if(arg_EXPECT_FAILURE AND rc EQUAL 0)
    message(FATAL_ERROR "succeeded where it must fail: ${arg_COMMAND}")
  elseif(NOT arg_EXPECT_FAILURE AND NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${arg_COMMAND}")
  endif()
  if(arg_EXPECT AND NOT out MATCHES "${arg_EXPECT}")
    message(FATAL_ERROR "unexpected output of ${arg_COMMAND}: expected ${arg_EXPECT}")
  endif()
  if(arg_EXPECT_ERROR AND NOT err MATCHES "${arg_EXPECT_ERROR}")
    message(FATAL_ERROR "unexpected error of ${arg_COMMAND}: expected ${arg_EXPECT_ERROR}")
  endif()
endfunction()

# Unpacks PACKAGE into WORK, which it empties first, and sets `root` to the
# package's one top-level folder.
function(unpack)
  file(REMOVE_RECURSE "${WORK}")
  file(MAKE_DIRECTORY "${WORK}")
  step(COMMAND "${CMAKE_COMMAND}" -E tar xf "${PACKAGE}")
  get_filename_component(_name "${PACKAGE}" NAME)
  string(REGEX REPLACE "\\.(tar\\.gz|zip)$" "" _name "${_name}")
  if(NOT IS_DIRECTORY "${WORK}/${_name}")
    message(FATAL_ERROR "${PACKAGE} does not unpack to ${_name}/")
  endif()
  set(root "${WORK}/${_name}" PARENT_SCOPE)
endfunction()

# Fails unless each of the files, relative to `root`, is in the package.
function(expect_files)
  foreach(_file IN LISTS ARGN)
    if(NOT EXISTS "${root}/${_file}")
      message(FATAL_ERROR "the package lacks ${_file}")
    endif()
  endforeach()
endfunction()

# Fails unless the folder `dir`, relative to `root`, holds the Python package
# as the source tree has it: every module and py.typed.
function(expect_python_package dir)
  file(GLOB _files RELATIVE "${SOURCE}/python/tavrel" "${SOURCE}/python/tavrel/*.py")
  list(APPEND _files py.typed)
  list(TRANSFORM _files PREPEND "${dir}/")
  expect_files(${_files})
endfunction()

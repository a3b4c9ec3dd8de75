# Install the build tree into a scratch prefix, then configure, build and run
# the consumer project against it.
#   (The install tree's libTavrel.so must be a symlink to the module.)
#   cmake -DBUILD=<build dir> -DSOURCE=<consumer source> -DWORK=<scratch> -P run.cmake
file(REMOVE_RECURSE "${WORK}")
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()
step(${CMAKE_COMMAND} --install "${BUILD}" --prefix "${WORK}/prefix")
# Loaders that add the "lib" prefix find the module through this symlink.
if(NOT WIN32 AND NOT IS_SYMLINK "${WORK}/prefix/lib/libTavrel.so")
  message(FATAL_ERROR "the install tree has no lib/libTavrel.so symlink")
endif()
step(${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}/build" "-DCMAKE_PREFIX_PATH=${WORK}/prefix")
step(${CMAKE_COMMAND} --build "${WORK}/build")
step("${WORK}/build/consumer")

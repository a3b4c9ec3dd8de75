# Under an emulator (Wine for the Windows build), a setup test starts it once
# before any other test, so that parallel tests do not race to create its
# state and its first-start messages stay out of their output. It keeps
# Wine's server running until a cleanup test stops it after the last test
# (cmake/wine_server.cmake says why).
#
# tavrel_tests_need_emulator() makes every test of the calling directory
# require that setup; it does nothing when not cross-compiling.
function(tavrel_tests_need_emulator)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
  endif()
  get_property(_tests DIRECTORY PROPERTY TESTS)
  if(_tests)
    set_tests_properties(${_tests} PROPERTIES FIXTURES_REQUIRED emulator)
  endif()
endfunction()

if(CMAKE_CROSSCOMPILING_EMULATOR AND BUILD_TESTING)
  get_filename_component(_wine_dir "${CMAKE_CROSSCOMPILING_EMULATOR}" DIRECTORY)
  find_program(TAVREL_WINESERVER NAMES wineserver64 wineserver HINTS "${_wine_dir}" REQUIRED)
  add_test(NAME emulator_setup
           COMMAND "${CMAKE_COMMAND}" "-DWINESERVER=${TAVREL_WINESERVER}" -DACTION=start
                   "-DWINE=${CMAKE_CROSSCOMPILING_EMULATOR}"
                   -P "${PROJECT_SOURCE_DIR}/cmake/wine_server.cmake")
  add_test(NAME emulator_cleanup
           COMMAND "${CMAKE_COMMAND}" "-DWINESERVER=${TAVREL_WINESERVER}" -DACTION=stop
                   -P "${PROJECT_SOURCE_DIR}/cmake/wine_server.cmake")
  set_tests_properties(emulator_setup PROPERTIES FIXTURES_SETUP emulator)
  set_tests_properties(emulator_cleanup PROPERTIES FIXTURES_CLEANUP emulator)
endif()

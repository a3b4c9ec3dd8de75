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
  include("${CMAKE_CURRENT_LIST_DIR}/wine_server.cmake")
  tavrel_wine_server_tests(emulator_setup emulator_cleanup emulator
                           "${CMAKE_CROSSCOMPILING_EMULATOR}")
endif()

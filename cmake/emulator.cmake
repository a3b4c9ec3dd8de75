# Under an emulator (Wine for the Windows build), a setup test starts it once
# before any other test, so that parallel tests do not race to create its
# state and its first-start messages stay out of their output.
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
  add_test(NAME emulator_setup COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init)
  set_tests_properties(emulator_setup PROPERTIES FIXTURES_SETUP emulator)
endif()

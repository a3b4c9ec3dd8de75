# Install the module, its header and a package config, so that a host's
# CMake project can find_package(Tavrel) and either link Tavrel::Tavrel or
# read the module's path with $<TARGET_FILE:Tavrel::Tavrel>.
include(CMakePackageConfigHelpers)

set(TAVREL_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Tavrel")

install(TARGETS Tavrel EXPORT TavrelTargets
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(EXPORT TavrelTargets NAMESPACE Tavrel:: DESTINATION "${TAVREL_CMAKE_DIR}")

configure_package_config_file(cmake/TavrelConfig.cmake.in
  "${PROJECT_BINARY_DIR}/TavrelConfig.cmake" INSTALL_DESTINATION "${TAVREL_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/TavrelConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/TavrelConfig.cmake"
              "${PROJECT_BINARY_DIR}/TavrelConfigVersion.cmake"
        DESTINATION "${TAVREL_CMAKE_DIR}")

# What `cmake --install` (and so each release package) holds:
#   - the module, its header, and a package config, so that a host's CMake
#     project can find_package(Tavrel) and either link Tavrel::Tavrel or read
#     the module's path with $<TARGET_FILE:Tavrel::Tavrel>;
#   - beside the header, tavrel_split.h, for hosts that cut one call into
#     parts to run on several threads;
#   - on Linux, a pkg-config file (tavrel.pc) for hosts built without CMake;
#   - on Linux, libTavrel.so, a symlink to Tavrel.so, for loaders that add
#     the "lib" prefix to the name they are given;
#   - the Python wrapper, the package `tavrel` (its modules and py.typed),
#     beside the module, where it looks for it;
#   - the licence, the readme, the changelog, the documents the readme links
#     to and the example hosts, under the same paths as in the source tree.
include(CMakePackageConfigHelpers)

set(TAVREL_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Tavrel")

install(TARGETS Tavrel EXPORT TavrelTargets
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(EXPORT TavrelTargets NAMESPACE Tavrel:: DESTINATION "${TAVREL_CMAKE_DIR}")
install(FILES src/tavrel_split.h DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

configure_package_config_file(cmake/TavrelConfig.cmake.in
  "${PROJECT_BINARY_DIR}/TavrelConfig.cmake" INSTALL_DESTINATION "${TAVREL_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/TavrelConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/TavrelConfig.cmake"
              "${PROJECT_BINARY_DIR}/TavrelConfigVersion.cmake"
        DESTINATION "${TAVREL_CMAKE_DIR}")

if(NOT WIN32)
  # Relocatable: the prefix is found from where the file lies.
  set(_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  file(RELATIVE_PATH TAVREL_PC_PREFIX "/prefix/${_pc_dir}" "/prefix")
  configure_file(cmake/tavrel.pc.in "${PROJECT_BINARY_DIR}/tavrel.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/tavrel.pc" DESTINATION "${_pc_dir}")
endif()

# The wrapper goes where the module goes: Tavrel.dll in bin, Tavrel.so in lib.
if(WIN32)
  set(_module_dir "${CMAKE_INSTALL_BINDIR}")
else()
  set(_module_dir "${CMAKE_INSTALL_LIBDIR}")
endif()
install(DIRECTORY python/tavrel DESTINATION "${_module_dir}" FILES_MATCHING PATTERN "*.py"
        PATTERN py.typed PATTERN __pycache__ EXCLUDE)
if(NOT WIN32)
  # The symlink the build made (see src/CMakeLists.txt), installed as one.
  install(FILES "${PROJECT_BINARY_DIR}/bin/libTavrel.so" DESTINATION "${CMAKE_INSTALL_LIBDIR}")
endif()

# The readme's relative links resolve in the installed folder as they do in
# the source tree.
install(FILES LICENSE README.md CHANGELOG.md DESTINATION "${CMAKE_INSTALL_DOCDIR}")
# The documents and the pictures they show, whatever they are.
install(DIRECTORY docs/ DESTINATION "${CMAKE_INSTALL_DOCDIR}/docs"
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(DIRECTORY examples/ DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples"
        PATTERN CMakeLists.txt EXCLUDE PATTERN node_modules EXCLUDE PATTERN __pycache__ EXCLUDE)

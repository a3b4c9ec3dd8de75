# The Linux package as a user gets it: unpacked into a scratch folder, then
# used from there by a find_package consumer, a pkg-config consumer and the
# Python wrapper.
#   cmake -DPACKAGE=<tar.gz> -DWORK=<scratch> -DSOURCE=<source tree>
#         -DPYTHONS=<pythons> -DCC=<C compiler> -P linux.cmake
include("${CMAKE_CURRENT_LIST_DIR}/common.cmake")
unpack()
expect_files(lib/Tavrel.so include/tavrel.h lib/cmake/Tavrel/TavrelConfig.cmake
             lib/pkgconfig/tavrel.pc lib/tavrel.py share/doc/Tavrel/LICENSE
             share/doc/Tavrel/README.md share/doc/Tavrel/CHANGELOG.md
             share/doc/Tavrel/examples/host.c)

# find_package: links the module and loads it by the path the config gives.
step(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}/tests/consumer" -B "${WORK}/find_package"
             "-DCMAKE_PREFIX_PATH=${root}")
step(COMMAND "${CMAKE_COMMAND}" --build "${WORK}/find_package")
step(COMMAND "${WORK}/find_package/consumer" EXPECT "linked 6 5, loaded 6 5")

# pkg-config: compiled and linked with what pkg-config says, run with the
# loader pointed at the unpacked module.
set(ENV{PKG_CONFIG_PATH} "${root}/lib/pkgconfig")
execute_process(COMMAND pkg-config --cflags --libs tavrel OUTPUT_VARIABLE flags
                RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not find tavrel in ${root}/lib/pkgconfig")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
step(COMMAND "${CC}" "${SOURCE}/tests/packages/linked.c" ${flags} -o "${WORK}/linked")
set(ENV{LD_LIBRARY_PATH} "${root}/lib")
step(COMMAND "${WORK}/linked" EXPECT "linked: 6 385 13")
step(COMMAND pkg-config --modversion tavrel EXPECT "^[0-9]+\\.[0-9]+\\.[0-9]+")

# The example host, built against the unpacked header, loading the module.
step(COMMAND "${CC}" "-I${root}/include" "${root}/share/doc/Tavrel/examples/host.c" -ldl
             -o "${WORK}/host")
step(COMMAND "${WORK}/host" "${root}/lib/Tavrel.so" EXPECT "group 2: 385")

# The wrapper finds the module beside itself, with every Python at hand.
unset(ENV{TAVREL_MODULE})
foreach(python IN LISTS PYTHONS)
  step(COMMAND "${python}" "${SOURCE}/python/test_tavrel.py" "${root}/lib")
endforeach()

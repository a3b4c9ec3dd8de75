# The Windows package as a user gets it: unpacked into a scratch folder; the
# example host from the package, built against its header, loads Tavrel.dll
# from beside itself, and a host that links the import library calls it;
# both run under Wine.
#   cmake -DPACKAGE=<zip> -DWORK=<scratch> -DSOURCE=<source tree>
#         -DCC=<MinGW C compiler> -DWINE=<wine64> -P windows.cmake
include("${CMAKE_CURRENT_LIST_DIR}/common.cmake")
unpack()
expect_files(bin/Tavrel.dll lib/Tavrel.dll.a include/tavrel.h
             lib/cmake/Tavrel/TavrelConfig.cmake bin/tavrel.py share/doc/Tavrel/LICENSE
             share/doc/Tavrel/README.md share/doc/Tavrel/CHANGELOG.md
             share/doc/Tavrel/examples/host.c)

# Programs carry their C runtime, as the build's own tests do, so that they
# run under Wine without MinGW's DLLs; they sit beside Tavrel.dll.
step(COMMAND "${CC}" -static "-I${root}/include" "${root}/share/doc/Tavrel/examples/host.c"
             -o "${root}/bin/host.exe")
step(COMMAND "${WINE}" "${root}/bin/host.exe" EXPECT "group 1: 6\r?\ngroup 2: 385\r?\ngroup 3: 13"
     WORKING_DIRECTORY "${root}/bin")
step(COMMAND "${CC}" -static "-I${root}/include" "${SOURCE}/tests/packages/linked.c"
             "${root}/lib/Tavrel.dll.a" -o "${root}/bin/linked.exe")
step(COMMAND "${WINE}" "${root}/bin/linked.exe" EXPECT "linked: 6 385 13"
     WORKING_DIRECTORY "${root}/bin")

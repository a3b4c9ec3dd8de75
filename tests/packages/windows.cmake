# The Windows package as a user gets it: unpacked into a scratch folder; the
# example hosts from the package, built against its headers (the C one, and
# the C++ one that runs a call on every core), load Tavrel.dll from beside
# themselves, and hosts that link the import library call it (one of them
# cutting a call into parts with tavrel_split.h); all run under Wine. The Windows wheel's Tavrel.dll is run the same way,
# as no Windows Python is at hand to install the wheel.
#   cmake -DPACKAGE=<zip> -DWHEEL=<win_amd64 wheel> -DWORK=<scratch>
#         -DSOURCE=<source tree> -DCC=<MinGW C compiler> -DCXX=<MinGW C++ compiler>
#         -DWINE=<wine64>
#         -DPYTHON=<python> -P windows.cmake
include("${CMAKE_CURRENT_LIST_DIR}/common.cmake")
unpack()
set(doc share/doc/Tavrel)
expect_files(bin/Tavrel.dll lib/Tavrel.dll.a include/tavrel.h include/tavrel_split.h
             lib/cmake/Tavrel/TavrelConfig.cmake ${doc}/LICENSE
             ${doc}/README.md ${doc}/CHANGELOG.md ${doc}/docs/performance.md
             ${doc}/docs/design.md ${doc}/examples/host.c ${doc}/examples/host.py
             ${doc}/examples/luajit/host.lua ${doc}/examples/csharp/Host.cs
             ${doc}/examples/node/host.mjs ${doc}/examples/ruby/host.rb
             ${doc}/examples/threads.cpp ${doc}/examples/linked.c)
expect_python_package(bin/tavrel)
step(COMMAND "${PYTHON}" "${SOURCE}/tests/check_links.py" "${root}/${doc}" EXPECT " 0 broken links")

# Programs carry their C runtime, as the build's own tests do, so that they
# run under Wine without MinGW's DLLs; they sit beside Tavrel.dll.
step(COMMAND "${CC}" -static "-I${root}/include" "${root}/${doc}/examples/host.c"
             -o "${root}/bin/host.exe")
step(COMMAND "${WINE}" "${root}/bin/host.exe" EXPECT "group 1: 6\r?\ngroup 2: 385\r?\ngroup 3: 13"
     WORKING_DIRECTORY "${root}/bin")
step(COMMAND "${CC}" -static "-I${root}/include" "${root}/${doc}/examples/linked.c"
             "${root}/lib/Tavrel.dll.a" -o "${root}/bin/linked.exe")
step(COMMAND "${WINE}" "${root}/bin/linked.exe" EXPECT "linked: 6 385 13"
     WORKING_DIRECTORY "${root}/bin")
step(COMMAND "${CC}" -static "-I${root}/include" "${SOURCE}/tests/packages/split.c"
             "${root}/lib/Tavrel.dll.a" -o "${root}/bin/split.exe")
step(COMMAND "${WINE}" "${root}/bin/split.exe" EXPECT "split: [0-9]+ parts, same bits"
     WORKING_DIRECTORY "${root}/bin")
step(COMMAND "${CXX}" -static -std=c++17 -O2 "-I${root}/include"
             "${root}/${doc}/examples/threads.cpp" -o "${root}/bin/threads.exe")
step(COMMAND "${WINE}" "${root}/bin/threads.exe" Tavrel.dll 1000000 EXPECT "same bits: yes"
     WORKING_DIRECTORY "${root}/bin")
# Away from the module, the host fails and says why, as Windows puts it.
file(COPY "${root}/bin/host.exe" DESTINATION "${WORK}/alone")
step(COMMAND "${WINE}" "${WORK}/alone/host.exe" EXPECT_FAILURE
     EXPECT_ERROR "cannot load aggregation from [^\n]*Tavrel.dll: [^\n]*not found"
     WORKING_DIRECTORY "${WORK}/alone")

# The wheel's Tavrel.dll, given to the example host by its path.
file(MAKE_DIRECTORY "${WORK}/wheel")
step(COMMAND "${CMAKE_COMMAND}" -E tar xf "${WHEEL}" WORKING_DIRECTORY "${WORK}/wheel")
step(COMMAND "${WINE}" "${root}/bin/host.exe" "${WORK}/wheel/tavrel/native/Tavrel.dll"
     EXPECT "group 1: 6\r?\ngroup 2: 385\r?\ngroup 3: 13" WORKING_DIRECTORY "${WORK}")

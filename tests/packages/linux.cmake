# The Linux package as a user gets it: unpacked into a scratch folder, then
# used from there by a find_package consumer, pkg-config consumers (one of
# them cutting a call into parts with tavrel_split.h), the example hosts (C,
# the C++ one that runs a call on every core, LuaJIT and C# loading the
# module by name) and the Python wrapper; its documents' links are followed.
#   cmake -DPACKAGE=<tar.gz> -DWORK=<scratch> -DSOURCE=<source tree>
#         -DPYTHONS=<pythons> -DCC=<C compiler> -DCXX=<C++ compiler>
#         -DVERSION=<version> -P linux.cmake
include("${CMAKE_CURRENT_LIST_DIR}/common.cmake")
unpack()
set(doc share/doc/Tavrel)
expect_files(lib/Tavrel.so lib/libTavrel.so include/tavrel.h include/tavrel_split.h
             lib/cmake/Tavrel/TavrelConfig.cmake lib/pkgconfig/tavrel.pc
             ${doc}/LICENSE ${doc}/README.md ${doc}/CHANGELOG.md ${doc}/docs/performance.md
             ${doc}/docs/design.md ${doc}/examples/host.c ${doc}/examples/host.py
             ${doc}/examples/luajit/host.lua ${doc}/examples/csharp/Host.cs
             ${doc}/examples/node/host.mjs ${doc}/examples/node/package.json
             ${doc}/examples/ruby/host.rb ${doc}/examples/linked.c ${doc}/examples/threads.cpp)
expect_python_package(lib/tavrel)
if(NOT IS_SYMLINK "${root}/lib/libTavrel.so")
  message(FATAL_ERROR "lib/libTavrel.so is not a symlink")
endif()
file(READ_SYMLINK "${root}/lib/libTavrel.so" _target)
if(NOT _target STREQUAL "Tavrel.so")
  message(FATAL_ERROR "lib/libTavrel.so points at ${_target}, not Tavrel.so")
endif()

# Every relative link of the readme and the documents resolves in the package.
list(GET PYTHONS 0 python)
step(COMMAND "${python}" "${SOURCE}/tests/check_links.py" "${root}/${doc}" EXPECT " 0 broken links")

# find_package: links the module and loads it by the path the config gives.
step(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}/tests/consumer" -B "${WORK}/find_package"
             "-DCMAKE_PREFIX_PATH=${root}")
step(COMMAND "${CMAKE_COMMAND}" --build "${WORK}/find_package")
step(COMMAND "${WORK}/find_package/consumer" EXPECT "linked 6 5, loaded 6 5, in 2 parts 6 5")

# pkg-config: compiled and linked with what pkg-config says, run with the
# loader pointed at the unpacked module.
set(ENV{PKG_CONFIG_PATH} "${root}/lib/pkgconfig")
execute_process(COMMAND pkg-config --cflags --libs tavrel OUTPUT_VARIABLE flags
                RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not find tavrel in ${root}/lib/pkgconfig")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
step(COMMAND "${CC}" "${root}/${doc}/examples/linked.c" ${flags} -o "${WORK}/linked")
# tavrel_split.h the same way, from C.
step(COMMAND "${CC}" "${SOURCE}/tests/packages/split.c" ${flags} -o "${WORK}/split")
set(ENV{LD_LIBRARY_PATH} "${root}/lib")
step(COMMAND "${WORK}/linked" EXPECT "linked: 6 385 13")
step(COMMAND "${WORK}/split" EXPECT "split: [0-9]+ parts, same bits")
unset(ENV{LD_LIBRARY_PATH})
step(COMMAND pkg-config --modversion tavrel EXPECT "^${VERSION}")

# The example host, built against the unpacked header: given the module's
# path; from beside the module, with no argument; and given a module that is
# not there, when it must fail and say why, as the loader puts it.
step(COMMAND "${CC}" "-I${root}/include" "${root}/${doc}/examples/host.c" -ldl
             -o "${WORK}/host")
step(COMMAND "${WORK}/host" "${root}/lib/Tavrel.so" EXPECT "group 2: 385")
step(COMMAND "${CC}" "-I${root}/include" "${root}/${doc}/examples/host.c" -ldl
             -o "${root}/lib/host")
step(COMMAND "${root}/lib/host" EXPECT "group 2: 385" WORKING_DIRECTORY "${WORK}")
step(COMMAND "${WORK}/host" "${WORK}/missing/Tavrel.so" EXPECT_FAILURE
     EXPECT_ERROR "cannot load aggregation from [^\n]*missing/Tavrel.so: [^\n]*No such file")
step(COMMAND "${WORK}/host" EXPECT_FAILURE
     EXPECT_ERROR "cannot load aggregation from ${WORK}/Tavrel.so: [^\n]*No such file")

# The C++ example that runs one call on every core, built against the
# unpacked headers and given the module's path.
step(COMMAND "${CXX}" -std=c++17 -O2 "-I${root}/include" "${root}/${doc}/examples/threads.cpp"
             -pthread -ldl -o "${WORK}/threads")
step(COMMAND "${WORK}/threads" "${root}/lib/Tavrel.so" 1000000 EXPECT "same bits: yes")

# LuaJIT and C# (Mono) load the module by name, "Tavrel": the loader finds
# lib/libTavrel.so on LD_LIBRARY_PATH. Their runtimes must be installed.
set(ENV{TAVREL_REQUIRE_HOSTS} 1)
foreach(host IN ITEMS luajit:luajit/host.lua csharp:csharp/Host.cs ruby:ruby/host.rb)
  string(REPLACE ":" ";" host "${host}")
  list(GET host 0 name)
  list(GET host 1 file)
  step(COMMAND "${CMAKE_COMMAND}" "-DHOST=${name}" "-DEXAMPLE=${root}/${doc}/examples/${file}"
               "-DMODULE_DIR=${root}/lib" "-DWORK=${WORK}/${name}"
               -P "${SOURCE}/tests/run_example.cmake")
endforeach()

# The wrapper finds the module beside its package, with every Python at hand.
unset(ENV{TAVREL_MODULE})
foreach(python IN LISTS PYTHONS)
  step(COMMAND "${python}" "${SOURCE}/python/test_tavrel.py" "${root}/lib" --version "${VERSION}")
endforeach()

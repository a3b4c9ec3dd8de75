# The Linux wheel as a user gets it: installed with pip, offline, into fresh
# virtual environments, one without numpy and one with it (Debian's, seen
# through the system site-packages), then used from a folder away from the
# source tree, where only the installed package can be imported. mypy
# (Debian's, run by NUMPY_PYTHON) checks a typed program against each
# installed package, which it reads only if the wheel has py.typed.
#   cmake -DWHEEL=<wheel> -DWORK=<scratch> -DSOURCE=<source tree>
#         -DPLAIN_PYTHON=<python> -DNUMPY_PYTHON=<python with numpy and mypy>
#         -DVERSION=<version> -P wheel.cmake
include("${CMAKE_CURRENT_LIST_DIR}/common.cmake")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/away")
# The tests run from a copy: a script's own folder comes first on sys.path.
file(COPY "${SOURCE}/python/test_tavrel.py" "${SOURCE}/python/test_dask.py" "${SOURCE}/tests/packages/typed_use.py"
     DESTINATION "${WORK}/away")
set(ENV{PIP_DISABLE_PIP_VERSION_CHECK} 1)
unset(ENV{TAVREL_MODULE})
unset(ENV{PYTHONPATH})

foreach(kind IN ITEMS plain numpy)
  set(venv "${WORK}/${kind}")
  if(kind STREQUAL "plain")
    step(COMMAND "${PLAIN_PYTHON}" -m venv "${venv}")
    step(COMMAND "${venv}/bin/python" -m pip install --no-index "${WHEEL}")
    step(COMMAND "${venv}/bin/python" -c "import numpy" WORKING_DIRECTORY "${WORK}/away"
         EXPECT_FAILURE)
  else()
    step(COMMAND "${NUMPY_PYTHON}" -m venv --system-site-packages "${venv}")
    step(COMMAND "${venv}/bin/python" -m pip install --no-index "${WHEEL}[numpy]")
    step(COMMAND "${venv}/bin/python" -c "import numpy" WORKING_DIRECTORY "${WORK}/away")
  endif()
  step(COMMAND "${venv}/bin/python" test_tavrel.py --installed --version "${VERSION}"
       WORKING_DIRECTORY "${WORK}/away")
  if(kind STREQUAL "numpy")
    # tavrel.dask on a cluster of worker processes, each importing the
    # installed package (Debian's dask and distributed, through the system
    # site-packages; missing, the test fails where TAVREL_REQUIRE_HOSTS=1).
    step(COMMAND "${venv}/bin/python" test_dask.py --installed WORKING_DIRECTORY "${WORK}/away")
  endif()
  step(COMMAND "${venv}/bin/python" -c
       "import tavrel; print(list(tavrel.aggregate([1, 1, 2, 2, 2, 3], [2, 3, 5, 7, 11, 13], [1, 2, 3])))"
       WORKING_DIRECTORY "${WORK}/away" EXPECT "^\\[6.0, 385.0, 13.0\\]")
  step(COMMAND "${NUMPY_PYTHON}" -m mypy --strict --python-executable "${venv}/bin/python"
               --cache-dir "${WORK}/mypy-${kind}" typed_use.py
       WORKING_DIRECTORY "${WORK}/away" EXPECT "^Success")
endforeach()

# Finds what the Python module gridkit needs: an interpreter with numpy, its
# headers (python3-dev) and pybind11's CMake package (pybind11-dev). Debian's
# own interpreter is preferred to one earlier on PATH (a pyenv or virtualenv
# python3 usually lacks the system's numpy); Python3_EXECUTABLE names another.
#
# Sets GRIDKIT_PYTHON_FOUND, and GRIDKIT_PYTHON_MISSING to what is not there
# (empty when all is).
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter of the module gridkit")
endif()
find_package(Python3 QUIET COMPONENTS Interpreter Development.Module NumPy)
set(PYBIND11_FINDPYTHON ON)
find_package(pybind11 2.6 CONFIG QUIET)

set(GRIDKIT_PYTHON_MISSING "")
if(NOT Python3_Interpreter_FOUND)
  list(APPEND GRIDKIT_PYTHON_MISSING "a Python 3 interpreter (python3)")
endif()
if(NOT Python3_Development.Module_FOUND)
  list(APPEND GRIDKIT_PYTHON_MISSING "Python's headers (python3-dev)")
endif()
if(NOT Python3_NumPy_FOUND)
  list(APPEND GRIDKIT_PYTHON_MISSING "numpy (python3-numpy)")
endif()
if(NOT pybind11_FOUND)
  list(APPEND GRIDKIT_PYTHON_MISSING "pybind11 (pybind11-dev)")
endif()
if(GRIDKIT_PYTHON_MISSING)
  set(GRIDKIT_PYTHON_FOUND OFF)
else()
  set(GRIDKIT_PYTHON_FOUND ON)
endif()

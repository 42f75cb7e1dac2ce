# pip install --no-build-isolation of the Python module into a fresh virtual
# environment (with the system's site packages, for numpy), offline: the
# package's files and setup.py are copied to WORK_DIR, so that nothing is
# written into the sources, and the extension is taken from the build tree
# BUILD_DIR (GRIDKIT_CMAKE_BUILD_DIR), which is built already. The module must
# then import from the environment and read a matrix.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/source/python)
file(COPY ${SOURCE_DIR}/setup.py ${SOURCE_DIR}/pyproject.toml ${SOURCE_DIR}/CMakeLists.txt
  DESTINATION ${WORK_DIR}/source)
file(COPY ${SOURCE_DIR}/python/gridkit DESTINATION ${WORK_DIR}/source/python
  PATTERN __pycache__ EXCLUDE)
execute_process(COMMAND ${PYTHON} -m venv --system-site-packages ${WORK_DIR}/venv
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "python3 -m venv failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env GRIDKIT_CMAKE_BUILD_DIR=${BUILD_DIR}
    ${WORK_DIR}/venv/bin/python -m pip install --no-build-isolation --no-index --no-deps
    --no-cache-dir ${WORK_DIR}/source
  WORKING_DIRECTORY ${WORK_DIR} OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "pip install --no-build-isolation failed:\n${out}")
endif()
execute_process(COMMAND ${WORK_DIR}/venv/bin/python -c
    "import gridkit; print(gridkit.__file__); print(gridkit.loadtxt(['1 2', '3 4']).tolist())"
  WORKING_DIRECTORY ${WORK_DIR} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc OR NOT out MATCHES "^${WORK_DIR}/venv/lib/python3[^/]*/site-packages/gridkit/__init__.py\n\\[\\[1.0, 2.0\\], \\[3.0, 4.0\\]\\]\n$")
  message(FATAL_ERROR "the module pip installed does not import from the environment: rc=${rc} '${out}' ${err}")
endif()

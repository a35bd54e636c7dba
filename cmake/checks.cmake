# Checks of the code's shape, run with the tests.

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# What every translation unit reaches and what the launcher's library and
# hostchk call.
add_test(NAME layering
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/check_layering.py
    --source ${CMAKE_SOURCE_DIR} --build ${CMAKE_BINARY_DIR}
    --library $<TARGET_FILE:runwaycore> --probe $<TARGET_OBJECTS:hostchk>)

# The check above against planted violations in a scratch copy of the tree.
add_test(NAME layering_check_test
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/test_check_layering.py
    --source ${CMAKE_SOURCE_DIR} --scratch ${CMAKE_BINARY_DIR}/layering-scratch
    --cxx ${CMAKE_CXX_COMPILER})
set_tests_properties(layering_check_test PROPERTIES TIMEOUT 300)

# launcher/, settings/ and the framework against MinGW-w64's <windows.h>.
add_test(NAME win32_seam
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/check_win32.py
    --source ${CMAKE_SOURCE_DIR} --build ${CMAKE_BINARY_DIR}/cross
    --native $<TARGET_FILE:runway>)
set_tests_properties(win32_seam PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

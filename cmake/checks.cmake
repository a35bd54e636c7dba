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
# The same for 32-bit Windows, the one that also runs 16-bit products.
add_test(NAME win32_seam_i686
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/check_win32.py
    --source ${CMAKE_SOURCE_DIR} --build ${CMAKE_BINARY_DIR}/cross-i686
    --native $<TARGET_FILE:runway> --toolchain cmake/mingw-w64-i686.cmake
    --cxx i686-w64-mingw32-g++ --nm i686-w64-mingw32-nm)
set_tests_properties(win32_seam_i686 PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

# Whole runs of runway.exe under Wine and Xvfb. The helper programs and the
# template prefix are made once per test run, and the cross build above is
# the one they run; each case then has its own copy of the prefix, so that
# the cases run side by side.
set(win32_e2e ${CMAKE_SOURCE_DIR}/tests/win32/e2e.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${win32_e2e})
add_test(NAME win32_e2e_setup
  COMMAND Python3::Interpreter ${win32_e2e} --work ${CMAKE_BINARY_DIR}/win32-e2e setup)
set_tests_properties(win32_e2e_setup PROPERTIES FIXTURES_SETUP win32 SKIP_RETURN_CODE 77
  TIMEOUT 300)
set_tests_properties(win32_seam PROPERTIES FIXTURES_SETUP win32)
set_tests_properties(win32_seam_i686 PROPERTIES FIXTURES_SETUP win32_i686)
execute_process(COMMAND ${Python3_EXECUTABLE} ${win32_e2e} --work unused list
  OUTPUT_VARIABLE win32_e2e_cases OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
foreach(case ${win32_e2e_cases})
  # The search case is one launch for each row of its table.
  set(timeout 180)
  if(case STREQUAL "winexec_search")
    set(timeout 600)
  endif()
  add_test(NAME win32_e2e.${case}
    COMMAND Python3::Interpreter ${win32_e2e} --work ${CMAKE_BINARY_DIR}/win32-e2e
      --cross ${CMAKE_BINARY_DIR}/cross case ${case})
  set_tests_properties(win32_e2e.${case} PROPERTIES FIXTURES_REQUIRED win32
    SKIP_RETURN_CODE 77 TIMEOUT ${timeout})
  add_test(NAME win32_e2e_i686.${case}
    COMMAND Python3::Interpreter ${win32_e2e} --work ${CMAKE_BINARY_DIR}/win32-e2e
      --cross ${CMAKE_BINARY_DIR}/cross-i686 case ${case})
  set_tests_properties(win32_e2e_i686.${case} PROPERTIES FIXTURES_REQUIRED "win32;win32_i686"
    SKIP_RETURN_CODE 77 TIMEOUT ${timeout})
endforeach()

# Every C and C++ file of the project as clang-format writes it.
find_program(CLANG_FORMAT clang-format)
if(CLANG_FORMAT)
  file(GLOB_RECURSE formatted_sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/launcher/*.cpp ${CMAKE_SOURCE_DIR}/launcher/*.h
    ${CMAKE_SOURCE_DIR}/settings/*.cpp ${CMAKE_SOURCE_DIR}/settings/*.h
    ${CMAKE_SOURCE_DIR}/probe/*.cpp ${CMAKE_SOURCE_DIR}/host/*.cpp ${CMAKE_SOURCE_DIR}/host/*.h
    ${CMAKE_SOURCE_DIR}/tests/*.cpp ${CMAKE_SOURCE_DIR}/tests/*.h ${CMAKE_SOURCE_DIR}/tests/*.c
    ${CMAKE_SOURCE_DIR}/bench/*.cpp)
  add_test(NAME format COMMAND ${CLANG_FORMAT} --dry-run --Werror ${formatted_sources})
endif()

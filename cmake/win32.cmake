# The Win32 build: launcher/, settings/ and the framework compiled against the
# real <windows.h>. host/win32/include comes first on the include path, so its
# host/win.h replaces the stand-in's. Nothing links yet: the DOS layer has no
# Win32 implementation.
if(RUNWAY_SANITIZE OR RUNWAY_TESTS)
  message(FATAL_ERROR "the Win32 build has neither sanitizers nor tests: "
                      "configure it with RUNWAY_SANITIZE=OFF and RUNWAY_TESTS=OFF")
endif()

file(GLOB runway_win32_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/launcher/*.cpp
  ${CMAKE_SOURCE_DIR}/settings/*.cpp
  ${CMAKE_SOURCE_DIR}/host/owl*.cpp)
add_library(runwaywin32 OBJECT ${runway_win32_sources})
target_include_directories(runwaywin32 BEFORE PRIVATE ${CMAKE_SOURCE_DIR}/host/win32/include)
target_include_directories(runwaywin32 PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(runwaywin32 PRIVATE -Werror)

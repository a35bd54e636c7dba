# The Win32 build: runway.exe and hostchk.exe from the same launcher/,
# settings/, probe/ and framework sources, compiled against the real
# <windows.h>. host/win32/include comes first on the include path, so its
# host/win.h replaces the stand-in's; host/win32/ is the host below them:
# what Win32 lacks or does differently, and the DOS services over the C
# runtime.
if(RUNWAY_SANITIZE OR RUNWAY_TESTS)
  message(FATAL_ERROR "the Win32 build has neither sanitizers nor tests: "
                      "configure it with RUNWAY_SANITIZE=OFF and RUNWAY_TESTS=OFF")
endif()
enable_language(RC)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
# Nothing but system DLLs: the C++ runtime and winpthreads go into the files.
add_link_options(-static -static-libgcc -static-libstdc++)

file(GLOB runway_win32_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/launcher/*.cpp
  ${CMAKE_SOURCE_DIR}/settings/*.cpp
  ${CMAKE_SOURCE_DIR}/host/owl/*.cpp)
add_library(runwaywin32 OBJECT ${runway_win32_sources})
target_include_directories(runwaywin32 BEFORE PRIVATE ${CMAKE_SOURCE_DIR}/host/win32/include)
target_include_directories(runwaywin32 PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(runwaywin32 PRIVATE -Werror)

# The host below the programs: the routed calls, the DOS services, the console.
add_library(hostwin32 STATIC
  host/dos/dos_path.cpp
  host/dos/dos_stream.cpp
  host/dos/replacement_names.cpp
  host/win32/dos_win32.cpp
  host/win32/drive_guard.cpp
  host/win32/programs.cpp
  host/win32/profile.cpp
  host/win32/registry.cpp
  host/registry/registry_state.cpp
  host/registry/registry_sync.cpp)
target_include_directories(hostwin32 PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(hostwin32 PRIVATE -Werror)
target_link_libraries(hostwin32 PUBLIC advapi32)

# host/win32/help.cpp answers --help and --version before WinMain runs.
add_executable(runway WIN32 $<TARGET_OBJECTS:runwaywin32> launcher/runway.rc host/win32/help.cpp)
target_link_libraries(runway PRIVATE hostwin32)
target_compile_definitions(runway PRIVATE RUNWAY_VERSION="${PROJECT_VERSION}")
target_compile_options(runway PRIVATE -Werror)

add_executable(hostchk probe/hostchk.cpp host/win32/console.cpp host/win32/dos_entry.cpp)
target_include_directories(hostchk PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(hostchk PRIVATE -Werror)
target_link_libraries(hostchk PRIVATE hostwin32)

# Read by cpack for every generator.
if(CPACK_RUNWAY_SANITIZE)
  message(FATAL_ERROR "runway: this build uses the sanitizers; package a release build "
    "(-DCMAKE_BUILD_TYPE=Release -DRUNWAY_TESTS=OFF -DRUNWAY_SANITIZE=OFF)")
endif()

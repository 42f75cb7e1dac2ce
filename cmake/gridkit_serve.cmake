# Whether fractal-serve is built (GRIDKIT_SERVE), from GRIDKIT_BUILD_SERVE: ON
# needs cpp-httplib (pkg-config, as the target PkgConfig::HTTPLIB) and
# Leaflet's files in GRIDKIT_LEAFLET_DIR, and fails without them; AUTO builds
# it where both are found and says so where not; OFF never. Only with the
# programs.
set(GRIDKIT_LEAFLET_DIR /usr/share/javascript/leaflet CACHE PATH
  "The map library's files: leaflet.js, leaflet.css and images/ (Debian: libjs-leaflet)")
set(GRIDKIT_SERVE OFF)
if(GRIDKIT_BUILD_APPS AND GRIDKIT_BUILD_SERVE)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(HTTPLIB QUIET IMPORTED_TARGET GLOBAL cpp-httplib)
  endif()
  if(HTTPLIB_FOUND AND EXISTS ${GRIDKIT_LEAFLET_DIR}/leaflet.js)
    set(GRIDKIT_SERVE ON)
  elseif(GRIDKIT_BUILD_SERVE STREQUAL "AUTO")
    message(STATUS "gridkit: fractal-serve skipped: it needs cpp-httplib and Leaflet (Debian: "
      "libcpp-httplib-dev libjs-leaflet)")
  else()
    message(FATAL_ERROR "fractal-serve needs cpp-httplib and Leaflet (Debian: libcpp-httplib-dev "
      "libjs-leaflet). Install them, or configure with -DGRIDKIT_BUILD_SERVE=OFF or AUTO.")
  endif()
endif()

# Finds the OpenCV 4 modules the project uses from Debian's per-module -dev packages, which
# ship no CMake package file. Defines the imported targets ZoOpenCV::core, ZoOpenCV::imgproc
# and ZoOpenCV::imgcodecs (the last only for benchmarks and tests that read PNG files).
find_path(ZoOpenCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(module core imgproc imgcodecs)
  find_library(ZoOpenCV_${module}_LIBRARY opencv_${module} REQUIRED)
  if(NOT TARGET ZoOpenCV::${module})
    add_library(ZoOpenCV::${module} UNKNOWN IMPORTED)
    set_target_properties(ZoOpenCV::${module} PROPERTIES
      IMPORTED_LOCATION ${ZoOpenCV_${module}_LIBRARY}
      INTERFACE_INCLUDE_DIRECTORIES ${ZoOpenCV_INCLUDE_DIR})
  endif()
endforeach()
set(ZoOpenCV_FOUND TRUE)

# cmake -DZO_SOURCE_DIR=<project root> -P ZoIncludeLayers.cmake
#
# Checks that the folders of the application and of the engine form layers: a file includes
# headers of its own folder and of the folders below it, never of a folder above, so that no
# include circle runs through two folders (the main window's folder above the document's and the
# canvas's, the compute entries above the strategies). Lists every file that breaks the rule and
# fails; also fails for a source left outside the folders, or a folder missing from the lists.
# Within an application folder, files include one another without a circle either (a file's
# header and source count as one); the check names the files of a circle it finds.
#
# The application's sources include each other by bare name ("zo_image.h"): a header's folder is
# where a file of that name lives. Its tests (*_test.cpp), the test programs (run_driver.cpp,
# testing/) and tools/ may include any folder: nothing includes them. The engine's files include by
# area path ("ops/strategies/cf_pyramid.h"); its tests follow the rule too.

cmake_minimum_required(VERSION 3.25)

# Lowest first; keep in step with app/CMakeLists.txt and engine/ops/CMakeLists.txt.
set(app_layers base tiff document canvas widgets dialogs window run startup)
set(app_unlayered resources testing tools)
# engine/image and engine/solvers make one layer: the image containers use the solvers' memory
# limits, allocation and test hooks, and the solvers the image containers.
set(engine_layers "image|solvers" ops/base ops/strategies ops/recovery ops/views ops/edits
    ops/entries)

if(NOT ZO_SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DZO_SOURCE_DIR=<project root> -P ZoIncludeLayers.cmake")
endif()
set(errors "")

# The quoted includes of `file`, as written.
function(zo_quoted_includes file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" name "${line}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# ---- The application ----
set(app ${ZO_SOURCE_DIR}/app)
file(GLOB loose RELATIVE ${app} ${app}/*.h ${app}/*.cpp)
list(REMOVE_ITEM loose main.cpp)
foreach(file IN LISTS loose)
  list(APPEND errors "app/${file}: not in a folder (see app/CMakeLists.txt for where it belongs)")
endforeach()
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${app} ${app}/*)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${app}/${entry} AND NOT entry IN_LIST app_layers
     AND NOT entry IN_LIST app_unlayered)
    list(APPEND errors "app/${entry}/: a folder without a layer (add it to the lists)")
  endif()
endforeach()

set(rank 0)
foreach(folder IN LISTS app_layers)
  file(GLOB headers RELATIVE ${app}/${folder} ${app}/${folder}/*.h)
  foreach(header IN LISTS headers)
    if(DEFINED app_rank_${header})
      list(APPEND errors "app/${folder}/${header}: a second header of that name")
    endif()
    set(app_rank_${header} ${rank})
    set(app_folder_${header} ${folder})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

set(rank 0)
foreach(folder IN LISTS app_layers)
  set(units "")
  file(GLOB files RELATIVE ${app}/${folder} ${app}/${folder}/*.h ${app}/${folder}/*.cpp)
  foreach(file IN LISTS files)
    if(file MATCHES "_test\\.cpp$" OR file STREQUAL "run_driver.cpp")
      continue()
    endif()
    zo_quoted_includes(${app}/${folder}/${file} includes)
    get_filename_component(unit ${file} NAME_WE)
    list(APPEND units ${unit})
    foreach(include IN LISTS includes)
      get_filename_component(name ${include} NAME)
      get_filename_component(other ${name} NAME_WE)
      if("${app_folder_${name}}" STREQUAL folder AND NOT other STREQUAL unit)
        list(APPEND uses_${unit} ${other})
      endif()
      if(DEFINED app_rank_${name} AND app_rank_${name} GREATER rank)
        list(APPEND errors
          "app/${folder}/${file} includes ${name} of app/${app_folder_${name}}/, a folder above it")
      endif()
    endforeach()
  endforeach()
  # Within the folder, no include circle: a unit (x.h with x.cpp) that includes another's header
  # sits above it. Units that include none of the others left are taken away until none is;
  # those that stay stand in a circle or include one.
  list(REMOVE_DUPLICATES units)
  set(left ${units})
  set(taken TRUE)
  while(taken)
    set(taken FALSE)
    foreach(unit IN LISTS left)
      set(above FALSE)
      foreach(other IN LISTS uses_${unit})
        if(other IN_LIST left)
          set(above TRUE)
          break()
        endif()
      endforeach()
      if(NOT above)
        list(REMOVE_ITEM left ${unit})
        set(taken TRUE)
      endif()
    endforeach()
  endwhile()
  # Then those that none of the others left includes: what stays stands in the circle.
  set(taken TRUE)
  while(taken)
    set(taken FALSE)
    foreach(unit IN LISTS left)
      set(below FALSE)
      foreach(other IN LISTS left)
        if(unit IN_LIST uses_${other})
          set(below TRUE)
          break()
        endif()
      endforeach()
      if(NOT below)
        list(REMOVE_ITEM left ${unit})
        set(taken TRUE)
      endif()
    endforeach()
  endwhile()
  if(left)
    list(JOIN left ", " circle)
    list(APPEND errors "app/${folder}/: files that include one another in a circle: ${circle}")
  endif()
  foreach(unit IN LISTS units)
    unset(uses_${unit})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

# ---- The engine ----
set(engine ${ZO_SOURCE_DIR}/engine)
file(GLOB loose RELATIVE ${engine}/ops ${engine}/ops/*.h ${engine}/ops/*.cpp ${engine}/ops/*.c)
foreach(file IN LISTS loose)
  list(APPEND errors "engine/ops/${file}: not in a folder (see engine/ops/CMakeLists.txt)")
endforeach()
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${engine} ${engine}/ops/*)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${engine}/${entry} AND NOT "${entry}" IN_LIST engine_layers)
    list(APPEND errors "engine/${entry}/: a folder without a layer (add it to the lists)")
  endif()
endforeach()

# The layer of an engine path ("ops/views/x.h", "image/prim/y.h"), or -1 outside the layers.
function(zo_engine_rank path out)
  set(found -1)
  set(rank 0)
  foreach(layer IN LISTS engine_layers)
    if(path MATCHES "^(${layer})/")
      set(found ${rank})
    endif()
    math(EXPR rank "${rank} + 1")
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(rank 0)
foreach(layer IN LISTS engine_layers)
  string(REPLACE "|" ";" folders "${layer}")
  set(files "")
  foreach(folder IN LISTS folders)
    file(GLOB_RECURSE more RELATIVE ${engine} ${engine}/${folder}/*.h ${engine}/${folder}/*.cpp
         ${engine}/${folder}/*.c)
    list(APPEND files ${more})
  endforeach()
  foreach(file IN LISTS files)
    zo_quoted_includes(${engine}/${file} includes)
    foreach(include IN LISTS includes)
      if(include MATCHES "^ops/[^/]+$")
        list(APPEND errors "engine/${file} includes ${include}, which names no folder of ops/")
        continue()
      endif()
      zo_engine_rank(${include} included)
      if(included GREATER rank)
        list(APPEND errors "engine/${file} includes ${include}, a folder above it")
      endif()
    endforeach()
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

if(errors)
  list(JOIN errors "\n  " text)
  message(FATAL_ERROR "include layers broken:\n  ${text}")
endif()
message(STATUS "include layers hold: app (${app_layers}), engine (${engine_layers}); no include circle within an app folder")

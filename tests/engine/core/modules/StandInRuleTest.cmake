# The stand-in rule of cmake/EngineModules.cmake on scratch trees:
#   cmake -DSOURCE_DIR=<repo> -DSCRATCH=<folder> -P StandInRuleTest.cmake
# A stand-in is kept while its module has no source of its own; a tree with
# both fails with a message that names the two files.
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/EngineModules.cmake)

function(make_tree root)
  file(REMOVE_RECURSE ${root})
  foreach(f IN LISTS ARGN)
    file(WRITE ${root}/${f} "// scratch\n")
  endforeach()
endfunction()

function(expect_equal what got want)
  if(NOT "${got}" STREQUAL "${want}")
    file(REMOVE_RECURSE ${SCRATCH}/stand-in-rule)
    message(FATAL_ERROR "${what}: got '${got}', want '${want}'")
  endif()
endfunction()

set(tree ${SCRATCH}/stand-in-rule)

# No module has a source: every stand-in is kept; a module's helper files
# (other names) and headers do not count as its source.
make_tree(${tree} core/module_defaults/CSharpen.cpp core/module_defaults/CBarcode.cpp
          recognition/barcode/CBarcode.h recognition/barcode/linear/Code39.cpp)
tessivane_engine_stand_ins(${tree} kept NO_CONFIGURE_DEPENDS)
set(names "")
foreach(k IN LISTS kept)
  get_filename_component(n ${k} NAME_WE)
  list(APPEND names ${n})
endforeach()
list(SORT names)
expect_equal("stand-ins without modules" "${names}" "CBarcode;CSharpen")

# The module has landed and its stand-in is gone: only the other one is kept.
make_tree(${tree} core/module_defaults/CSharpen.cpp recognition/barcode/CBarcode.cpp)
tessivane_engine_stand_ins(${tree} kept NO_CONFIGURE_DEPENDS)
get_filename_component(n "${kept}" NAME_WE)
expect_equal("a landed module" "${n}" "CSharpen")

# Both at once, at any depth below the area: the configure fails and says so.
make_tree(${tree} core/module_defaults/CSharpen.cpp core/module_defaults/CBarcode.cpp
          recognition/barcode/CBarcode.cpp)
file(WRITE ${tree}/probe.cmake
     "cmake_minimum_required(VERSION 3.25)\ninclude(${SOURCE_DIR}/cmake/EngineModules.cmake)\n"
     "tessivane_engine_stand_ins(${tree} kept NO_CONFIGURE_DEPENDS)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -P ${tree}/probe.cmake
                RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
file(REMOVE_RECURSE ${tree})
if(rc EQUAL 0)
  message(FATAL_ERROR "a tree with a module and its stand-in configured")
endif()
string(FIND "${err}" "engine/recognition/barcode/CBarcode.cpp replaces engine/core/module_defaults/CBarcode.cpp" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the failure does not name the two files:\n${err}")
endif()

# Which module stand-ins the engine compiles.
#
# A page module Cxxx "has a source of its own" when a file named Cxxx.cpp
# exists anywhere below engine/geometry, engine/cleanup or engine/recognition.
# Its stand-in engine/core/module_defaults/Cxxx.cpp is compiled only while it
# has none; a tree that holds both fails to configure, so the change that
# brings a module deletes its stand-in. Stand-ins and modules go into the one
# engine (the target "engine") that the tests, the ozmt library and the
# plug-in module all link.
#
# tessivane_engine_stand_ins(<engine folder> <out var> [NO_CONFIGURE_DEPENDS])
# Sets <out var> to the stand-ins to compile. NO_CONFIGURE_DEPENDS is for
# script mode (cmake -P), where globs cannot be re-checked at build time.
function(tessivane_engine_stand_ins engine_dir out)
  cmake_parse_arguments(S "NO_CONFIGURE_DEPENDS" "" "" ${ARGN})
  set(depends CONFIGURE_DEPENDS)
  if(S_NO_CONFIGURE_DEPENDS)
    set(depends "")
  endif()
  file(GLOB stand_ins ${depends} ${engine_dir}/core/module_defaults/C*.cpp)
  file(GLOB_RECURSE module_sources ${depends}
       ${engine_dir}/geometry/*.cpp ${engine_dir}/cleanup/*.cpp ${engine_dir}/recognition/*.cpp)
  set(own_names "")
  foreach(src IN LISTS module_sources)
    get_filename_component(name ${src} NAME)
    list(APPEND own_names ${name})
  endforeach()
  set(kept "")
  set(clashes "")
  foreach(stand_in IN LISTS stand_ins)
    get_filename_component(name ${stand_in} NAME)
    if(name IN_LIST own_names)
      foreach(src IN LISTS module_sources)
        get_filename_component(src_name ${src} NAME)
        if(src_name STREQUAL name)
          file(RELATIVE_PATH rel ${engine_dir} ${src})
          string(APPEND clashes "\n  engine/${rel} replaces engine/core/module_defaults/${name}")
        endif()
      endforeach()
    else()
      list(APPEND kept ${stand_in})
    endif()
  endforeach()
  if(clashes)
    message(FATAL_ERROR "A page module has both its own source and its stand-in:${clashes}\n"
                        "Delete the stand-in in the change that brings the module.")
  endif()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

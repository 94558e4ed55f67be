# The image engine's layers, as the build checks them.
#
# Each engine folder is a static library that links only the libraries below
# it that it calls: the base (records, image, pool, store, timers, store-key
# helpers), the toolkit on the base, one library per module folder on both and
# on the other modules it names, and the frame on top. Before a library
# compiles, every "engine/..." include of its sources and headers is checked
# (cmake/CheckEngineIncludes.cmake): it may reach the library's own headers
# and the public headers of the libraries it names in DEPENDS, nothing else.
# An include upwards (the base reaching the frame), sideways into a module
# that is not named, or into another module's internal headers fails the build
# with the file and line.
#
# tessivane_engine_library(<name> DIRS <folder>... [RECURSE] [DEPENDS <name>...]
#                          [PUBLIC_HEADERS <file>...] [PRIVATE_HEADERS <file>...])
#   <name>           the library is engine_<name>
#   DIRS             folders below engine/ whose *.cpp, *.c and *.h it holds
#                    (RECURSE: with their subfolders)
#   DEPENDS          the engine libraries it calls (linked PUBLIC)
#   PUBLIC_HEADERS   the headers other libraries may include (file names in
#                    its first folder, or paths below engine/); without it
#                    every header but the PRIVATE_HEADERS is public
# tessivane_engine_layers_done() writes the map of every library's headers the
# checks read; call it after the last library.
set(tessivane_engine_layers_dir ${CMAKE_BINARY_DIR}/engine-layers)

function(tessivane_engine_library name)
  cmake_parse_arguments(L "RECURSE" "" "DIRS;DEPENDS;PUBLIC_HEADERS;PRIVATE_HEADERS" ${ARGN})
  set(engine_dir ${CMAKE_SOURCE_DIR}/engine)
  set(glob GLOB)
  if(L_RECURSE)
    set(glob GLOB_RECURSE)
  endif()
  set(sources "")
  set(headers "")
  foreach(dir IN LISTS L_DIRS)
    file(${glob} dir_sources CONFIGURE_DEPENDS ${engine_dir}/${dir}/*.cpp ${engine_dir}/${dir}/*.c)
    file(${glob} dir_headers CONFIGURE_DEPENDS ${engine_dir}/${dir}/*.h)
    list(APPEND sources ${dir_sources})
    list(APPEND headers ${dir_headers})
  endforeach()
  list(GET L_DIRS 0 first_dir)
  # Paths as the includes write them.
  set(own "")
  foreach(f IN LISTS sources headers)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
    list(APPEND own ${rel})
  endforeach()
  set(public "")
  if(L_PUBLIC_HEADERS)
    foreach(h IN LISTS L_PUBLIC_HEADERS)
      if(h MATCHES "/")
        list(APPEND public engine/${h})
      else()
        list(APPEND public engine/${first_dir}/${h})
      endif()
    endforeach()
  else()
    set(private "")
    foreach(h IN LISTS L_PRIVATE_HEADERS)
      list(APPEND private engine/${first_dir}/${h})
    endforeach()
    foreach(f IN LISTS headers)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
      if(NOT rel IN_LIST private)
        list(APPEND public ${rel})
      endif()
    endforeach()
  endif()
  foreach(h IN LISTS public)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${h})
      message(FATAL_ERROR "engine_${name}: public header ${h} does not exist")
    endif()
  endforeach()
  set(allowed ${own})
  foreach(dep IN LISTS L_DEPENDS)
    get_property(known GLOBAL PROPERTY tessivane_engine_public_${dep} SET)
    if(NOT known)
      message(FATAL_ERROR "engine_${name} depends on engine_${dep}, which is not defined before it "
                          "(the layers are defined bottom up)")
    endif()
    get_property(dep_public GLOBAL PROPERTY tessivane_engine_public_${dep})
    list(APPEND allowed ${dep_public})
  endforeach()
  set_property(GLOBAL PROPERTY tessivane_engine_public_${name} ${public})
  set_property(GLOBAL APPEND PROPERTY tessivane_engine_names ${name})
  set_property(GLOBAL PROPERTY tessivane_engine_own_${name} ${own})

  set(rules ${tessivane_engine_layers_dir}/${name}.cmake)
  set(text "set(library engine_${name})\nset(depends \"${L_DEPENDS}\")\n")
  string(APPEND text "set(own_files \"${own}\")\nset(allowed \"${allowed}\")\n")
  file(CONFIGURE OUTPUT ${rules} CONTENT "${text}" @ONLY)
  set(stamp ${tessivane_engine_layers_dir}/${name}-checked.cpp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DRULES=${rules}
            -DMAP=${tessivane_engine_layers_dir}/headers.cmake -DSTAMP=${stamp}
            -P ${CMAKE_SOURCE_DIR}/cmake/CheckEngineIncludes.cmake
    DEPENDS ${sources} ${headers} ${rules} ${tessivane_engine_layers_dir}/headers.cmake
            ${CMAKE_SOURCE_DIR}/cmake/CheckEngineIncludes.cmake
    COMMENT "Checking the includes of engine_${name}"
    VERBATIM)
  add_library(engine_${name} STATIC ${sources} ${stamp})
  tessivane_cpu_forms(engine_${name})
  target_include_directories(engine_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(engine_${name} PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
  foreach(dep IN LISTS L_DEPENDS)
    target_link_libraries(engine_${name} PUBLIC engine_${dep})
  endforeach()
endfunction()

function(tessivane_engine_layers_done)
  get_property(names GLOBAL PROPERTY tessivane_engine_names)
  set(text "set(engine_libraries \"${names}\")\n")
  foreach(name IN LISTS names)
    get_property(own GLOBAL PROPERTY tessivane_engine_own_${name})
    get_property(public GLOBAL PROPERTY tessivane_engine_public_${name})
    string(APPEND text "set(own_of_${name} \"${own}\")\nset(public_of_${name} \"${public}\")\n")
  endforeach()
  file(CONFIGURE OUTPUT ${tessivane_engine_layers_dir}/headers.cmake CONTENT "${text}" @ONLY)
endfunction()

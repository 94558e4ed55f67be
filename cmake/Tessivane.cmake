# Shared helpers of the build.

# Adds every folder in the list that holds a CMakeLists.txt; a folder without one
# has each of its immediate subfolders that holds one added instead.
function(tessivane_add_present_subdirs)
  foreach(dir IN LISTS ARGN)
    set(abs ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
    if(EXISTS ${abs}/CMakeLists.txt)
      add_subdirectory(${abs})
    elseif(IS_DIRECTORY ${abs})
      file(GLOB children LIST_DIRECTORIES true RELATIVE ${abs} ${abs}/*)
      list(SORT children)
      foreach(child IN LISTS children)
        if(EXISTS ${abs}/${child}/CMakeLists.txt)
          add_subdirectory(${abs}/${child})
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()

# Collects the sources of a folder (recursively, .c and .cpp) into a variable.
function(tessivane_glob_sources var)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# tessivane_add_gtest(<name> SOURCES ... LIBS ...)
# One GoogleTest program; its tests run from the build folder with the fixture
# tools on PATH. Each test gets TESSIVANE_TEST_TMP, a scratch folder of its
# program in this build tree.
function(tessivane_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  # Every test program starts without the user's own TESSIVANE_ settings.
  if(NOT TARGET test_user_settings)
    add_library(test_user_settings OBJECT ${CMAKE_SOURCE_DIR}/tests/support/user_settings.cpp)
  endif()
  add_executable(${name} ${T_SOURCES} $<TARGET_OBJECTS:test_user_settings>)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE TESSIVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             TESSIVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # The scratch folder belongs to this program in this build tree, so runs in
  # other build trees (other worktrees, the sanitizer build) never share files.
  # (The build folder reaches the tests as the compile definition above: one
  # variable is all that ctest's ENVIRONMENT can carry through test discovery.)
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/scratch-${name})
  add_custom_command(TARGET ${name} POST_BUILD COMMAND ${CMAKE_COMMAND} -E make_directory ${scratch})
  # NO_PRETTY_VALUES: a test's name is its parameter's name (or index), never
  # the printed parameter, which for a record is its raw bytes, addresses too.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES ENVIRONMENT "TESSIVANE_TEST_TMP=${scratch}")
endfunction()

# Adds every folder below the given one that holds a CMakeLists.txt, at any
# depth. Used for tests/: a test folder's CMakeLists.txt never adds its own
# subfolders.
function(tessivane_add_all_subdirs root)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${root}/*/CMakeLists.txt)
  # npm packages the browser tests install (node_modules) bring lists of
  # their own.
  list(FILTER lists EXCLUDE REGEX "/node_modules/")
  list(SORT lists)
  foreach(l IN LISTS lists)
    get_filename_component(d ${l} DIRECTORY)
    add_subdirectory(${d})
  endforeach()
endfunction()

# Links <target> to each of the named targets that exists.
function(tessivane_link_if_present target scope)
  foreach(dep IN LISTS ARGN)
    if(TARGET ${dep})
      target_link_libraries(${target} ${scope} ${dep})
    endif()
  endforeach()
endfunction()

# The row kernels' wide forms (AVX2) live in files of their own, named
# *Avx2.cpp, compiled with -mavx2 on x86-64 with GCC or Clang, where
# engine/core/toolkit/CpuFeatures.h defines CPU_WIDE_FORMS (the same
# condition); elsewhere they compile to nothing and the kernels run their
# packed or plain forms.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(TESSIVANE_WIDE_FLAGS -mavx2 CACHE INTERNAL "the compile flags of the wide forms' files")
else()
  set(TESSIVANE_WIDE_FLAGS "" CACHE INTERNAL "the compile flags of the wide forms' files")
endif()

# tessivane_cpu_forms(<target>): gives the target's *Avx2.cpp sources the wide
# forms' flags. Call it for every target that compiles wide forms.
function(tessivane_cpu_forms target)
  get_target_property(sources ${target} SOURCES)
  foreach(s IN LISTS sources)
    if(s MATCHES "Avx2\\.cpp$" AND TESSIVANE_WIDE_FLAGS)
      set_property(SOURCE ${s} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${TESSIVANE_WIDE_FLAGS})
    endif()
  endforeach()
endfunction()

# The seven built-in orientation nets, kept here in the net file format, become
# byte arrays of engine_recognition_orient (OrientBuiltInNets.cpp in the build tree).
# tools/orient-net-builder writes the files; the configure step re-runs when
# one of them changes.
set(orient_net_dir ${CMAKE_CURRENT_LIST_DIR})
set(orient_net_names feature latin chinese_japanese korean cyrillic greek arabic)
set(orient_net_source ${CMAKE_BINARY_DIR}/generated/OrientBuiltInNets.cpp)
set(orient_net_text "// Generated from engine/recognition/orient/nets/*.net; do not edit.\n")
string(APPEND orient_net_text "#include \"engine/recognition/orient/OrientNets.h\"\n\nnamespace {\n")
set(orient_net_table "")
foreach(name IN LISTS orient_net_names)
  set(file ${orient_net_dir}/${name}.net)
  if(NOT EXISTS ${file})
    # Only while the builder has not yet written the nets: the engine then
    # refuses to load its built-in nets (-1).
    message(WARNING "orientation net ${file} is missing")
    string(APPEND orient_net_text "const uint8_t k_${name}[] = {0};\n")
    string(APPEND orient_net_table "    {k_${name}, 0},\n")
    continue()
  endif()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n" hex "${hex}")
  string(APPEND orient_net_text "const uint8_t k_${name}[] = {\n${hex}};\n")
  string(APPEND orient_net_table "    {k_${name}, sizeof k_${name}},\n")
endforeach()
string(APPEND orient_net_text "}  // namespace\n\nconst OrientBuiltInNet kOrientBuiltInNets[ORIENT_BUILT_IN_COUNT] = {\n${orient_net_table}};\n")
file(CONFIGURE OUTPUT ${orient_net_source} CONTENT "${orient_net_text}" @ONLY)
target_sources(engine_recognition_orient PRIVATE ${orient_net_source})

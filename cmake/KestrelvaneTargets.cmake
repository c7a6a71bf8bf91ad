# Helpers shared by the folder CMakeLists.

# The test trees build the project's libraries as shared ones (KV_SHARED_LIBS):
# one copy serves all the test programs instead of a copy linked into each.
# The program's own build keeps them static.
if(KV_SHARED_LIBS)
  set(KV_LIBRARY_TYPE SHARED)
else()
  set(KV_LIBRARY_TYPE STATIC)
endif()

# kv_library_type(<name>): the settings a library of KV_LIBRARY_TYPE needs.
function(kv_library_type name)
  if(KV_SHARED_LIBS)
    # No <name>_EXPORTS definition (symbols are visible by default): the
    # objects compile exactly as in a static build and share its cache.
    set_target_properties(${name} PROPERTIES DEFINE_SYMBOL "")
  endif()
endfunction()

# kv_engine_library(<name> [DEPENDS <libs>...])
# Builds the library (static, or shared in the test trees) of the calling folder from every C++ source in it,
# so that adding a file to a folder needs no edit here.
function(kv_engine_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER _sources INCLUDE REGEX "\\.cpp$")
  if(_sources)
    file(GLOB _sources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_library(${name} ${KV_LIBRARY_TYPE} ${_sources})
    kv_library_type(${name})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  else()
    # A folder whose area is not built yet still offers its target.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

# kv_gui_library(<name> [DEPENDS <libs>...]): the same for an interface folder,
# with its .ui forms beside the classes.
function(kv_gui_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.ui)
  list(FILTER _sources INCLUDE REGEX "\\.cpp$")
  if(_sources)
    file(GLOB _sources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
         ${CMAKE_CURRENT_SOURCE_DIR}/*.ui)
    add_library(${name} ${KV_LIBRARY_TYPE} ${_sources})
    kv_library_type(${name})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} Qt5::Widgets)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS} Qt5::Widgets)
  endif()
endfunction()

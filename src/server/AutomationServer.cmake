# zarvo_add_automation_server(TARGET name IDL file.idl HEADER name.h
#                             [SOURCES ...] [IMPORTS ...] [INCLUDES ...])
#
# A server library: a shared library with the four entry points
# (DllGetClassObject, DllCanUnloadNow, DllRegisterServer,
# DllUnregisterServer), its ServerModule and class objects, and the type
# library compiled from IDL embedded as its resource 1 (declarations in
# HEADER). SOURCES must define zarvo::server::ServerClasses(), the table of
# the library's classes; the entry points are the runtime's shared ones
# (automation/inproc_server.h). Everything but the entry points and the type
# library resource has hidden visibility, so that several server libraries
# in one process keep their own state.
set(ZARVO_SERVER_LIBRARY_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/library/inproc_server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library/server_module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library/class_object.cpp
    CACHE INTERNAL "")

function(zarvo_add_automation_server)
  cmake_parse_arguments(AS "" "TARGET;IDL;HEADER" "SOURCES;IMPORTS;INCLUDES" ${ARGN})
  add_library(${AS_TARGET} SHARED ${ZARVO_SERVER_LIBRARY_SOURCES} ${AS_SOURCES})
  set_target_properties(${AS_TARGET} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  zarvo_add_type_library(TARGET ${AS_TARGET} IDL ${AS_IDL} HEADER ${AS_HEADER} SYSKIND win32
                         IMPORTS ${AS_IMPORTS} INCLUDES ${AS_INCLUDES})
  target_link_libraries(${AS_TARGET} PUBLIC zarvo_server_frame zarvo_automation zarvo_com zarvo_registry
                        PRIVATE zarvo_inproc_exports zarvo_text zarvo_errors ${CMAKE_DL_LIBS})
endfunction()

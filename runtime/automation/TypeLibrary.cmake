# zarvo_add_type_library(TARGET target IDL file.idl HEADER name.h
#                        [TLB_NAME stem] [RESOURCE_ID n] [SYSKIND win32|win64]
#                        [IMPORTS other.idl...] [INCLUDES header.h...])
#
# Compiles `file.idl` with tlbc at build time and
#  - embeds the binary type library in `target` as its TYPELIB resource
#    `RESOURCE_ID` (default 1), so LoadTypeLib("/path/to/libtarget.so") finds it;
#  - generates the C++ declarations `HEADER` into the build tree (never the
#    source tree), on `target`'s public include path;
#  - writes ${CMAKE_BINARY_DIR}/typelib/<stem>.tlb (stem: TLB_NAME or the
#    IDL file's stem), which other libraries' importlib("<stem>.tlb" or
#    "<stem>.dll") finds.
# Records on `target`, for installation: ZARVO_TYPELIB_HEADER (HEADER, as
# clients include it), ZARVO_TYPELIB_HEADER_FILE (its generated file) and
# ZARVO_TYPELIB_FILE (the .tlb).
# IMPORTS lists the interface definitions of imported libraries other than
# stdole2 (their folders are searched, and a change rebuilds this one);
# INCLUDES adds headers that declare their types fully to the generated header.
set(ZARVO_TYPELIB_IDL_DIR ${CMAKE_CURRENT_LIST_DIR}/idl CACHE INTERNAL "")

function(zarvo_add_type_library)
  cmake_parse_arguments(TL "" "TARGET;IDL;HEADER;TLB_NAME;RESOURCE_ID;SYSKIND" "IMPORTS;INCLUDES" ${ARGN})
  if(NOT TL_TARGET OR NOT TL_IDL OR NOT TL_HEADER)
    message(FATAL_ERROR "zarvo_add_type_library needs TARGET, IDL and HEADER")
  endif()
  get_filename_component(idl ${TL_IDL} ABSOLUTE)
  if(NOT TL_TLB_NAME)
    get_filename_component(TL_TLB_NAME ${idl} NAME_WE)
  endif()
  if(NOT TL_RESOURCE_ID)
    set(TL_RESOURCE_ID 1)
  endif()
  if(NOT TL_SYSKIND)
    set(TL_SYSKIND win64)
  endif()
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${TL_TARGET}_generated)
  set(header ${generated}/${TL_HEADER})
  set(resource ${generated}/${TL_TARGET}_typelib_${TL_RESOURCE_ID}.cpp)
  set(tlb ${CMAKE_BINARY_DIR}/typelib/${TL_TLB_NAME}.tlb)

  set(args ${idl} --tlb ${tlb} --header ${header} --resource ${resource} --resource-id ${TL_RESOURCE_ID}
      --syskind ${TL_SYSKIND} -I ${CMAKE_BINARY_DIR}/typelib -I ${ZARVO_TYPELIB_IDL_DIR})
  set(depends ${idl} ${ZARVO_TYPELIB_IDL_DIR}/stdole2.idl tlbc)
  foreach(import IN LISTS TL_IMPORTS)
    get_filename_component(import_abs ${import} ABSOLUTE)
    get_filename_component(import_dir ${import_abs} DIRECTORY)
    list(APPEND args -I ${import_dir})
    list(APPEND depends ${import_abs})
  endforeach()
  foreach(inc IN LISTS TL_INCLUDES)
    list(APPEND args --include ${inc})
  endforeach()

  add_custom_command(
    OUTPUT ${header} ${resource} ${tlb}
    COMMAND tlbc ${args}
    DEPENDS ${depends}
    COMMENT "Compiling type library ${TL_IDL}"
    VERBATIM)
  target_sources(${TL_TARGET} PRIVATE ${resource} ${header})
  target_include_directories(${TL_TARGET} PUBLIC ${generated})
  set_target_properties(${TL_TARGET} PROPERTIES ZARVO_TYPELIB_HEADER ${TL_HEADER} ZARVO_TYPELIB_HEADER_FILE ${header}
                                                ZARVO_TYPELIB_FILE ${tlb})
endfunction()

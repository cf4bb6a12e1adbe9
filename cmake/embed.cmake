# Compiles the files of the given folders into the executable. The generated source is
# rebuilt whenever a file is added, removed or changed.
function(velmaro_embed out_var)
  set(_files)
  set(_roots)
  foreach(_dir ${ARGN})
    if(EXISTS ${_dir})
      file(GLOB_RECURSE _found CONFIGURE_DEPENDS ${_dir}/*)
      list(SORT _found)
      foreach(_f ${_found})
        list(APPEND _files ${_f})
      endforeach()
      list(APPEND _roots ${_dir})
    endif()
  endforeach()
  set(_out ${CMAKE_BINARY_DIR}/generated/embedded_files.cpp)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${_out} "-DROOTS=${_roots}" "-DFILES=${_files}"
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_generate.cmake
    DEPENDS ${_files} ${CMAKE_SOURCE_DIR}/cmake/embed_generate.cmake
    COMMENT "Embedding ui/ and payload/"
    VERBATIM)
  set(${out_var} ${_out} PARENT_SCOPE)
endfunction()

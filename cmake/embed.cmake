# Compiles the files of the given folders, and the files made at build time that
# cmake/payload.cmake lists (VELMARO_EMBED_GENERATED under VELMARO_EMBED_GENERATED_ROOTS), into
# the executable. The generated source is rebuilt whenever a file is added, removed or changed.
#
# The page's texts under ui/ (.html, .js, .css) may hold placeholders such as
# @VELMARO_ACCOUNT_HOST@: the product settings of cmake/settings.cmake (host names, the
# edition's wording) are written into the embedded copy here, so that the page needs no
# request to learn them and the files in ui/ stay one source for both editions. Only the
# names listed below are replaced; any other "@" text is left alone.
set(VELMARO_UI_PLACEHOLDERS VELMARO_ACCOUNT_HOST VELMARO_PUBLIC_DNS_HOST VELMARO_OPERATOR_NAME
    VELMARO_OPERATOR_URL VELMARO_TXT_START_WITH VELMARO_TXT_AT_BOOT VELMARO_TXT_APPS_MENU
    VELMARO_TXT_ELEVATION_PROMPT)

function(velmaro_embed out_var)
  # The values reach the generator through a file rather than its command line, which keeps
  # apostrophes and accents out of shell quoting; a changed value rewrites the file and so
  # regenerates the embedded source.
  set(_values ${CMAKE_BINARY_DIR}/generated/ui_placeholders.cmake)
  set(_text "set(PLACEHOLDERS ${VELMARO_UI_PLACEHOLDERS})\n")
  foreach(_name ${VELMARO_UI_PLACEHOLDERS})
    string(APPEND _text "set(${_name} [==[${${_name}}]==])\n")
  endforeach()
  file(CONFIGURE OUTPUT ${_values} CONTENT "${_text}" @ONLY)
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
  list(APPEND _files ${VELMARO_EMBED_GENERATED})
  list(APPEND _roots ${VELMARO_EMBED_GENERATED_ROOTS})
  set(_out ${CMAKE_BINARY_DIR}/generated/embedded_files.cpp)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${_out} "-DROOTS=${_roots}" "-DFILES=${_files}"
            -DVALUES=${_values} -P ${CMAKE_SOURCE_DIR}/cmake/embed_generate.cmake
    DEPENDS ${_files} ${_values} ${CMAKE_SOURCE_DIR}/cmake/embed_generate.cmake
    COMMENT "Embedding ui/ and payload/"
    VERBATIM)
  set(${out_var} ${_out} PARENT_SCOPE)
endfunction()

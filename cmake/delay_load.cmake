# Windows: the system libraries that are not among the loader's KnownDLLs are imported lazily,
# through import libraries made here with dlltool --output-delaylib. The loader would otherwise
# look for them beside the executable first, where the elevated installer runs from the
# Downloads folder; the delay-load hook (src/sys/dll_search_windows.cpp) loads each from the
# system directory at its first call. Sets VELMARO_DELAY_LOADED_LIBS (the libraries to link).
set(VELMARO_DELAY_LOADED winhttp crypt32 bcrypt mswsock)
find_program(VELMARO_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
find_program(VELMARO_NM NAMES x86_64-w64-mingw32-nm REQUIRED)
set(_dir ${CMAKE_BINARY_DIR}/delay-load)
file(MAKE_DIRECTORY ${_dir})
set(VELMARO_DELAY_LOADED_LIBS)
foreach(_dll ${VELMARO_DELAY_LOADED})
  find_library(_import_${_dll} NAMES lib${_dll}.a REQUIRED NO_CACHE)
  set(_lib ${_dir}/lib${_dll}_delay.a)
  if(NOT EXISTS ${_lib} OR ${_import_${_dll}} IS_NEWER_THAN ${_lib})
    # The exported names, from the toolchain's own import library.
    execute_process(COMMAND ${VELMARO_NM} -g --defined-only ${_import_${_dll}}
                    OUTPUT_VARIABLE _symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[^\n]* I __imp_[A-Za-z0-9_@]+" _imports "${_symbols}")
    set(_def "LIBRARY ${_dll}.dll\nEXPORTS\n")
    foreach(_line ${_imports})
      string(REGEX REPLACE ".* I __imp_" "" _name "${_line}")
      string(APPEND _def "    ${_name}\n")
    endforeach()
    file(WRITE ${_dir}/${_dll}.def "${_def}")
    execute_process(COMMAND ${VELMARO_DLLTOOL} --def ${_dir}/${_dll}.def --dllname ${_dll}.dll
                            --output-delaylib ${_lib}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  list(APPEND VELMARO_DELAY_LOADED_LIBS ${_lib})
endforeach()

# Third-party headers and system libraries for each edition, behind one interface target.
add_library(velmaro_platform INTERFACE)

if(WIN32)
  # Only header-only libraries reach the cross compiler: a folder of links to their
  # headers, never /usr/include itself.
  set(_xinc ${CMAKE_BINARY_DIR}/cross-include)
  file(MAKE_DIRECTORY ${_xinc})
  foreach(_lib boost nlohmann)
    if(NOT EXISTS ${_xinc}/${_lib})
      file(CREATE_LINK /usr/include/${_lib} ${_xinc}/${_lib} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(velmaro_platform SYSTEM INTERFACE ${_xinc})
  target_compile_definitions(velmaro_platform INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN
                             NOMINMAX _WIN32_WINNT=0x0A00 BOOST_ASIO_NO_DEPRECATED)
  # At link time only KnownDLLs, which the loader never takes from the executable's folder;
  # the others through delay-load import libraries (delay_load.cmake).
  include(${CMAKE_CURRENT_LIST_DIR}/delay_load.cmake)
  target_link_libraries(velmaro_platform INTERFACE ws2_32 advapi32 shell32 user32 ole32
                        ${VELMARO_DELAY_LOADED_LIBS})
  # A self-contained executable: no libstdc++, libgcc or winpthread DLL beside it.
  target_link_options(velmaro_platform INTERFACE -static -static-libgcc -static-libstdc++)
else()
  find_package(Threads REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  # libcurl's headers only: the library is loaded by the first request (sys/curl_library_linux).
  pkg_check_modules(CURL REQUIRED libcurl)
  pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
  # The tray speaks D-Bus through GDBus; libsecret already brings GIO into the process.
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
  # The window's bring-to-front request to the X11 window manager.
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
  target_include_directories(velmaro_platform SYSTEM INTERFACE ${CURL_INCLUDE_DIRS})
  target_compile_definitions(velmaro_platform INTERFACE BOOST_ASIO_NO_DEPRECATED)
  target_link_libraries(velmaro_platform INTERFACE Threads::Threads PkgConfig::SODIUM
                        PkgConfig::SECRET PkgConfig::GIO PkgConfig::XCB ${CMAKE_DL_LIBS})
endif()

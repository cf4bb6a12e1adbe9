# The domain suffix decides which host names a received tunnel configuration may use as its
# endpoint, by a plain "ends with" test: without its leading dot, "evilvelmaro-vpn.fr" would
# pass for "velmaro-vpn.fr"; with capitals, no lower-cased host name could ever match.
function(velmaro_check_domain_suffix value)
  set(label "[a-z0-9]([a-z0-9-]*[a-z0-9])?")
  string(LENGTH "${value}" length)
  if(length GREATER 254 OR NOT value MATCHES "^\\.(${label}\\.)*${label}$")
    message(FATAL_ERROR "VELMARO_DOMAIN_SUFFIX must be a dot followed by a lower-case domain "
                        "(such as \".velmaro-vpn.fr\"), not \"${value}\"")
  endif()
endfunction()

# Run as a script (cmake -DVELMARO_DOMAIN_SUFFIX=... -P domain_suffix.cmake), it checks one value.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  velmaro_check_domain_suffix("${VELMARO_DOMAIN_SUFFIX}")
endif()

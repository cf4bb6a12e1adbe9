# Every build-time setting of the product lives here; each may be overridden with -D at
# configure time. They end up in the generated header build_settings.h.
set(VELMARO_ACCOUNT_HOST "espace.velmaro-vpn.fr" CACHE STRING "Host of the account service")
set(VELMARO_DOMAIN_SUFFIX ".velmaro-vpn.fr" CACHE STRING "Domain suffix of tunnel endpoints (leading dot, lower case)")
set(VELMARO_DPAPI_ENTROPY "VELMARO-VPN-device" CACHE STRING "18-byte application entropy of the device secret")
set(VELMARO_DNS_TEST_NAME "example.com" CACHE STRING "Name queried by the DNS check of the connection test")
set(VELMARO_PUBLIC_DNS_HOST "dns.velmaro-vpn.fr" CACHE STRING "Public DNS host name shown on the page")
set(VELMARO_OPERATOR_NAME "VELMARO SAS" CACHE STRING "Operator named by the setup wizard")
# The operator's own content of the setup wizard (presentation, key figures, offers, address,
# site, price note, legal pages), one JSON file.
set(VELMARO_SETUP_CONTENT "${CMAKE_SOURCE_DIR}/content/setup.json" CACHE FILEPATH "Setup wizard content")
set(VELMARO_RELEASE_DATE "2027-01-01" CACHE STRING "Release date of this version, for software centres (YYYY-MM-DD)")
set(VELMARO_OPERATOR_URL "https://www.velmaro-vpn.fr" CACHE STRING "Operator's site shown by the setup wizard")
set(VELMARO_PACKAGE_MAINTAINER "VELMARO SAS <support@velmaro-vpn.fr>" CACHE STRING "Maintainer of the Debian package")

# A release build reads no location from the environment in the privileged roles: the
# variables that point the tests' installations, data and sockets elsewhere (VELMARO_PREFIX,
# VELMARO_STATE, VELMARO_RUN, VELMARO_DATA, ProgramFiles, ProgramData) are test seams only.
option(VELMARO_RELEASE "Release build: no test stand-in of the driver library, no test seams" OFF)
if(VELMARO_RELEASE)
  set(VELMARO_TEST_SEAMS false)
else()
  set(VELMARO_TEST_SEAMS true)
endif()

# Texts that name the desktop the edition runs on. The Windows edition speaks of Windows and its
# Start menu; the Linux edition of the session, the computer and the applications menu.
if(WIN32)
  set(VELMARO_TXT_START_WITH "Démarrer avec Windows")
  set(VELMARO_TXT_AT_BOOT "au démarrage de Windows")
  set(VELMARO_TXT_APPS_MENU "menu Démarrer")
  set(VELMARO_TXT_AUTOSTART_ERROR "Impossible de modifier le démarrage avec Windows.")
  set(VELMARO_TXT_ELEVATION_PROMPT "Validez la fenêtre d'autorisation de Windows pour continuer.")
else()
  set(VELMARO_TXT_START_WITH "Démarrer avec la session")
  set(VELMARO_TXT_AT_BOOT "au démarrage de l'ordinateur")
  set(VELMARO_TXT_APPS_MENU "menu des applications")
  set(VELMARO_TXT_AUTOSTART_ERROR "Impossible de modifier le démarrage avec la session.")
  set(VELMARO_TXT_ELEVATION_PROMPT "Validez la demande d'autorisation du système pour continuer.")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/domain_suffix.cmake)
velmaro_check_domain_suffix("${VELMARO_DOMAIN_SUFFIX}")

string(LENGTH "${VELMARO_DPAPI_ENTROPY}" _entropy_len)
if(NOT _entropy_len EQUAL 18)
  message(FATAL_ERROR "VELMARO_DPAPI_ENTROPY must be exactly 18 bytes, got ${_entropy_len}")
endif()

# The wizard's content is served as ui/setup-content.json; a file that is not a JSON object
# with the expected members stops the configuration instead of shipping an empty page.
file(READ "${VELMARO_SETUP_CONTENT}" _setup_content)
foreach(_member lead figures offers address site network price legal)
  string(JSON _type ERROR_VARIABLE _json_error TYPE "${_setup_content}" ${_member})
  if(_json_error)
    message(FATAL_ERROR "VELMARO_SETUP_CONTENT (${VELMARO_SETUP_CONTENT}): ${_json_error}")
  endif()
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)

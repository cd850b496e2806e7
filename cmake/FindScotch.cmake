# Finds Scotch 7 (Debian: libscotch-dev), whose contexts give each ordering call a random state of its own.
# Defines Scotch_FOUND, SCOTCH_INCLUDE_DIR and the imported target Scotch::Scotch (libscotch with
# libscotcherr, the error routines libscotch calls).

find_path( SCOTCH_INCLUDE_DIR scotch.h PATH_SUFFIXES scotch )
find_library( SCOTCH_LIBRARY NAMES scotch )
find_library( SCOTCHERR_LIBRARY NAMES scotcherr )
if( SCOTCH_INCLUDE_DIR AND EXISTS ${SCOTCH_INCLUDE_DIR}/scotch.h )
	file( STRINGS ${SCOTCH_INCLUDE_DIR}/scotch.h _scotch_version REGEX "^#define SCOTCH_VERSION [0-9]+" )
	string( REGEX REPLACE ".* ([0-9]+).*" "\\1" SCOTCH_VERSION_MAJOR "${_scotch_version}" )
endif()

include( FindPackageHandleStandardArgs )
find_package_handle_standard_args( Scotch REQUIRED_VARS SCOTCH_LIBRARY SCOTCHERR_LIBRARY SCOTCH_INCLUDE_DIR SCOTCH_VERSION_MAJOR )
if( Scotch_FOUND AND SCOTCH_VERSION_MAJOR LESS 7 )
	message( FATAL_ERROR "Scotch ${SCOTCH_VERSION_MAJOR} found in ${SCOTCH_INCLUDE_DIR}: version 7 (contexts) is needed" )
endif()

if( Scotch_FOUND AND NOT TARGET Scotch::Scotch )
	add_library( Scotch::Scotch UNKNOWN IMPORTED )
	set_target_properties( Scotch::Scotch PROPERTIES
		IMPORTED_LOCATION "${SCOTCH_LIBRARY}"
		INTERFACE_INCLUDE_DIRECTORIES "${SCOTCH_INCLUDE_DIR}"
		INTERFACE_LINK_LIBRARIES "${SCOTCHERR_LIBRARY}" )
endif()
mark_as_advanced( SCOTCH_INCLUDE_DIR SCOTCH_LIBRARY SCOTCHERR_LIBRARY )

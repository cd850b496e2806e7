# Finds METIS (Apache-2.0; Debian package libmetis-dev), the library the orderings call.
# Defines METIS_FOUND, METIS_INCLUDE_DIR, METIS_LIBRARY and the imported target METIS::METIS.

find_path( METIS_INCLUDE_DIR metis.h )
find_library( METIS_LIBRARY NAMES metis )

include( FindPackageHandleStandardArgs )
find_package_handle_standard_args( METIS REQUIRED_VARS METIS_LIBRARY METIS_INCLUDE_DIR )

if( METIS_FOUND AND NOT TARGET METIS::METIS )
	add_library( METIS::METIS UNKNOWN IMPORTED )
	set_target_properties( METIS::METIS PROPERTIES
		IMPORTED_LOCATION "${METIS_LIBRARY}"
		INTERFACE_INCLUDE_DIRECTORIES "${METIS_INCLUDE_DIR}"
		INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS}" )
endif()
mark_as_advanced( METIS_INCLUDE_DIR METIS_LIBRARY )

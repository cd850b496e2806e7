# Finds CHOLMOD (SuiteSparse) with the libraries the supernodal factorisation needs directly:
# METIS (for orderings computed outside CHOLMOD) and OpenBLAS (the BLAS CHOLMOD's own numeric routines would
# use; tanfield's factorisation calls none). Debian packages: libsuitesparse-dev, libmetis-dev, libopenblas-dev.
#
# Defines CHOLMOD_FOUND, CHOLMOD_INCLUDE_DIR (the directory holding suitesparse/cholmod.h) and the
# imported target CHOLMOD::CHOLMOD, which also links METIS and OpenBLAS.
#
# OpenBLAS is linked ahead of the generic libblas.so.3 that CHOLMOD itself depends on, so the BLAS
# symbols resolve to OpenBLAS whatever the system's BLAS alternative is.

find_path( CHOLMOD_INCLUDE_DIR suitesparse/cholmod.h )
find_path( METIS_INCLUDE_DIR metis.h )
find_library( CHOLMOD_LIBRARY NAMES cholmod )
find_library( SUITESPARSECONFIG_LIBRARY NAMES suitesparseconfig )
find_library( METIS_LIBRARY NAMES metis )
find_library( OPENBLAS_LIBRARY NAMES openblas PATH_SUFFIXES openblas-pthread )

include( FindPackageHandleStandardArgs )
find_package_handle_standard_args( CHOLMOD
	REQUIRED_VARS CHOLMOD_LIBRARY CHOLMOD_INCLUDE_DIR SUITESPARSECONFIG_LIBRARY METIS_LIBRARY METIS_INCLUDE_DIR OPENBLAS_LIBRARY )

if( CHOLMOD_FOUND AND NOT TARGET CHOLMOD::CHOLMOD )
	add_library( CHOLMOD::CHOLMOD UNKNOWN IMPORTED )
	set_target_properties( CHOLMOD::CHOLMOD PROPERTIES
		IMPORTED_LOCATION "${CHOLMOD_LIBRARY}"
		INTERFACE_INCLUDE_DIRECTORIES "${CHOLMOD_INCLUDE_DIR};${METIS_INCLUDE_DIR}"
		INTERFACE_LINK_LIBRARIES "${SUITESPARSECONFIG_LIBRARY};${METIS_LIBRARY};${OPENBLAS_LIBRARY};${CMAKE_DL_LIBS}" )
endif()
mark_as_advanced( CHOLMOD_INCLUDE_DIR METIS_INCLUDE_DIR CHOLMOD_LIBRARY SUITESPARSECONFIG_LIBRARY METIS_LIBRARY OPENBLAS_LIBRARY )

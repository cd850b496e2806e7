# cmake --install: the headers, libtanfield.a and libtanfield.so, the tanfield program and a CMake package,
# so that a project does find_package( tanfield CONFIG REQUIRED ) and links tanfield::tanfield.
include( GNUInstallDirs )
include( CMakePackageConfigHelpers )

set( TANFIELD_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tanfield )
install( TARGETS tanfield_static tanfield_shared EXPORT tanfieldTargets
	ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
	LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
	RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
	INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} )
install( TARGETS tanfield RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} )
install( DIRECTORY ${PROJECT_SOURCE_DIR}/include/tanfield DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} )
install( FILES ${PROJECT_BINARY_DIR}/include/tanfield/Version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tanfield )
install( EXPORT tanfieldTargets NAMESPACE tanfield:: DESTINATION ${TANFIELD_CMAKE_DIR} )
configure_package_config_file( ${PROJECT_SOURCE_DIR}/cmake/tanfieldConfig.cmake.in ${PROJECT_BINARY_DIR}/tanfieldConfig.cmake
	INSTALL_DESTINATION ${TANFIELD_CMAKE_DIR} )
write_basic_package_version_file( ${PROJECT_BINARY_DIR}/tanfieldConfigVersion.cmake COMPATIBILITY SameMinorVersion )
install( FILES ${PROJECT_BINARY_DIR}/tanfieldConfig.cmake ${PROJECT_BINARY_DIR}/tanfieldConfigVersion.cmake
	${PROJECT_SOURCE_DIR}/cmake/FindMETIS.cmake DESTINATION ${TANFIELD_CMAKE_DIR} )
install( FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/NOTICE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tanfield OPTIONAL )

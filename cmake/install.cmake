# cmake --install: the library with its SONAME links, the header, a
# pkg-config file and a CMake package giving nolcnv::nolcnv; the same for the
# thread pool (nolcnv-threads.pc, nolcnv::threads in the same package).
include(CMakePackageConfigHelpers)

foreach(target nolcnv nolcnv_threads)
  target_include_directories(${target} PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()

install(TARGETS nolcnv nolcnv_threads EXPORT nolcnvTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(NOLCNV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/nolcnv)
install(EXPORT nolcnvTargets NAMESPACE nolcnv:: DESTINATION ${NOLCNV_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/nolcnvConfig.cmake.in
  ${PROJECT_BINARY_DIR}/nolcnvConfig.cmake INSTALL_DESTINATION ${NOLCNV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/nolcnvConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/nolcnvConfig.cmake
  ${PROJECT_BINARY_DIR}/nolcnvConfigVersion.cmake DESTINATION ${NOLCNV_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so it stays right when
# the prefix is chosen at install time (cmake --install --prefix DIR).
set(NOLCNV_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${NOLCNV_PC_DIR})
  set(NOLCNV_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH up /nolcnv-prefix/${NOLCNV_PC_DIR} /nolcnv-prefix)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(NOLCNV_PC_PREFIX "\${pcfiledir}/${up}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${kind}})
    set(NOLCNV_PC_${kind} ${CMAKE_INSTALL_${kind}})
  else()
    set(NOLCNV_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
get_target_property(NOLCNV_THREADS_VERSION nolcnv_threads VERSION)
foreach(pc nolcnv nolcnv-threads)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${NOLCNV_PC_DIR})
endforeach()

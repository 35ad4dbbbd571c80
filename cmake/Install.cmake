# What `cmake --install` gives: the command, the library with its headers, the two ways to find it,
# the man page and the documents.

include(CMakePackageConfigHelpers)

install(TARGETS korvoc)
install(TARGETS korvo EXPORT korvo FILE_SET HEADERS)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/korvo)
install(EXPORT korvo NAMESPACE korvo:: FILE korvoConfig.cmake DESTINATION ${package_dir})
write_basic_package_version_file(korvoConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/korvoConfigVersion.cmake DESTINATION ${package_dir})

file(RELATIVE_PATH KORVO_LIBDIR_TO_INCLUDEDIR
     ${CMAKE_INSTALL_FULL_LIBDIR} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(cmake/korvo.pc.in korvo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/korvo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

add_executable(korvo_man_page docs/man/generate.cc)
target_link_libraries(korvo_man_page PRIVATE korvo_internal)
add_custom_command(OUTPUT korvoc.1
  COMMAND korvo_man_page ${PROJECT_SOURCE_DIR}/docs/man/korvoc.1.in korvoc.1
  DEPENDS korvo_man_page docs/man/korvoc.1.in)
add_custom_target(man ALL DEPENDS korvoc.1)
install(FILES ${PROJECT_BINARY_DIR}/korvoc.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES README.md TYPE DOC)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
        FILES_MATCHING PATTERN "*.md" PATTERN man EXCLUDE)

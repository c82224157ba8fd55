# The Debian package, made by CPack from the same build: `cmake --build build --target package`
# writes build/tavoombra_<version>_<arch>.deb. It holds what `cmake --install` writes and, as the
# component `debian` that a plain install leaves out, the copyright file, the changelog, the
# manual page and the marker that tells the program a package manager updates it
# (cmake/debian.mjs makes them). dpkg-shlibdeps finds the dependencies from the binary.
set(OMBRA_PACKAGE_MAINTAINER "TavoStudio <packages@tavostudio.com>" CACHE STRING
    "The Maintainer field of the Debian package")

set(debian_dir ${CMAKE_BINARY_DIR}/debian)
set(debian_outputs ${debian_dir}/doc/copyright ${debian_dir}/doc/changelog.gz ${debian_dir}/tavoombra.1.gz
    ${debian_dir}/package-managed)
add_custom_command(OUTPUT ${debian_outputs}
  COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/cmake/debian.mjs --source ${CMAKE_SOURCE_DIR}
          --version ${PROJECT_VERSION} --maintainer ${OMBRA_PACKAGE_MAINTAINER} --out ${debian_dir}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/debian.mjs ${CMAKE_SOURCE_DIR}/data/tavoombra.1
          ${CMAKE_SOURCE_DIR}/data/studio.tavo.ombra.metainfo.xml ${CMAKE_BINARY_DIR}/front/vendor.stamp
  COMMENT "Writing the Debian package's copyright, changelog and manual page"
  VERBATIM)
add_custom_target(debian_files ALL DEPENDS ${debian_outputs})
add_dependencies(debian_files ombra_assets)

install(FILES ${debian_dir}/doc/copyright ${debian_dir}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavoombra COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${debian_dir}/tavoombra.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${debian_dir}/package-managed DESTINATION ${CMAKE_INSTALL_DATADIR}/tavostudio
        COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavoombra)
set(CPACK_PACKAGE_VENDOR TavoStudio)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
configure_file(${CMAKE_SOURCE_DIR}/cmake/deb_install.cmake.in ${CMAKE_BINARY_DIR}/deb_install.cmake @ONLY)
# Everything a plain install writes, then the Debian files, stripped (cmake/deb_install.cmake.in).
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_INSTALL_SCRIPTS ${CMAKE_BINARY_DIR}/deb_install.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "document reader and editor: PDF, e-books, comics, XPS, Markdown")
# The synopsis is the summary; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Ombra is the document reader and editor of the TavoStudio suite. It opens
PDF, EPUB, Kindle books (MOBI, AZW3), FictionBook, comic-book archives (CBZ),
XPS and OpenXPS, and Markdown files.
.
On PDFs it reads, searches and prints; highlights, draws and adds notes and
text boxes; fills in forms; and signs them with the user's own certificates
and checks the signatures they carry. Saving over a PDF appends the changes,
so its signatures stay valid.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OMBRA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tavostudio.com/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Programs it starts rather than links: xdg-mime for the default PDF application, xdg-open and
# gdbus to show a file in its folder.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, libglib2.0-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

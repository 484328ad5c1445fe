# The Debian package of the installed program (`make package`): what the
# install rules put under /usr, with its dependencies worked out from the
# linked program by dpkg-shlibdeps, its man page and the changelog Debian
# asks every package for.

set(NOLU_PACKAGE_MAINTAINER "The Nolu developers <maintainers@nolu.example>"
    CACHE STRING "the Maintainer field of the Debian package, and the changelog's signer")

# The changelog's one entry carries the release's date from the AppStream
# record, so the same source makes the same package.
file(STRINGS "${CMAKE_CURRENT_SOURCE_DIR}/${NOLU_APP_ID}.metainfo.xml" release_line
     REGEX "<release version=\"${PROJECT_VERSION}\" date=\"[0-9-]+\"")
string(REGEX REPLACE ".*date=\"([0-9-]+)\".*" "\\1" release_date "${release_line}")
if(NOT release_date)
  message(FATAL_ERROR "the metainfo has no release ${PROJECT_VERSION} with a date")
endif()
execute_process(
  COMMAND date -u -R -d "${release_date}"
  OUTPUT_VARIABLE NOLU_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
set(NOLU_VERSION "${PROJECT_VERSION}")
set(NOLU_MAINTAINER "${NOLU_PACKAGE_MAINTAINER}")
configure_file(changelog.in "${CMAKE_CURRENT_BINARY_DIR}/changelog" @ONLY)
configure_file(nolu.1 "${CMAKE_CURRENT_BINARY_DIR}/nolu.1" @ONLY)

# Compressed without names or times in the headers, as Debian wants them.
set(NOLU_GZIPPED)
foreach(doc changelog nolu.1)
  set(gz "${CMAKE_CURRENT_BINARY_DIR}/${doc}.gz")
  add_custom_command(
    OUTPUT "${gz}"
    COMMAND gzip -9 -n -c "${CMAKE_CURRENT_BINARY_DIR}/${doc}" > "${gz}"
    DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/${doc}"
    COMMENT "Compressing ${doc}")
  list(APPEND NOLU_GZIPPED "${gz}")
endforeach()
add_custom_target(nolu_docs ALL DEPENDS ${NOLU_GZIPPED})
add_dependencies(nolu nolu_docs)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/nolu.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nolu)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Nolu developers")
set(CPACK_PACKAGE_CONTACT "${NOLU_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The bundle's program lives in a private folder: dpkg-shlibdeps reads it
# there all the same.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "quiet Markdown reader with a light editor
Nolu (静笺) opens a local Markdown file and shows it rendered, with an
outline, search, highlighted code, mathematics and diagrams. It follows
changes other programs make to the file as they happen, lets you edit
beside a live preview, writes the file back without overwriting anyone's
work, keeps recovery drafts in case of a crash and exports PDF.")
include(CPack)

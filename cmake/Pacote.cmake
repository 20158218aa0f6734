# Installation layout and the Debian package (cpack -G DEB):
#   /usr/bin/{lumeva,lumeva-cli,gerar_pdf_danfse}, the shipped files in
#   /usr/share/lumeva (found through ../share/lumeva from the executables), the
#   menu entry and hicolor icons drawn by tools/gerar_icones, the manual pages
#   written by gerar_manual.
include(GNUInstallDirs)

set(LUMEVA_MANTENEDOR "Equipe Lumeva <lumeva@example.com>" CACHE STRING "Maintainer written in the package")
set(LUMEVA_PACOTE_DIR ${CMAKE_BINARY_DIR}/pacote)

install(TARGETS lumeva-cli gerar_pdf_danfse RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/lumeva)

# Debian asks for the copyright file and a changelog compressed without a timestamp.
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${LUMEVA_PACOTE_DIR}/changelog @ONLY)
find_program(LUMEVA_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${LUMEVA_PACOTE_DIR}/changelog.gz
  COMMAND ${LUMEVA_GZIP} -9nf -k ${LUMEVA_PACOTE_DIR}/changelog
  DEPENDS ${LUMEVA_PACOTE_DIR}/changelog
  COMMENT "Compressing the package changelog")
add_custom_target(lumeva_changelog ALL DEPENDS ${LUMEVA_PACOTE_DIR}/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${LUMEVA_PACOTE_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumeva) # the package name, not the project's

# Manual pages in Portuguese, from the same text as each program's --help.
set(LUMEVA_MANUAIS lumeva-cli gerar_pdf_danfse)
if(TARGET lumeva)
  list(APPEND LUMEVA_MANUAIS lumeva)
endif()
set(LUMEVA_PAGINAS_MANUAL)
set(LUMEVA_COMPACTAR_MANUAIS)
foreach(programa IN LISTS LUMEVA_MANUAIS)
  list(APPEND LUMEVA_PAGINAS_MANUAL ${LUMEVA_PACOTE_DIR}/man/${programa}.1.gz)
  list(APPEND LUMEVA_COMPACTAR_MANUAIS ${LUMEVA_PACOTE_DIR}/man/${programa}.1)
endforeach()
add_custom_command(OUTPUT ${LUMEVA_PAGINAS_MANUAL}
  COMMAND gerar_manual ${LUMEVA_PACOTE_DIR}/man ${PROJECT_VERSION} ${LUMEVA_MANUAIS}
  COMMAND ${LUMEVA_GZIP} -9nf ${LUMEVA_COMPACTAR_MANUAIS}
  DEPENDS gerar_manual
  COMMENT "Writing the manual pages")
add_custom_target(lumeva_manuais ALL DEPENDS ${LUMEVA_PAGINAS_MANUAL})
install(FILES ${LUMEVA_PAGINAS_MANUAL} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(TARGET lumeva)
  install(TARGETS lumeva RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/lumeva.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tools/gerar_icones ${CMAKE_BINARY_DIR}/tools/gerar_icones)
  add_custom_command(OUTPUT ${LUMEVA_PACOTE_DIR}/hicolor/256x256/apps/lumeva.png
    COMMAND gerar_icones --hicolor ${LUMEVA_PACOTE_DIR}/hicolor
    DEPENDS gerar_icones
    COMMENT "Drawing the desktop icons")
  add_custom_target(lumeva_icones ALL DEPENDS ${LUMEVA_PACOTE_DIR}/hicolor/256x256/apps/lumeva.png)
  install(DIRECTORY ${LUMEVA_PACOTE_DIR}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumeva)
set(CPACK_PACKAGE_VENDOR "Lumeva")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${LUMEVA_MANTENEDOR}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${LUMEVA_PACOTE_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # lumeva_{version}_amd64.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMEVA_MANTENEDOR}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET lumeva)
  # Qt's own buttons and choosers in Portuguese (qtbase_pt_BR.qm).
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "emissor de NFS-e do padrão nacional em lote")
# CPack puts the summary first and indents each line of the body.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Programa de desktop para emitir notas fiscais de serviço eletrônicas (NFS-e)
no padrão nacional: lotes a partir de planilha XLSX, notas avulsas, várias
empresas, histórico sem duplicidade, DANFSe em PDF e download das notas do
período. Inclui a linha de comando lumeva-cli e o gerador de DANFSe
gerar_pdf_danfse.")
include(CPack)

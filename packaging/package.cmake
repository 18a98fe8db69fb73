# Where `cmake --install` puts things, and the Debian package CPack makes of that.
#   bin/zandrel, bin/bbstool           the programs
#   lib/zandrel/PKUNZIP.EXE            the extractor stand-in: zandrel finds it there
#                                      itself, so it stays off the sysop's PATH
#   lib/zandrel/pkunzip-libarchive     its companion, looked for beside it first
#   share/man/man1/*.1.gz              zandrel(1), bbstool(1)
#   share/doc/zandrel/                 README, copyright, changelog, examples/ (contrib)

if(TARGET zandrel)
  install(TARGETS zandrel RUNTIME DESTINATION bin)
endif()
if(TARGET bbstool)
  install(TARGETS bbstool RUNTIME DESTINATION bin)
endif()
foreach(extractor pkunzip pkunzip_libarchive)
  if(TARGET ${extractor})
    install(TARGETS ${extractor} RUNTIME DESTINATION lib/zandrel)
  endif()
endforeach()

# Manual pages and the changelog are installed compressed, as Debian keeps them.
set(zandrel_compressed)
function(zandrel_gzip source output)
  add_custom_command(OUTPUT ${output}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${output}
    COMMAND gzip -9nf ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${output}")
  list(APPEND zandrel_compressed ${output}.gz)
  set(zandrel_compressed ${zandrel_compressed} PARENT_SCOPE)
endfunction()

set(zandrel_doc_build ${CMAKE_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${zandrel_doc_build})
foreach(page zandrel.1 bbstool.1)
  zandrel_gzip(${CMAKE_SOURCE_DIR}/man/${page} ${zandrel_doc_build}/${page})
  install(FILES ${zandrel_doc_build}/${page}.gz DESTINATION share/man/man1)
endforeach()
zandrel_gzip(${CMAKE_SOURCE_DIR}/packaging/changelog ${zandrel_doc_build}/changelog)
add_custom_target(zandrel_docs ALL DEPENDS ${zandrel_compressed})

set(zandrel_doc_dir share/doc/zandrel)
install(FILES ${zandrel_doc_build}/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${zandrel_doc_dir})
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${zandrel_doc_dir})
install(FILES ${CMAKE_SOURCE_DIR}/tools/bbstool/README.md DESTINATION ${zandrel_doc_dir}
        RENAME README.bbstool.md)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/contrib/ DESTINATION ${zandrel_doc_dir}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zandrel)
set(CPACK_PACKAGE_VERSION ${ZANDREL_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Zandrel developers <zandrel@example.org>")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "enters and announces new uploads of an SLBBS bulletin board\n"
    "Zandrel is the nightly batch job of an SLBBS sysop: it enters every new upload\n"
    "named in an upload list into the BBS's file directory, takes FILE_ID.DIZ or\n"
    "DESC.SDI out of ZIP, ARJ, LHA, ARC, PAK, ZOO, RAR, 7-Zip and CAB uploads and\n"
    "self-extractors, or the entry of a FILES.BBS or DESCRIPT.ION beside the files,\n"
    "as the extended description, and posts a file announcement to a message\n"
    "subboard, beside the BBS's live nodes and in the BBS's own file formats.\n"
    "It can screen uploads first: duplicates by content, and a virus scan by a\n"
    "running ClamAV daemon, with infected uploads quarantined.\n"
    "bbstool lists, checks and repairs the BBS's files, and exports the new\n"
    "uploads as a web page and a feed.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the binaries link come from dpkg-shlibdeps. The extractor stand-in
# runs unzip for the ZIP methods libarchive does not read, and the readers of the
# other DOS-era archives for the codings it does not decode itself: arj (ARJ),
# lhasa (LHA), nomarch and unar (ARC, PAK, ZOO, RAR).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "unzip, arj, lhasa, nomarch, unar")
# The virus scan asks clamd; freshclam keeps its signature database fresh.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "clamav-daemon, clamav-freshclam, clamav")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

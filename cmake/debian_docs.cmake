# Run by CPack on its staging folder before packing: gives each Debian package
# its /usr/share/doc/<package> with the copyright file and a change log, which
# dpkg and lintian look for there. A package with no usr/ folder of its own
# (any generator but DEB) is left alone.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)  # honours SOURCE_DATE_EPOCH
set(pairs ${CPACK_TOVRIN_COMPONENT_PACKAGES})
while(pairs)
    list(POP_FRONT pairs component package)
    set(doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}/usr/share/doc/${package}")
    if(NOT IS_DIRECTORY "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}/usr")
        continue()
    endif()
    file(MAKE_DIRECTORY "${doc}")
    if(NOT EXISTS "${doc}/copyright")
        file(COPY_FILE "${CPACK_TOVRIN_COPYRIGHT}" "${doc}/copyright")
    endif()
    # A native package's change log is changelog.gz, in Debian's format; the
    # user-facing history is the project's CHANGELOG.md.
    file(WRITE "${doc}/changelog"
        "${package} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
        "  * Release ${CPACK_PACKAGE_VERSION}; what changed is in CHANGELOG.md in the source.\n\n"
        " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}\n")
    execute_process(COMMAND gzip -9nf "${doc}/changelog" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "cannot compress ${doc}/changelog")
    endif()
endwhile()

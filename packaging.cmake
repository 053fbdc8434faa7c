# The Debian package, built by scripts/package with CPack from an installation under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parleyvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Parleyvane developers")
set(CPACK_PACKAGE_CONTACT "The Parleyvane developers <maintainers@parleyvane.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "chat bot server that learns from what people say, and its client")
set(CPACK_PACKAGE_DESCRIPTION
    "Parleyvane keeps everything it knows in a tree of questions and answers.\n\
It answers a sentence it knows with one of its answers, and learns new\n\
questions and answers from every conversation, starting from a brain of\n\
everyday questions.\n\
.\n\
The package holds the server with its operator window, which can also run\n\
without a display as a system service (parleyvane.service), and the desktop\n\
chat client. Clients talk to the server over a plain line protocol on TCP,\n\
so telnet or nc work too.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
include(CPack)

# Two Debian packages, built by scripts/package with CPack from an installation under /usr:
# parleyvane-server (the server without a window, parleyvanectl, the service unit, the starter
# brain) pulls in no graphics library; parleyvane (the server's window and the desktop client,
# their menu entries, icons and metainfo) depends on it for the starter brain and the control
# program.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server desktop)
set(CPACK_PACKAGE_NAME parleyvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Parleyvane developers")
set(CPACK_PACKAGE_CONTACT "The Parleyvane developers <maintainers@parleyvane.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME parleyvane-server)
set(CPACK_DEBIAN_SERVER_DESCRIPTION
    "chat bot server that learns from what people say
Parleyvane keeps everything it knows in a tree of questions and answers.
It answers a sentence it knows with one of its answers, and learns new
questions and answers from every conversation, starting from a brain of
everyday questions.
.
This package holds the server without a window, parleyvane-server, for
hosting as a system service (parleyvane.service, not enabled on
installation), and parleyvanectl, which operates a running server through
its control socket. Clients talk to the server over a plain line protocol
on TCP, so telnet or nc work too.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/data/debian/server/postinst;${PROJECT_SOURCE_DIR}/data/debian/server/prerm;${PROJECT_SOURCE_DIR}/data/debian/server/postrm")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME parleyvane)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "parleyvane-server (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
    "chat bot server with an operator window, and its chat client
Parleyvane keeps everything it knows in a tree of questions and answers.
It answers a sentence it knows with one of its answers, and learns new
questions and answers from every conversation.
.
This package holds the server with its operator window (the tree and its
editor, the conversations, the log) and the desktop chat client, with
their menu entries and icons.")
include(CPack)

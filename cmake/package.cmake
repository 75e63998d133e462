# The Debian package (make package): the executable, the systemd unit, its environment file,
# the example policies and the licences of the fonts compiled into the stylesheet.
if(NOT TARGET quorvin)
  return()
endif()

install(TARGETS quorvin RUNTIME DESTINATION bin)
install(FILES deploy/quorvin.service deploy/quorvin@.service DESTINATION lib/systemd/system)
install(FILES deploy/quorvin.env DESTINATION /etc/quorvin)
install(FILES README.md deploy/debian/copyright DESTINATION share/doc/quorvin)
install(DIRECTORY docs/policies DESTINATION share/doc/quorvin)
install(DIRECTORY deploy/nginx deploy/haproxy deploy/caddy deploy/kubernetes deploy/traefik
        DESTINATION share/doc/quorvin/examples)
foreach(font geist podkova iosevka-curly)
  install(FILES ornel/licenses/${font}.LICENSE DESTINATION share/doc/quorvin/fonts
          RENAME ${font}.LICENSE)
endforeach()

# Debian versions begin with a digit: a build without a release number is 0~<text>.
if(QUORVIN_VERSION MATCHES "^[0-9]")
  set(CPACK_PACKAGE_VERSION ${QUORVIN_VERSION})
else()
  set(CPACK_PACKAGE_VERSION 0~${QUORVIN_VERSION})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvin)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screening reverse proxy with a browser proof of work")
set(CPACK_PACKAGE_DESCRIPTION
    "Quorvin stands in front of one web application and classifies every request by an ordered\n\
policy of regular-expression rules: it forwards it, refuses it, or first makes the browser\n\
solve a SHA-256 proof of work rewarded with a signed pass cookie.")
set(CPACK_PACKAGE_CONTACT "Quorvin maintainers <quorvin@localhost>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/deploy/debian/conffiles ${CMAKE_SOURCE_DIR}/deploy/debian/postinst
    ${CMAKE_SOURCE_DIR}/deploy/debian/prerm ${CMAKE_SOURCE_DIR}/deploy/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

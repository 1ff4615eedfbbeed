# The Debian package scripts/package builds: the programs and the desktop files of `cmake --install`,
# with the library dependencies read off the programs by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hushscribe)
set(CPACK_PACKAGE_VENDOR "The Hushscribe developers")
set(CPACK_PACKAGE_CONTACT "The Hushscribe developers <hello@hushscribe.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Private dictation into any text field")
set(CPACK_PACKAGE_DESCRIPTION
    "Hushscribe lives in the system tray: hold a hotkey, speak, and the words are transcribed on \
this computer and inserted into the focused text field.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://hushscribe.app")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Run, not linked: the accessibility bus the insertion talks to, a sound server that speaks the
# PulseAudio protocol, and the SVG icon engine that draws the bundled icons.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "at-spi2-core, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire-pulse | pulseaudio")
set(CPACK_STRIP_FILES ON)
include(CPack)

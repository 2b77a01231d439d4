# Read by CPack before it packs, with every generator: the build's one date
# (HELLO_SOURCE_DATE_EPOCH, as configured) is the one that CPack dates the
# archives' entries by, and dpkg-deb in the scripts it runs, whatever the
# environment of this cpack run says.
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_HELLO_SOURCE_DATE_EPOCH}")

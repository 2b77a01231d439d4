# Read by CPack before it packs: the date the build was configured with is
# the one the package's entries get, whatever the environment of this cpack
# run says; a build configured without one leaves them their files' dates.
if(CPACK_HELLO_SOURCE_DATE_EPOCH STREQUAL "")
    unset(ENV{SOURCE_DATE_EPOCH})
else()
    set(ENV{SOURCE_DATE_EPOCH} "${CPACK_HELLO_SOURCE_DATE_EPOCH}")
endif()

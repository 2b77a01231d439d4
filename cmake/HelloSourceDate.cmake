# The one date that everything the build makes is dated by (the Windows
# header's time stamp, every archive's entries), in seconds since 1970:
# SOURCE_DATE_EPOCH as the first configure found it, else the date of the
# release in the Debian changelog, as dpkg-buildpackage takes it. Without the
# variable a build therefore gives the same bytes as one that dpkg gives it,
# at any moment; the linker and CPack, which would read the environment of
# whatever later runs them, are handed this one. The changelog's date is read
# here only, its day too (hello_release_day, the day NEWS must give).
set(HELLO_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}" CACHE STRING
    "Date of the program's time stamps, in seconds since 1970 (empty: the release's date in the changelog)")

# hello_changelog_date(EPOCH DAY FILE): the date of FILE's latest entry, a
# Debian changelog's trailer line (" -- Name <mail>  Tue, 22 Dec 2026
# 12:00:00 +0000"), in seconds since 1970 (EPOCH) and as the day the line
# names, 2026-12-22 (DAY).
function(hello_changelog_date epoch_out day_out file)
    file(STRINGS ${file} trailer REGEX "^ -- .*>  " LIMIT_COUNT 1)
    set(date "^ -- .*>  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([-+])([0-9][0-9])([0-9][0-9])$")
    if(NOT trailer MATCHES "${date}")
        message(FATAL_ERROR "${file}: no date in its first trailer line (\"${trailer}\")")
    endif()
    set(day ${CMAKE_MATCH_1})
    list(FIND hello_months ${CMAKE_MATCH_2} month)
    math(EXPR month "${month} + 1")
    set(year ${CMAKE_MATCH_3})
    math(EXPR seconds "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}
                       - (${CMAKE_MATCH_7}1) * (${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
    string(REGEX REPLACE "^(.)$" "0\\1" month_digits ${month})
    string(REGEX REPLACE "^(.)$" "0\\1" day_digits ${day})
    set(${day_out} "${year}-${month_digits}-${day_digits}" PARENT_SCOPE)
    # Days since 1970-01-01 of a date in the proleptic Gregorian calendar,
    # counted in years that begin in March (so that a leap day ends one).
    if(month LESS_EQUAL 2)
        math(EXPR year "${year} - 1")
    endif()
    math(EXPR era "${year} / 400")
    math(EXPR year_of_era "${year} - ${era} * 400")
    math(EXPR day_of_year "(153 * ((${month} + 9) % 12) + 2) / 5 + ${day} - 1")
    math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
    math(EXPR epoch "(${era} * 146097 + ${day_of_era} - 719468) * 86400 + ${seconds}")
    set(${epoch_out} ${epoch} PARENT_SCOPE)
endfunction()
set(hello_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)

set(hello_changelog ${PROJECT_SOURCE_DIR}/packaging/debian-source/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${hello_changelog})
# Read at every configure, not kept: a new release's entry dates it.
hello_changelog_date(hello_release_epoch hello_release_day ${hello_changelog})
if(HELLO_SOURCE_DATE_EPOCH STREQUAL "")
    set(HELLO_SOURCE_DATE_EPOCH ${hello_release_epoch})
endif()
if(NOT HELLO_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"${HELLO_SOURCE_DATE_EPOCH}\", not a number of seconds")
endif()

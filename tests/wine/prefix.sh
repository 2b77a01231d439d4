# Sourced by the Wine scripts: the tests' Wine prefix and its kind, as the
# build's tests set them (tests/CMakeLists.txt), and where the scripts keep
# what they started in it.
# shellcheck shell=bash disable=SC2034  # the scripts that source it use what it sets
: "${WINEARCH:?set WINEARCH to the kind of Wine prefix, win32 or win64}"
: "${WINEPREFIX:?set WINEPREFIX to the Wine prefix of the tests}"
export WINEARCH WINEPREFIX
state=$WINEPREFIX/.hello-tests

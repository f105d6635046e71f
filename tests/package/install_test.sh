#!/usr/bin/env bash
# The installed tree: `cmake --install` into a temporary prefix lays out
# what a client needs, the example client builds against it with
# find_package(Zarvo) and with pkg-config, and runs once the installed
# servers are registered with the installed regsvr.
#
# usage: install_test.sh BUILD_DIR LIBDIR SERVERDIR BINDIR (install-relative)
set -euo pipefail
# shellcheck source=package_test_support.sh source-path=SCRIPTDIR
source "$(dirname "$0")/package_test_support.sh"
begin_package_test "$@"
prefix=$work/prefix

cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install"; }
for file in "$bindir/zarvo" "$bindir/reg" "$bindir/regsvr" \
            "$serverdir/libZarvoConnections.so" "$serverdir/libzado.so" "$serverdir/libzoledb.so" \
            "$libdir/libzarvo_com.so" "$libdir/cmake/Zarvo/ZarvoConfig.cmake" "$libdir/pkgconfig/zarvo.pc" \
            include/zarvo/ZarvoConnections_TLB.h include/zarvo/ado/msado15.h include/zarvo/com/coapi.h \
            share/zarvo/typelib/ZarvoConnections.tlb share/zarvo/typelib/msado15.tlb; do
  [ -e "$prefix/$file" ] || fail "cmake --install did not install $file"
done

if [ -e "$ZARVO_SOURCE_DIR/tools/zarvo/completion/zarvo" ]; then
  [ -e "$prefix/share/bash-completion/completions/zarvo" ] || fail "the client's bash completion was not installed"
fi
[ -e "$prefix/share/zarvo/examples/registry-mounts.conf" ] || fail "the example mount table was not installed"
expect_relocatable "$prefix"

# Every installed header resolves its includes within the installed tree.
(cd "$prefix/include/zarvo" && find . -name '*.h' | sort | sed 's|^\./\(.*\)|#include "\1"|') >"$work/all_headers.cpp"
"$CXX" -std=c++20 -fsyntax-only -I"$prefix/include/zarvo" "$work/all_headers.cpp" ||
  fail "the installed headers do not compile on their own"
for server in zado zoledb ZarvoConnections; do
  "$prefix/$bindir/regsvr" /s "$prefix/$serverdir/lib$server.so" || fail "registering lib$server.so"
done
expect_registered "$prefix/$bindir/reg" "$prefix/$serverdir/libZarvoConnections.so"

make_sample_database "$work/sample.db"
client=$(build_with_find_package "$prefix" "$work/find-package")
expect_client_query "$client" "$work/sample.db" 'Software\Zarvo\FindPackage'
expect_client_refusal "$client" 'Software\Zarvo\FindPackage' 'Nobody' "no definition is described as 'Nobody'"
client=$(build_with_pkg_config "$prefix" "$libdir" "$work/pkg-config")
expect_client_query "$client" "$work/sample.db" 'Software\Zarvo\PkgConfig'
echo "PASS"

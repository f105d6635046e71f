#!/usr/bin/env bash
# The Debian package: CPack builds it from the build directory; the test
# unpacks it into a temporary root and runs its maintainer scripts there
# (DPKG_ROOT) against a registry directory of its own: installation
# registers the servers in the machine hive, the example client built against
# the unpacked tree runs through them, removal unregisters them, and purging
# leaves the machine hive and what others keep in it in place.
#
# usage: debian_package_test.sh BUILD_DIR LIBDIR SERVERDIR BINDIR (install-relative)
set -euo pipefail
# shellcheck source=package_test_support.sh source-path=SCRIPTDIR
source "$(dirname "$0")/package_test_support.sh"
begin_package_test "$@"
root=$work/root

cpack --config "$build_dir/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(find "$work/cpack" -maxdepth 1 -name '*.deb')
[ -n "$deb" ] || fail "cpack made no .deb"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "the package has no executable $script"
done
usr=$root/usr
expect_relocatable "$root"
tools=$usr/$bindir

# Something that is not the package's lives in the machine hive already.
"$tools/reg" add 'HKLM\Software\Elsewhere' /v Owner /t REG_SZ /d 'another program' /f >/dev/null

DPKG_ROOT=$root "$work/control/postinst" configure || fail "postinst configure"
expect_registered "$tools" "$usr/$serverdir/libZarvoConnections.so"
[ -e "$ZARVO_REGISTRY_DIR/machine.db" ] || fail "postinst did not register in the machine hive"

make_sample_database "$work/sample.db"
client=$(build_with_find_package "$usr" "$work/find-package")
expect_client_query "$client" "$work/sample.db" 'Software\Zarvo\Package'

DPKG_ROOT=$root "$work/control/prerm" remove || fail "prerm remove"
expect_unregistered "$tools"
DPKG_ROOT=$root "$work/control/postrm" remove || fail "postrm remove"
DPKG_ROOT=$root "$work/control/postrm" purge || fail "postrm purge"
if DPKG_ROOT=$root "$work/control/postrm" bogus 2>/dev/null; then fail "postrm accepted an unknown action"; fi

"$tools/reg" query 'HKLM\Software\Elsewhere' /v Owner 2>/dev/null | grep -q 'another program' ||
  fail "purging lost what another program keeps in the machine hive"
"$tools/reg" query 'HKCU\Software\Zarvo\Package' >/dev/null 2>&1 ||
  fail "purging lost the stored connection definitions"
echo "PASS"

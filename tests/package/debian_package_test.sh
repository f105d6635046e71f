#!/usr/bin/env bash
# The Debian package: CPack builds it from the build directory; dpkg
# installs, reinstalls, removes and purges it in a temporary root, running
# its maintainer scripts there (DPKG_ROOT) against a registry directory of the
# test's own. Installation registers the servers in the machine hive, the
# example client built against the installed tree runs through them, removal
# unregisters them, and purging leaves the machine hive and what others keep
# in it in place.
#
# usage: debian_package_test.sh BUILD_DIR LIBDIR SERVERDIR BINDIR (install-relative)
set -euo pipefail
# shellcheck source=package_test_support.sh source-path=SCRIPTDIR
source "$(dirname "$0")/package_test_support.sh"
begin_package_test "$@"
root=$work/root
usr=$root/usr
reg=$build_dir/bin/reg  # the build's own, which outlives the package's

cpack --config "$build_dir/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(find "$work/cpack" -maxdepth 1 -name '*.deb')
[ -n "$deb" ] || fail "cpack made no .deb"

# dpkg with a database of its own under the temporary root, running the
# maintainer scripts outside a chroot; the root holds none of the package's
# dependencies.
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg_in_root() {
  PATH="/usr/sbin:/sbin:$PATH" dpkg --root="$root" --force-script-chrootless --force-depends --force-not-root \
    "$@" >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg $*"; }
}

# Something that is not the package's lives in the machine hive already.
"$reg" add 'HKLM\Software\Elsewhere' /v Owner /t REG_SZ /d 'another program' /f >/dev/null

dpkg_in_root --install "$deb"
expect_relocatable "$root"
expect_registered "$reg" "$usr/$serverdir/libZarvoConnections.so"
[ -e "$ZARVO_REGISTRY_DIR/machine.db" ] || fail "installation did not register in the machine hive"

make_sample_database "$work/sample.db"
client=$(build_with_find_package "$usr" "$work/find-package")
expect_client_query "$client" "$work/sample.db" 'Software\Zarvo\Package'

# Reinstalling runs the old prerm (upgrade) and the new postinst: the
# servers end up registered.
dpkg_in_root --install "$deb"
expect_registered "$reg" "$usr/$serverdir/libZarvoConnections.so"
expect_client_query "$client" "$work/sample.db" 'Software\Zarvo\Package'

dpkg_in_root --remove zarvo-connections
[ ! -e "$usr/$serverdir/libZarvoConnections.so" ] || fail "removal left the server library"
expect_unregistered "$reg"
dpkg_in_root --purge zarvo-connections

"$reg" query 'HKLM\Software\Elsewhere' /v Owner 2>/dev/null | grep -q 'another program' ||
  fail "purging lost what another program keeps in the machine hive"
"$reg" query 'HKCU\Software\Zarvo\Package' >/dev/null 2>&1 ||
  fail "purging lost the stored connection definitions"
echo "PASS"

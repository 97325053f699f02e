#!/usr/bin/env bash
# The release command's refusals and its Authenticode signing, on the build machine: the
# development build and the tests' stand-ins are refused one by one; inputs that pass make
# TarvoDriveSetup.exe, whose programs, uninstaller and installer carry a signature that
# osslsigncode verifies against the throw-away certificate made here, and against no other.
# Usage: release_test.sh BIN_DIR WORK_DIR RCLONE_STAND_IN WINFSP_STAND_IN ICON
set -uo pipefail
bin=$1 work=$2 rclone_stand_in=$3 winfsp_stand_in=$4 icon=$5
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
dist="$root/scripts/dist"
failures=0

fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

# expect_lines NAME EXPECTED_STATUS EXPECTED_OUTPUT COMMAND...
expect_lines() {
    local name=$1 status=$2 expected=$3 output actual
    shift 3
    output="$("$@" 2>&1)"
    actual=$?
    [[ $actual -eq $status ]] || fail "$name: exit status $actual, not $status; output: $output"
    [[ "$output" == "$expected" ]] || fail "$name: output
$output
instead of
$expected"
}

rm -rf "$work"
mkdir -p "$work/clean/bin" "$work/clean/generated" "$work/msi"

# Inputs as a release has them: a program built without the development key and CA (its
# build_config.h names another key), an x64 Windows program built from rclone's module, a
# WinFsp package without the stand-in's mark.
cp "$bin/signal_helper.exe" "$work/clean/bin/tarvo_drive.exe"
cp "$bin/signal_helper.exe" "$work/clean/bin/signal_helper.exe"
printf 'inline constexpr std::string_view UPDATE_PUBLIC_KEY = "%s";\n' "$(printf '%064d' 7)" \
    >"$work/clean/generated/build_config.h"
{ cat "$bin/signal_helper.exe"; printf 'github.com/rclone/rclone\n'; } >"$work/rclone.exe"
printf 'WinFsp\n' >"$work/msi/winfsp-x64.dll"
sed 's/TARVO-STAND-IN//g' "$root/tests/windows/installer/winfsp_stand_in.wxs" >"$work/msi/winfsp.wxs"
(cd "$work/msi" && wixl -o "$work/winfsp.msi" winfsp.wxs) || fail "wixl could not make the package"
# The same program as a text file, and a package that is not one.
printf 'MZ github.com/rclone/rclone\n' >"$work/not-a-program.exe"
printf 'WinFsp\n' >"$work/not-a-package.msi"

key="tarvo_drive.exe trusts the development update key"
ca="tarvo_drive.exe trusts the development TLS CA"
rclone_refused() { echo "$(realpath "$1") is not rclone for 64-bit Windows (a stand-in?)"; }
winfsp_refused() { echo "$(realpath "$1") is not WinFsp's Windows Installer package (a stand-in?)"; }

expect_lines "development build with the stand-ins" 1 \
    "$key
$ca
$(rclone_refused "$rclone_stand_in")
$(winfsp_refused "$winfsp_stand_in")" \
    "$dist" --check-release "$bin" --rclone "$rclone_stand_in" --winfsp "$winfsp_stand_in"
expect_lines "development build with release inputs" 1 "$key
$ca" "$dist" --check-release "$bin" --rclone "$work/rclone.exe" --winfsp "$work/winfsp.msi"
expect_lines "release inputs but a text for rclone and for WinFsp" 1 \
    "$(rclone_refused "$work/not-a-program.exe")
$(winfsp_refused "$work/not-a-package.msi")" \
    "$dist" --check-release "$work/clean/bin" --rclone "$work/not-a-program.exe" \
    --winfsp "$work/not-a-package.msi"
expect_lines "release inputs" 0 "" \
    "$dist" --check-release "$work/clean/bin" --rclone "$work/rclone.exe" --winfsp "$work/winfsp.msi"

# A release installer is refused from the development build, and none is left behind.
if "$dist" --installer "$bin" "$work/refused" --rclone "$work/rclone.exe" \
    --winfsp "$work/winfsp.msi" --icon "$icon" --version 0.1.4 --release >"$work/refused.log" 2>&1; then
    fail "a release installer was made from the development build"
fi
grep -qF "not for a release: $key" "$work/refused.log" || fail "the refusal does not name the key: $(cat "$work/refused.log")"
compgen -G "$work/refused/TarvoDriveSetup*.exe" >/dev/null && fail "an installer was left in $work/refused"

# Signed with a throw-away certificate made now.
for name in signer other; do
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Tarvo Drive test $name" \
        -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
        -keyout "$work/$name.key" -out "$work/$name.pem" 2>/dev/null || fail "openssl could not make a certificate"
done
installer="$("$dist" --installer "$work/clean/bin" "$work/release" --rclone "$work/rclone.exe" \
    --winfsp "$work/winfsp.msi" --icon "$icon" --version 0.1.4 --release \
    --cert "$work/signer.pem" --key "$work/signer.key" 2>"$work/release.log")" ||
    fail "no release installer: $(cat "$work/release.log")"
[[ "$installer" == "$work/release/TarvoDriveSetup.exe" ]] || fail "the release installer is $installer"
for file in "$work/release/TarvoDriveSetup.exe" "$work/release/uninstall.exe" \
    "$work/release/bin/tarvo_drive.exe" "$work/release/bin/signal_helper.exe"; do
    osslsigncode verify -CAfile "$work/signer.pem" -in "$file" >"$work/verify.log" 2>&1 ||
        fail "$file: the signature does not verify: $(tail -n 3 "$work/verify.log")"
    osslsigncode verify -CAfile "$work/other.pem" -in "$file" >/dev/null 2>&1 &&
        fail "$file verifies against a certificate that did not sign it"
done
if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "release checks and signing: all passed"

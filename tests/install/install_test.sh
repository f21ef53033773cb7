#!/usr/bin/env bash
# scripts/install into a scratch prefix, then what was installed: the program runs from there and
# answers --help (its commands and the host's), the manual page holds every command, the unit
# names the installed program and passes `systemd-analyze verify` without a word, and the
# sysusers.d and tmpfiles.d files create the user sfdocket and /var/lib/sf_docket in a scratch
# root.
#
#   tests/install/install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src="$1" build="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

SF_BUILD_DIR="$build" SF_INSTALL_SKIP_BUILD=1 "$src/scripts/install" "$prefix" >"$work/install.log"

for f in bin/sf_docket share/man/man1/sf_docket.1 lib/systemd/system/sf-docket.service \
  lib/sysusers.d/sf-docket.conf lib/tmpfiles.d/sf-docket.conf etc/sf_docket/serve.env \
  share/doc/sf-docket/README.md; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
[ -x "$prefix/bin/sf_docket" ] || fail "bin/sf_docket is not executable"
# installed as a package installs it: without its symbols and debugging sections
if readelf -S --wide "$prefix/bin/sf_docket" | grep -qE '\.(symtab|debug_info) '; then
  fail "bin/sf_docket is not stripped"
fi

# The installed program, not the build tree's: each help names what it must.
for cmd in "--help|account" "serve --help|--listen" "account create --help|--dir" \
  "user passwd --help|standard input" "call --help|--args" "methods --help|interface tables"; do
  args="${cmd%%|*}" want="${cmd#*|}"
  # shellcheck disable=SC2086
  if ! out="$("$prefix/bin/sf_docket" $args 2>&1)"; then
    fail "sf_docket $args exits with an error: $out"
  elif ! grep -qF -- "$want" <<<"$out"; then
    fail "sf_docket $args does not say '$want'"
  fi
done

# Every command has its part of the manual page, and groff reads it without a warning.
for sub in account "account create" "account move" user "user add" "user grant" "user revoke" \
  "user passwd" "user show" call methods serve; do
  grep -qF ".SS \"sf_docket $sub\"" "$prefix/share/man/man1/sf_docket.1" ||
    fail "the manual page has no part for sf_docket $sub"
done
# Every setting the program names in its help is in the manual page.
settings="$("$prefix/bin/sf_docket" --help | grep -o 'SF_DOCKET_[A-Z_]*' | sort -u)"
[ -n "$settings" ] || fail "sf_docket --help names no setting"
for v in $settings; do
  grep -qF "$v" "$prefix/share/man/man1/sf_docket.1" || fail "the manual page does not name $v"
done
if command -v man >/dev/null; then
  warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
    "$prefix/share/man/man1/sf_docket.1" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"
fi

unit="$prefix/lib/systemd/system/sf-docket.service"
grep -qx "ExecStart=$prefix/bin/sf_docket serve \$SF_DOCKET_SERVE_OPTIONS" "$unit" ||
  fail "the unit does not start $prefix/bin/sf_docket: $(grep '^ExecStart' "$unit")"
grep -qx "EnvironmentFile=-$prefix/etc/sf_docket/serve.env" "$unit" ||
  fail "the unit does not read $prefix/etc/sf_docket/serve.env"
outside="$(grep -v '^#' "$unit" | grep -vF "$prefix/" | grep -E '/etc/sf_docket|/usr/bin' || true)"
[ -z "$outside" ] || fail "the unit still names a path outside $prefix: $outside"
# verify warns about unknown keys and bad values on stderr but exits 0: any output is a failure
if ! verify="$(systemd-analyze verify --man=no "$unit" 2>&1)" || [ -n "$verify" ]; then
  fail "systemd-analyze verify: $verify"
fi

# The default settings set the host's options as the unit's own default does.
grep -qx 'SF_DOCKET_SERVE_OPTIONS="--listen 127.0.0.1:8080"' "$prefix/etc/sf_docket/serve.env" ||
  fail "serve.env does not set SF_DOCKET_SERVE_OPTIONS"

# In a scratch root: sysusers.d makes the user, tmpfiles.d its folder, owned by it, mode 0700.
sysroot="$work/root"
mkdir -p "$sysroot/etc"
if ! out="$(systemd-sysusers --root="$sysroot" "$prefix/lib/sysusers.d/sf-docket.conf" 2>&1)"; then
  fail "systemd-sysusers: $out"
fi
grep -q '^sfdocket:x:[0-9]*:[0-9]*:sf_docket host:/var/lib/sf_docket:' "$sysroot/etc/passwd" ||
  fail "systemd-sysusers did not create the user sfdocket: $(cat "$sysroot/etc/passwd")"
tmpfiles="$prefix/lib/tmpfiles.d/sf-docket.conf"
uid="$(sed -n 's/^sfdocket:x:\([0-9]*\):.*/\1/p' "$sysroot/etc/passwd")"
if [ "$(id -u)" -eq 0 ]; then
  want="700 $uid"
else
  # only root can give a file away: another user's run makes the folder its own, from the same
  # lines with the owner and group left to systemd-tmpfiles ("-")
  echo "install test: skipped as a user other than root: /var/lib/sf_docket owned by sfdocket"
  sed -E 's/^(d[[:space:]]+[^[:space:]]+[[:space:]]+[0-7]+)[[:space:]]+sfdocket[[:space:]]+sfdocket/\1 - -/' \
    "$tmpfiles" >"$work/own-tmpfiles.conf"
  grep -q '^d /var/lib/sf_docket 0700 - - ' "$work/own-tmpfiles.conf" ||
    fail "the tmpfiles.d file does not make /var/lib/sf_docket 0700 for sfdocket: $(cat "$tmpfiles")"
  tmpfiles="$work/own-tmpfiles.conf"
  want="700 $(id -u)"
fi
if ! out="$(systemd-tmpfiles --root="$sysroot" --create "$tmpfiles" 2>&1)"; then
  fail "systemd-tmpfiles: $out"
fi
got="$(stat -c '%a %u' "$sysroot/var/lib/sf_docket" 2>&1)"
[ "$got" = "$want" ] || fail "/var/lib/sf_docket is '$got', not '$want' (mode, owner)"

if [ "$failures" -ne 0 ]; then
  echo "install test: $failures failed" >&2
  exit 1
fi
echo "install test: the installed program, manual page, unit, sysusers.d and tmpfiles.d files hold"

#!/usr/bin/env bash
# Checks how programs take their libraries: Nettle and libidn2 linked shared, and OpenSSL's
# libcrypto not at all, neither loaded nor copied in. A copy shows by OpenSSL's symbol names or by
# the banner its assembly carries, which stay in a stripped program too.
#   tests/install/check_linked_libraries.sh PROGRAM...
set -euo pipefail
status=0
fail() {
  echo "$1: $2" >&2
  status=1
}
[ $# -gt 0 ] || { echo "usage: check_linked_libraries.sh PROGRAM..." >&2; exit 2; }
for program in "$@"; do
  needed="$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')"
  for library in libnettle libidn2; do
    grep -Eqx "$library\.so\.[0-9]+" <<<"$needed" || fail "$program" "does not link $library shared"
  done
  if ldd "$program" | grep -q 'libcrypto\.so'; then
    fail "$program" "loads libcrypto"
  fi
  if grep -aqE 'OPENSSL_|EVP_CIPHER|appro@openssl\.org' "$program"; then
    fail "$program" "holds (parts of) OpenSSL's libcrypto"
  fi
done
exit $status

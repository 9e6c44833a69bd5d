#!/usr/bin/env bash
# Makes a local certificate authority and a server certificate signed by it, for running the
# tracker over HTTPS on this machine.
#
#   scripts/dev-cert.sh DIR [NAME [SUBJECT_ALT_NAMES]]
#
# DIR/ca.crt, DIR/ca.key        the local CA (made once; clients trust it through their CA file)
# DIR/NAME.crt, DIR/NAME.key    a server certificate signed by that CA; NAME defaults to "server"
#                               and SUBJECT_ALT_NAMES to "DNS:localhost,IP:127.0.0.1"
#
# Idempotent: files that exist and still fit (the certificate verifies against the CA and is
# valid for at least another day) are kept. Safe to run from several processes at once.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 3 ]; then
  echo "usage: $0 DIR [NAME [SUBJECT_ALT_NAMES]]" >&2
  exit 2
fi

dir=$1
name=${2:-server}
sans=${3:-DNS:localhost,IP:127.0.0.1}
case "$name" in
  ca|*/*|"") echo "dev-cert: invalid certificate name '$name'" >&2; exit 2 ;;
esac

mkdir -p "$dir"
exec 9>"$dir/.dev-cert.lock"
flock 9

ca_key="$dir/ca.key"
ca_crt="$dir/ca.crt"
key="$dir/$name.key"
crt="$dir/$name.crt"
one_day=86400

still_valid() {  # certificate file, CA file
  [ -s "$1" ] && openssl x509 -checkend "$one_day" -noout -in "$1" >/dev/null 2>&1 &&
    openssl verify -CAfile "$2" "$1" >/dev/null 2>&1
}

umask 077
tmp=$(mktemp -d "$dir/.dev-cert.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

if ! [ -s "$ca_key" ] || ! still_valid "$ca_crt" "$ca_crt"; then
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
    -subj "/CN=tol local development CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$tmp/ca.key" -out "$tmp/ca.crt" 2>/dev/null
  mv "$tmp/ca.key" "$ca_key"
  mv "$tmp/ca.crt" "$ca_crt"
  rm -f "$crt"  # signed by the old CA, if any
fi

if ! [ -s "$key" ] || ! still_valid "$crt" "$ca_crt" ||
   ! openssl x509 -noout -ext subjectAltName -in "$crt" 2>/dev/null | tr -d ' ' |
     grep -qxF "$(echo "$sans" | sed 's/IP:/IPAddress:/g')"; then
  openssl req -new -newkey rsa:2048 -nodes -sha256 -subj "/CN=$name" \
    -keyout "$tmp/server.key" -out "$tmp/server.csr" 2>/dev/null
  printf '%s\n' \
    "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,digitalSignature,keyEncipherment" \
    "extendedKeyUsage=serverAuth" \
    "subjectAltName=$sans" >"$tmp/ext.cnf"
  openssl x509 -req -in "$tmp/server.csr" -CA "$ca_crt" -CAkey "$ca_key" -CAcreateserial \
    -CAserial "$tmp/ca.srl" -days 825 -sha256 -extfile "$tmp/ext.cnf" \
    -out "$tmp/server.crt" 2>/dev/null
  mv "$tmp/server.key" "$key"
  mv "$tmp/server.crt" "$crt"
fi

# The CA certificate is public; the keys stay private to the owner.
chmod 644 "$ca_crt" "$crt"

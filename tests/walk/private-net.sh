#!/usr/bin/env bash
# Runs a command with a network of its own (loopback only) and its own view
# of the certificate store, which trusts one certificate made here for
# 127.0.0.1 and nothing else:
#   private-net.sh <command> [arguments]
# The walk's servers listen on 127.0.0.1:443 there, where the program looks
# for its service host when its settings name 127.0.0.1; no other process on
# the machine sees either, and no TLS check is switched off.
set -euo pipefail
if [ "${SHIYUAN_PRIVATE_NET:-}" != 1 ]; then
  export SHIYUAN_PRIVATE_NET=1
  if [ "$(id -u)" = 0 ]; then
    exec unshare --mount --net -- "$0" "$@"
  fi
  exec unshare --map-root-user --mount --net -- "$0" "$@"
fi
ip link set lo up
keys=$(mktemp -d)
trap 'rm -rf "$keys"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$keys/key.pem" \
  -out "$keys/cert.pem" -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null
mkdir "$keys/certs"
cp "$keys/cert.pem" "$keys/certs/walk.pem"
ln -s walk.pem "$keys/certs/$(openssl x509 -hash -noout -in "$keys/cert.pem").0"
mount --bind "$keys/certs" /etc/ssl/certs
export SHIYUAN_WALK_CERT="$keys/cert.pem" SHIYUAN_WALK_KEY="$keys/key.pem"
"$@"

#!/bin/sh
# Recreates the pinned certificates of the Redfish test shelf (EC P-256, 100 years).
#   server.pem / server.key         the shelf's own certificate for IP 127.0.0.1; it is
#                                   also the trust file clients are given (self-signed,
#                                   marked as CA so it can issue wronghost.pem)
#   untrusted.pem / untrusted.key   a second self-signed certificate for IP 127.0.0.1
#                                   that no client trusts
#   wronghost.pem / wronghost.key   issued by server.pem for DNS shelf.invalid only: the
#                                   chain verifies, the host name does not
#   notyetvalid.pem / .key          issued by server.pem for IP 127.0.0.1, valid from 2125
#                                   on: what a controller whose clock is behind sees
# Run it from anywhere; the files are written next to this script.
set -eu
cd "$(dirname "$0")"
days=36525
curve="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1"

openssl req -x509 $curve -nodes -sha256 -days $days \
    -keyout server.key -out server.pem -subj "/O=Korvan Test Shelf/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,digitalSignature,keyCertSign" \
    -addext "extendedKeyUsage=serverAuth"

openssl req -x509 $curve -nodes -sha256 -days $days \
    -keyout untrusted.key -out untrusted.pem -subj "/O=Korvan Untrusted Shelf/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,digitalSignature,keyCertSign" \
    -addext "extendedKeyUsage=serverAuth"

openssl req $curve -nodes -keyout wronghost.key -out wronghost.csr \
    -subj "/O=Korvan Test Shelf/CN=shelf.invalid"
ext=$(mktemp)
ca=$(mktemp -d)
trap 'rm -rf "$ext" "$ca" wronghost.csr server.srl' EXIT
printf '%s\n' "subjectAltName=DNS:shelf.invalid" "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" \
    "authorityKeyIdentifier=keyid" "subjectKeyIdentifier=hash" > "$ext"
openssl x509 -req -sha256 -days $days -in wronghost.csr -CA server.pem -CAkey server.key \
    -set_serial 0x$(openssl rand -hex 8) -extfile "$ext" -out wronghost.pem

# A start date of one's choosing takes "openssl ca" (x509 -req has none before 3.4).
openssl req $curve -nodes -keyout notyetvalid.key -out "$ca/notyetvalid.csr" \
    -subj "/O=Korvan Test Shelf/CN=127.0.0.1"
: >"$ca/index.txt"
openssl rand -hex 8 >"$ca/serial"
cat >"$ca/ca.cnf" <<CNF
[ca]
default_ca = shelf
[shelf]
database = $ca/index.txt
new_certs_dir = $ca
serial = $ca/serial
default_md = sha256
policy = any
[any]
organizationName = optional
commonName = supplied
[ext]
subjectAltName = IP:127.0.0.1
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
authorityKeyIdentifier = keyid
subjectKeyIdentifier = hash
CNF
openssl ca -batch -config "$ca/ca.cnf" -extensions ext -cert server.pem -keyfile server.key \
    -in "$ca/notyetvalid.csr" -startdate 21250101000000Z -enddate 22250101000000Z -notext \
    -out notyetvalid.pem

chmod 644 ./*.pem ./*.key

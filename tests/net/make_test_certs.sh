#!/usr/bin/env bash
# Throwaway certificates for TLS tests: a root CA, an intermediate CA, a "localhost" server
# certificate signed by the intermediate, and an unrelated root. Usage: make_test_certs.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
days=${TEST_CERT_DAYS:-30}

cat >ext.cnf <<'CNF'
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

# RSA: Wine's crypt32 does not verify ECDSA signatures in chains.
key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null; }

key root.key
openssl req -x509 -new -key root.key -subj "/CN=Tarvo Test Root" -days "$days" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out root.pem 2>/dev/null
key other.key
openssl req -x509 -new -key other.key -subj "/CN=Tarvo Unrelated Root" -days "$days" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out other.pem 2>/dev/null

key intermediate.key
openssl req -new -key intermediate.key -subj "/CN=Tarvo Test Intermediate" -out intermediate.csr 2>/dev/null
openssl x509 -req -in intermediate.csr -CA root.pem -CAkey root.key -set_serial 2 -days "$days" \
    -extfile ext.cnf -extensions ca -out intermediate.pem 2>/dev/null

key server.key
openssl req -new -key server.key -subj "/CN=localhost" -out server.csr 2>/dev/null
openssl x509 -req -in server.csr -CA intermediate.pem -CAkey intermediate.key -set_serial 3 \
    -days "$days" -extfile ext.cnf -extensions server -out server.pem 2>/dev/null

cat server.pem intermediate.pem >chain.pem
rm -f ./*.csr ext.cnf

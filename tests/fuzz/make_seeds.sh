#!/usr/bin/env bash
# Makes the key-file and signature seeds, and the CA and signed file that the signature
# target trusts, with openssl. Run it again only to renew them: it writes new keys, so
# every seed it makes changes.
#   tests/fuzz/make_seeds.sh
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
password=fuzzpass   # 8 bytes: the seeds' first byte is 0x08

keys=corpus/key_file signatures=corpus/signature
rm -rf "$keys" "$signatures"
mkdir -p "$keys" "$signatures" data

# A key seed: the password's length, the password, the key file.
key_seed() {  # name password file
  { printf "\\x$(printf %02x ${#2})"; printf %s "$2"; cat "$3"; } >"$keys/$1"
}
# The last byte of a DER RSA key (PKCS#1, or PKCS#8 without attributes) is the last byte of
# its CRT coefficient: one bit flipped there leaves a key that parses but cannot sign.
flip_last_bit() {  # in out
  cp "$1" "$2"
  local size last
  size=$(stat -c %s "$2")
  last=$(od -An -tu1 -j $((size - 1)) "$2" | tr -d ' ')
  printf "\\x$(printf %02x $((last ^ 1)))" | dd of="$2" bs=1 seek=$((size - 1)) conv=notrunc status=none
}
der_to_pem() {  # label in out
  { echo "-----BEGIN $1-----"; openssl base64 -e -in "$2"; echo "-----END $1-----"; } >"$3"
}

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$work/pkcs8.pem" 2>/dev/null
openssl pkcs8 -topk8 -nocrypt -in "$work/pkcs8.pem" -outform DER -out "$work/pkcs8.der"
openssl rsa -in "$work/pkcs8.pem" -traditional -out "$work/pkcs1.pem" 2>/dev/null
openssl rsa -in "$work/pkcs8.pem" -traditional -outform DER -out "$work/pkcs1.der" 2>/dev/null
openssl pkcs8 -topk8 -in "$work/pkcs8.pem" -passout "pass:$password" -out "$work/pkcs8-aes.pem"
openssl pkcs8 -topk8 -in "$work/pkcs8.pem" -passout "pass:$password" -outform DER -out "$work/pkcs8-aes.der"
openssl pkcs8 -topk8 -in "$work/pkcs8.pem" -v1 PBE-SHA1-3DES -passout "pass:$password" -outform DER \
  -out "$work/pkcs8-3des.der"
openssl rsa -in "$work/pkcs8.pem" -traditional -aes128 -passout "pass:$password" -out "$work/legacy-aes.pem" 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/ec.pem"
for form in pkcs1.pem pkcs1.der pkcs8.pem pkcs8.der ec.pem; do key_seed "$form" "" "$work/$form"; done
for form in pkcs8-aes.pem pkcs8-aes.der pkcs8-3des.der legacy-aes.pem; do
  key_seed "$form" "$password" "$work/$form"
done

flip_last_bit "$work/pkcs1.der" "$work/flipped-pkcs1.der"
flip_last_bit "$work/pkcs8.der" "$work/flipped-pkcs8.der"
der_to_pem "RSA PRIVATE KEY" "$work/flipped-pkcs1.der" "$work/flipped-pkcs1.pem"
der_to_pem "PRIVATE KEY" "$work/flipped-pkcs8.der" "$work/flipped-pkcs8.pem"
openssl pkcs8 -topk8 -inform DER -in "$work/flipped-pkcs8.der" -passout "pass:$password" -outform DER \
  -out "$work/flipped-pkcs8-aes.der"
openssl rsa -inform DER -in "$work/flipped-pkcs1.der" -traditional -aes128 -passout "pass:$password" \
  -out "$work/flipped-legacy-aes.pem" 2>/dev/null
for form in flipped-pkcs1.der flipped-pkcs8.der flipped-pkcs1.pem flipped-pkcs8.pem; do
  key_seed "$form" "" "$work/$form"
done
for form in flipped-pkcs8-aes.der flipped-legacy-aes.pem; do key_seed "$form" "$password" "$work/$form"; done
# An encrypted PKCS#8 key whose PBKDF2 asks for 2^31-1 iterations: refused before any is made.
cat >"$work/costly.cnf" <<'END'
asn1=SEQUENCE:epki
[epki]
alg=SEQUENCE:pbes2alg
data=FORMAT:HEX,OCTETSTRING:00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF
[pbes2alg]
oid=OID:1.2.840.113549.1.5.13
params=SEQUENCE:pbes2
[pbes2]
kdf=SEQUENCE:kdf
enc=SEQUENCE:enc
[kdf]
oid=OID:1.2.840.113549.1.5.12
params=SEQUENCE:kdfparams
[kdfparams]
salt=FORMAT:HEX,OCTETSTRING:0102030405060708
iter=INTEGER:2147483647
prf=SEQUENCE:prf
[prf]
oid=OID:1.2.840.113549.2.9
null=NULL
[enc]
oid=OID:2.16.840.1.101.3.4.1.42
iv=FORMAT:HEX,OCTETSTRING:000102030405060708090A0B0C0D0E0F
END
openssl asn1parse -genconf "$work/costly.cnf" -out "$work/pkcs8-costly-iterations.der" >/dev/null
key_seed pkcs8-costly-iterations.der "$password" "$work/pkcs8-costly-iterations.der"

# Signatures: a CA, a signer it certifies, a self-signed signer, and a signed file with bare
# and CRLF line ends and bytes that are not text.
cat >"$work/signer.cnf" <<'CNF'
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = emailProtection
CNF
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -subj "/CN=Qorv Fuzz CA" -days 36500 \
  -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out data/signature-ca.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$work/signer.key" -subj "/CN=Qorv Fuzz Signer" \
  -out "$work/signer.csr" 2>/dev/null
openssl x509 -req -in "$work/signer.csr" -CA data/signature-ca.pem -CAkey "$work/ca.key" -CAcreateserial -CAserial "$work/ca.srl" \
  -days 36500 -extfile "$work/signer.cnf" -out "$work/signer.pem" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/self.key" -subj "/CN=Qorv Fuzz Self-Signed" \
  -days 36500 -out "$work/self.pem" 2>/dev/null
printf 'Qorv signed content\nsecond line\r\nbytes: \x00\xff\x80\n' >data/signed-content.bin

# A signature seed: the flags (1 binary, 2 self-signed accepted, 4 signed file there), the file.
sign_seed() {  # name flags openssl-cms-options...
  local name=$1 flags=$2
  shift 2
  openssl cms -sign -in data/signed-content.bin -signer "$work/signer.pem" -inkey "$work/signer.key" \
    -out "$work/$name" "$@"
  { printf "\\x$flags"; cat "$work/$name"; } >"$signatures/$name"
}
sign_seed der-enveloping 01 -binary -nodetach -outform DER
sign_seed der-detached 05 -binary -outform DER
sign_seed pem-detached 05 -binary -outform PEM
sign_seed smime-opaque 01 -binary -nodetach -outform SMIME
sign_seed smime-multipart-binary 01 -binary -outform SMIME
sign_seed smime-multipart-text 00 -outform SMIME
openssl cms -sign -in data/signed-content.bin -signer "$work/self.pem" -inkey "$work/self.key" -binary \
  -nodetach -outform DER -out "$work/self-signed"
{ printf '\x03'; cat "$work/self-signed"; } >"$signatures/der-self-signed"

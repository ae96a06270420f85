#!/usr/bin/env python3
"""Writes an NPKI certificate directory whose key file uses the legacy
seedCBCWithSHA1 scheme, made with the openssl command line and this script
alone (nothing of corvane's own code), so that the key loader can be checked
against an independent encryptor.

    legacy_keyfile.py OPENSSL DIR PASSWORD

DIR receives signCert.der (self-signed), signPri.key (the encrypted key) and
plain.der (the PKCS #8 PrivateKeyInfo that signPri.key holds).

The key file: SEQUENCE { SEQUENCE { OID 1.2.410.200004.1.15,
SEQUENCE { salt OCTET STRING, iterations INTEGER } }, ciphertext OCTET STRING }.
The SEED key is the first 16 bytes of PBKDF1-SHA1(password, salt, iterations):
D = SHA-1(password || salt), then D = SHA-1(D) until `iterations` digests have
been computed. The IV is not stored in the file; a random one is used here.
"""

import hashlib
import os
import subprocess
import sys

ITERATIONS = 2048
SEED_CBC_WITH_SHA1 = "1.2.410.200004.1.15"


def der(tag, content):
    n = len(content)
    if n < 0x80:
        length = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + length + content


def der_oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    out = bytearray([40 * arcs[0] + arcs[1]])
    for arc in arcs[2:]:
        groups = [arc & 0x7F]
        arc >>= 7
        while arc:
            groups.append(0x80 | (arc & 0x7F))
            arc >>= 7
        out += bytes(reversed(groups))
    return der(0x06, bytes(out))


def der_int(value):
    raw = value.to_bytes(value.bit_length() // 8 + 1, "big")  # room for the sign bit
    return der(0x02, raw)


def pbkdf1_sha1(password, salt, iterations):
    d = hashlib.sha1(password + salt).digest()
    for _ in range(1, iterations):
        d = hashlib.sha1(d).digest()
    return d


def run(*args):
    done = subprocess.run(args, capture_output=True)
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode(errors="replace"))
        sys.exit(f"{' '.join(args[:2])} failed with status {done.returncode}")


def main():
    openssl, out_dir, password = sys.argv[1], sys.argv[2], sys.argv[3].encode()
    key_pem = os.path.join(out_dir, "key.pem")
    plain = os.path.join(out_dir, "plain.der")
    cipher = os.path.join(out_dir, "cipher.bin")

    run(openssl, "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024",
        "-out", key_pem)
    run(openssl, "pkcs8", "-topk8", "-nocrypt", "-in", key_pem, "-outform", "DER",
        "-out", plain)
    run(openssl, "req", "-x509", "-new", "-key", key_pem, "-subj", "/CN=legacy key file",
        "-days", "2", "-outform", "DER", "-out", os.path.join(out_dir, "signCert.der"))

    salt = os.urandom(8)
    key = pbkdf1_sha1(password, salt, ITERATIONS)[:16]
    iv = os.urandom(16)
    run(openssl, "enc", "-seed-cbc", "-K", key.hex(), "-iv", iv.hex(),
        "-provider", "legacy", "-provider", "default", "-in", plain, "-out", cipher)
    with open(cipher, "rb") as f:
        ciphertext = f.read()

    params = der(0x30, der(0x04, salt) + der_int(ITERATIONS))
    algorithm = der(0x30, der_oid(SEED_CBC_WITH_SHA1) + params)
    key_file = der(0x30, algorithm + der(0x04, ciphertext))
    with open(os.path.join(out_dir, "signPri.key"), "wb") as f:
        f.write(key_file)
    os.remove(key_pem)
    os.remove(cipher)


if __name__ == "__main__":
    main()

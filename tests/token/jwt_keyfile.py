"""Verifies a pass token with PyJWT and a public key in PEM (as `openssl pkey -pubout` writes it).

Usage: jwt_keyfile.py PUBLIC_PEM TOKEN

Prints the token's "kid" and the kid PyJWT's side computes from the public key, on one line.
"""
import hashlib
import sys

import jwt
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat, load_pem_public_key


def main():
    with open(sys.argv[1], "rb") as f:
        public = load_pem_public_key(f.read())
    token = sys.argv[2]
    claims = jwt.decode(token, public, algorithms=["EdDSA"])
    if sorted(claims) != ["challenge", "exp", "iat", "nbf", "nonce", "response"]:
        sys.exit(f"unexpected claims {claims}")
    raw = public.public_bytes(Encoding.Raw, PublicFormat.Raw)
    print(jwt.get_unverified_header(token).get("kid"), hashlib.sha256(raw).hexdigest()[:16])


main()

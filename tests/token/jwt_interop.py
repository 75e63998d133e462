"""Checks pass tokens against an independent JWT library (PyJWT).

Usage: jwt_interop.py SEED_HEX TOKEN NOW

Verifies TOKEN, minted with the Ed25519 key of SEED_HEX, then prints one forged token per
line as "name<TAB>token", made by the library for the verifier under test to refuse.
"""
import sys

import jwt
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat


def main():
    seed, token, now = bytes.fromhex(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    key = ed25519.Ed25519PrivateKey.from_private_bytes(seed)
    public = key.public_key()

    if jwt.get_unverified_header(token) != {"alg": "EdDSA", "typ": "JWT"}:
        sys.exit("unexpected header")
    claims = jwt.decode(token, public, algorithms=["EdDSA"])
    if sorted(claims) != ["challenge", "exp", "iat", "nbf", "nonce", "response"]:
        sys.exit(f"unexpected claims {claims}")
    if claims["exp"] - claims["iat"] != 604800 or claims["iat"] - claims["nbf"] != 60:
        sys.exit(f"unexpected times {claims}")

    base = {k: claims[k] for k in ("challenge", "nonce", "response")}
    later = {**base, "exp": now + 3600, "iat": now}
    raw_public = public.public_bytes(Encoding.Raw, PublicFormat.Raw)
    forged = {
        "valid": jwt.encode(later, key, algorithm="EdDSA"),
        "hs256-public-key": jwt.encode(later, raw_public, algorithm="HS256"),
        "none": jwt.encode(later, None, algorithm="none"),
        "rs256": jwt.encode(later, rsa.generate_private_key(65537, 2048), algorithm="RS256"),
        "es256": jwt.encode(later, ec.generate_private_key(ec.SECP256R1()), algorithm="ES256"),
        "other-ed25519": jwt.encode(later, ed25519.Ed25519PrivateKey.generate(), algorithm="EdDSA"),
        "expired-by-one-second": jwt.encode({**base, "exp": now - 1}, key, algorithm="EdDSA"),
        "exp-absent": jwt.encode({**base, "iat": now}, key, algorithm="EdDSA"),
        "exp-string": jwt.encode({**base, "exp": str(now + 3600)}, key, algorithm="EdDSA"),
        "exp-null": jwt.encode({**base, "exp": None}, key, algorithm="EdDSA"),
        "nbf-future": jwt.encode({**later, "nbf": now + 1}, key, algorithm="EdDSA"),
    }
    for name, text in forged.items():
        print(f"{name}\t{text}")


main()

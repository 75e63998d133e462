"""Key files as an operator makes them: openssl genpkey, one key after another, mode 0600."""
import hashlib
import os
import subprocess


def new_key():
    return subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519"], check=True,
                          capture_output=True, text=True).stdout


def write_keys(path, *keys, mode=0o600):
    """Replaces the file at once, as a deployment tool does."""
    tmp = path + ".new"
    with open(os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode), "w") as f:
        f.write("".join(keys))
    os.chmod(tmp, mode)
    os.replace(tmp, path)
    return path


def kid(key):
    """The first 16 hex digits of SHA-256 of the raw public key, computed with openssl."""
    der = subprocess.run(["openssl", "pkey", "-pubout", "-outform", "DER"], input=key.encode(),
                         check=True, capture_output=True).stdout
    return hashlib.sha256(der[-32:]).hexdigest()[:16]

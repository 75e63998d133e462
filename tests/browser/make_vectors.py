#!/usr/bin/env python3
"""Writes vectors.json: for fixed challenges, the smallest nonce whose SHA-256 over challenge +
nonce starts with `difficulty` zero hex digits, found by hashlib. Chosen so that some first
answers end in 9 and in 99: a solver that skips or mangles the decimal carry misses them."""
import hashlib
import json
import os


def first_answer(challenge, difficulty):
    head = hashlib.sha256(challenge.encode())
    zeros = "0" * difficulty
    nonce = 0
    while True:
        h = head.copy()
        h.update(str(nonce).encode())
        digest = h.hexdigest()
        if digest.startswith(zeros):
            return nonce, digest
        nonce += 1


def main():
    wanted = {(4, "99"): 1, (4, "9"): 1, (4, ""): 2, (5, "9"): 1, (5, ""): 1}
    vectors = []
    i = 0
    while any(wanted.values()):
        challenge = hashlib.sha256(f"quorvin vector {i}".encode()).hexdigest()
        i += 1
        for difficulty in (4, 5):
            if not any(n for (d, _), n in wanted.items() if d == difficulty):
                continue
            nonce, digest = first_answer(challenge, difficulty)
            ending = "99" if nonce % 100 == 99 else "9" if nonce % 10 == 9 else ""
            if wanted.get((difficulty, ending), 0) > 0:
                wanted[(difficulty, ending)] -= 1
                vectors.append({"challenge": challenge, "difficulty": difficulty,
                                "nonce": nonce, "hash": digest})
    path = os.path.join(os.path.dirname(__file__), "vectors.json")
    with open(path, "w") as f:
        json.dump(vectors, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()

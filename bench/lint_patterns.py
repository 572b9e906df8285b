#!/usr/bin/env python3
"""Realistic patterns of 2 to 5 labels, one a line: words www, mail, api,
example, com, net, eu, ab, a, with stars, negations, lists, negated lists and
list stars (no star right after a star).
    python3 bench/lint_patterns.py [seed] [count]"""
import random
import sys

seed = int(sys.argv[1]) if len(sys.argv) > 1 else 25
count = int(sys.argv[2]) if len(sys.argv) > 2 else 750
r = random.Random(seed)
WORDS = ["www", "mail", "api", "example", "com", "net", "eu", "ab", "a"]


def label():
    k = r.random()
    if k < 0.45:
        return r.choice(WORDS)
    if k < 0.62:
        return "*"
    if k < 0.77:
        return "!" + r.choice(WORDS)
    if k < 0.87:
        return "[" + "|".join(r.sample(WORDS, r.randint(2, 3))) + "]"
    if k < 0.93:
        return "![" + "|".join(r.sample(WORDS, r.randint(2, 3))) + "]"
    return "[*]"


out = []
while len(out) < count:
    labels = [label() for _ in range(r.randint(2, 5))]
    if any(a == "*" and b == "*" for a, b in zip(labels, labels[1:])):
        continue
    out.append(".".join(labels))
print("\n".join(out))

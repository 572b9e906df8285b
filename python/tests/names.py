"""Name files for the tests of sharded name lists: fixed seeds, names that
match the test patterns and names that do not, lines ending in \\r\\n, a NUL,
bytes that are not UTF-8, a file without a final newline and an empty file."""

import random

WORDS = ["www", "mail", "dev", "test", "api", "example", "com", "net", "a" * 30]
SUFFIXES = [".example.com", ".example.net", ".com", ""]


def name_lines(seed, count):
    rng = random.Random(seed)
    lines = []
    for _ in range(count):
        name = ".".join(rng.choice(WORDS) for _ in range(rng.randint(1, 3))) + rng.choice(SUFFIXES)
        roll = rng.random()
        if roll < 0.03:
            name += "\r"
        elif roll < 0.04:
            name += "\0.evil"
        lines.append(name.encode())
    if seed % 3 == 0:
        lines.append(b"\xff\xfe.example.com")
    return lines


def write_shards(directory, files, per_file):
    """Writes `files` files of name lines; returns their paths, sorted."""
    paths = []
    for i in range(files):
        path = directory / f"names-{i:02d}.txt"
        lines = [] if i == files - 1 else name_lines(i, per_file)
        data = b"\n".join(lines) + (b"\n" if lines and i % 2 == 0 else b"")
        path.write_bytes(data)
        paths.append(path)
    return paths

#!/usr/bin/env python3
"""Writes a C++ source that holds files as one read-only embedded tree.

Usage: embed.py OUT SYMBOL BASE FILE...   (each FILE relative to BASE, '/'-separated)
"""
import sys


def literal(data: bytes) -> str:
    # Octal escapes keep the source compact and compile fast even for large files.
    parts = []
    for i in range(0, len(data), 4096):
        chunk = data[i:i + 4096]
        parts.append('"' + "".join(f"\\{b:03o}" for b in chunk) + '"')
    return "\n".join(parts) if parts else '""'


def main() -> None:
    out, symbol, base, *files = sys.argv[1:]
    ns, _, name = symbol.rpartition("::")
    lines = ['#include "lib/net/embedded_file.hpp"', ""]
    for i, rel in enumerate(files):
        with open(f"{base}/{rel}", "rb") as f:
            data = f.read()
        lines.append(f"static const char file{i}[{len(data) + 1}] =\n{literal(data)};")
    if ns:
        lines.append(f"namespace {ns} {{")
    lines.append("static const quorvin::net::EmbeddedFile files[] = {")
    for i, rel in enumerate(files):
        with open(f"{base}/{rel}", "rb") as f:
            size = len(f.read())
        lines.append(f'  {{"{rel}", std::string_view(file{i}, {size})}},')
    lines.append("};")
    lines.append(f"extern const std::span<const quorvin::net::EmbeddedFile> {name};")
    lines.append(f"const std::span<const quorvin::net::EmbeddedFile> {name}(files);")
    if ns:
        lines.append("}")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

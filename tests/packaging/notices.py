"""The notices of the libraries built into a statically linked package:
THIRD-PARTY.txt as the repository holds it, and in licenses/ each library's
copyright file and every common licence the text names."""

import pathlib
import re

COMMON = {"Apache-2.0", "GPL-2", "GPL-3", "LGPL-2.1", "LGPL-3"}


def problems(folder, source, libraries):
    """What is wrong with the notices of the unpacked package in folder,
    given the repository at source and the names of the libraries the
    package's programs hold (the NAME of licenses/NAME.txt)."""
    found = []
    text = (folder / "THIRD-PARTY.txt").read_bytes()
    if text != (source / "packaging" / "THIRD-PARTY.txt").read_bytes():
        found.append("THIRD-PARTY.txt is not the repository's")
    named = set(re.findall(r"([\w.-]+)\.txt", text.decode("ascii")))
    for name in libraries | COMMON:
        if name not in named:
            found.append(f"THIRD-PARTY.txt does not name {name}.txt")
    licences = folder / "licenses"
    present = {p.name for p in licences.iterdir()} if licences.is_dir() else set()
    wanted = {f"{name}.txt" for name in libraries | COMMON}
    if present != wanted:
        found.append(f"licenses/ holds {sorted(present)}, not {sorted(wanted)}")
    for name in libraries & {p.removesuffix('.txt') for p in present}:
        body = (licences / f"{name}.txt").read_text(encoding="utf-8", errors="replace")
        if "Copyright" not in body or "License" not in body:
            found.append(f"licenses/{name}.txt is not a copyright file")
    return found

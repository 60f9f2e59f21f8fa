#!/usr/bin/env python3
"""Writes SOURCE gzip-compressed to OUTPUT, without a name or time stamp,
so that a build gives the same bytes every time."""
import gzip
import sys

with open(sys.argv[1], "rb") as source:
    data = source.read()
with open(sys.argv[2], "wb") as out:
    out.write(gzip.compress(data, compresslevel=9, mtime=0))

#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The mirror benchmark's trees and changes:
   mirror_tree.py make ROOT DIRECTORIES FILES SEED   a tree of FILES small files in DIRECTORIES directories
   mirror_tree.py change ROOT COUNT SEED             COUNT random changes to it: rewrites, appends,
                                                     creates, unlinks, chmods, renames of files and of
                                                     directories"""
import os
import random
import sys

what, root = sys.argv[1], sys.argv[2]
if what == "make":
    directories, files, rng = int(sys.argv[3]), int(sys.argv[4]), random.Random(int(sys.argv[5]))
    for d in range(directories):
        os.mkdir(os.path.join(root, "d%04d" % d))
    for f in range(files):
        with open(os.path.join(root, "d%04d" % (f % directories), "f%06d" % f), "wb") as out:
            out.write(rng.randbytes(rng.randrange(2048)))
    sys.exit(0)

count, rng = int(sys.argv[3]), random.Random(int(sys.argv[4]))
directories = sorted(os.listdir(root))
made = 0
for i in range(count):
    d = os.path.join(root, rng.choice(directories))
    names = os.listdir(d)
    op = rng.choices(["rewrite", "append", "create", "unlink", "chmod", "rename", "rename_dir"],
                     weights=[30, 10, 20, 15, 10, 14, 1])[0]
    if op == "create" or not names:
        with open(os.path.join(d, "n%06d" % i), "wb") as out:
            out.write(rng.randbytes(rng.randrange(4096)))
    elif op in ("rewrite", "append"):
        with open(os.path.join(d, rng.choice(names)), "wb" if op == "rewrite" else "ab") as out:
            out.write(rng.randbytes(rng.randrange(4096)))
    elif op == "unlink":
        os.unlink(os.path.join(d, rng.choice(names)))
    elif op == "chmod":
        os.chmod(os.path.join(d, rng.choice(names)), rng.choice([0o600, 0o640, 0o664, 0o755]))
    elif op == "rename":
        os.rename(os.path.join(d, rng.choice(names)),
                  os.path.join(root, rng.choice(directories), "r%06d" % i))
    else:
        old = rng.choice(directories)
        new = "e%06d" % i
        os.rename(os.path.join(root, old), os.path.join(root, new))
        directories[directories.index(old)] = new

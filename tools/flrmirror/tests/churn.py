#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""A seeded random mix of changes to a tree, for the replica's proof:
   churn.py SEED SRC OUTSIDE COUNT SECONDS
creates, writes of random sizes, chmods, mkdirs, symbolic links, renames of
files and directories (within SRC, across its directories, out of it into
OUTSIDE and back in), unlinks and rmdirs; at most COUNT changes and SECONDS
seconds. Several run at once on one tree, so a change that meets another's
(a name gone, a directory not empty) is skipped, not an error."""
import os
import random
import shutil
import sys
import time

seed, src, outside, count, seconds = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5])
rng = random.Random(seed)
tag = "p%d" % seed


def entries(root):
    """(directories, files) under root, directories including root."""
    directories, files = [root], []
    for here, dirs, names in os.walk(root):
        directories.extend(os.path.join(here, d) for d in dirs)
        files.extend(os.path.join(here, n) for n in names)
    return directories, files


def fresh_name(kind):
    return "%s-%s%d" % (tag, kind, rng.randrange(1 << 30))


def size():
    # Mostly small, now and then a few hundred KiB.
    return rng.choice([0, 1, rng.randrange(4096), rng.randrange(65536), rng.randrange(400000)])


def write(path, append=False):
    with open(path, "ab" if append else "wb") as f:
        f.write(rng.randbytes(size()))


def change():
    directories, files = entries(src)
    plain = [f for f in files if not os.path.islink(f)]
    inner = [d for d in directories if d != src]
    op = rng.choices(
        ["create", "write", "append", "chmod", "mkdir", "symlink", "rename_file", "rename_dir", "move_out",
         "move_in", "unlink", "rmdir", "rmtree"],
        weights=[18, 10, 5, 8, 8, 3, 10, 5, 4, 4, 8, 4, 1])[0]
    if op == "create":
        write(os.path.join(rng.choice(directories), fresh_name("f")))
    elif op in ("write", "append") and plain:
        write(rng.choice(plain), op == "append")
    elif op == "chmod" and plain:
        os.chmod(rng.choice(plain), rng.choice([0o600, 0o640, 0o644, 0o664, 0o700, 0o755, 0o444]))
    elif op == "mkdir" and len(directories) < 60:
        os.mkdir(os.path.join(rng.choice(directories), fresh_name("d")))
    elif op == "symlink":
        os.symlink(rng.choice(["nowhere", "../x", fresh_name("t")]), os.path.join(rng.choice(directories),
                                                                                   fresh_name("l")))
    elif op == "rename_file" and files:
        target_dir = rng.choice(directories)
        victim = [f for f in files if os.path.dirname(f) == target_dir]
        target = rng.choice(victim) if victim and rng.random() < 0.2 else os.path.join(target_dir, fresh_name("r"))
        os.rename(rng.choice(files), target)
    elif op == "rename_dir" and inner:
        moved = rng.choice(inner)
        target_dir = rng.choice([d for d in directories if not (d + "/").startswith(moved + "/")] or [src])
        os.rename(moved, os.path.join(target_dir, fresh_name("m")))
    elif op == "move_out" and (files or inner):
        os.rename(rng.choice(files + inner), os.path.join(outside, fresh_name("o")))
    elif op == "move_in":
        away = [os.path.join(outside, n) for n in os.listdir(outside) if n.startswith(tag)]
        if away:
            os.rename(rng.choice(away), os.path.join(rng.choice(directories), fresh_name("i")))
    elif op == "unlink" and files:
        os.unlink(rng.choice(files))
    elif op == "rmdir" and inner:
        os.rmdir(rng.choice(inner))
    elif op == "rmtree" and inner:
        shutil.rmtree(rng.choice(inner))
    # An outside tree that fills up is changed too: the capture must pass
    # over it.
    if rng.random() < 0.05:
        write(os.path.join(outside, fresh_name("x")))


deadline = time.monotonic() + seconds
for _ in range(count):
    if time.monotonic() > deadline:
        break
    try:
        change()
    except (FileNotFoundError, NotADirectoryError, IsADirectoryError, OSError):
        pass  # another process got there first

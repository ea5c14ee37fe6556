#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Each subcommand's answer, in columns and as JSON, against the simulated
# driver; identifiers printed by one command are fed to the next.
source "$(dirname "$0")/testlib.sh"

dir=$scratch/data
mkdir "$dir"
printf 'hello' >"$dir/file"
ln -s file "$dir/link"

# Journal numbering and the NOOP answer.
run reset-seq
check "reset-seq succeeds" "$STATUS" -eq 0
check_contains "reset-seq columns" "$OUT" "NEXT_SEQ"
run inject noop
check "noop succeeds" "$STATUS" -eq 0
check "noop header" "$(head -n1 <<<"$OUT")" = "SEQ  PENDING"
check "first noop after a reset is 1" "$(tail -n1 <<<"$OUT" | awk '{print $1}')" = 1
run --json inject noop
check "second noop's sequence number" "$(json_field seq)" = 2
run inject noop --json
check "--json after the command" "$(json_field seq)" = 3
check "pending counts the three" "$(json_field pending)" = 3

# Identifiers: fid's output feeds stat-fid, readlink and the injections.
run --json fid "$dir/file"
check "fid succeeds" "$STATUS" -eq 0
fid=$(json_field fid)
fs=$(json_field fs_id)
check "fid is 48 hex digits" "$(grep -cE '^[0-9a-f]{48}$' <<<"$fid")" = 1
check "fs_id is the file's st_dev" "$fs" = "$(python3 -c 'import os,sys; print(os.stat(sys.argv[1]).st_dev)' "$dir/file")"
run fid "$dir/file"
check "fid columns" "$(head -n1 <<<"$OUT" | awk '{print $1, $2, $3}')" = "PATH FS_ID FID"
check "fid prints the same identifier in columns" "$(tail -n1 <<<"$OUT" | awk '{print $3}')" = "$fid"

run --json stat-fid "$fid" --dir "$dir"
check "stat-fid succeeds" "$STATUS" -eq 0
check "stat-fid result of a regular file" "$(json_field result)" = 0
check "stat-fid type" "$(json_field type)" = regular
check "stat-fid size" "$(json_field size)" = 5
check "stat-fid ino" "$(json_field ino)" = "$(stat -c %i "$dir/file")"
check "stat-fid mtime in whole seconds" "$(json_field mtime)" = "$(stat -c %Y "$dir/file")"
check "stat-fid dev is the directory's" "$(json_field dev)" = "$(stat -c %d "$dir")"
run stat-fid "$fid" --dir "$dir"
check_contains "stat-fid columns" "$(head -n1 <<<"$OUT")" "RESULT  TYPE"
check_contains "stat-fid row" "$(tail -n1 <<<"$OUT")" "regular"

run --json fid --no-follow "$dir/link"
link=$(json_field fid)
check "the link's own identifier differs" "$link" != "$fid"
run --json stat-fid "$link" --dir "$dir"
check "stat-fid of a link: other type" "$(json_field result)" = -2
check "stat-fid of a link: its type" "$(json_field type)" = symlink
run --json readlink "$link"
check "readlink succeeds" "$STATUS" -eq 0
check "readlink target" "$(json_field target)" = file
check "readlink fs_id defaults from the identifier" "$(json_field fs_id)" = "$fs"
run readlink "$link" --fs "$fs"
check "readlink column" "$(tail -n1 <<<"$OUT" | awk '{print $3}')" = file
run --json readlink "$fid"
check "readlink of a regular file: no text" "$(json_field target)" = ""

printf 'x' >"$dir/gone"
run --json fid "$dir/gone"
gone=$(json_field fid)
rm "$dir/gone"
run --json stat-fid "$gone" --dir "$dir"
check "stat-fid of a deleted file succeeds" "$STATUS" -eq 0
check "stat-fid of a deleted file: gone" "$(json_field result)" = -1

# Detail statistics count the writes injected in between.
printf '12345' >"$scratch/block"
run detail start "$fid"
check "detail start succeeds" "$STATUS" -eq 0
run inject twrite "$fid" --value 7 --data abc
check "twrite from text" "$STATUS" -eq 0
run --json inject twrite "$fid" --data-file "$scratch/block" --length 4
check "twrite from a file, first 4 bytes" "$(json_field length)" = 4
run --json detail stop "$fid"
check "detail stop succeeds" "$STATUS" -eq 0
check "detail bytes" "$(json_field bytes)" = 7
check "detail writes" "$(json_field writes)" = 2

# Injections and the journal's decoding of each.
run --json inject snap --fs "$fs" --text "hello world" --value -5
check "snap succeeds" "$STATUS" -eq 0
snap_seq=$(json_field seq)
run inject stub "$fid" --text archived
check "stub succeeds" "$STATUS" -eq 0
run inject unstub "$fid" --fs "$fs"
check "unstub succeeds" "$STATUS" -eq 0
run --json journal
check "journal succeeds" "$STATUS" -eq 0
check "journal: three noops, two writes, snap, stub, unstub" "$(json_lines_field kind | tr '\n' ' ')" = \
    "noop noop noop twrite twrite snap stub unstub "
entry() { python3 -c '
import json, sys
for line in sys.stdin.read().splitlines():
    entry = json.loads(line)
    if entry["kind"] == sys.argv[1]:
        print(entry[sys.argv[2]])
        break' "$1" "$2" <<<"$OUT"; }
check "snap sequence number as injected" "$(entry snap seq)" = "$snap_seq"
check "snap text" "$(entry snap text)" = "hello world"
check "snap value" "$(entry snap value)" = -5
check "snap fs_id" "$(entry snap fs_id)" = "$fs"
check "stub text" "$(entry stub text)" = archived
check "stub identifier" "$(entry stub fid)" = "$fid"
check "unstub identifier" "$(entry unstub fid)" = "$fid"
check "twrite value" "$(entry twrite value)" = 7
check "twrite data length" "$(entry twrite data_length)" = 3
check "every entry decoded" "$(json_lines_field decoded | sort -u)" = True
run journal
check "journal drained" "$OUT" = ""

run inject snap --fs "$fs" --text "two words"
check "inject snap echoes the text as the journal shows it" "$(tail -n1 <<<"$OUT" | sed -E 's/^([^ ]+ +){3}//')" = \
    "two words"
run inject noop
run journal --max 1
check "journal --max 1 prints one entry under the header" "$(wc -l <<<"$OUT")" -eq 2
check "journal header" "$(head -n1 <<<"$OUT" | awk '{print $1, $2, $3, $4, $5}')" = "SEQ KIND FS_ID FID DETAIL"
check_contains "journal columns" "$(tail -n1 <<<"$OUT")" "snap"
check_contains "journal detail: the last text keeps its spaces" "$(tail -n1 <<<"$OUT")" 'text=two words'
run journal
check "the rest after --max" "$(tail -n1 <<<"$OUT" | awk '{print $2}')" = noop

# Capture control and settings.
run capture start "$dir"
check "capture start succeeds" "$STATUS" -eq 0
check_contains "capture start columns" "$OUT" "started"
run --json status "$dir"
check "status while captured" "$(json_field captured)" = True
run status --fs "$fs"
check "status by identifier" "$(tail -n1 <<<"$OUT" | awk '{print $2}')" = captured
run atime "$dir" on
check "atime on succeeds" "$STATUS" -eq 0
mkdir "$dir/skip"
run exclude "$dir/skip"
check "exclude succeeds" "$STATUS" -eq 0
run --json flush-attrs "$dir"
check "flush-attrs succeeds" "$STATUS" -eq 0
check "flush-attrs: access times on" "$(json_field atime)" = True
check "flush-attrs: one exclusion" "$(json_field exclusions)" = 1
check "flush-attrs: the whole result" "$(json_field result)" = $(((1 << 32) | 1))

# A change in the captured directory, decoded (the capture is asynchronous:
# asked again, boundedly, until it is there).
mv "$dir/file" "$dir/renamed"
renames=""
for _ in $(seq 50); do
    run --json journal
    renames+=$(python3 -c '
import json, sys
for line in sys.stdin.read().splitlines():
    entry = json.loads(line)
    if entry["kind"] == "rename":
        print(entry["name"], entry["new_name"], entry["decoded"], entry["fid"] == sys.argv[1])' "$fid" <<<"$OUT")
    [ -n "$renames" ] && break
    sleep 0.1
done
check "rename decoded with both names" "$renames" = "file renamed True True"

run --json capture stop --fs "$fs"
check "capture stop by identifier" "$(json_field capture)" = stopped
run --json status "$dir"
check "status after the stop" "$(json_field captured)" = False
run capture start "$dir" --options 3
run capture stop "$dir"
check "capture stop by path" "$STATUS" -eq 0
run --json journal
check "capture entries carry the options and the path" \
    "$(python3 -c '
import json, sys
for line in sys.stdin.read().splitlines():
    entry = json.loads(line)
    if entry["kind"] == "capture-start":
        print(entry["options"], entry["path"] == sys.argv[1])' "$dir" <<<"$OUT")" = "3 True"

# Names in JSON lose no byte: valid UTF-8 as a string, anything else as the
# array of its byte values; each reads back into the name's bytes. An entry
# that names no file has a null identifier.
# name as printf writes it | the JSON name
names='plain|"plain"
two words|"two words"
bad\377|[98, 97, 100, 255]
caf\303\251|"café"
\300\257 overlong|[192, 175, 32, 111, 118, 101, 114, 108, 111, 110, 103]
\355\240\200 surrogate|[237, 160, 128, 32, 115, 117, 114, 114, 111, 103, 97, 116, 101]'
named=$scratch/named
# shellcheck disable=SC2059 # the names are written as printf escapes
mkdir "$named"
run capture start "$named"
while IFS='|' read -r name _; do
    # shellcheck disable=SC2059
    touch "$named/$(printf "$name")"
done <<<"$names"
: >"$scratch/named.json"
for _ in $(seq 50); do
    run --json journal
    [ -n "$OUT" ] && printf '%s\n' "$OUT" >>"$scratch/named.json"
    [ "$(grep -c '"kind":"create"' "$scratch/named.json")" -ge "$(wc -l <<<"$names")" ] && break
    sleep 0.1
done
run capture stop "$named"
while IFS='|' read -r name json_name; do
    # shellcheck disable=SC2059
    found=$(python3 -c '
import json, os, sys
for line in open(sys.argv[1]):
    entry = json.loads(line)
    if entry["kind"] != "create":
        continue
    name = entry["name"]
    raw = bytes(name) if isinstance(name, list) else name.encode()
    if raw == os.fsencode(sys.argv[2]):
        print(json.dumps(name, ensure_ascii=False), os.path.exists(os.path.join(os.fsencode(sys.argv[3]), raw)))' \
        "$scratch/named.json" "$(printf "$name")" "$named")
    check "the name '$name' in JSON" "$found" = "$json_name True"
done <<<"$names"
check "an entry that names no file: a null identifier" "$(python3 -c '
import json, sys
for line in open(sys.argv[1]):
    entry = json.loads(line)
    if entry["kind"] == "capture-start":
        print(entry["fid"])' "$scratch/named.json")" = None

# The last error after a refusal.
run capture stop "$dir"
check "stopping what is not captured is refused" "$STATUS" -eq 1
run --json last-error
check "last-error succeeds" "$STATUS" -eq 0
check "last-error flag" "$(json_field refused)" = True
check "last-error code" "$(json_field code)" = 22
check "last-error name" "$(json_field errno)" = EINVAL
check_contains "last-error text names the command" "$(json_field text)" "FLR_STOP_FS_EXT"
run last-error
check "last-error columns" "$(head -n1 <<<"$OUT" | awk '{print $1, $2, $3, $4}')" = "REFUSED CODE ERRNO TEXT"
check_contains "last-error text keeps its spaces in the last column" "$(tail -n1 <<<"$OUT")" "FLR_STOP_FS_EXT: "

finish

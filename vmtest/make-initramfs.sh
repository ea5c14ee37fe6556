#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# make-initramfs.sh OUTPUT MODULE TEST_PROGRAM VM_EXIT [FILE=PATH...]
#
# Packs the test machine's root file system: static busybox, /init, the
# vider module, the integration test program with every shared library it
# loads (the library's own two included, as ldd finds them) and the loader,
# and the static vm_exit helper; each FILE=PATH is copied to PATH in the
# machine, with the shared libraries it loads. Writes a gzip-compressed newc
# cpio archive.
set -euo pipefail

if [ $# -lt 4 ]; then
    echo "usage: $0 OUTPUT MODULE TEST_PROGRAM VM_EXIT [FILE=PATH...]" >&2
    exit 2
fi
output=$1 module=$2 program=$3 vm_exit=$4
shift 4
extras=("$@")
here=$(cd "$(dirname "$0")" && pwd)

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib,lib64}

cp /bin/busybox "$root/bin/busybox"
install -m 0755 "$here/init.sh" "$root/init"
cp "$module" "$root/vider.ko"
cp "$program" "$root/bin/flr_vm_integration"
cp "$vm_exit" "$root/bin/vm_exit"

# Libraries go to /lib (init sets LD_LIBRARY_PATH); the loader keeps the
# path the program names for it.
copy_libraries() {
    local found=0 line library loader
    while read -r line; do
        case $line in
            *"=> not found"*)
                echo "make-initramfs: $1: $line" >&2
                exit 1
                ;;
            *"=> /"*)
                library=$(echo "$line" | awk '{print $3}')
                cp -L "$library" "$root/lib/"
                found=$((found + 1))
                ;;
            /*)
                loader=$(echo "$line" | awk '{print $1}')
                mkdir -p "$root$(dirname "$loader")"
                cp -L "$loader" "$root$loader"
                ;;
        esac
    done < <(ldd "$1")
    if [ "$found" -eq 0 ]; then
        echo "make-initramfs: ldd found no library for $1" >&2
        exit 1
    fi
}
copy_libraries "$program"
for extra in "${extras[@]}"; do
    file=${extra%%=*} path=${extra#*=}
    mkdir -p "$root$(dirname "$path")"
    cp -L "$file" "$root$path"
    copy_libraries "$file"
done

(cd "$root" && find . -print0 | cpio --null -o -H newc --quiet) | gzip -1 > "$output"

// SPDX-License-Identifier: LGPL-2.1-or-later
#include "PseudoFileSystems.h"

#include <linux/magic.h>

#include <cstdio>

namespace vidersim {

namespace {

// One entry per known magic: its kernel name, and whether capturing it is refused.
struct FileSystemType {
    unsigned long magic;
    const char* name;
    // True only for views of kernel state; the storage file systems at the table's end are named
    // but not refused.
    bool pseudo;
};

// statfs() reports f_type as a signed long; the magic numbers compare as
// their low 32 bits.
constexpr FileSystemType kTypes[] = {
    {PROC_SUPER_MAGIC, "proc", true},
    {SYSFS_MAGIC, "sysfs", true},
    {DEBUGFS_MAGIC, "debugfs", true},
    {TRACEFS_MAGIC, "tracefs", true},
    {SECURITYFS_MAGIC, "securityfs", true},
    {SELINUX_MAGIC, "selinuxfs", true},
    {CGROUP_SUPER_MAGIC, "cgroup", true},
    {CGROUP2_SUPER_MAGIC, "cgroup2", true},
    {DEVPTS_SUPER_MAGIC, "devpts", true},
    {BPF_FS_MAGIC, "bpf", true},
    {PSTOREFS_MAGIC, "pstore", true},
    {EFIVARFS_MAGIC, "efivarfs", true},
    {NSFS_MAGIC, "nsfs", true},
    {BINFMTFS_MAGIC, "binfmt_misc", true},
    {TMPFS_MAGIC, "tmpfs", false},
    {EXT4_SUPER_MAGIC, "ext4", false},
    {BTRFS_SUPER_MAGIC, "btrfs", false},
    {XFS_SUPER_MAGIC, "xfs", false},
    {OVERLAYFS_SUPER_MAGIC, "overlay", false},
};

// A linear scan over the table, first match wins; nullptr for a magic the table lacks.
const FileSystemType* find(long magic)
{
    // A magic with its top bit set may come from statfs() as a negative long; masking to 32 bits
    // lets it still match the table's value.
    const auto bits = static_cast<unsigned long>(magic) & 0xffffffffUL;
    for (const FileSystemType& type : kTypes) {
        if (type.magic == bits) {
            return &type;
        }
    }
    return nullptr;
}

} // namespace

bool isPseudoFileSystem(long magic)
{
    const FileSystemType* type = find(magic);
    // A magic the table does not know is never treated as pseudo, so it can be captured.
    return type != nullptr && type->pseudo;
}

std::string fileSystemTypeName(long magic)
{
    if (const FileSystemType* type = find(magic)) {
        return type->name;
    }
    // "type " plus "0x" and eight hex digits is 15 characters with the NUL, well within 32.
    char name[32];
    std::snprintf(name, sizeof(name), "type %#lx", static_cast<unsigned long>(magic) & 0xffffffffUL);
    return name;
}

} // namespace vidersim

// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_PSEUDO_FILE_SYSTEMS_H
#define VIDERSIM_PSEUDO_FILE_SYSTEMS_H

// File systems that are views of kernel state rather than storage, told by
// the magic number statfs() reports: the module refuses to capture them.

#include <string>

namespace vidersim {

// True for proc, sysfs, debugfs, tracefs, securityfs, selinuxfs, cgroup,
// cgroup2, devpts, bpf, pstore, efivarfs, nsfs and binfmt_misc.
bool isPseudoFileSystem(long magic);

// The kernel's name of the file system type ("proc"), or "type 0x..." for
// one this table does not name.
std::string fileSystemTypeName(long magic);

} // namespace vidersim

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OX_EXPORT_H
#define OX_EXPORT_H

// The support library is built with hidden visibility; its classes are
// exported explicitly so that callers share one type identity for them.
#define OX_EXPORT __attribute__((visibility("default")))

#endif

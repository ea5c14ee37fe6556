// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRCTL_COLUMN_TEXT_H
#define FLRCTL_COLUMN_TEXT_H

// Text from the driver or the file system as it appears in a column: bytes
// outside printable ASCII, the space and the backslash are written as \xHH
// (as findmnt does), so a value never splits into two columns and every
// byte can be read back. An empty text is shown as "-".

#include <string>
#include <string_view>

namespace flrctl {

std::string columnText(std::string_view text, bool keepSpaces = false);

} // namespace flrctl

#endif

// SPDX-License-Identifier: LGPL-2.1-or-later
// A minimal program built against the installed library: it opens the
// driver, and reports the failure the way a caller would when it is absent.

#include <FlrDriver.h>

#include <cstdio>

int main()
{
    try {
        FlrDriver driver;
        std::puts("driver opened");
        return 0;
    } catch (const OxException& error) {
        std::printf("%s (code %d)\n", error.what(), error.code());
        return error.code() == -1 ? 0 : 1;
    }
}

// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef EV_EVENT_H
#define EV_EVENT_H

#include <functional>
#include <string>
#include <vector>

#include "OxExport.h"

// An event record of the platform: arguments are added one by one, then the
// event is raised. A critical event goes to the system log at LOG_CRIT.
class OX_EXPORT EvEvent {
public:
    // Argument type tag of a NUL-terminated character string.
    static constexpr int kStringArgument = 11;

    // What one raised critical event carried, as handed to an observer.
    struct Raised {
        int id;
        long long value;
        int flags;
        std::vector<std::string> arguments;
    };
    using Observer = std::function<void(const Raised&)>;

    EvEvent();
    ~EvEvent();

    EvEvent(const EvEvent&) = delete;
    EvEvent& operator=(const EvEvent&) = delete;

    // Adds one argument; a string argument is copied at once, so the caller's
    // text need not outlive the call. Returns the argument count.
    int addArgument(const void* value, int type);

    EvEvent& operator<<(const char* text)
    {
        addArgument(text, kStringArgument);
        return *this;
    }

    // Raises the event as critical: one LOG_CRIT line with the identifier in
    // hex and the arguments, then the observer, if one is set. Returns 0.
    int CriticalEvent(int id, long long value, int flags);

    // Installs (or, with an empty function, removes) the process-wide
    // observer of critical events; tests use it to see what was raised.
    static void setCriticalObserver(Observer observer);

private:
    std::vector<std::string> arguments_;
};

#endif

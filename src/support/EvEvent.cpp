// SPDX-License-Identifier: LGPL-2.1-or-later
#include "EvEvent.h"

#include <syslog.h>

#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <utility>

namespace {

// The mutex guards only criticalObserver. CriticalEvent copies the observer under the lock and
// calls it after release, so an observer may itself call setCriticalObserver without deadlocking.
std::mutex observerMutex;
EvEvent::Observer criticalObserver;

// String arguments are copied, and a null one becomes "(null)". Any other type is described by its
// tag and address, never by the value it points to.
std::string describeArgument(const void* value, int type)
{
    if (type == EvEvent::kStringArgument) {
        return value != nullptr ? std::string(static_cast<const char*>(value)) : std::string("(null)");
    }
    char text[64];
    std::snprintf(text, sizeof text, "<type %d at %p>", type, value);
    return text;
}

// For example, id 5, value 0, flags 256 and arguments "a" and "b" give "critical event 0x00000005
// (0, 256): a, b". With no arguments, no colon is added.
std::string formatLogLine(const EvEvent::Raised& event)
{
    char head[96];
    std::snprintf(head, sizeof head, "critical event 0x%08" PRIX32 " (%lld, %d)",
                  static_cast<std::uint32_t>(event.id), event.value, event.flags);
    std::string line(head);
    const char* separator = ": ";
    for (const std::string& argument : event.arguments) {
        line += separator;
        line += argument;
        separator = ", ";
    }
    return line;
}

} // namespace

EvEvent::EvEvent() = default;

EvEvent::~EvEvent() = default;

// The count is taken after the push, so the first call returns 1.
int EvEvent::addArgument(const void* value, int type)
{
    arguments_.push_back(describeArgument(value, type));
    return static_cast<int>(arguments_.size());
}

int EvEvent::CriticalEvent(int id, long long value, int flags)
{
    Raised event{id, value, flags, arguments_};
    // The line goes through "%s", so a '%' in an argument is printed rather than read as a format
    // directive.
    syslog(LOG_CRIT, "%s", formatLogLine(event).c_str());

    Observer observer;
    {
        std::lock_guard<std::mutex> guard(observerMutex);
        observer = criticalObserver;
    }
    if (observer) {
        observer(event);
    }
    return 0;
}

void EvEvent::setCriticalObserver(Observer observer)
{
    std::lock_guard<std::mutex> guard(observerMutex);
    criticalObserver = std::move(observer);
}

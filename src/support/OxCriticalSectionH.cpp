// SPDX-License-Identifier: LGPL-2.1-or-later
#include "OxCriticalSectionH.h"

#include <atomic>

namespace {
// Counts constructions minus destructions. Relaxed order suffices because only the count itself is
// read, with no other memory ordered by it.
std::atomic<long> liveObjects{0};
}

OxCriticalSectionH::OxCriticalSectionH() { liveObjects.fetch_add(1, std::memory_order_relaxed); }

OxCriticalSectionH::~OxCriticalSectionH() { liveObjects.fetch_sub(1, std::memory_order_relaxed); }

// These are plain std::mutex lock and unlock, so leave must follow enter on the same thread.
void OxCriticalSectionH::enter() { mutex_.lock(); }

void OxCriticalSectionH::leave() { mutex_.unlock(); }

long OxCriticalSectionH::liveCount() noexcept { return liveObjects.load(std::memory_order_relaxed); }

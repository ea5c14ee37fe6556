# SPDX-License-Identifier: LGPL-2.1-or-later
# Through the simulated driver (run these under vider-sim): one command's
# round trip next to a bare socket round trip, and changes captured per
# second without loss.
add_executable(simdriver_bench simdriver_bench.cpp)
target_link_libraries(simdriver_bench PRIVATE flrdriver benchmark::benchmark)
add_executable(capture-rate capture_rate.cpp)
target_link_libraries(capture-rate PRIVATE flrdriver)

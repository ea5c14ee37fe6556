# SPDX-License-Identifier: LGPL-2.1-or-later
# Through the simulated driver (run these under vider-sim): one command's
# round trip next to a bare socket round trip, and changes captured per
# second without loss.
add_executable(simdriver_bench simdriver_bench.cpp)
target_link_libraries(simdriver_bench PRIVATE flrdriver benchmark::benchmark)
add_executable(capture-rate capture_rate.cpp)
target_link_libraries(capture-rate PRIVATE flrdriver)
# The consumer's scenario of the test suite, larger, and the rate of changes
# before the first overflow entry.
add_executable(consumer-rate consumer_rate.cpp
  ${PROJECT_SOURCE_DIR}/simdriver/tests/consumer/ConsumerScenario.cpp
  ${PROJECT_SOURCE_DIR}/vmtest/integration/JournalReader.cpp)
target_include_directories(consumer-rate PRIVATE ${PROJECT_SOURCE_DIR}/simdriver/tests/consumer
  ${PROJECT_SOURCE_DIR}/vmtest/integration)
target_link_libraries(consumer-rate PRIVATE flrdriver)

// The bytes this process has read through read system calls so far ("rchar" of /proc/self/io),
// for tests and benchmarks that count what an operation reads; 0 when it cannot be had.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

inline std::uint64_t processBytesRead() {
    std::ifstream io("/proc/self/io");
    std::string field;
    std::uint64_t value = 0;
    while (io >> field >> value) {
        if (field == "rchar:") return value;
    }
    return 0;
}

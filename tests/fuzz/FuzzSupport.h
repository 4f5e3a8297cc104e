#pragma once
// What the fuzz targets share: a property check that stops the run, and the
// input cut into fields at NUL bytes.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

inline void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// The input's NUL-separated fields, at least `count` of them (missing ones empty).
inline std::vector<std::string> Fields(const std::uint8_t* data, std::size_t size,
                                       std::size_t count) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            fields.emplace_back();
        } else {
            fields.back().push_back(static_cast<char>(data[i]));
        }
    }
    if (fields.size() < count) {
        fields.resize(count);
    }
    return fields;
}

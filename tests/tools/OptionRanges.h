#pragma once
// Walks every number option of a tool's command line across its range: the
// bounds are taken as given, one past them and junk are refused with the
// option's own message ("--NAME wants …").

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <span>
#include <string>
#include <variant>
#include <vector>

template <class Options> struct OptionRange {
    const char* option;
    const char* below; // nullptr: nothing is below (0 is the lowest)
    const char* lowest;
    const char* highest;
    const char* above;
    double (*get)(const Options&);
};

// `parse` takes the arguments after `prefix` (what every command line needs
// around the option) and gives Options or an error text.
template <class Options, class Parse>
void ExpectOptionRanges(std::span<const OptionRange<Options>> ranges, Parse parse,
                        const std::vector<const char*>& prefix,
                        std::initializer_list<const char*> junk) {
    const auto parseWith = [&](const char* option, const char* value) {
        std::vector<const char*> args = prefix;
        args.push_back(option);
        args.push_back(value);
        return parse(args);
    };
    for (const auto& r : ranges) {
        for (const char* good : {r.lowest, r.highest}) {
            const auto parsed = parseWith(r.option, good);
            ASSERT_TRUE(std::holds_alternative<Options>(parsed))
                << r.option << " " << good << ": " << std::get<std::string>(parsed);
            EXPECT_DOUBLE_EQ(r.get(std::get<Options>(parsed)), std::strtod(good, nullptr))
                << r.option << " " << good;
        }
        std::vector<const char*> bad{r.below, r.above};
        bad.insert(bad.end(), junk);
        for (const char* value : bad) {
            if (value == nullptr) {
                continue;
            }
            const auto parsed = parseWith(r.option, value);
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << r.option << " " << value;
            EXPECT_EQ(std::get<std::string>(parsed).rfind(std::string(r.option) + " wants ", 0), 0U)
                << std::get<std::string>(parsed);
        }
    }
}

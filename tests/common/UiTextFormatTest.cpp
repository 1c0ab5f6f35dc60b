/*
 * Checks FitFormat against a table of printf-style texts paired with the argument types they will
 * be formatted with. An accepted text comes back, sometimes rewritten, as %I64u becomes %llu; a
 * rejected one comes back as an empty optional. The rows cover escaped percent signs, surplus
 * arguments, type and size mismatches, forms such as %n, a star width or a positional index,
 * cut-off conversions, and limits on width and precision.
 */
#include "common/UiTextFormat.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using A = FormatArg;

// One row of the table: the text, the types of its arguments in order, and what FitFormat must
// return for them.
struct Case {
    const char* text;
    std::vector<FormatArg> args;
    const char* expected;  // null: rejected
};

TEST(FitFormat, AcceptsOnlyConversionsThatFitTheArguments) {
    // A width or precision of 64 is accepted and 65 is not, and digit runs too long for an int are
    // refused as well.
    const Case cases[] = {
        {"plain text", {}, "plain text"},
        {"100%% done", {}, "100%% done"},
        {"from %d to %d", {A::Int, A::Int}, "from %d to %d"},
        {"%02d:%02d:%02d", {A::Int, A::Int, A::Int}, "%02d:%02d:%02d"},
        {"only hours %d", {A::Int, A::Int, A::Int}, "only hours %d"},  // fewer conversions is safe
        {"%d%% %I64u MB %.2f MB/s", {A::Int, A::UInt64, A::Double}, "%d%% %llu MB %.2f MB/s"},
        {"%d%% %llu MB %lf", {A::Int, A::UInt64, A::Double}, "%d%% %llu MB %lf"},
        {"%.2f / %.2f %s", {A::Double, A::Double, A::String}, "%.2f / %.2f %s"},
        {"%-10s|", {A::String}, "%-10s|"},
        {"\xCB\xCE%s", {A::String}, "\xCB\xCE%s"},
        {"%s", {A::Int}, nullptr},                    // a string read from an integer
        {"%d %d", {A::Int}, nullptr},                 // more conversions than arguments
        {"%d", {}, nullptr},                          // a text shown without arguments
        {"%f", {A::Int}, nullptr},
        {"%d", {A::Double}, nullptr},
        {"%lld", {A::Int}, nullptr},                  // 64 bits read from a 32-bit argument
        {"%d", {A::UInt64}, nullptr},
        {"%n", {A::Int}, nullptr},
        {"%*d", {A::Int, A::Int}, nullptr},
        {"%1$d", {A::Int}, nullptr},
        {"%ls", {A::String}, nullptr},
        {"%c", {A::UInt64}, nullptr},
        {"%y", {A::Int}, nullptr},
        {"cut off %", {A::Int}, nullptr},
        {"%5.", {A::Int}, nullptr},
        {"%64d|%.64f", {A::Int, A::Double}, "%64d|%.64f"},
        {"%65d", {A::Int}, nullptr},                  // widths and precisions above 64 are refused
        {"%.65f", {A::Double}, nullptr},
        {"%99999999999d", {A::Int}, nullptr},         // a width that overflows an int
        {"%.2147483648s", {A::String}, nullptr},
    };
    // Streaming c.text into each check names the failing row, and the ASSERT stops before an empty
    // result is dereferenced.
    for (const Case& c : cases) {
        const std::optional<std::string> fitted = FitFormat(c.text, c.args);
        if (c.expected == nullptr) {
            EXPECT_FALSE(fitted.has_value()) << c.text;
        } else {
            ASSERT_TRUE(fitted.has_value()) << c.text;
            EXPECT_EQ(*fitted, c.expected);
        }
    }
}

}  // namespace

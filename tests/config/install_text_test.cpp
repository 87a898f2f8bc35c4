#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/installer_description.h"

namespace {

// The records a walk finds, as "id:text" with the texts' units as numbers
// below 128 only (the cases are ASCII), or "-" for none.
std::string walk(const std::vector<uint16_t>& units) {
    std::string out;
    uint32_t at = 0;
    uint16_t id = 0;
    while (const uint16_t* text =
               next_text_record(units.data(), uint32_t(units.size()), &at, &id)) {
        out += std::to_string(id) + ":";
        for (const uint16_t* u = text; *u; u++) out += char(*u);
        out += " ";
    }
    return out.empty() ? "-" : out;
}

TEST(TextRecords, WalkTable) {
    struct Case {
        std::vector<uint16_t> units;
        const char* records;
    } cases[] = {
        {{1, 'H', 'i', 0, 2, 0, 3, 'x', 0}, "1:Hi 2: 3:x "},
        {{}, "-"},
        {{0}, "-"},                       // an id without its text
        {{5, 0}, "5: "},                  // an empty text
        {{1, 'H', 'i'}, "-"},             // no NUL at the end: no record at all
        {{1, 'H', 'i', 0, 2, 'y'}, "-"},  // a last record cut short spoils the lot
        {{1, 'a', 0, 0}, "1:a "},         // a lone NUL at the end is no record
        {{7, 0, 0, 0}, "7: 0: "},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(c.units), c.records) << c.records;
}

TEST(TextRecords, FindsTheFirstOfAnIdAndReadsNumbers) {
    const std::vector<uint16_t> units = {
        TEXT_VALUE_NAME,   'N', 0, TEXT_VALUE_NUMBER, '7', '0', '0', '0', '0', 0,
        TEXT_VALUE_NUMBER, '1', 0};
    const uint16_t* number =
        find_text_record(units.data(), uint32_t(units.size()), TEXT_VALUE_NUMBER);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(text_record_number(number), 70000u);
    EXPECT_EQ(find_text_record(units.data(), uint32_t(units.size()), TEXT_QUESTION), nullptr);

    const uint16_t ten_digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '9', 0};
    EXPECT_EQ(text_record_number(ten_digits), 123456789u) << "at most 9 digits: no overflow";
    const uint16_t none[] = {'x', '1', 0};
    EXPECT_EQ(text_record_number(none), 0u);
}

}  // namespace

// Walking the records of the entry of texts as written.
#include "config/installer_description.h"

const uint16_t* next_text_record(const uint16_t* units, uint32_t count, uint32_t* at,
                                 uint16_t* id) {
    if (count == 0 || units[count - 1] != 0 || *at + 1 >= count) return nullptr;
    *id = units[(*at)++];
    const uint16_t* text = units + *at;
    while (units[*at] != 0) (*at)++;  // stops at the last unit at the latest
    (*at)++;
    return text;
}

const uint16_t* find_text_record(const uint16_t* units, uint32_t count, uint16_t id) {
    uint32_t at = 0;
    uint16_t record = 0;
    while (const uint16_t* text = next_text_record(units, count, &at, &record)) {
        if (record == id) return text;
    }
    return nullptr;
}

uint32_t text_record_number(const uint16_t* text) {
    uint32_t value = 0;
    for (int i = 0; i < 9 && text[i] >= '0' && text[i] <= '9'; i++)
        value = value * 10 + uint32_t(text[i] - '0');
    return value;
}

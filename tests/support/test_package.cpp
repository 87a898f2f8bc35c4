#include "support/test_package.h"

#include <cstring>

#include "config/config_block.h"
#include "config/installer_description.h"
#include "transfer/transfer.h"

void put_marker(Bytes& bytes, size_t at) {
    store_le32(bytes.data() + at, PATCH_MARKER_WORD_0);
    store_le32(bytes.data() + at + 4, PATCH_MARKER_WORD_1);
}

Bytes with_marker(Bytes bytes, size_t at) {
    put_marker(bytes, at);
    return bytes;
}

Bytes stand_in_stub(size_t size) {
    Bytes stub = with_marker(pattern_bytes(size, 77), kStandInConfig);
    std::memset(stub.data() + kStandInConfig + PATCH_MARKER_SIZE, 0, CONFIG_DATA_SIZE);
    return stub;
}

const char kMinimalManifest[] = R"([installer]
scr_file_name = "Aquarium.scr"
player_file_name = "Aquarium.exe"
main_entry = "SAVER"

[[entry]]
name = "SAVER"
file = "saver.scr"

[[entry]]
name = "PROJECTOR"
file = "player.exe"
)";

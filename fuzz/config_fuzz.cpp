// Any bytes as a configuration block: validated, descrambled in place and
// read field by field without reading outside the block.
#include <cstring>

#include "config/config_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ConfigBlock block;
    std::memset(&block, 0, sizeof block);
    std::memcpy(&block, data, size < sizeof block ? size : sizeof block);
    if (!descramble_config(&block)) return 0;
    const char* texts[] = {
        config_scr_file_name(&block),   config_player_file_name(&block),
        config_extra_file_name(&block), config_question_text(&block),
        config_final_message(&block),   config_failure_message(&block),
        config_progress_text(&block),   config_readme_file_name(&block),
        config_runtime_file_name(&block), config_action_command(&block),
        config_runtime_entry(&block),   config_extra_entry(&block),
        config_content_entry_1(&block), config_content_entry_2(&block),
        config_main_entry(&block),
    };
    size_t total = size_t(config_progress_total(&block)) + config_post_install_action(&block);
    for (const char* text : texts) total += std::strlen(text);  // each ends inside its field
    return total == size_t(-1);  // keeps the reads
}

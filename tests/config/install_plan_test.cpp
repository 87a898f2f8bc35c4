/*
 * Checks make_install_plan: each case fills a ConfigBlock, lets listed answer which entries exist
 * from a space-separated list, and compares the plan with the expected text. plan_text renders a
 * plan as kind:ENTRY words. A second test reads the plan's record of each existence question and
 * its answer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/installer_description.h"

namespace {

// The entries that exist, as a space-separated list of names.
int listed(const char* name, void* list) {
    // Both the list and the name are padded with spaces, so only whole names match: MOVIE is not
    // found in SAVER MOVIE2.
    std::string names = " " + std::string(static_cast<const char*>(list)) + " ";
    // The empty name is refused first, since with an empty list the padded list would be two
    // spaces and would contain a padded empty name.
    return *name && names.find(" " + std::string(name) + " ") != std::string::npos;
}

const char* kind_text(InstallStepKind kind) {
    // By InstallStepKind.
    static const char* const kTexts[] = {"main",   "content", "alias",   "extra",       "part",
                                         "player", "runtime", "preview", "preview-cut", "readme"};
    // The table follows the order of InstallStepKind; any kind past STEP_README prints as ?.
    return kind <= STEP_README ? kTexts[kind] : "?";
}

// The plan as "kind:ENTRY kind:ENTRY ...".
std::string plan_text(const InstallPlan& plan) {
    std::string text;
    for (int i = 0; i < plan.count; i++) {
        if (i) text += ' ';
        text += kind_text(plan.steps[i].kind);
        // A step without an entry, such as preview-cut, prints its kind alone.
        if (plan.steps[i].entry) text += std::string(":") + plan.steps[i].entry;
    }
    return text;
}

struct PlanCase {
    const char* name;
    const char* content_1;
    const char* content_2;
    bool preview;
    uint8_t action;
    // The entries that exist, as listed reads them.
    const char* existing;
    // The expected plan_text of the resulting plan.
    const char* plan;
};

// The screensaver file first (main, content, alias), then the extra file, the
// player, the runtime library, the preview and the README.
const PlanCase kPlans[] = {
    {"the least: main and projector", "", "", false, ACTION_NONE, "SAVER PROJECTOR",
     "main:SAVER player:PROJECTOR"},
    {"everything, the player in parts", "MOVIE", "MOVIE2", true, ACTION_OPEN_README,
     "SAVER MOVIE MOVIE2 EX STUB PROJECTOR SWFTERM RT PREVIEWSWF README",
     "main:SAVER content:MOVIE alias:MOVIE2 extra:EX part:STUB part:PROJECTOR part:SWFTERM "
     "runtime:RT preview:PREVIEWSWF readme:README"},
    {"a second content entry alone is copied, not aliased", "GONE", "MOVIE2", false, ACTION_NONE,
     "SAVER MOVIE2 PROJECTOR", "main:SAVER content:MOVIE2 player:PROJECTOR"},
    {"without STUB or PREVIEWSWF the preview is cut from the player", "", "", true,
     ACTION_START_SCREENSAVER, "SAVER PROJECTOR", "main:SAVER player:PROJECTOR preview-cut"},
    {"with STUB and no PREVIEWSWF the preview is PROJECTOR", "", "", true, ACTION_NONE,
     "SAVER STUB", "main:SAVER part:STUB part:PROJECTOR part:SWFTERM preview:PROJECTOR"},
    {"missing required entries are still planned", "", "", false, ACTION_OPEN_README, "",
     "main:SAVER player:PROJECTOR readme:README"},
};

TEST(InstallPlan, StepsInTheInstallersOrder) {
    for (const PlanCase& c : kPlans) {
        SCOPED_TRACE(c.name);
        ConfigBlock block;
        // Main, extra and runtime entries are the same in every case; EX and RT appear in a plan
        // only when the existing list holds them.
        config_init(&block);
        config_put_text(block.data.main_entry, "SAVER");
        config_put_text(block.data.content_entry_1, c.content_1);
        config_put_text(block.data.content_entry_2, c.content_2);
        config_put_text(block.data.extra_entry, "EX");
        config_put_text(block.data.runtime_entry, "RT");
        config_put_byte(block.data.make_preview, c.preview ? 1 : 0);
        config_put_byte(block.data.post_install_action, c.action);
        InstallPlan plan;
        // listed only reads the list, so the const_cast serves only to pass it as void*.
        make_install_plan(&block, listed, const_cast<char*>(c.existing), &plan);
        EXPECT_EQ(plan_text(plan), c.plan);
    }
}

TEST(InstallPlan, AsksAboutEachOptionalEntryOnce) {
    ConfigBlock block;
    config_init(&block);
    config_put_text(block.data.main_entry, "SAVER");
    config_put_text(block.data.content_entry_1, "MOVIE");
    config_put_text(block.data.runtime_entry, "RT");
    config_put_byte(block.data.make_preview, 1);
    InstallPlan plan;
    make_install_plan(&block, listed, const_cast<char*>("SAVER PROJECTOR RT"), &plan);
    std::string asked;
    // Each question prints its entry and then + or -. Unset entries print as empty names, so
    // content 2 and extra show as a bare -.
    for (int i = 0; i < plan.asked_count; i++) {
        asked += std::string(plan.asked[i].step.entry) + (plan.asked[i].exists ? "+ " : "- ");
    }
    // content 1, content 2 (unset), extra (unset), STUB, runtime, preview
    EXPECT_EQ(asked, "MOVIE- - - STUB- RT+ PREVIEWSWF- ");
}

}  // namespace

// The install plan: what the installer does, in order, for a configuration
// and the entries that exist.
#include "config/installer_description.h"

namespace {

struct Planner {
    InstallPlan* plan;
    EntryExists exists;
    void* context;

    void add(InstallStepKind kind, const char* entry) {
        if (plan->count < INSTALL_PLAN_MAX_STEPS)
            plan->steps[plan->count++] = InstallStep{kind, entry};
    }
    // Asks whether an optional entry exists, and notes the question.
    bool ask(InstallStepKind kind, const char* entry) {
        bool found = exists(entry, context) != 0;
        if (plan->asked_count < INSTALL_PLAN_MAX_STEPS)
            plan->asked[plan->asked_count++] = PlanQuestion{InstallStep{kind, entry}, found};
        return found;
    }
};

}  // namespace

void make_install_plan(const ConfigBlock* config, EntryExists exists, void* context,
                       InstallPlan* plan) {
    plan->count = 0;
    plan->asked_count = 0;
    Planner p{plan, exists, context};

    // The screensaver file: the main entry, then the content entries; the
    // second becomes an alias when it shares the first one's data.
    p.add(STEP_SCREENSAVER_MAIN, config_main_entry(config));
    const char* first = config_content_entry_1(config);
    const char* second = config_content_entry_2(config);
    bool first_exists = p.ask(STEP_SCREENSAVER_CONTENT, first);
    if (first_exists) p.add(STEP_SCREENSAVER_CONTENT, first);
    InstallStepKind second_kind = first_exists ? STEP_SCREENSAVER_ALIAS : STEP_SCREENSAVER_CONTENT;
    if (p.ask(second_kind, second)) p.add(second_kind, second);

    const char* extra = config_extra_entry(config);
    if (p.ask(STEP_EXTRA, extra)) p.add(STEP_EXTRA, extra);

    bool stub = p.ask(STEP_PLAYER_PART, kStubEntryName);
    if (stub) {
        p.add(STEP_PLAYER_PART, kStubEntryName);
        p.add(STEP_PLAYER_PART, kProjectorEntryName);
        p.add(STEP_PLAYER_PART, kTerminatorEntryName);
    } else {
        p.add(STEP_PLAYER, kProjectorEntryName);
    }

    const char* runtime = config_runtime_entry(config);
    if (p.ask(STEP_RUNTIME, runtime)) p.add(STEP_RUNTIME, runtime);

    if (config_make_preview(config)) {
        if (p.ask(STEP_PREVIEW, kPreviewEntryName)) {
            p.add(STEP_PREVIEW, kPreviewEntryName);
        } else if (!stub) {
            p.add(STEP_PREVIEW_FROM_PLAYER, nullptr);
        } else {
            p.add(STEP_PREVIEW, kProjectorEntryName);
        }
    }
    if (config_post_install_action(config) == ACTION_OPEN_README)
        p.add(STEP_README, kReadmeEntryName);
}

/*
 * Copies the plugins' recorded events out of the shared journal, whole, by kind or as readable
 * words, and builds the configurations that tell test plugins what to report. Identifiers and
 * names are derived from a seed and an index, so a test can work out the expected values again.
 */
#include "Journal.h"

#include <cstring>

#include "HostLog/LogFormat.h"

namespace testing_support {

std::vector<TcEvent> Events(LONG from) {
    std::vector<TcEvent> events;
    // The count is read once, so events recorded during the loop are left for a later call.
    for (LONG i = from, count = TcEventCount(); i < count; ++i) {
        TcEvent event;
        if (TcGetEvent(i, &event)) events.push_back(event);
    }
    return events;
}

std::vector<TcEvent> EventsOfKind(int kind) {
    std::vector<TcEvent> matching;
    for (const TcEvent& event : Events()) {
        if (event.kind == kind) matching.push_back(event);
    }
    return matching;
}

static const char* KindName(int kind) {
    switch (kind) {
        case TC_EV_ATTACH: return "attach";
        case TC_EV_DETACH: return "detach";
        case TC_EV_GETCOUNT: return "getcount";
        case TC_EV_GETINFO: return "getinfo";
        case TC_EV_CREATE: return "create";
        case TC_EV_METHOD: return "method";
        case TC_EV_DESTROY: return "destroy";
        case TC_EV_CALLBACK: return "callback";
        default: return "?";
    }
}

std::vector<std::string> EventTrail(LONG from) {
    std::vector<std::string> trail;
    for (const TcEvent& event : Events(from)) {
        std::string word = std::string(KindName(event.kind)) + ":" + hostlog::ToUtf8(event.module);
        // A negative index marks an event that belongs to no single plugin, so the word ends at
        // the module name.
        if (event.index >= 0) word += "#" + std::to_string(event.index);
        trail.push_back(word);
    }
    return trail;
}

GUID PluginGuid(unsigned seed, int index) {
    // Seed 3 and index 2 give 0xA0000003 and 2 in the first and third fields, so different seeds
    // keep modules apart.
    GUID guid = {0xA0000000u + seed, 0x5EED, static_cast<WORD>(index), {'P', 'L', 'U', 'G', 'I', 'N', 0, 0}};
    return guid;
}

TcModuleConfig ModuleWith(int count, unsigned seed, DWORD flags) {
    TcModuleConfig config;
    TcDefaultConfig(&config);
    config.count = count;
    // count may exceed the recipes, so a module can claim more plugins than it describes; the loop
    // then stays within the plugins array.
    config.recipeCount = count < TC_MAX_PLUGINS ? count : TC_MAX_PLUGINS;
    for (int i = 0; i < config.recipeCount; ++i) {
        TcPluginRecipe& recipe = config.plugins[i];
        std::memset(&recipe, 0, sizeof(recipe));
        recipe.guid = PluginGuid(seed, i);
        recipe.type = 100 + static_cast<DWORD>(i);
        recipe.flags = flags;
        std::wstring name = L"Plugin" + std::to_wstring(seed) + L"." + std::to_wstring(i);
        lstrcpynW(recipe.name, name.c_str(), TC_NAME_UNITS);
    }
    return config;
}

}  // namespace testing_support

/*
 * Finds entries in the inspector's JSON document and prepares texts and configurations for the
 * tests. Lookups by module path or plugin name go through Find, which copies the first match or
 * gives a null value, so a missing entry fails a test's comparison instead of throwing. CheckEntry
 * goes from name to check by way of the plugin's index.
 */
#include "InspectorTest.h"

#include <algorithm>
#include <cwctype>

#include "HostLog/LogFormat.h"

namespace inspect_tests {

namespace {

nlohmann::json Find(const nlohmann::json& document, const char* list, const char* field, const std::string& value,
                    bool suffix) {
    if (!document.is_object() || !document.contains(list)) return nullptr;
    for (const nlohmann::json& entry : document[list]) {
        if (!entry.contains(field) || !entry[field].is_string()) continue;
        std::string text = entry[field].get<std::string>();
        // The size is compared first, because the subtraction would wrap for a text shorter than
        // value.
        if (suffix ? text.size() >= value.size() && text.compare(text.size() - value.size(), value.size(), value) == 0
                   : text == value) {
            return entry;
        }
    }
    return nullptr;
}

}  // namespace

std::string Utf8(const std::wstring& text) { return hostlog::ToUtf8(text); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string PlainLines(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

nlohmann::json ModuleEntry(const nlohmann::json& document, const std::wstring& fileName) {
    // The leading backslash makes the whole file name count: Good.dll does not match a path ending
    // in \AVPlugin_A_Good.dll.
    return Find(document, "modules", "path", "\\" + Utf8(fileName), true);
}

// The pointer leads into modules, so that list must outlive it unchanged. A bare ending is enough
// here: Good.dll does match AVPlugin_A_Good.dll.
const nlohmann::json* ModuleNamed(const nlohmann::json& modules, const std::string& fileName) {
    for (const nlohmann::json& module : modules) {
        std::string path = module.value("path", "");
        if (path.size() >= fileName.size() && path.compare(path.size() - fileName.size(), fileName.size(), fileName) == 0) {
            return &module;
        }
    }
    return nullptr;
}

nlohmann::json PluginEntry(const nlohmann::json& document, const std::string& name) {
    return Find(document, "plugins", "name", name, false);
}

nlohmann::json CheckEntry(const nlohmann::json& document, const std::string& name) {
    nlohmann::json plugin = PluginEntry(document, name);
    if (plugin.is_null() || !document.contains("checks")) return nullptr;
    for (const nlohmann::json& check : document["checks"]) {
        if (check["index"] == plugin["index"]) return check;
    }
    return nullptr;
}

TcModuleConfig OnePlugin(const std::wstring& name, unsigned seed, DWORD flags) {
    TcModuleConfig config = testing_support::ModuleWith(1, seed, flags);
    // Replaces the name ModuleWith gave; a longer one is cut to TC_NAME_UNITS - 1 characters and
    // still terminated.
    lstrcpynW(config.plugins[0].name, name.c_str(), TC_NAME_UNITS);
    return config;
}

}  // namespace inspect_tests

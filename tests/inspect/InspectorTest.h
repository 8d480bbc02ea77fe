// What the inspector tests share: reading its JSON document, and the test
// plugin configurations they lay out.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CaseName.h"
#include "InspectorHost.h"

namespace inspect_tests {

// The entry of document["modules"] whose path ends in fileName, or a null value.
nlohmann::json ModuleEntry(const nlohmann::json& document, const std::wstring& fileName);
// The entry of modules (a document's "modules", or another list of them) whose path ends in fileName, or null.
const nlohmann::json* ModuleNamed(const nlohmann::json& modules, const std::string& fileName);
// The entry of document["plugins"] with that name, or a null value.
nlohmann::json PluginEntry(const nlohmann::json& document, const std::string& name);
// The entry of document["checks"] for the plugin with that name, or a null value.
nlohmann::json CheckEntry(const nlohmann::json& document, const std::string& name);

bool Contains(const std::string& text, const std::string& part);
// What a program wrote in text mode, with its line ends back to plain line feeds.
std::string PlainLines(std::string text);
std::string Utf8(const std::wstring& text);

using testing_support::CaseName;

// One plugin named name, single-instance unless flags say otherwise, with an identifier made from seed.
TcModuleConfig OnePlugin(const std::wstring& name, unsigned seed, DWORD flags = 0);

}  // namespace inspect_tests

/*
 * Turns an inspection's findings into test cases and then into the text of one XML report.
 * JunitReport walks the modules, the untried paths, the plugin checks and the unload checks in
 * that order and adds a TestCase for each one it reports. JunitError makes a single case from a
 * message. Both hand their list to Document, which counts the outcomes and writes the elements.
 * The texts stay unescaped until Document passes them through XmlEscape, so escaping them earlier
 * would do it twice.
 */
#include "Junit.h"

#include "HostLog/LogFormat.h"
#include "Report.h"

namespace inspect {

namespace {

struct TestCase {
    std::string classname;
    std::string name;
    std::string failure;  // empty when it passed
    // Read only when failure is not empty; a case without failure text counts as passed whatever
    // this says.
    bool error = false;   // crashed or hung rather than failed
};

// Goes through the cases twice because the totals stand in the opening tags, ahead of the cases
// themselves. With three cases, one passed, one failed and one crashed, both tags say tests 3,
// failures 1, errors 1.
std::string Document(const std::vector<TestCase>& cases) {
    size_t failures = 0;
    size_t errors = 0;
    for (const TestCase& c : cases) {
        if (c.failure.empty()) continue;
        (c.error ? errors : failures) += 1;
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites name=\"avplugin-inspect\" tests=\"" + std::to_string(cases.size()) + "\" failures=\"" +
           std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\">\n";
    xml += "  <testsuite name=\"avplugin-inspect\" tests=\"" + std::to_string(cases.size()) + "\" failures=\"" +
           std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\">\n";
    for (const TestCase& c : cases) {
        xml += "    <testcase classname=\"" + XmlEscape(c.classname) + "\" name=\"" + XmlEscape(c.name) + "\"";
        if (c.failure.empty()) {
            xml += "/>\n";
            continue;
        }
        const char* element = c.error ? "error" : "failure";
        xml += ">\n      <" + std::string(element) + " message=\"" + XmlEscape(c.failure) + "\">" +
               XmlEscape(c.failure) + "</" + element + ">\n    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

bool IsError(CheckResult::Outcome outcome) {
    return outcome == CheckResult::Outcome::Crashed || outcome == CheckResult::Outcome::Hung;
}

}  // namespace

// Works in a single pass, so the ampersand of an entity just added is not escaped again: a<b & c
// becomes a&lt;b &amp; c. Line feeds, tabs and carriage returns become character references
// because a parser turns the raw characters into spaces inside an attribute value.
std::string XmlEscape(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would
        // fail the 0x20 test below; as unsigned they are kept.
        unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&apos;"; break;
            case '\n': escaped += "&#10;"; break;
            case '\t': escaped += "&#9;"; break;
            case '\r': escaped += "&#13;"; break;
            default:
                // XML 1.0 has no way to carry the other control characters; they are left out.
                if (byte >= 0x20) escaped += c;
                break;
        }
    }
    return escaped;
}

std::string JunitReport(const Inspection& inspection) {
    const LoadReport& load = inspection.load;
    std::vector<TestCase> cases;
    for (size_t i = 0; i < load.modules.size(); ++i) {
        if (!inspection.InFocus(static_cast<long>(i))) continue;
        const ModuleReport& module = load.modules[i];
        TestCase c{"modules", hostlog::ToUtf8(ShownPath(module.path, load.root)), "", false};
        // A module gives one case however many problems it has. Their texts are joined with line
        // feeds, and a single crash or hang among them makes the whole case an error. A module
        // that stays loaded but has a problem is reported as not passed too.
        for (const Problem& problem : module.problems) {
            Explanation why = Explain(problem, module.path);
            c.failure += (c.failure.empty() ? "" : "\n") + why.code + ": " + why.reason + "; fix: " + why.advice;
            c.error = c.error || problem.kind == ProblemKind::Crashed || problem.kind == ProblemKind::Hung;
        }
        cases.push_back(c);
    }
    // These paths are added without a focus test, unlike the other three groups.
    for (const std::wstring& path : inspection.untried) {
        cases.push_back({"modules", hostlog::ToUtf8(ShownPath(path, load.root)),
                         "untried: the scan stopped at a module that crashed or hung before it reached this one",
                         true});
    }
    for (const CheckResult& check : inspection.checks) {
        if (!inspection.CheckInFocus(check.position)) continue;
        // The check's position is used directly as an index into plugins, so the two must keep the
        // same numbering.
        const PluginRecord& plugin = inspection.plugins[static_cast<size_t>(check.position)];
        cases.push_back({"checks", "#" + std::to_string(check.position) + " " + hostlog::ToUtf8(DescName(plugin.desc)) +
                                       " " + GuidText(plugin.desc.guid),
                         check.Passed() ? "" : check.summary, IsError(check.outcome)});
    }
    for (const UnloadCheck& check : inspection.unloadChecks) {
        if (!inspection.InFocus(check.module)) continue;
        cases.push_back({"unload", hostlog::ToUtf8(ShownPath(load.modules[static_cast<size_t>(check.module)].path,
                                                             load.root)),
                         check.Passed() ? "" : check.summary, IsError(check.outcome)});
    }
    // Also reached when modules exist but none is in focus and nothing else was added; without
    // this case the report would hold zero tests and no failure.
    if (cases.empty()) cases.push_back({"modules", "plugin folder", "no plugin module found", false});
    return Document(cases);
}

std::string JunitError(const std::string& message) {
    return Document({{"inspector", "plugin manager", message, true}});
}

}  // namespace inspect

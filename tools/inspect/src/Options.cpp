/*
 * Turns the command line into an Options value, or into one sentence saying why it cannot be used.
 * CLI11 only splits the arguments: flags and a few texts go straight into Options, while numbers
 * and paths are first held as local strings. ParseArguments then checks ranges and combinations
 * itself, so that the wording of those messages stays here. The paths are converted to wide
 * strings last, once nothing can be refused any more.
 */
#include "Options.h"

#include <CLI/CLI.hpp>

#include "HostLog/LogFormat.h"
#include "Isolation.h"
#include "ModuleProbe.h"

namespace inspect {

// The ranges and defaults in this text are typed by hand, so they have to be changed together with
// the checks in ParseArguments: "1 to 32" for --jobs, for example, repeats the bounds passed to
// ReadNumber there.
const char kUsage[] =
    "Usage: avplugin-inspect [options] [ROOT]\n"
    "\n"
    "Lists the AV plugins that AVPluginManager.dll finds in ROOT and in each of\n"
    "its immediate subfolders (default: the AVPlugins folder beside the DLL),\n"
    "the module each came from, why any module was refused, and files that look\n"
    "like plugin modules but are never offered (notes). ROOT may also be one\n"
    "module file: it is then scanned in a folder of its own and shown in detail.\n"
    "\n"
    "Options:\n"
    "  --check          create and release instances of every plugin and check its\n"
    "                   type, flags and instance rule (plugin methods are never called);\n"
    "                   with --isolate also load and free each module N times and\n"
    "                   report TLS slots, handles or memory it leaves behind\n"
    "  --plugin ID|NAME limit the report to one plugin (identifier or name) and show\n"
    "                   every field of it\n"
    "  --isolate        run the plugins' code in child processes, so that a plugin\n"
    "                   that crashes or hangs is reported and the inspection goes on,\n"
    "                   and the exports are called through a stack check\n"
    "  --timeout SECS   how long one step of plugin code may take (default 20); with\n"
    "                   --isolate per child process, without it the run is ended\n"
    "  --jobs N         with --isolate: how many modules the manager's probe\n"
    "                   describes, and the inspector's children check, at once,\n"
    "                   1 to 32 (default: the processors, at most 8)\n"
    "  --unload-cycles N  with --check --isolate: loads per module (default 50)\n"
    "  --allow-unload-leak  with --check --isolate: a module that leaves state behind\n"
    "                   on every unload (as one built with exceptions does) is a\n"
    "                   warning, not a failed check\n"
    "  --cache FILE     show what the registry cache FILE holds and whether each\n"
    "                   module file is still current, or why FILE is not valid;\n"
    "                   FILE is only read, and no module is loaded\n"
    "  --refresh-cache FILE  scan ROOT isolated, as a host with FILE as its cache\n"
    "                   and loading on first use would; the scan rewrites FILE;\n"
    "                   show each module's state and where its plugins came from\n"
    "  --json           print one JSON document instead of text\n"
    "  --junit FILE     also write the findings as a JUnit XML report to FILE\n"
    "  --log            show every line the manager writes\n"
    "  --dll PATH       the AVPluginManager.dll to load (default: beside this program)\n"
    "  --version        show the inspector's and the plugin manager's versions\n"
    "  --help           show this help\n"
    "\n"
    "Exit status:\n"
    "  0  passed: every module loaded and, with --check, every check passed (an\n"
    "     unload leak accepted with --allow-unload-leak is a warning and still passes)\n"
    "  1  a module was refused (wholly or some of its plugins) or a check failed\n"
    "  2  bad usage, or the plugin manager cannot be loaded\n"
    "  3  a plugin crashed or hung\n";

namespace {

// A whole number from min to max, or false.
bool ReadNumber(const std::string& text, int min, int max, int* value) {
    // Nine digits are at most 999,999,999, which fits an int, so std::stoi cannot throw for
    // overflow; the digit test rules out its other exception, and with it signs, spaces and
    // fractions. "007" reads as 7, while "-5" and "1.5" are refused. On false, *value is left as
    // it was.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    int number = std::stoi(text);
    if (number < min || number > max) return false;
    *value = number;
    return true;
}

// The option a CLI11 message is about: its first word, up to a colon.
std::string OptionIn(const std::string& message) {
    // CLI11 puts the option's name before a colon, so "--timeout: 1 required" gives "--timeout".
    // Without a colon the whole message is taken, and a text that does not start with "--" gives
    // an empty string, for which the caller says "an option".
    size_t colon = message.find(':');
    std::string first = message.substr(0, colon);
    return first.compare(0, 2, "--") == 0 ? first : std::string();
}

}  // namespace

// Returns an empty string on success and otherwise the message for the first problem found. Flags
// are written during the parse, so after an error options may be partly filled and should not be
// used. --help and --version do not cut the checks short: "--help --jobs 99" still returns the
// --jobs message.
std::string ParseArguments(const std::vector<std::string>& args, Options* options) {
    CLI::App app("avplugin-inspect");
    // Called without a name, this removes CLI11's own help flag. Otherwise --help would clash with
    // the plain flag added below, and parsing it would throw instead of setting options->help.
    app.set_help_flag();
    // On Windows CLI11 would take "/name" for an option; here it is a folder
    // (Wine passes Unix paths that way).
    app.allow_windows_style_options(false);
    // Unknown options and extra arguments come back to be named here.
    app.allow_extras();
    // Numbers are received as text too, so that a bad one reaches ReadNumber and gets a message
    // naming the allowed range, not CLI11's conversion error.
    std::string dll;
    std::string root;
    std::string timeout;
    std::string cycles;
    std::string jobs;
    std::string junit;
    std::string probe;
    std::string cache;
    std::string refresh;
    app.add_flag("--help,-h", options->help);
    app.add_flag("--version", options->version);
    app.add_flag("--check", options->check);
    app.add_flag("--isolate", options->isolate);
    app.add_option("--timeout", timeout);
    app.add_option("--jobs", jobs);
    app.add_option("--unload-cycles", cycles);
    app.add_flag("--allow-unload-leak", options->allowUnloadLeak);
    app.add_option("--plugin", options->plugin);
    app.add_flag("--json", options->json);
    app.add_option("--junit", junit);
    app.add_flag("--log", options->log);
    app.add_option("--dll", dll);
    app.add_option("--cache", cache);
    app.add_option("--refresh-cache", refresh);
    app.add_option("ROOT", root);
    // The inspector's own children; not for people, so not in the help.
    app.add_flag(kListChildOption, options->isListChild)->group("");
    app.add_option(kCheckChildOption, options->checkChild)->group("");
    app.add_option(kProbeChildOption, probe)->group("");
    app.add_flag(kSlotsOption, options->probeSlots)->group("");
    std::string isolatedCache;
    app.add_option(kIsolatedCacheOption, isolatedCache)->group("");
    // The parser skips the first entry as the program's name. The pointers borrow from args, which
    // outlives the parse.
    std::vector<const char*> argv = {"avplugin-inspect"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ArgumentMismatch& error) {
        // ArgumentMismatch derives from ParseError, so its handler has to stand before the general
        // one or it would never run.
        std::string option = OptionIn(error.what());
        return (option.empty() ? std::string("an option") : option) + " needs a value after it";
    } catch (const CLI::ParseError& error) {
        return std::string("the arguments cannot be read (") + error.what() + ")";
    }
    // The first leftover decides the message. ROOT takes one positional argument, so a leftover
    // without a dash is a further one: with "A B", A becomes ROOT and B is named here.
    for (const std::string& extra : app.remaining()) {
        if (extra.compare(0, 1, "-") == 0) return "there is no option " + extra;
        return "only one ROOT can be given, and " + extra + " is a second one";
    }
    // Asking count, not whether the text is empty, tells an option left out from one given as "".
    // Left out, the value already in options stands; given as "", it fails ReadNumber and is
    // reported.
    if (app.count("--timeout") > 0 && !ReadNumber(timeout, 1, 86400, &options->timeoutSeconds)) {
        return "--timeout takes a whole number of seconds from 1 to 86400, not \"" + timeout + "\"";
    }
    if (app.count("--jobs") > 0 && !ReadNumber(jobs, 1, 32, &options->jobs)) {
        return "--jobs takes a whole number from 1 to 32, not \"" + jobs + "\"";
    }
    // Either cache option rules --jobs out as well, even beside --isolate.
    if (app.count("--jobs") > 0 && (!options->isolate || !cache.empty() || !refresh.empty())) {
        return "--jobs applies only with --isolate";
    }
    if (app.count("--unload-cycles") > 0 && !ReadNumber(cycles, 1, 100000, &options->unloadCycles)) {
        return "--unload-cycles takes a whole number from 1 to 100000, not \"" + cycles + "\"";
    }
    // A probe child is given its cycles without --check and --isolate, so a set probe path lifts
    // this rule.
    if (app.count("--unload-cycles") > 0 && !(options->check && options->isolate) && probe.empty()) {
        return "--unload-cycles applies only with --check --isolate";
    }
    if (options->allowUnloadLeak && !(options->check && options->isolate)) {
        return "--allow-unload-leak applies only with --check --isolate";
    }
    // The probe measures unloads only when asked to.
    if (!probe.empty() && app.count("--unload-cycles") == 0) options->unloadCycles = 0;
    // From here on an empty string means "not given", so an option given with an empty value has
    // to be refused first; otherwise --plugin "" would pass for no filter at all.
    if (app.count("--plugin") > 0 && options->plugin.empty()) return "--plugin needs an identifier or a name";
    if (app.count("--junit") > 0 && junit.empty()) return "--junit needs a file name";
    if (app.count("--cache") > 0 && cache.empty()) return "--cache needs a file name";
    if (app.count("--refresh-cache") > 0 && refresh.empty()) return "--refresh-cache needs a file name";
    // Both names end up in the one variable cache below, where the refresh file would silently
    // replace the other.
    if (!cache.empty() && !refresh.empty()) return "--cache shows a file and --refresh-cache rewrites one: give one of them";
    if (!cache.empty() && !root.empty()) {
        return "--cache FILE only shows the file and takes no ROOT; --refresh-cache FILE ROOT scans ROOT and rewrites FILE";
    }
    // --jobs was refused with --cache above, and --unload-cycles and --allow-unload-leak need
    // --check, which is refused here, so they need no test of their own.
    if (!cache.empty() && (options->check || options->isolate || !options->plugin.empty() || app.count("--timeout") > 0)) {
        return "--cache goes with --json and --dll only";
    }
    // The refresh always scans isolated; --isolate says so again.
    if (!refresh.empty() && (options->check || !options->plugin.empty())) {
        return "--refresh-cache goes with ROOT, --isolate, --timeout, --json and --dll only";
    }
    // Both options share cacheFile from here on, and refreshCache tells them apart. This must
    // follow the checks above, which take a filled cache to mean --cache: done earlier,
    // "--refresh-cache FILE ROOT" would be refused for its ROOT.
    if (!refresh.empty()) {
        cache = refresh;
        options->refreshCache = true;
    }
    // The arguments are taken as UTF-8 and the paths are kept as wide strings. An option that was
    // not given becomes an empty one.
    options->dll = hostlog::FromUtf8(dll);
    options->root = hostlog::FromUtf8(root);
    options->junit = hostlog::FromUtf8(junit);
    options->probeChild = hostlog::FromUtf8(probe);
    options->cacheFile = hostlog::FromUtf8(cache);
    options->isolatedCache = hostlog::FromUtf8(isolatedCache);
    return {};
}


}  // namespace inspect

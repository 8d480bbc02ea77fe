// Seeded random sequences of creations, releases (double and foreign ones
// included), method calls, descriptions and counts over plugins with random
// flags and shared identifiers, each step checked against a small model of
// the manager. The registry holds thousands of records, so the manager's
// index is what finds them, while the model walks its own list. A failure prints its seed and the shortest sequence that still
// fails. AVPM_MODEL_SEEDS and AVPM_MODEL_STEPS make a longer run;
// AVPM_MODEL_SEED replays one seed.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <sstream>

#include "CoreManager.h"
#include "Reliability.h"

using namespace testing_support;
using AVPluginManager::CAVPluginManager;

namespace {

// The module names are compared by address (record.module == module), so the code must keep
// passing these two arrays themselves; an equal string stored elsewhere would match no record.
const wchar_t kRootModule[] = L"AVPlugin_ModelA.dll";
const wchar_t kSubModule[] = L"AVPlugin_ModelB.dll";

GUID PoolGuid(unsigned number) { return PluginGuid(700 + number, 0); }

// What the model knows of one record a module reports.
struct Record {
    TcPluginRecipe recipe;
    GUID id;  // what the module reports: the recipe's identifier, with its round in the big module
    const wchar_t* module;
    // Counts from 0 within the module. In the root's module it runs past TC_MAX_PLUGINS, and index
    // % TC_MAX_PLUGINS then gives the recipe the record repeats.
    LONG index;
    bool refused;  // broken: never registered
    bool Multi() const { return (recipe.flags & AVPF_MULTI_INSTANCE) != 0; }
};

// The plugins of one seed: two modules, one in the root and one in a
// subfolder, so the registry order is known; identifiers drawn from a small
// pool so that records share them. The root's module repeats its eight recipes
// thousands of times, each round with identifiers of its own (the first
// round's are the pool's), so the subfolder's records are later duplicates.
struct World {
    unsigned poolSize = 0;
    std::vector<Record> records;    // every record, in discovery order
    // A position in this vector is the entry number the manager is expected to use, so it is
    // passed unchanged to GetPluginInfo and EntryInstanceCount.
    std::vector<size_t> registry;   // positions in records of the registered ones

    // All choices come from one generator in a fixed sequence, so Play can rebuild the same world
    // from the seed alone. Adding, removing or moving a draw changes what the later draws yield,
    // and a seed noted earlier then stands for another world.
    static World Make(unsigned seed) {
        std::mt19937 random(seed);
        World world;
        // One to four identifiers for the eight recipes of the root's module, so some of those
        // recipes must share one.
        world.poolSize = 1 + random() % 4;
        for (const wchar_t* module : {kRootModule, kSubModule}) {
            const bool big = module == kRootModule;
            const int recipes = big ? TC_MAX_PLUGINS : 1 + static_cast<int>(random() % 3);
            std::vector<Record> drawn;
            for (int i = 0; i < recipes; ++i) {
                Record record{};
                record.module = module;
                record.index = i;
                TcPluginRecipe& recipe = record.recipe;
                recipe.guid = PoolGuid(random() % world.poolSize);
                recipe.reserved1 = random();
                recipe.reserved2 = random();
                recipe.type = random();
                // The multi-instance bit is cleared and then set by a draw of its own; the other
                // bits stay random, so a manager that tests the whole flags value instead of this
                // bit shows up.
                recipe.flags = (random() & ~AVPF_MULTI_INSTANCE) | (random() % 2 ? AVPF_MULTI_INSTANCE : 0);
                std::wstring name = std::wstring(big ? L"A" : L"B") + std::to_wstring(i);
                lstrcpynW(recipe.name, name.c_str(), TC_NAME_UNITS);
                recipe.createReturnsZero = random() % 6 == 0;
                // Zero is listed twice, so about half the recipes have a Method7 that succeeds.
                // The other two are a positive and a negative failure: the Call step expects
                // E_FAIL for both, including 1.
                const LONG results[] = {0, 0, 1, static_cast<LONG>(0x80000000)};
                recipe.methodResult[7] = results[random() % 4];
                // Two recipes in ten are broken, either by one null function pointer or by a name
                // without terminator.
                switch (random() % 10) {
                    case 0: recipe.nullFunction = TC_FN_CREATE + static_cast<int>(random() % AVPLUGIN_SLOT_COUNT); break;
                    case 1: recipe.unterminatedName = 1; break;
                    default: break;
                }
                record.refused = recipe.nullFunction != TC_FN_NONE || recipe.unterminatedName != 0;
                drawn.push_back(record);
            }
            // Between 2000 and 3999 records. The number need not be a multiple of the recipes, so
            // the last round may be cut short.
            const int count = big ? 2000 + static_cast<int>(random() % 2000) : recipes;
            for (int i = 0; i < count; ++i) {
                Record record = drawn[static_cast<size_t>(i % recipes)];
                record.index = i;
                record.id = record.recipe.guid;
                if (big) {
                    // The round goes into the last two bytes, high byte first. Record 2060 is in
                    // round 2060 / 8 = 257, giving 1 and 1; the highest possible round, 3999 / 8 =
                    // 499, still fits. This has to agree with what the module reports when
                    // Configure sets distinctRounds.
                    record.id.Data4[6] = static_cast<BYTE>((i / recipes) >> 8);
                    record.id.Data4[7] = static_cast<BYTE>(i / recipes);
                }
                // Must come before the push below: records.size() is then the position this record
                // is about to take. Refused records are still added to records, because the module
                // reports them too.
                if (!record.refused) world.registry.push_back(world.records.size());
                world.records.push_back(record);
            }
        }
        return world;
    }

    // Has to run before a Sequence is built, since its constructor loads the modules and reads
    // their plugins.
    void Configure() const {
        for (const wchar_t* module : {kRootModule, kSubModule}) {
            TcModuleConfig config;
            TcDefaultConfig(&config);
            // Both counters are rebuilt from the records below, replacing whatever the default
            // configuration holds.
            config.count = 0;
            config.recipeCount = 0;
            for (const Record& record : records) {
                if (record.module != module) continue;
                // Only the first round supplies recipes, broken ones included, so recipe positions
                // match record indexes. The count on the next line takes in all rounds: 2500
                // records give a count of 2500 and 8 recipes.
                if (record.index < TC_MAX_PLUGINS) config.plugins[config.recipeCount++] = record.recipe;
                ++config.count;
            }
            config.distinctRounds = module == kRootModule ? 1 : 0;
            TcConfigure(module, &config);
        }
    }

    // The registry position an identifier resolves to: its first record.
    std::optional<size_t> Find(const GUID& id) const {
        // Walking the registry rather than the records skips refused ones: if the first record
        // with an identifier is broken, the next good one with the same identifier wins.
        for (size_t i = 0; i < registry.size(); ++i) {
            if (IsEqualGUID(records[registry[i]].id, id)) return i;
        }
        return std::nullopt;
    }
};

// The three release kinds differ only in where the pointer comes from: a live instance, one
// already released, or one this manager did not make. All go through Sequence::Release, which
// expects S_OK each time.
enum class Kind { Create, Release, ReleaseAgain, ReleaseForeign, Describe, Count, Call };

// One step; its choices are taken modulo what exists when it runs, so any
// subsequence of a sequence is a sequence too.
struct Step {
    Kind kind;
    // For Create the lowest bit selects the source of the identifier and the remaining bits which
    // one; for ReleaseForeign the lowest bit selects the pointer.
    unsigned choice;
    // The param of a Create or the first argument of a Call; the other kinds ignore it.
    unsigned value;
};

// A step as the failure report prints it; live and released instances are
// numbered in order of creation and release.
std::string Describe(const Step& step, unsigned poolSize) {
    std::ostringstream out;
    switch (step.kind) {
        case Kind::Create:
            out << "Create(";
            // Follows the arithmetic of Sequence::Create and must change with it. With a pool of
            // 2, choice 7 is odd and names registry record 3; choice 6 gives 3 % 3 = 0, identifier
            // 0; choice 4 gives 2 % 3 = 2, the unregistered one.
            if (step.choice % 2 != 0) {
                out << "the identifier of registry record " << step.choice / 2 << " modulo their number";
            } else if (step.choice / 2 % (poolSize + 1) == poolSize) {
                out << "an unregistered identifier";
            } else {
                out << "identifier " << step.choice / 2 % (poolSize + 1);
            }
            out << ", param " << step.value << ")";
            break;
        case Kind::Release: out << "Release(live instance " << step.choice << " modulo their number)"; break;
        case Kind::ReleaseAgain: out << "ReleaseAgain(released instance " << step.choice << " modulo their number)"; break;
        case Kind::ReleaseForeign: out << "ReleaseForeign(" << (step.choice % 2 ? "other manager's" : "bogus") << ")"; break;
        case Kind::Describe: out << "GetPluginInfo(choice " << step.choice << ")"; break;
        case Kind::Count: out << "GetPluginCount()"; break;
        case Kind::Call: out << "Method7(live " << step.choice << ", " << step.value << ")"; break;
    }
    return out.str();
}

std::vector<Step> MakeSteps(unsigned seed, int count) {
    // Seeded differently from World::Make, so the steps do not repeat the numbers that shaped the
    // world, and a new draw there leaves the steps alone.
    std::mt19937 random(seed ^ 0x5EEDu);
    std::vector<Step> steps;
    // Repeated entries act as weights: three creations and two releases in ten, so instances tend
    // to accumulate. The modulus below must equal the length of this array.
    const Kind weights[] = {Kind::Create, Kind::Create, Kind::Create, Kind::Release, Kind::Release,
                            Kind::ReleaseAgain, Kind::ReleaseForeign, Kind::Describe, Kind::Count, Kind::Call};
    for (int i = 0; i < count; ++i) {
        // A braced list is evaluated from left to right, which fixes the order of the three draws;
        // as plain function arguments their order would be up to the compiler.
        steps.push_back({weights[random() % 10], static_cast<unsigned>(random() % 100000),
                         static_cast<unsigned>(random() % 1000)});
    }
    return steps;
}

struct Instance {
    IAVPlugin* pointer;
    // Identifies the instance in the harness's journal and destroy counts. The pointer cannot do
    // that for long, since an address may be used again once its instance is gone.
    AVPluginHandle handle;
    size_t entry;  // registry position of the record it was made from
};

// One sequence played on a fresh manager, against the model.
class Sequence {
public:
    // Keeps a reference to the world, which must therefore outlive the sequence. Both managers
    // scan the same folder, so they hold the same registry.
    Sequence(const World& world, IUnknown* host, const std::wstring& root) : m_world(world) {
        m_manager.Create(host);
        m_foreign.Create(host);
        TcSetRecording(0);  // thousands of info calls would fill the journal
        m_manager->InitPlugins(root.c_str());
        m_foreign->InitPlugins(root.c_str());
        // Recording must be on again before the first step, because Create and Call judge the
        // manager by the journal.
        TcSetRecording(1);
        // The other manager holds an instance of the first plugin that makes one.
        for (size_t entry = 0; entry < world.registry.size(); ++entry) {
            const Record& record = world.records[world.registry[entry]];
            // A later duplicate is passed over because the manager would create from the first
            // record with that identifier, and a recipe that makes no instance would leave nothing
            // to hold.
            if (world.Find(record.id) == entry && !record.recipe.createReturnsZero) {
                m_foreign->CreatePlugin(&record.id, 0, &m_foreignInstance);
                // Read straight after the creation, while the newest handle is still this
                // instance's.
                m_foreignHandle = LastHandle();
                break;
            }
        }
    }

    // The first difference from the model, or nothing.
    std::optional<std::string> Check(const Step& step) {
        std::ostringstream fault;
        Apply(step, fault);
        // The invariants are checked only if the step itself agreed; after a difference the model
        // no longer describes the manager, and more messages would only blur the first one.
        if (fault.tellp() == 0) Invariants(fault);
        // An empty stream is the sign of agreement, so the checks must write to it only when
        // something differs.
        if (fault.tellp() == 0) return std::nullopt;
        return fault.str();
    }

    std::optional<std::string> End() {
        std::ostringstream fault;
        // Both managers go before anything is counted: the instances still live, and the one the
        // other manager holds, are ended only by their manager's destruction. A count of 0 then
        // means a leak, 2 a double end. No step can be checked afterwards.
        m_manager.Reset();
        m_foreign.Reset();
        for (LONG handle = 1; handle <= TcHandleCount(); ++handle) {
            LONG destroys = TcDestroyCount(static_cast<AVPluginHandle>(handle));
            if (destroys != 1) fault << "after destruction handle " << handle << " was ended " << destroys << " times";
        }
        if (fault.tellp() == 0) return std::nullopt;
        return fault.str();
    }

private:
    // Handles are numbered from 1, so their count is also the newest handle.
    static AVPluginHandle LastHandle() { return static_cast<AVPluginHandle>(TcHandleCount()); }

    void Apply(const Step& step, std::ostringstream& fault) {
        switch (step.kind) {
            case Kind::Create: Create(step, fault); break;
            case Kind::Release:
                // The pointer is passed by value, which matters because Release erases the very
                // element it was read from. With nothing live the step does nothing, so it stays
                // valid when Shrink drops the creations before it.
                if (!m_live.empty()) Release(m_live[step.choice % m_live.size()].pointer, fault);
                break;
            case Kind::ReleaseAgain:
                if (!m_released.empty()) Release(m_released[step.choice % m_released.size()], fault);
                break;
            case Kind::ReleaseForeign: {
                // The address of a live static object, which no plugin instance can share. It also
                // stands in when the other manager has no instance to offer.
                static int bogus;
                IAVPlugin* pointer = step.choice % 2 && m_foreignInstance != nullptr
                                         ? m_foreignInstance
                                         : reinterpret_cast<IAVPlugin*>(&bogus);
                Release(pointer, fault);
                break;
            }
            case Kind::Describe: Describe(step, fault); break;
            case Kind::Count: {
                LONG count = m_manager->GetPluginCount();
                if (count != static_cast<LONG>(m_world.registry.size())) {
                    fault << "GetPluginCount gave " << count << ", the model " << m_world.registry.size();
                }
                break;
            }
            case Kind::Call: {
                if (m_live.empty()) break;
                const Instance& instance = m_live[step.choice % m_live.size()];
                LONG result = m_world.records[m_world.registry[instance.entry]].recipe.methodResult[7];
                // Marks the end of the journal just before the call, so Events(mark) returns only
                // what this call recorded.
                LONG mark = TcEventCount();
                HRESULT hr = instance.pointer->Method7(step.value, 2, 3, 4);
                std::vector<TcEvent> events = Events(mark);
                if (hr != (result == 0 ? S_OK : E_FAIL)) fault << "Method7 gave 0x" << std::hex << hr;
                // The size is tested first; the comparisons after it read events[0], which exists
                // only if exactly one event was recorded.
                if (events.size() != 1 || events[0].handle != instance.handle || events[0].args[0] != step.value) {
                    fault << "Method7 did not reach its own instance with its argument";
                }
                break;
            }
        }
    }

    void Create(const Step& step, std::ostringstream& fault) {
        // With 3000 registered records, choice 4001 is odd and takes the identifier of record
        // 2000, one from a late round. With a pool of 3, choice 10 is even and takes 5 % 4 = 1,
        // PoolGuid(1). Pool identifiers alone would reach no later round.
        GUID id = step.choice % 2 != 0 && !m_world.registry.empty()
                      ? m_world.records[m_world.registry[step.choice / 2 % m_world.registry.size()]].id
                      : PoolGuid(step.choice / 2 % (m_world.poolSize + 1));  // the pool's last is never registered
        std::optional<size_t> entry = m_world.Find(id);
        HRESULT expected = S_OK;
        bool called = true;
        if (!entry) {
            expected = E_NOINTERFACE;
            called = false;
        } else {
            const Record& record = m_world.records[m_world.registry[*entry]];
            // Cannot clash with the case below: a record whose create function returns zero never
            // gets a live instance.
            if (!record.Multi() && LiveOf(*entry) > 0) {
                expected = E_FAIL;
                called = false;
            } else if (record.recipe.createReturnsZero) {
                // The create function is still expected to run here, so called stays true; it is
                // its result that makes the request fail.
                expected = E_UNEXPECTED;
            }
        }
        // A recognisable value instead of null, so that a failed call that writes null is noticed
        // as well.
        IAVPlugin* const untouched = reinterpret_cast<IAVPlugin*>(0x5A5A5A5A);
        IAVPlugin* plugin = untouched;
        LONG mark = TcEventCount();
        HRESULT hr = m_manager->CreatePlugin(&id, step.value, &plugin);
        std::vector<TcEvent> creates;
        for (const TcEvent& event : Events(mark)) {
            if (event.kind == TC_EV_CREATE) creates.push_back(event);
        }
        if (hr != expected) {
            fault << "CreatePlugin gave 0x" << std::hex << hr << ", the model 0x" << expected;
            return;
        }
        // Returning here guarantees that creates[0] exists wherever it is read below.
        if (creates.size() != (called ? 1u : 0u)) {
            fault << "the create function was called " << creates.size() << " times";
            return;
        }
        if (called) {
            const Record& record = m_world.records[m_world.registry[*entry]];
            // The journal gives the recipe's index, so record 2003 is expected as 2003 % 8 = 3.
            // Two rounds of one recipe look alike here; the per-entry counts in Invariants tell
            // them apart.
            if (reliability::Utf8(creates[0].module) != reliability::Utf8(record.module) ||
                creates[0].index != record.index % TC_MAX_PLUGINS || creates[0].param != step.value) {
                fault << "another record's create function was called, or with another param";
                return;
            }
        }
        if (hr != S_OK) {
            if (plugin != untouched) fault << "a failed CreatePlugin wrote its out pointer";
            return;
        }
        const TcPluginRecipe& recipe = m_world.records[m_world.registry[*entry]].recipe;
        if (plugin->GetType() != recipe.type || plugin->GetFlags() != recipe.flags) {
            fault << "the instance reports another record's type or flags";
        }
        m_live.push_back({plugin, creates[0].handle, *entry});
    }

    // ReleasePlugin only compares: it ends the live instance with that
    // pointer, if any, and otherwise changes nothing.
    void Release(IAVPlugin* pointer, std::ostringstream& fault) {
        HRESULT hr = m_manager->ReleasePlugin(pointer);
        if (hr != S_OK) fault << "ReleasePlugin gave 0x" << std::hex << hr;
        // Searched for released and foreign pointers too: an address in m_released may by now
        // belong to a newer live instance, which the manager then rightly ends.
        for (size_t i = 0; i < m_live.size(); ++i) {
            if (m_live[i].pointer == pointer) {
                // The handle is saved before the erase destroys the element that holds it.
                m_ended.push_back(m_live[i].handle);
                m_released.push_back(pointer);
                m_live.erase(m_live.begin() + static_cast<long>(i));
                break;
            }
        }
    }

    void Describe(const Step& step, std::ostringstream& fault) {
        LONG count = static_cast<LONG>(m_world.registry.size());
        // Gives -2 to count + 1, two invalid indexes on either side. With 10 records, choice % 14
        // runs from 0 to 13 and the index from -2 to 11.
        LONG index = static_cast<LONG>(step.choice % static_cast<unsigned>(count + 4)) - 2;
        AVPluginDesc desc;
        // Filled with a pattern and copied, so that a refused call can be shown to have left the
        // whole block as it was.
        std::memset(&desc, 0xCD, sizeof(desc));
        AVPluginDesc before = desc;
        HRESULT hr = m_manager->GetPluginInfo(index, &desc);
        if (index < 0 || index >= count) {
            if (hr != E_INVALIDARG || std::memcmp(&desc, &before, sizeof(desc)) != 0) {
                fault << "GetPluginInfo(" << index << ") gave 0x" << std::hex << hr << " or wrote its block";
            }
            return;
        }
        const TcPluginRecipe& recipe = m_world.records[m_world.registry[static_cast<size_t>(index)]].recipe;
        const GUID& id = m_world.records[m_world.registry[static_cast<size_t>(index)]].id;
        // The name can be compared as a string because records with unterminated names are not in
        // the registry.
        if (hr != S_OK || !IsEqualGUID(desc.guid, id) || desc.type != recipe.type ||
            desc.flags != recipe.flags || desc.reserved1 != recipe.reserved1 || desc.reserved2 != recipe.reserved2 ||
            std::wstring(desc.name) != recipe.name) {
            fault << "GetPluginInfo(" << index << ") differs from the record";
        }
    }

    LONG LiveOf(size_t entry) const {
        LONG live = 0;
        for (const Instance& instance : m_live) live += instance.entry == entry ? 1 : 0;
        return live;
    }

    void Invariants(std::ostringstream& fault) {
        // The total comes first, then each entry: a right total can still hide an instance counted
        // on the wrong record, for instance on a later duplicate, whose count must stay 0.
        if (Peer(m_manager).LiveInstanceCount() != static_cast<int>(m_live.size())) {
            fault << "the manager has " << Peer(m_manager).LiveInstanceCount() << " live instances, the model "
                  << m_live.size();
            return;
        }
        for (size_t entry = 0; entry < m_world.registry.size(); ++entry) {
            LONG count = Peer(m_manager).EntryInstanceCount(static_cast<int>(entry));
            if (count != LiveOf(entry)) {
                fault << "entry " << entry << " counts " << count << " instances, the model " << LiveOf(entry);
                return;
            }
        }
        // Checked after each step that agreed, so an instance ended too early, or a second time,
        // is blamed on the step that did it.
        for (const Instance& instance : m_live) {
            if (TcDestroyCount(instance.handle) != 0) fault << "live handle " << instance.handle << " was ended";
        }
        for (AVPluginHandle handle : m_ended) {
            LONG destroys = TcDestroyCount(handle);
            if (destroys != 1) fault << "released handle " << handle << " was ended " << destroys << " times";
        }
        if (m_foreignInstance != nullptr && TcDestroyCount(m_foreignHandle) != 0) {
            fault << "the other manager's instance was ended";
        }
    }

    const World& m_world;
    ManagerHandle m_manager;
    ManagerHandle m_foreign;
    // Stays null if no registered plugin of this world can make an instance.
    IAVPlugin* m_foreignInstance = nullptr;
    AVPluginHandle m_foreignHandle = 0;
    std::vector<Instance> m_live;
    // Only compared and handed to ReleasePlugin, not called through: the instances behind these
    // pointers have been ended.
    std::vector<IAVPlugin*> m_released;
    std::vector<AVPluginHandle> m_ended;
};

class Model : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        tree.MakeDir(L"sub");
        // Both copies are the same module; the file name decides which configuration each one
        // gets. They are laid out once per test, and Play changes only the configuration.
        tree.CopyModule(AVPM_TEST_PLUGIN_DLL, kRootModule);
        tree.CopyModule(AVPM_TEST_PLUGIN_DLL, std::wstring(L"sub\\") + kSubModule);
    }

    // Runs steps for seed; the step number and fault of the first difference, if any.
    std::optional<std::pair<size_t, std::string>> Play(unsigned seed, const std::vector<Step>& steps) {
        // Shrink plays many runs in one process, and End examines the handles from 1 up, so each
        // run depends on this reset to be judged on its own instances only.
        TcReset();
        World world = World::Make(seed);
        world.Configure();
        Sequence run(world, host.AsHost(), tree.Root());
        for (size_t i = 0; i < steps.size(); ++i) {
            if (std::optional<std::string> fault = run.Check(steps[i])) return std::make_pair(i, *fault);
        }
        // A difference found at destruction is reported with steps.size(), one past the last step,
        // so the caller can tell it from a failing step.
        if (std::optional<std::string> fault = run.End()) return std::make_pair(steps.size(), *fault);
        return std::nullopt;
    }

    // Drops steps one at a time while the sequence still fails.
    std::vector<Step> Shrink(unsigned seed, std::vector<Step> steps) {
        // Passes repeat until one removes nothing, because dropping one step can make another
        // dispensable. In the result no single step can be left out.
        for (bool smaller = true; smaller;) {
            smaller = false;
            // Going from the end keeps the positions below i valid after a removal. The test comes
            // before the decrement, so position 0 is tried and the unsigned counter does not wrap
            // into the loop.
            for (size_t i = steps.size(); i-- > 0;) {
                std::vector<Step> shorter;
                for (size_t j = 0; j < steps.size(); ++j) {
                    if (j != i) shorter.push_back(steps[j]);
                }
                // Any failure counts, even one with another message than the original.
                if (Play(seed, shorter)) {
                    steps = shorter;
                    smaller = true;
                }
            }
        }
        return steps;
    }
};

TEST_F(Model, RandomSequencesFollowTheModel) {
    // Zero means that no seed was chosen, which is why the numbering below starts at 1.
    const unsigned only = static_cast<unsigned>(reliability::EnvironmentNumber("AVPM_MODEL_SEED", 0));
    const unsigned seeds = only != 0 ? 1 : static_cast<unsigned>(reliability::EnvironmentNumber("AVPM_MODEL_SEEDS", 40));
    const int length = static_cast<int>(reliability::EnvironmentNumber("AVPM_MODEL_STEPS", 60));
    for (unsigned n = 0; n < seeds; ++n) {
        const unsigned seed = only != 0 ? only : n + 1;
        std::vector<Step> steps = MakeSteps(seed, length);
        std::optional<std::pair<size_t, std::string>> failure = Play(seed, steps);
        if (!failure) continue;
        // Steps after the failing one cannot matter. A failure at position 12 keeps 13 steps; one
        // at destruction has first equal to the size, and the minimum keeps them all.
        steps.resize(std::min(steps.size(), failure->first + 1));
        std::vector<Step> shortest = Shrink(seed, steps);
        // Played once more because the shortened sequence may fail with a different message; the
        // report should show the one that belongs to the steps it prints.
        std::optional<std::pair<size_t, std::string>> last = Play(seed, shortest);
        std::ostringstream report;
        const World world = World::Make(seed);
        report << "seed " << seed << " (AVPM_MODEL_SEED=" << seed << " replays it) fails; " << world.records.size()
               << " records over " << world.poolSize << " identifiers; shortest sequence:\n";
        for (const Step& step : shortest) report << "  " << Describe(step, world.poolSize) << "\n";
        report << "then: " << (last ? last->second : failure->second);
        // FAIL leaves the test, so the seeds after the first failing one are not run.
        FAIL() << report.str();
    }
}

}  // namespace

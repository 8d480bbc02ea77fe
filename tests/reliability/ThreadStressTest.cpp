// Many threads on one manager while it loads: instances of single- and
// multi-instance plugins made, used and released, the registry read and
// references taken, with nothing lost, nothing destroyed twice, and no two
// live instances of a single-instance plugin. Bounded in count and time; set
// AVPM_STRESS_SECONDS for a longer run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <sstream>

#include "Reliability.h"

using namespace reliability;
using testing_support::ModuleWith;

namespace {

struct Plugin {
    std::wstring module;
    LONG index;
    GUID id;
    DWORD type;
    DWORD flags;
    bool Single() const { return (flags & AVPF_MULTI_INSTANCE) == 0; }
};

// Collects what the worker threads saw go wrong; gtest assertions are made
// on the main thread afterwards.
class Faults {
public:
    void Add(const std::string& text) {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_texts.size() < 20) m_texts.push_back(text);
        ++m_count;
    }
    long Count() const {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_count;
    }
    std::string Report() const {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::ostringstream out;
        out << m_count << " faults";
        for (const std::string& text : m_texts) out << "\n  " << text;
        return out.str();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
    long m_count = 0;
};

struct Shared {
    IAVPluginManager* manager = nullptr;
    std::vector<Plugin> plugins;
    DWORD deadline = 0;
    long opsPerThread = 0;
    Faults faults;
    std::atomic<long> created{0};
    std::atomic<bool> loaded{false};
};

// What one worker saw: the instances it still holds, and registry entries
// it read, which must still be at their positions once loading is over.
struct Sighting {
    LONG index;
    GUID id;
};
struct Worker {
    Shared* shared;
    unsigned seed;
    std::vector<std::pair<size_t, IAVPlugin*>> held;  // plugin number, instance
    std::vector<Sighting> sightings;
};

unsigned Next(unsigned& state) {
    state = state * 1103515245u + 12345u;
    return state >> 8;
}

void CreateOne(Worker& worker, unsigned& state, long op) {
    Shared& s = *worker.shared;
    size_t number = Next(state) % s.plugins.size();
    const Plugin& plugin = s.plugins[number];
    IAVPlugin* instance = nullptr;
    // Read before the call: loading may end while CreatePlugin runs, and an
    // identifier not yet registered when the call began is no fault.
    const bool loadedBefore = s.loaded;
    HRESULT hr = s.manager->CreatePlugin(&plugin.id, static_cast<AVPluginArg>(op), &instance);
    if (hr == S_OK) {
        ++s.created;
        if (instance->GetType() != plugin.type || instance->GetFlags() != plugin.flags) {
            s.faults.Add("an instance reports another plugin's type or flags");
        }
        if (instance->Method7(1, 2, 3, 4) != S_OK || instance->Method1(static_cast<AVPluginArg>(op)) != S_OK) {
            s.faults.Add("a method call on a live instance failed");
        }
        worker.held.push_back({number, instance});
    } else if (!(hr == E_NOINTERFACE && !loadedBefore) && !(hr == E_FAIL && plugin.Single())) {
        std::ostringstream out;
        out << "CreatePlugin gave 0x" << std::hex << static_cast<unsigned long>(hr);
        s.faults.Add(out.str());
    }
}

DWORD WINAPI Work(LPVOID parameter) {
    Worker& worker = *static_cast<Worker*>(parameter);
    Shared& s = *worker.shared;
    unsigned state = worker.seed;
    LONG seenCount = 0;
    for (long op = 0; op < s.opsPerThread && GetTickCount() < s.deadline; ++op) {
        switch (Next(state) % 6) {
            case 0:
            case 1:
                CreateOne(worker, state, op);
                break;
            case 2:
                if (!worker.held.empty()) {
                    size_t pick = Next(state) % worker.held.size();
                    if (s.manager->ReleasePlugin(worker.held[pick].second) != S_OK) {
                        s.faults.Add("ReleasePlugin did not give S_OK");
                    }
                    worker.held.erase(worker.held.begin() + static_cast<long>(pick));
                }
                break;
            case 3: {
                LONG count = s.manager->GetPluginCount();
                if (count < seenCount) s.faults.Add("the registry shrank");
                seenCount = count;
                break;
            }
            case 4:
                if (seenCount > 0) {
                    AVPluginDesc desc;
                    LONG index = static_cast<LONG>(Next(state) % static_cast<unsigned>(seenCount));
                    if (s.manager->GetPluginInfo(index, &desc) != S_OK) {
                        s.faults.Add("a listed entry could not be read");
                    } else if (worker.sightings.size() < 512) {
                        worker.sightings.push_back({index, desc.guid});
                    }
                }
                break;
            case 5:
                s.manager->AddRef();
                if (s.manager->Release() == 0) s.faults.Add("a borrowed reference destroyed the manager");
                break;
        }
    }
    // Every other instance is handed back; the rest are left for the destructor.
    std::vector<std::pair<size_t, IAVPlugin*>> kept;
    for (size_t i = 0; i < worker.held.size(); ++i) {
        if (i % 2 == 0) {
            s.manager->ReleasePlugin(worker.held[i].second);
        } else {
            kept.push_back(worker.held[i]);
        }
    }
    worker.held = kept;
    return 0;
}

struct LoadCall {
    IAVPluginManager* manager;
    std::wstring root;
    Shared* shared;
};

DWORD WINAPI LoadTree(LPVOID parameter) {
    LoadCall* call = static_cast<LoadCall*>(parameter);
    call->manager->InitPlugins(call->root.c_str());
    call->shared->loaded = true;
    return 0;
}

class ThreadStress : public HostedManager {
protected:
    // Lays out single- and multi-instance plugins, one whose create and
    // destroy call the manager back, and enough other modules that loading
    // overlaps the workers.
    std::vector<Plugin> LayOut() {
        std::vector<Plugin> plugins;
        auto add = [&](const std::wstring& relative, const TcModuleConfig& config) {
            std::wstring path = AddPlugin(relative, config);
            m_configs.push_back({testing_support::FileName(path), config});
            for (int i = 0; i < config.recipeCount; ++i) {
                const TcPluginRecipe& recipe = config.plugins[i];
                plugins.push_back({testing_support::FileName(path), i, recipe.guid, recipe.type, recipe.flags});
            }
        };
        TcModuleConfig single = ModuleWith(2, 1, 0);
        single.plugins[1].flags = 0xFFFFFFEFu;  // every bit but the multi-instance one
        add(L"AVPlugin_Single.dll", single);
        add(L"AVPlugin_Multi.dll", ModuleWith(2, 2, AVPF_MULTI_INSTANCE));
        TcModuleConfig callback = ModuleWith(2, 3, 0);
        callback.plugins[0].callManagerInCreate = 1;
        callback.plugins[1].callManagerInDestroy = 1;
        callback.plugins[1].flags = AVPF_MULTI_INSTANCE;
        tree.MakeDir(L"sub");
        add(L"sub\\AVPlugin_Callback.dll", callback);
        for (int i = 0; i < 6; ++i) {
            std::wstring folder = L"more" + std::to_wstring(i);
            tree.MakeDir(folder);
            add(folder + L"\\AVPlugin_More" + std::to_wstring(i) + L".dll",
                ModuleWith(3, 10 + static_cast<unsigned>(i), i % 2 == 0 ? AVPF_MULTI_INSTANCE : 0));
        }
        return plugins;
    }

    // A fresh journal, the configurations again, and a fresh manager.
    void StartRound() {
        TcReset();
        for (const auto& config : m_configs) TcConfigure(config.first.c_str(), &config.second);
        HRESULT hr = E_FAIL;
        manager.Create(host.AsHost(), &hr);
        ASSERT_NE(manager.Interface(), nullptr);
    }

    void Round(const std::vector<Plugin>& plugins, DWORD deadline);

    std::vector<std::pair<std::wstring, TcModuleConfig>> m_configs;
};

// One round: eight workers and a loader on a new manager, at most 5000
// operations per worker or until the deadline, then every count checked
// and the manager destroyed.
void ThreadStress::Round(const std::vector<Plugin>& plugins, DWORD deadline) {
    const int kWorkers = 8;
    Shared shared;
    shared.manager = manager.Interface();
    shared.plugins = plugins;
    shared.deadline = deadline;
    shared.opsPerThread = 5000;  // within what the test control can tally
    TcSetManager(manager.Interface());
    TcSetRecording(0);  // the journal holds too few events for this; the tallies still count

    std::vector<Worker> workers;
    for (int i = 0; i < kWorkers; ++i) {
        workers.push_back({&shared, 0x9E3779B9u * static_cast<unsigned>(i + 1) + deadline, {}, {}});
    }
    std::vector<HANDLE> threads;
    LoadCall load{manager.Interface(), tree.Root(), &shared};
    threads.push_back(CreateThread(nullptr, 0, LoadTree, &load, 0, nullptr));
    for (Worker& worker : workers) threads.push_back(CreateThread(nullptr, 0, Work, &worker, 0, nullptr));
    WaitOrEndProgram(threads, 120000, "the stress threads");
    TcSetRecording(1);

    EXPECT_EQ(shared.faults.Count(), 0) << shared.faults.Report();
    EXPECT_EQ(TcHandleCount(), shared.created.load()) << "every successful create made exactly one handle";

    // Loading is over: the registry is whole, and every entry a worker read
    // is still where it read it.
    ASSERT_EQ(manager->GetPluginCount(), static_cast<LONG>(plugins.size()));
    std::vector<GUID> registry;
    for (LONG i = 0; i < manager->GetPluginCount(); ++i) {
        AVPluginDesc desc;
        ASSERT_EQ(manager->GetPluginInfo(i, &desc), S_OK);
        registry.push_back(desc.guid);
    }
    for (const Worker& worker : workers) {
        for (const Sighting& sighting : worker.sightings) {
            ASSERT_TRUE(IsEqualGUID(registry[static_cast<size_t>(sighting.index)], sighting.id))
                << "entry " << sighting.index << " moved while loading";
        }
    }

    // Counts are exact: each plugin has as many live instances as the workers
    // still hold, and a single-instance plugin takes a new one only when none is held.
    std::vector<LONG> held(plugins.size(), 0);
    for (const Worker& worker : workers) {
        for (const auto& instance : worker.held) ++held[instance.first];
    }
    for (size_t i = 0; i < plugins.size(); ++i) {
        const Plugin& plugin = plugins[i];
        std::string name = Utf8(plugin.module) + "#" + std::to_string(plugin.index);
        EXPECT_EQ(TcLiveCount(plugin.module.c_str(), plugin.index), held[i]) << name;
        if (!plugin.Single()) continue;
        EXPECT_LE(TcMaxLiveCount(plugin.module.c_str(), plugin.index), 1) << name << " had two live instances";
        IAVPlugin* instance = nullptr;
        EXPECT_EQ(manager->CreatePlugin(&plugin.id, 0, &instance), held[i] == 0 ? S_OK : E_FAIL) << name;
        if (instance != nullptr) {
            EXPECT_EQ(manager->ReleasePlugin(instance), S_OK);
        }
    }
    EXPECT_EQ(manager.Module().Functions().pfnCanUnloadNow(), S_FALSE);

    // The destructor ends the held instances; its plugin calls must not reach the manager.
    TcSetManager(nullptr);
    DestroyManager();
    for (LONG handle = 1; handle <= TcHandleCount(); ++handle) {
        ASSERT_EQ(TcDestroyCount(static_cast<AVPluginHandle>(handle)), 1) << "handle " << handle;
    }
    for (const Plugin& plugin : plugins) EXPECT_EQ(TcLiveCount(plugin.module.c_str(), plugin.index), 0);
    EXPECT_EQ(manager.Module().Functions().pfnCanUnloadNow(), S_OK);
}

TEST_F(ThreadStress, EightThreadsWhileLoadingLoseNothing) {
    const std::vector<Plugin> plugins = LayOut();
    DestroyManager();  // each round makes its own
    const DWORD seconds = static_cast<DWORD>(EnvironmentNumber("AVPM_STRESS_SECONDS", 2.0) * 1000);
    const DWORD start = GetTickCount();
    int rounds = 0;
    do {
        StartRound();
        if (HasFatalFailure()) return;
        Round(plugins, start + seconds);
        ++rounds;
    } while (!HasFailure() && GetTickCount() - start < seconds);
    RecordProperty("rounds", rounds);
}

// A destroy function that calls the same manager on its own thread goes
// through inside ReleasePlugin, since the manager's lock can be taken again
// by its holder. (The create function's call: CreateCallingBack in the unit
// tests, over both sources.)
class CallBack : public HostedManager {};

struct CreateAndRelease {
    IAVPluginManager* manager;
    GUID id;
    HRESULT created;
    HRESULT released;
    DWORD threadId;
};

DWORD WINAPI CreateAndReleaseOnce(LPVOID parameter) {
    auto* call = static_cast<CreateAndRelease*>(parameter);
    call->threadId = GetCurrentThreadId();
    IAVPlugin* plugin = nullptr;
    call->created = call->manager->CreatePlugin(&call->id, 0, &plugin);
    if (plugin != nullptr) call->released = call->manager->ReleasePlugin(plugin);
    return 0;
}

TEST_F(CallBack, FromTheDestroyFunctionOnTheCallersThreadDoesNotDeadlock) {
    TcModuleConfig config = ModuleWith(2, 4, AVPF_MULTI_INSTANCE);
    config.plugins[0].callManagerInDestroy = 1;
    AddPlugin(L"AVPlugin_Back.dll", config);
    Init(tree.Root());
    TcSetManager(manager.Interface());

    CreateAndRelease call{manager.Interface(), config.plugins[0].guid, E_FAIL, E_FAIL, 0};
    RunOrEndProgram(CreateAndReleaseOnce, &call, 10000, "CreatePlugin and ReleasePlugin with a callback");
    TcSetManager(nullptr);
    EXPECT_EQ(call.created, S_OK);
    EXPECT_EQ(call.released, S_OK);
    std::vector<TcEvent> callbacks = testing_support::EventsOfKind(TC_EV_CALLBACK);
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_EQ(callbacks[0].result, 2) << "the callback saw the registry";
    EXPECT_EQ(callbacks[0].threadId, call.threadId);
    EXPECT_TRUE(LockIsFree(manager.Interface())) << "the lock is still held";
}

}  // namespace

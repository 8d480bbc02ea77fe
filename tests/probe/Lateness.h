// What a loaded machine adds to any gap the host measures between two
// calls, beside what the scan itself owes: how late a thread of this process
// wakes from a short sleep, and what the calls a scan cannot split cost now.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "ThirdHost.h"

namespace probe_tests {

class Lateness {
public:
    Lateness()
        : m_thread([this] {
              while (!m_stop.load()) {
                  double before = HostMs();
                  Sleep(10);
                  double late = HostMs() - before - 10.0;
                  if (late > m_worst.load()) m_worst = late;
              }
          }) {}
    ~Lateness() { Stop(); }
    Lateness(const Lateness&) = delete;
    Lateness& operator=(const Lateness&) = delete;

    // Ends the watch; the worst lateness seen, in milliseconds.
    double Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return m_worst.load();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_worst{0.0};
    std::thread m_thread;
};

// The machine's price of the calls a scan cannot split, at worst, while it
// lives: loading and freeing a module of the test's own (every 10 ms), and
// starting a program (the probe's, which ends at once without arguments;
// every 100 ms), timed as the scanning thread pays for them. Under Wine every
// such call waits on the one Wine server that every program of the prefix
// shares: with 14 scans side by side one load of the scan took up to 521 ms,
// and a probe's start about 190 ms, while a sleeping thread woke at most
// 2.4 ms late.
class CallCost {
public:
    CallCost(std::wstring module, std::wstring program)
        : m_module(std::move(module)), m_program(std::move(program)), m_thread([this] {
              for (int round = 0; !m_stop.load(); ++round) {
                  double before = HostMs();
                  HMODULE loaded = LoadLibraryW(m_module.c_str());
                  if (loaded != nullptr) FreeLibrary(loaded);
                  Worst(HostMs() - before);
                  if (round % 10 == 0) Start();
                  Sleep(10);
              }
          }) {}
    ~CallCost() { Stop(); }
    CallCost(const CallCost&) = delete;
    CallCost& operator=(const CallCost&) = delete;

    // Ends the watch; the longest of those calls, in milliseconds.
    double Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return m_worst.load();
    }

private:
    void Worst(double took) {
        if (took > m_worst.load()) m_worst = took;
    }
    void Start() {
        std::wstring command = L"\"" + m_program + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started = {};
        double before = HostMs();
        if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                            &started)) {
            return;
        }
        Worst(HostMs() - before);
        WaitForSingleObject(started.hProcess, 10000);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }

    std::wstring m_module;
    std::wstring m_program;
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_worst{0.0};
    std::thread m_thread;
};

}  // namespace probe_tests

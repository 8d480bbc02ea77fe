// How late a thread of this process wakes from a short sleep, at worst,
// while it lives: what a loaded machine adds to any gap the host measures
// between two calls, beside what the scan itself owes.
#pragma once

#include <windows.h>

#include <atomic>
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

}  // namespace probe_tests

/*
 * Matches a log line against the printf-style format it was written with and recovers the printed
 * values as text. MatchLine runs a Matcher from the start of both strings, and accept can turn
 * down a reading so that the search goes on.
 */
#include "LogMatch.h"

namespace inspect {

namespace {

class Matcher {
public:
    Matcher(const wchar_t* format, const std::wstring& line, const std::function<bool(const LogValues&)>& accept)
        : m_format(format), m_line(line), m_accept(accept) {}

    // Backtracks: %s tries the shortest text first and grows it until the rest fits. For "%s: %s"
    // and "a: b: c" the first reading is "a" and "b: c"; if accept wants the last value to be "c",
    // the search goes on to "a: b" and "c". Each failed attempt pops its value, so accept sees
    // only the current reading.
    bool Match(size_t f, size_t l, LogValues* values) {
        while (m_format[f] != L'\0') {
            if (m_format[f] == L'%' && m_format[f + 1] == L's') {
                for (size_t end = l; end <= m_line.size(); ++end) {
                    values->push_back(m_line.substr(l, end - l));
                    if (Match(f + 2, end, values)) return true;
                    values->pop_back();
                }
                return false;
            }
            if (m_format[f] == L'%' && m_format[f + 1] == L'd') {
                size_t end = l;
                if (end < m_line.size() && m_line[end] == L'-') ++end;
                size_t digits = end;
                while (end < m_line.size() && m_line[end] >= L'0' && m_line[end] <= L'9') ++end;
                // Needs one to ten digits after an optional minus, and never retries with fewer.
                if (end == digits || end - digits > 10) return false;
                values->push_back(m_line.substr(l, end - l));
                if (Match(f + 2, end, values)) return true;
                values->pop_back();
                return false;
            }
            if (l >= m_line.size() || m_line[l] != m_format[f]) return false;
            ++f;
            ++l;
        }
        // The whole line must be used up; an empty accept takes the first reading that fits.
        return l == m_line.size() && (!m_accept || m_accept(*values));
    }

private:
    const wchar_t* m_format;
    const std::wstring& m_line;
    const std::function<bool(const LogValues&)>& m_accept;
};

}  // namespace

bool MatchLine(const wchar_t* format, const std::wstring& line, LogValues* values,
               const std::function<bool(const LogValues&)>& accept) {
    values->clear();
    Matcher matcher(format, line, accept);
    if (matcher.Match(0, 0, values)) return true;
    values->clear();
    return false;
}

}  // namespace inspect

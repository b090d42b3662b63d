#include "KeyNesting.h"

#include <vector>

namespace CamSim {

namespace {

// One pass over the text that tells keys from values: a line starts with a key (or a table
// header), '=' begins its value, and inside an inline table ',' begins the next key.
class KeyScan {
public:
    KeyScan(std::string_view text, std::size_t mostDots) : m_text(text), m_mostDots(mostDots) {}

    std::size_t firstDeepLine()
    {
        while (m_at < m_text.size()) {
            if (step()) {
                return m_line;
            }
        }
        return 0;
    }

private:
    // Takes the next token; true when the line's keys have become too deep.
    bool step()
    {
        const char c = m_text[m_at];
        switch (c) {
        case '\n':
            newLine();
            return false;
        case '#':
            skipComment();
            return false;
        case '"':
        case '\'':
            skipString(c);
            return false;
        case '=':
            m_inKey = false;
            break;
        case '{':
            m_open.push_back('{');
            m_inKey = true;
            break;
        case '[':
            // At a line's start outside any value this opens a table header, whose dots count
            // as key dots; elsewhere it opens an array of values.
            if (!(m_open.empty() && m_inKey)) {
                m_open.push_back('[');
                m_inKey = false;
            }
            break;
        case '}':
        case ']':
            if (!m_open.empty()) {
                m_open.pop_back();
            }
            m_inKey = false;
            break;
        case ',':
            m_inKey = !m_open.empty() && m_open.back() == '{';
            break;
        case '.':
            if (m_inKey && ++m_dots > m_mostDots) {
                return true;
            }
            break;
        default:
            break;
        }
        ++m_at;
        return false;
    }

    void newLine()
    {
        ++m_line;
        ++m_at;
        m_dots = 0;
        m_inKey = m_open.empty(); // inside a multi-line array the lines hold values
    }

    void skipComment()
    {
        const std::size_t end = m_text.find('\n', m_at);
        m_at = end == std::string_view::npos ? m_text.size() : end;
    }

    bool startsWith(std::string_view prefix) const { return m_text.substr(m_at, prefix.size()) == prefix; }

    // A basic ("...") or literal ('...') string, on one line or, tripled, over several.
    void skipString(char quote)
    {
        const std::string_view triple = quote == '"' ? std::string_view("\"\"\"") : std::string_view("'''");
        const bool multiLine = startsWith(triple);
        m_at += multiLine ? 3 : 1;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '\\' && quote == '"') {
                if (m_at + 1 < m_text.size() && m_text[m_at + 1] == '\n') {
                    ++m_line;
                }
                m_at += 2;
            } else if (c == '\n') {
                if (!multiLine) {
                    return; // unterminated: the parser reports it, the line ends here
                }
                ++m_line;
                ++m_at;
            } else if (c == quote && !multiLine) {
                ++m_at;
                return;
            } else if (c == quote && startsWith(triple)) {
                m_at += 3;
                // Up to two more quotes belong to the string's text.
                for (int extra = 0; extra < 2 && m_at < m_text.size() && m_text[m_at] == quote; ++extra) {
                    ++m_at;
                }
                return;
            } else {
                ++m_at;
            }
        }
    }

    std::string_view m_text;
    std::size_t m_mostDots;
    std::size_t m_at = 0;
    std::size_t m_line = 1;
    std::size_t m_dots = 0;
    bool m_inKey = true;
    std::vector<char> m_open; // the inline tables and arrays open at this point
};

} // namespace

std::size_t firstLineWithDeepKeys(std::string_view text, std::size_t mostDots)
{
    return KeyScan(text, mostDots).firstDeepLine();
}

} // namespace CamSim

#pragma once

// SecretSearch: looks for a text the user typed (or parts of it) in
// everything a test's processes wrote: files under folders, and captured
// output. A part is any prefix of four or more characters, or any six
// characters in a row, compared without regard to ASCII case, so a leak of
// the tail alone, an upper- or lower-cased copy or a percent-encoded one
// (words stay as they are) is found too.
//
//     SecretSearch search({ "zq7Sx hunter2 4929381760527743" });
//     search.inFolder(home);             // every regular file, links not followed
//     search.inText("standard output", output);
//     EXPECT_TRUE(search.findings().empty()) << search.report();

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace BrivelExtension::testing {

class SecretSearch {
public:
    struct Finding {
        std::string where;
        std::string part;
        std::string context;
    };

    explicit SecretSearch(const std::vector<std::string>& secrets)
    {
        for (const auto& secret : secrets) {
            const std::string lowered = lower(secret);
            for (std::size_t length = 4; length <= std::min<std::size_t>(5, lowered.size()); ++length)
                m_parts.insert(lowered.substr(0, length));
            for (std::size_t start = 0; start + 6 <= lowered.size(); ++start)
                m_parts.insert(lowered.substr(start, 6));
        }
    }

    // Every regular file under `folder` but those in `except`.
    void inFolder(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& except = {})
    {
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error)) {
            if (!entry->is_regular_file(error) || entry->is_symlink(error))
                continue;
            if (std::find(except.begin(), except.end(), entry->path()) != except.end())
                continue;
            std::ifstream in(entry->path(), std::ios::binary);
            inText(entry->path().string(), { std::istreambuf_iterator<char>(in), {} });
            ++m_filesSearched;
        }
    }

    void inText(const std::string& where, const std::string& text)
    {
        const std::string lowered = lower(text);
        for (const auto& part : m_parts) {
            auto at = lowered.find(part);
            if (at == std::string::npos)
                continue;
            const auto from = at < 40 ? 0 : at - 40;
            m_findings.push_back({ where, part, text.substr(from, 120) });
        }
    }

    const std::vector<Finding>& findings() const { return m_findings; }
    std::size_t filesSearched() const { return m_filesSearched; }

    // The first findings, one a line, and how many there are in all.
    std::string report() const
    {
        std::string text = std::to_string(m_findings.size()) + " findings\n";
        for (std::size_t index = 0; index < m_findings.size() && index < 20; ++index) {
            const auto& finding = m_findings[index];
            text += finding.where + ": \"" + finding.part + "\" in: " + finding.context + "\n";
        }
        return text;
    }

private:
    static std::string lower(std::string_view text)
    {
        std::string lowered(text);
        for (char& byte : lowered) {
            if (byte >= 'A' && byte <= 'Z')
                byte = static_cast<char>(byte - 'A' + 'a');
        }
        return lowered;
    }

    std::set<std::string> m_parts;
    std::vector<Finding> m_findings;
    std::size_t m_filesSearched = 0;
};

} // namespace BrivelExtension::testing

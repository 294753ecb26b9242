/* The API reference against the library's table of lines: every "[ERR]"
 * line is named, as function:number, in the reference entry of the function
 * that writes it. An exported function's entry is the comment before its
 * declaration in include/; the other functions' entries are the sections of
 * docs/api-reference.md whose heading names them. A failure lists each line
 * an entry lacks, and each function that has no entry. */
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/log_text.h"

namespace {

/* The text of each function's entry, by the function's name. */
using Entries = std::map<std::string, std::string>;

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/* Each documentation comment with the declaration after it: the comment is
 * the entry of the function declared there, "base_...(" before its ";". */
void add_header_entries(const std::string &header, Entries &entries)
{
    const std::regex declared(R"(\b(base_\w+)\s*\()");
    for (size_t open = header.find("/**"); open != std::string::npos;
         open = header.find("/**", open + 3)) {
        const size_t close = header.find("*/", open);
        if (close == std::string::npos)
            return;
        const size_t end = header.find(';', close);
        const std::string declaration = header.substr(close, end - close);
        std::smatch name;
        if (declaration.find("/**") == std::string::npos &&
            std::regex_search(declaration, name, declared))
            entries[name[1]] += header.substr(open, close - open);
    }
}

/* Each "### " section is the entry of every `base_...` its heading names. */
void add_markdown_entries(const std::string &markdown, Entries &entries)
{
    const std::regex named("`(base_\\w+)`");
    std::istringstream in(markdown);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#", 0) == 0) {
            names.clear();
            if (line.rfind("### ", 0) != 0)
                continue;
            for (std::sregex_iterator it(line.begin(), line.end(), named), end; it != end; ++it)
                names.push_back((*it)[1]);
            continue;
        }
        for (const std::string &name : names)
            entries[name] += line + "\n";
    }
}

/* Whether text names function:number, not the start of a longer number. */
bool names_line(const std::string &text, const std::string &function_and_number)
{
    for (size_t at = text.find(function_and_number); at != std::string::npos;
         at = text.find(function_and_number, at + 1)) {
        const size_t after = at + function_and_number.size();
        if (after == text.size() || std::isdigit(static_cast<unsigned char>(text[after])) == 0)
            return true;
    }
    return false;
}

/* The "[ERR]" lines of table that the reference does not name where it should. */
std::vector<std::string> unnamed_lines(const std::vector<orvid::LogLine> &table,
                                       const Entries &entries)
{
    std::vector<std::string> problems;
    for (const orvid::LogLine &line : table) {
        if (line.level != orvid::LogLevel::ERR)
            continue;
        const std::string name = std::string(line.function) + ":" + std::to_string(line.number);
        const auto entry = entries.find(line.function);
        if (entry == entries.end())
            problems.push_back(name + ": " + line.function + " has no entry");
        else if (!names_line(entry->second, name))
            problems.push_back(name + ": not named in the entry of " + line.function);
    }
    return problems;
}

Entries reference_entries()
{
    Entries entries;
    add_header_entries(read_file(ORVID_API_INCLUDE "/base_module.h"), entries);
    add_header_entries(read_file(ORVID_API_INCLUDE "/base_port.h"), entries);
    add_markdown_entries(read_file(ORVID_API_REFERENCE), entries);
    return entries;
}

std::string joined(const std::vector<std::string> &texts)
{
    std::string all;
    for (const std::string &text : texts)
        all += text + "\n";
    return all;
}

TEST(ApiReference, NamesEveryErrorLineInTheEntryOfItsFunction)
{
    const Entries entries = reference_entries();
    ASSERT_GT(entries.count("base_port_destroy"), 0u) << "no entries read";
    const std::vector<orvid::LogLine> table(std::begin(log_lines::kAll), std::end(log_lines::kAll));
    const std::vector<std::string> problems = unnamed_lines(table, entries);
    EXPECT_TRUE(problems.empty()) << "the API reference lacks:\n" << joined(problems);
}

/* The reader and the check on a small reference: a header's entry belongs to
 * the function declared after it, a section to each function its heading
 * names; a line named in another function's entry, or as the start of a
 * longer number, is not named in its own. */
TEST(ApiReference, CheckFindsALineMissingFromItsEntry)
{
    Entries entries;
    add_header_entries("/** Refused: base_a:12, base_b:7. */\n"
                       "BASE_API int32_t base_a(nyx_port *port);\n"
                       "/** Names base_c:3. */\n"
                       "BASE_API void base_b(nyx_module *module);\n",
                       entries);
    add_markdown_entries("## Entries\n"
                         "### `base_c` (slot `x`), with its step `base_d`\n"
                         "- `base_c:30` and `base_d:4`\n"
                         "## Next\n"
                         "base_d:5\n",
                         entries);
    const std::vector<orvid::LogLine> table = {
        {"base_a", 12, orvid::LogLevel::ERR, ""}, {"base_b", 7, orvid::LogLevel::ERR, ""},
        {"base_c", 3, orvid::LogLevel::ERR, ""},  {"base_d", 4, orvid::LogLevel::ERR, ""},
        {"base_d", 5, orvid::LogLevel::ERR, ""},  {"base_d", 5, orvid::LogLevel::INFO, ""},
        {"base_e", 1, orvid::LogLevel::ERR, ""}};
    EXPECT_EQ(unnamed_lines(table, entries),
              (std::vector<std::string>{"base_b:7: not named in the entry of base_b",
                                        "base_c:3: not named in the entry of base_c",
                                        "base_d:5: not named in the entry of base_d",
                                        "base_e:1: base_e has no entry"}));
}

} // namespace

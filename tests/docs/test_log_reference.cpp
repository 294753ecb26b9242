/* The log-line reference in docs/ against the library's table of lines:
 * one row per line, with the same function, number and text, and the text
 * the one the library writes. A failure prints the rows to add or change. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base_port.h"
#include "ppbase_harness/log_capture.h"
#include "ppbase_harness/module_harness.h"
#include "support/log_text.h"

namespace {

// One documented log line after parsing: the text has lost its backticks, and a newline in it is
// still the two characters "\n". A number of -1 marks a row whose cells did not pair up; it then
// holds the raw cells.
struct ReferenceRow {
    std::string function;
    int number;
    std::string text;
};

using LineKey = std::pair<std::string, int>;

// A path that cannot be opened gives an empty string and no error, so a caller has to notice the
// absence of content itself.
std::string read_file(const char *path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string without_backticks(const std::string &cell)
{
    // The size test comes first because front() and back() need a non-empty string, and because a
    // lone backtick is both first and last character without being a pair.
    if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`')
        return cell.substr(1, cell.size() - 2);
    return cell;
}

/* The cell's entries, one per line of its row, "<br>" between them. */
std::vector<std::string> split_lines(const std::string &cell)
{
    std::vector<std::string> entries;
    size_t start = 0;
    // Each step resumes 4 characters on, the length of "<br>". For "1<br>2" the loop pushes "1"
    // and moves to 5, and the push after it adds "2". A cell without a break comes back as one
    // entry, even when empty.
    for (size_t br; (br = cell.find("<br>", start)) != std::string::npos; start = br + 4)
        entries.push_back(cell.substr(start, br - start));
    entries.push_back(cell.substr(start));
    return entries;
}

/* The rows of the table under "## Lines": "| `function` | number | `text` | ...". */
std::vector<ReferenceRow> reference_rows(const std::string &markdown)
{
    std::vector<ReferenceRow> rows;
    std::istringstream in(markdown);
    std::string line;
    bool in_lines = false;
    while (std::getline(in, line)) {
        // rfind at position 0 is a prefix test. Another "## " heading ends the table, while a "###
        // " one does not match and leaves the state as it is. The title must equal "## Lines"
        // exactly, with no trailing blanks.
        if (line.rfind("## ", 0) == 0)
            in_lines = line == "## Lines";
        // The column titles and the dashes below them have no backtick after the first bar, so
        // they are skipped here.
        if (!in_lines || line.rfind("| `", 0) != 0)
            continue;
        std::vector<std::string> cells;
        // Starts after the leading "| ". A cell is pushed only when " | " follows it, so the last
        // one is dropped: "| `a` | 1 | `t` | | |" gives exactly the three cells needed. A text
        // containing " | " would be cut in two.
        size_t start = 2;
        for (size_t bar; (bar = line.find(" | ", start)) != std::string::npos; start = bar + 3)
            cells.push_back(line.substr(start, bar - start));
        if (cells.size() < 3)
            continue;
        /* A row of one meaning for several lines lists each line's function,
         * number and text in the same order. */
        const std::vector<std::string> functions = split_lines(cells[0]);
        const std::vector<std::string> numbers = split_lines(cells[1]);
        const std::vector<std::string> texts = split_lines(cells[2]);
        if (functions.size() != numbers.size() || numbers.size() != texts.size()) {
            // Kept rather than dropped, so that the comparison lists it as a row of no line
            // instead of passing over it.
            rows.push_back({"(uneven row) " + cells[0], -1, cells[2]});
            continue;
        }
        for (size_t i = 0; i < functions.size(); i++)
            rows.push_back({without_backticks(functions[i]), std::atoi(numbers[i].c_str()),
                            without_backticks(texts[i])});
    }
    return rows;
}

/* The line's text as the reference shows it: its newline as "\n". */
std::string reference_text(const orvid::LogLine &line)
{
    std::string text = log_prefix(line);
    // Conversions such as %x are copied unexpanded. Only the newline changes, since a table row
    // has to fit on one line.
    for (const char *c = line.format; *c != '\0'; c++)
        text += *c == '\n' ? std::string("\\n") : std::string(1, *c);
    return text;
}

/* What the reference lacks, has too many of, or shows otherwise than the table. */
std::vector<std::string> reference_problems(const std::vector<orvid::LogLine> &table,
                                            const std::vector<ReferenceRow> &rows)
{
    std::vector<std::string> problems;
    std::map<LineKey, std::string> documented;
    for (const ReferenceRow &row : rows) {
        const LineKey key{row.function, row.number};
        // emplace keeps the first row of a key, so that row's text is the one compared below,
        // whatever a repeated row says.
        if (!documented.emplace(key, row.text).second)
            problems.push_back("row twice: " + row.function + ":" + std::to_string(row.number));
    }
    for (const orvid::LogLine &line : table) {
        const std::string text = reference_text(line);
        const std::string name = std::string(line.function) + ":" + std::to_string(line.number);
        const auto found = documented.find({line.function, line.number});
        if (found == documented.end()) {
            // Written as a table row with its last two cells empty, ready to be pasted into the
            // reference and filled in.
            problems.push_back("row missing: | `" + std::string(line.function) + "` | " +
                               std::to_string(line.number) + " | `" + text + "` | | |");
            continue;
        }
        if (found->second != text)
            problems.push_back("row differs: " + name + " shows `" + found->second +
                               "`, the library writes `" + text + "`");
        // Removed even when the text differs, so a line is not also reported as an extra row. What
        // is left after the loop matches nothing in the table.
        documented.erase(found);
    }
    for (const auto &extra : documented)
        problems.push_back("row of no line: " + extra.first.first + ":" +
                           std::to_string(extra.first.second));
    return problems;
}

std::vector<orvid::LogLine> library_table()
{
    return {std::begin(log_lines::kAll), std::end(log_lines::kAll)};
}

std::string joined(const std::vector<std::string> &texts)
{
    std::string all;
    for (const std::string &text : texts)
        all += text + "\n";
    return all;
}

// Returns a placeholder when nothing matches, so a missing row shows up as a readable mismatch in
// the caller's assertion.
std::string documented_text(const std::vector<ReferenceRow> &rows, const char *function, int number)
{
    for (const ReferenceRow &row : rows)
        if (row.function == function && row.number == number)
            return row.text;
    return "(no row)";
}

TEST(LogReference, HasOneRowPerLineOfTheLibraryWithItsText)
{
    const std::vector<ReferenceRow> rows = reference_rows(read_file(ORVID_LOG_REFERENCE));
    // Stops here when the file is unreadable or its heading has changed; otherwise every line of
    // the library would be listed as missing.
    ASSERT_FALSE(rows.empty()) << "no rows read from " << ORVID_LOG_REFERENCE;
    const std::vector<std::string> problems = reference_problems(library_table(), rows);
    EXPECT_TRUE(problems.empty()) << ORVID_LOG_REFERENCE << ":\n" << joined(problems);
}

/* A row of one meaning names each of its lines: two read as two, and one
 * whose cells do not pair up is read as no line at all. */
TEST(LogReference, RowOfSeveralLinesReadsAsEachOfThem)
{
    const std::string markdown = "## Lines\n"
                                 "| Function | Number | Text | When | What |\n"
                                 "| `a`<br>`b` | 1<br>2 | `one`<br>`two` | w | x |\n"
                                 "| `c`<br>`d` | 3 | `three` | w | x |\n";
    const std::vector<ReferenceRow> rows = reference_rows(markdown);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].function + ":" + std::to_string(rows[0].number) + " " + rows[0].text,
              "a:1 one");
    EXPECT_EQ(rows[1].function + ":" + std::to_string(rows[1].number) + " " + rows[1].text,
              "b:2 two");
    // The row with two functions but one number adds a single marked entry, which makes three with
    // the two from the row above it.
    EXPECT_EQ(rows[2].number, -1);
}

TEST(LogReference, CheckFindsARowMissingExtraTwiceOrDifferent)
{
    const std::vector<orvid::LogLine> table = {log_lines::kDivertNoPayload,
                                               log_lines::kUnreservePendingAckDropped};
    const std::vector<ReferenceRow> good = {
        {"base_port_handle_buf_divert", 474, "[ERR] base_port_handle_buf_divert:474, failed"},
        {"base_port_check_caps_unreserve", 350,
         "[INFO] base_port_check_caps_unreserve:350, pending ack, identity=%x, frame_id=%d, "
         "idx=%d, size:%d\\n"}};
    EXPECT_EQ(reference_problems(table, good), std::vector<std::string>{});

    std::vector<ReferenceRow> rows = good;
    rows.pop_back();
    rows.push_back(
        {"base_port_handle_buf_divert", 475, "[ERR] base_port_handle_buf_divert:475, failed"});
    // Copied before rows[0] is altered, so the repeat has the right text and the first row the
    // wrong one. Both problems are expected: the repeat from the pass over the rows, then the
    // difference from the pass over the table.
    rows.push_back(good[0]);
    rows[0].text = "[ERR] base_port_handle_buf_divert:474, failed.";
    EXPECT_EQ(reference_problems(table, rows),
              (std::vector<std::string>{
                  "row twice: base_port_handle_buf_divert:474",
                  "row differs: base_port_handle_buf_divert:474 shows "
                  "`[ERR] base_port_handle_buf_divert:474, failed.`, the library writes "
                  "`[ERR] base_port_handle_buf_divert:474, failed`",
                  "row missing: | `base_port_check_caps_unreserve` | 350 | `[INFO] "
                  "base_port_check_caps_unreserve:350, pending ack, identity=%x, frame_id=%d, "
                  "idx=%d, size:%d\\n` | | |",
                  "row of no line: base_port_handle_buf_divert:475"}));
}

/* The reference's texts are what reaches the log: checked on one line of
 * each level, written by the library itself. */
TEST(LogReference, TextsAreTheLinesTheLibraryWrites)
{
    const std::vector<ReferenceRow> rows = reference_rows(read_file(ORVID_LOG_REFERENCE));
    ppbase_harness::LogCapture log;
    // The capture must already exist, and this call must precede the harness, because the lines
    // are checked by position: this one first, the init line second.
    EXPECT_EQ(base_port_destroy(nullptr), -1);
    const ppbase_harness::ModuleHarness harness("M"); /* its base_module_init logs 142 */
    const std::vector<std::string> lines = log.lines();

    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], documented_text(rows, "base_port_destroy", 795));
    std::string init_text = documented_text(rows, "base_module_init", 142);
    const size_t name_at = init_text.find("%s");
    // Fatal because replace() throws when given npos; a missing row also ends here, with its
    // placeholder printed.
    ASSERT_NE(name_at, std::string::npos) << init_text;
    EXPECT_EQ(lines[1], init_text.replace(name_at, 2, "M"));
}

} // namespace

/*
 * Reads JSON texts into data sets and checks the typed cells, the renaming of columns and the row
 * filters. A text becomes a set of named sheets, a sheet hands out rows, and a filter gives back
 * pointers to the rows it matches, which a helper turns into plain names to compare. Each test
 * builds its own set or table, so the tests can run in any order.
 */
#include "runtime/storage/data_table.h"

#include <gtest/gtest.h>

#include "containers/exception.h"
#include "runtime/storage/data_filter.h"

using namespace Net::Data;

namespace {

// Row 0 holds texts, which makes A to D String columns, so the later numbers and booleans are kept
// as text. "E" appears first in the last row and becomes column 4, null in the rows before it.
// "n/a" and null in the last row give two different kinds of failed conversion.
const char* kMonsters = R"({
  "Monster": [
    {"A": "ID", "B": "Name",  "C": "Hp",   "D": "Boss"},
    {"A": 1,    "B": "Slime", "C": 10,     "D": false},
    {"A": 2,    "B": "Orc",   "C": 45.5,   "D": true},
    {"A": 3,    "B": "it's",  "C": "n/a",  "D": null, "E": "late"}
  ],
  "Empty": []
})";

// Takes cell 1, the "B" column, so it only suits tables with at least two columns.
std::vector<std::string> Names(const std::vector<const DataRow*>& rows) {
    std::vector<std::string> names;
    for (const DataRow* row : rows)
        names.push_back(row->Cells()[1].ToString());
    return names;
}

}  // namespace

TEST(DataSet, ReadsSheetsWithColumnsTypedByTheirFirstValue) {
    auto set = DataSet::ReadJson(kMonsters);
    ASSERT_EQ(set->Tables().size(), 2u);
    DataTable* monster = set->Table("Monster");
    ASSERT_NE(monster, nullptr);
    // Sheet names match by exact letter case; an unknown one gives null, not an exception.
    EXPECT_EQ(set->Table("monster"), nullptr);
    ASSERT_EQ(monster->Columns().size(), 5u);
    EXPECT_EQ(monster->Columns()[0].ColumnName, "A");
    EXPECT_EQ(monster->Columns()[0].Type, DataType::String);  // row 0 holds texts
    EXPECT_EQ(monster->Columns()[4].ColumnName, "E");
    ASSERT_EQ(monster->RowCount(), 4u);

    const DataRow& orc = monster->Row(2);
    // The JSON number 2 is stored as the text "2", and ToInt32 parses that text again; likewise
    // true is stored as "True".
    EXPECT_EQ(orc["A"].ToString(), "2");
    EXPECT_EQ(orc["C"].ToString(), "45.5");
    EXPECT_EQ(orc["D"].ToString(), "True");
    EXPECT_EQ(orc["A"].ToInt32(), 2);
    EXPECT_DOUBLE_EQ(orc["C"].ToDouble(), 45.5);
    EXPECT_TRUE(orc["D"].ToBoolean());
    EXPECT_TRUE(orc["E"].IsNull());  // the column came later
    EXPECT_TRUE(monster->Row(3)["D"].IsNull());
    EXPECT_EQ(monster->Row(3)["E"].ToString(), "late");
    EXPECT_THROW(orc["Missing"], Net::ArgumentException);
    EXPECT_THROW(orc[size_t{9}], Net::IndexOutOfRangeException);
    // Text that is no number is a format error, while null is a cast error, so a caller can tell
    // bad data from absent data.
    EXPECT_THROW(monster->Row(3)["C"].ToInt32(), Net::FormatException);
    EXPECT_THROW(monster->Row(3)["D"].ToInt32(), Net::InvalidCastException);
    EXPECT_EQ(set->Table("Empty")->RowCount(), 0u);

    // Row 0 fixes the types and row 1 is converted to them: "7" becomes the integer 7, 2 becomes
    // 2.0, and "FALSE" is read as a boolean in any letter case.
    auto typed = DataSet::ReadJson(R"({"T": [{"n": 1, "f": 0.5, "b": true}, {"n": "7", "f": 2, "b": "FALSE"}]})");
    const DataTable& t = *typed->Table("T");
    EXPECT_EQ(t.Columns()[0].Type, DataType::Int64);
    EXPECT_EQ(t.Columns()[1].Type, DataType::Double);
    EXPECT_EQ(t.Columns()[2].Type, DataType::Boolean);
    EXPECT_EQ(t.Row(1)["n"], DataValue(int64_t{7}));
    EXPECT_EQ(t.Row(1)["f"], DataValue(2.0));
    EXPECT_EQ(t.Row(1)["b"], DataValue(false));
}

// The texts go wrong at different levels: the JSON itself, the root, a sheet, a row, a cell, a
// value's type and a column's name. The caller sees one exception type for all of them.
TEST(DataSet, RefusesTextThatIsNotADataSet) {
    for (const char* bad : {
             "",
             "{",
             "[]",
             R"({"S": 5})",
             R"({"S": [1, 2]})",
             R"({"S": [{"a": [1]}]})",
             R"({"S": [{"a": {"x": 1}}]})",
             R"({"S": [{"a": 1}, {"a": "one"}]})",  // does not fit the Int64 column
             R"({"S": [{"": 1}]})",
         })
        EXPECT_THROW(DataSet::ReadJson(bad), Net::FormatException) << bad;
}

TEST(DataTable, SetColumnNamesRenamesAllOrNothing) {
    DataTable table("S");
    table.AddColumn("A", DataType::String);
    table.AddColumn("B", DataType::String);
    table.SetColumnNames({"B", "A"});  // a swap is no clash
    EXPECT_EQ(table.Columns()[0].ColumnName, "B");
    // A repeated name, an empty name and a wrong number of names are refused, and the names from
    // the swap must still be in place afterwards.
    EXPECT_THROW(table.SetColumnNames({"X", "X"}), Net::ArgumentException);
    EXPECT_THROW(table.SetColumnNames({"X", ""}), Net::ArgumentException);
    EXPECT_THROW(table.SetColumnNames({"X"}), Net::ArgumentException);
    EXPECT_EQ(table.Columns()[0].ColumnName, "B");
    EXPECT_EQ(table.Columns()[1].ColumnName, "A");
    EXPECT_THROW(table.AddColumn("A", DataType::Int64), Net::ArgumentException);
}

TEST(DataTable, SelectsRowsByFilter) {
    auto set = DataSet::ReadJson(kMonsters);
    const DataTable& m = *set->Table("Monster");
    // An unquoted number compares as a number, so "A = 2.0" finds the stored text "2"; a quoted
    // one compares as text. The empty filter matches all rows, the header row included.
    struct Case {
        const char* filter;
        std::vector<std::string> names;
    } cases[] = {
        {"", {"Name", "Slime", "Orc", "it's"}},
        {"A = 2", {"Orc"}},
        {"A > 1", {"Orc", "it's"}},             // the header text "ID" is no number and matches nothing
        {"A >= '2'", {"Name", "Orc", "it's"}},  // text against text compares bytes: "ID" sorts after "2"
        {"B = 'it''s'", {"it's"}},
        {"B = 'slime'", {}},  // exact letter case
        {"[B] <> 'Orc' AND NOT (A = 'ID')", {"Slime", "it's"}},
        {"C < 20", {"Slime"}},
        {"C >= 10.0 AND C <= 45.5", {"Slime", "Orc"}},
        {"D = true", {"Orc"}},
        {"D != TRUE", {"Slime"}},  // null matches nothing, not even <>
        {"E = 'late' OR (A = 1 AND (B = 'Slime'))", {"Slime", "it's"}},
        {"-1 < A", {"Slime", "Orc", "it's"}},
        {"A = 2.0", {"Orc"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Names(m.Select(c.filter)), c.names) << c.filter;
    }
}

TEST(DataTable, BadFiltersAreErrors) {
    auto set = DataSet::ReadJson(kMonsters);
    const DataTable& m = *set->Table("Monster");
    for (const char* bad : {"A =", "A", "= 1", "A = 1 AND", "(A = 1", "A = 1)", "A == 1", "A = 'open", "[A = 1",
                            "A ! 1", "A = 1 B = 2", "A = 12abc", "A LIKE 'x*'", "A = 1 # 2"})
        EXPECT_THROW(m.Select(bad), Net::FormatException) << bad;
    EXPECT_THROW(m.Select("Nope = 1"), Net::ArgumentException);
    // The lower case "or" is taken as an operator: the error is about the column "b", not about
    // the syntax.
    EXPECT_THROW(m.Select("A = 1 or b = 'x'"), Net::ArgumentException);  // column names match exactly

    // The brackets are balanced, so the text fails only for its depth; the chain of NOT is held to
    // a limit as well.
    std::string deep(100, '(');
    deep += "A = 1" + std::string(100, ')');
    EXPECT_THROW(m.Select(deep), Net::FormatException);
    std::string nots;
    for (int i = 0; i < 100; ++i)
        nots += "NOT ";
    EXPECT_THROW(m.Select(nots + "A = 1"), Net::FormatException);

    std::string longChain = "A = 1";
    for (int i = 0; i < 20000; ++i)
        longChain += " OR A = 1";
    EXPECT_EQ(m.Select(longChain).size(), 1u);  // a long flat chain is no nesting
}

/*
 * Tests loading of JSON sheets into a table config and reading their rows as typed objects. Text
 * goes in through LoadTable or LoadTableFile, and GetDataConfigs then takes the sheet from the row
 * type's name, applies an optional filter and caches the resulting array for that type and filter.
 * Loading reports bad input by throwing, while a failed read returns null and logs one error line,
 * so the fixture records the error log. Many checks compare pointers, because rows already known
 * and repeated reads must give the same objects.
 */
#include "runtime/storage/table_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "containers/exception.h"
#include "runtime/logging/n_debug.h"

using Net::Config::TableConfig;

namespace game {

// Row type for the sample sheets. The derived types add no members; their different names are
// enough to make the reads go to other sheets.
class ItemDataConfig : public Net::Share::IDataConfig {
public:
    int32_t ID() const override { return id; }
    void SetID(int32_t value) override { id = value; }
    // The cells are converted in order, so a header row such as "int", "string", "float" already
    // fails at the ID, while the row with the price "cheap" gets as far as the last line.
    void Init(const Net::Data::DataRow& row) override {
        id = row["ID"].ToInt32();
        name = row["Name"].ToString();
        price = row["Price"].ToDouble();
    }
    int32_t id = 0;
    std::string name;
    double price = 0;
};

// Reads a sheet that the file does not have.
class ShopDataConfig : public ItemDataConfig {};

// Its sheet has a data row whose price is no number.
class StrictItemDataConfig : public ItemDataConfig {};

}  // namespace game

namespace {

// Row 0 names the columns, rows 1 and 2 are further headers, then five data rows, one of them without an ID.
const char* kItems = R"({
  "Item": [
    {"c0": "ID", "c1": "Name", "c2": "Price"},
    {"c0": "int", "c1": "string", "c2": "float"},
    {"c0": "编号", "c1": "名字", "c2": "价格"},
    {"c0": 1, "c1": "Sword", "c2": 9.5},
    {"c0": 2, "c1": "Shield", "c2": 7},
    {"c0": "", "c1": "Note row", "c2": 0},
    {"c0": 3, "c1": "Bow", "c2": 12},
    {"c0": 4, "c1": "Arrow", "c2": 0.25}
  ],
  "StrictItem": [
    {"c0": "ID", "c1": "Name", "c2": "Price"},
    {"c0": "int", "c1": "string", "c2": "float"},
    {"c0": "", "c1": "", "c2": ""},
    {"c0": 1, "c1": "Sword", "c2": 9.5},
    {"c0": 2, "c1": "Broken", "c2": "cheap"}
  ]
})";

class TableConfigTest : public ::testing::Test {
protected:
    // The handler captures this and is added before the load, so error lines logged while loading
    // are counted too.
    void SetUp() override {
        handler_ =
            Net::Event::NDebug::LogErrorHandle().Add([this](const std::string& line) { errors_.push_back(line); });
        config_.LoadTable(kItems);
    }
    // The log's handler list is reached through a static call and outlives the fixture. Without
    // this removal a later error line would be written into a destroyed errors_.
    void TearDown() override { Net::Event::NDebug::LogErrorHandle().Remove(handler_); }

    TableConfig config_;
    std::vector<std::string> errors_;
    Net::Event::NDebug::LineHandler handler_;
};

// Keeps the row order, so comparing the result with a list also checks the order of the rows.
std::vector<std::string> Names(const TableConfig::Rows<game::ItemDataConfig>& rows) {
    std::vector<std::string> names;
    for (const auto& row : rows)
        names.push_back(row->name);
    return names;
}

}  // namespace

TEST(TableConfigSheet, IsTheSimpleNameWithoutDataConfig) {
    EXPECT_EQ(TableConfig::SheetName<game::ItemDataConfig>(), "Item");
    EXPECT_EQ(TableConfig::SheetName<game::StrictItemDataConfig>(), "StrictItem");
    // A local type with the suffix twice: the enclosing scope is dropped and both occurrences of
    // DataConfig are removed, not just the last one.
    struct LevelDataConfigDataConfig {};
    EXPECT_EQ(TableConfig::SheetName<LevelDataConfigDataConfig>(), "Level");
}

TEST_F(TableConfigTest, LoadRenamesColumnsFromRowZero) {
    Net::Data::DataTable* items = config_.GetTable("Item");
    ASSERT_NE(items, nullptr);
    // The JSON keys are c0 to c2; the names checked here come from the cells of row 0.
    EXPECT_EQ(items->Columns()[0].ColumnName, "ID");
    EXPECT_EQ(items->Columns()[2].ColumnName, "Price");
    EXPECT_EQ(config_.GetTable("Nope"), nullptr);
    // A config that has loaded nothing answers with null, just like a missing sheet.
    EXPECT_EQ(TableConfig().GetTable("Item"), nullptr);
}

TEST_F(TableConfigTest, UnfilteredReadSkipsHeadersAndEmptyIdsAndIsCached) {
    auto rows = config_.GetDataConfigs<game::ItemDataConfig>();
    ASSERT_NE(rows, nullptr);
    // The sheet has eight rows. Three headers and the note row with its empty ID drop out, which
    // leaves four in sheet order.
    EXPECT_EQ(Names(*rows), (std::vector<std::string>{"Sword", "Shield", "Bow", "Arrow"}));
    EXPECT_DOUBLE_EQ((*rows)[3]->price, 0.25);
    EXPECT_EQ(config_.GetDataConfigs<game::ItemDataConfig>(""), rows);  // the same array object
    // Without a filter the single read gives the first object of the cached array, not a new copy
    // of it.
    EXPECT_EQ(config_.GetDataConfig<game::ItemDataConfig>(), rows->front());
    EXPECT_TRUE(errors_.empty());
}

TEST_F(TableConfigTest, FilteredReadSharesObjectsOfKnownRows) {
    auto all = config_.GetDataConfigs<game::ItemDataConfig>();
    ASSERT_NE(all, nullptr);
    // Sword (9.5), Shield (7) and Arrow (0.25) match. The note row's price 0 passes the first
    // condition but its empty ID fails the second, and Bow fails at 12.
    auto cheap = config_.GetDataConfigs<game::ItemDataConfig>("Price < 10 AND ID <> ''");
    ASSERT_NE(cheap, nullptr);
    // The header rows hold texts that are no numbers, so "Price < 10" skips them.
    EXPECT_EQ(Names(*cheap), (std::vector<std::string>{"Sword", "Shield", "Arrow"}));
    // These compare pointers, not contents. Bow is left out of the filtered array, so Arrow sits
    // at index 2 here and at index 3 in the full one.
    EXPECT_EQ((*cheap)[0], (*all)[0]);
    EXPECT_EQ((*cheap)[1], (*all)[1]);
    EXPECT_EQ((*cheap)[2], (*all)[3]);
    // The same filter text again returns the same array object.
    EXPECT_EQ(config_.GetDataConfigs<game::ItemDataConfig>("Price < 10 AND ID <> ''"), cheap);

    // The header rows take part in a filtered read.
    auto headers = config_.GetDataConfigs<game::ItemDataConfig>("Name = 'string'");
    EXPECT_EQ(headers, nullptr);  // Init cannot read "int" as an ID
    // Exactly one line: the successful reads above have logged nothing.
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].find("[Error] 获取Excel表数据异常: "), 21u) << errors_[0];  // after the time stamp
    EXPECT_EQ(config_.GetDataConfig<game::ItemDataConfig>("Name = 'Bow'"), (*all)[2]);
    EXPECT_EQ(config_.GetDataConfig<game::ItemDataConfig>("Name = 'Axe'"), nullptr);
}

// Covers a sheet that does not exist, a filter that does not parse, a filter on an unknown column
// and a single-row read of the missing sheet. Each returns null and logs one line, which makes
// four.
TEST_F(TableConfigTest, FailuresAreLoggedAndNotCached) {
    EXPECT_EQ(config_.GetDataConfigs<game::ShopDataConfig>(), nullptr);
    EXPECT_EQ(config_.GetDataConfigs<game::ItemDataConfig>("Price <"), nullptr);
    EXPECT_EQ(config_.GetDataConfigs<game::ItemDataConfig>("Weight = 1"), nullptr);
    EXPECT_EQ(config_.GetDataConfig<game::ShopDataConfig>(), nullptr);
    ASSERT_EQ(errors_.size(), 4u);
    for (const std::string& line : errors_)
        EXPECT_NE(line.find("获取Excel表数据异常: "), std::string::npos) << line;
    EXPECT_NE(errors_[0].find("Shop"), std::string::npos) << errors_[0];
    // Zero entries under the type show that no failed filter was stored, so a later read with the
    // same filter is tried afresh.
    EXPECT_EQ(config_.tableDict[std::type_index(typeid(game::ShopDataConfig))].size(), 0u);
    EXPECT_EQ(config_.tableDict[std::type_index(typeid(game::ItemDataConfig))].size(), 0u);

    // A data row whose Init fails makes the whole read fail; a filter over good rows still works.
    EXPECT_EQ(config_.GetDataConfigs<game::StrictItemDataConfig>(), nullptr);
    ASSERT_EQ(errors_.size(), 5u);
    // The message carries the text of the cell that could not be converted, which leads a reader
    // to the bad row.
    EXPECT_NE(errors_[4].find("cheap"), std::string::npos) << errors_[4];
    // This filter selects the Sword row alone, so the broken row is not converted.
    auto strict = config_.GetDataConfigs<game::StrictItemDataConfig>("ID = 1");
    ASSERT_NE(strict, nullptr);
    ASSERT_EQ(strict->size(), 1u);
    EXPECT_EQ((*strict)[0]->name, "Sword");
}

// Loading a new table replaces the sheets but neither the cached arrays nor the row objects
// already built from the old ones.
TEST_F(TableConfigTest, NewDataKeepsTheCache) {
    auto before = config_.GetDataConfigs<game::ItemDataConfig>("ID = 1");
    ASSERT_NE(before, nullptr);
    // The two empty objects fill the places of header rows 1 and 2, because an unfiltered read
    // skips the first three rows whatever they hold.
    config_.LoadTable(R"({"Item": [{"a": "ID", "b": "Name", "c": "Price"}, {}, {},
                                   {"a": 1, "b": "Axe", "c": 3}, {"a": 9, "b": "Club", "c": 1}]})");
    // The new sheet calls ID 1 "Axe", yet this filter was read before and its old array comes
    // back.
    EXPECT_EQ(config_.GetDataConfigs<game::ItemDataConfig>("ID = 1"), before);
    EXPECT_EQ((*before)[0]->name, "Sword");
    // No unfiltered read came before this one, so it walks the new sheet: ID 1 resolves to the
    // known Sword object and ID 9 is built new as Club.
    auto fresh = config_.GetDataConfigs<game::ItemDataConfig>();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Names(*fresh), (std::vector<std::string>{"Sword", "Club"}));  // ID 1 is the object known before
}

TEST(TableConfigLoad, BadTablesRaise) {
    TableConfig config;
    EXPECT_THROW(config.LoadTable("not json"), Net::FormatException);
    // A sheet without rows has no row 0 to name its columns.
    EXPECT_THROW(config.LoadTable(R"({"S": []})"), Net::FormatException);
    // Column names must be unique and not null; both faults raise the argument error, not the
    // format error.
    EXPECT_THROW(config.LoadTable(R"({"S": [{"a": "ID", "b": "ID"}]})"), Net::ArgumentException);
    EXPECT_THROW(config.LoadTable(R"({"S": [{"a": "ID", "b": null}]})"), Net::ArgumentException);
    EXPECT_THROW(config.LoadTableFile("/nonexistent/tables.json"), Net::Exception);

    // The process ID in the name keeps test programs running at the same time from sharing a file.
    auto path = std::filesystem::temp_directory_path() / ("tarnwell-table-" + std::to_string(getpid()) + ".json");
    { std::ofstream(path) << kItems; }
    // The stream above is a temporary that ends with its statement, so the text is flushed and the
    // file closed before it is read here.
    config.LoadTableFile(path.string());
    std::filesystem::remove(path);
    // The file is already gone, so the rows must come from the data held in memory.
    auto rows = config.GetDataConfigs<game::ItemDataConfig>();
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->size(), 4u);
}

TEST(TableConfigLoad, AFileThatCannotBeReadIsAReadErrorAndKeepsTheLoadedData) {
    TableConfig config;
    config.LoadTable(kItems);
    const auto folder = std::filesystem::temp_directory_path() / ("tarnwell-table-dir-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // A folder and a missing file fail with different system errors: EISDIR for the folder and
    // ENOENT for the missing path.
    for (const std::string& path : {folder.string(), (folder / "missing.json").string()}) {
        try {
            config.LoadTableFile(path);
            ADD_FAILURE() << path << " was read as a spreadsheet file";
        } catch (const Net::FormatException& e) {
            // This handler stands before the general one so that a format error gets its own
            // failure text instead of being checked as a read error.
            ADD_FAILURE() << "a read error reported as bad JSON: " << e.Message();
        } catch (const Net::Exception& e) {
            EXPECT_THAT(e.Message(), ::testing::HasSubstr(path));
            EXPECT_THAT(e.Message(), ::testing::HasSubstr(std::strerror(path == folder.string() ? EISDIR : ENOENT)));
        }
    }
    std::filesystem::remove_all(folder);
    ASSERT_NE(config.GetTable("Item"), nullptr);  // the data loaded before is still held
    // All eight rows count, since the table keeps row 0 and the other two headers beside the five
    // data rows.
    EXPECT_EQ(config.GetTable("Item")->RowCount(), 8u);
}

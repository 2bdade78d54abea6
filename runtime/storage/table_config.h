#pragma once
// Game data kept in spreadsheets and exported as JSON, handed out as arrays of typed row objects.
//
// The JSON is an object of sheets, each an array of rows (runtime/storage/data_table.h). Row 0 of a sheet holds the
// column names, which replace the names of the JSON (one of them "ID"); rows 1 and 2 hold further headers; data starts
// at row 3. The sheet of a row type is its simple class name with every "DataConfig" removed (ItemDataConfig
// reads the sheet "Item").
//
// Results are cached per row type and filter text and handed out shared: the same call returns the same array,
// and a row with an ID already handed out is the same object in every array. Loading new data leaves the cache as
// it is. A TableConfig is used from one thread at a time.

#include <cxxabi.h>
#include <concepts>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "containers/exception.h"
#include "runtime/storage/data_table.h"
#include "runtime/storage/i_data_config.h"

namespace Net::Config {

template <typename T>
concept DataConfigRow = std::derived_from<T, Net::Share::IDataConfig> && std::default_initializable<T>;

class TableConfig {
public:
    template <typename T>
    using Rows = std::vector<std::shared_ptr<T>>;

    TableConfig() = default;

    // Reads the whole file and loads it. Throws Net::Exception naming the path and the cause when the file cannot
    // be read (the data set held stays then), and as LoadTable.
    void LoadTableFile(const std::string& path);

    // Parses jsonStr into a new data set, which replaces the one held, and names each column after its cell in
    // row 0. Throws FormatException for text that is not a data set or a sheet without rows, ArgumentException for
    // row-0 names that are empty or repeated (the new data set is then held with the JSON's column names).
    void LoadTable(const std::string& jsonStr);

    // The sheet of that name; null when there is none or nothing is loaded.
    Net::Data::DataTable* GetTable(const std::string& sheetName) const;

    // The typed rows of T's sheet: with an empty filter every row from row 3 on whose "ID" cell is not empty;
    // otherwise every row, headers included, that the filter selects (runtime/storage/data_filter.h). Null, after
    // logging "获取Excel表数据异常: " and the error, when the sheet is missing, the filter is bad or a row's Init
    // throws; nothing is cached then.
    template <DataConfigRow T>
    std::shared_ptr<Rows<T>> GetDataConfigs(const std::string& filterExpression = "");

    // The first element of GetDataConfigs<T>(filterExpression); null when that is null or empty.
    template <DataConfigRow T>
    std::shared_ptr<T> GetDataConfig(const std::string& filterExpression = "") {
        auto rows = GetDataConfigs<T>(filterExpression);
        if (!rows || rows->empty()) return nullptr;
        return rows->front();
    }

    // The sheet name of row type T.
    template <typename T>
    static std::string SheetName() {
        return SheetNameOf(typeid(T));
    }
    static std::string SheetNameOf(const std::type_info& type);

    // The loaded sheets; null until LoadTable.
    std::unique_ptr<Net::Data::DataSet> dataSet;

    // Cached results per row type: (filter text, array) in the order they were first asked for. Each array is a
    // Rows<T> of its row type.
    std::unordered_map<std::type_index, std::vector<std::pair<std::string, std::shared_ptr<void>>>> tableDict;

private:
    static void LogFailure(const char* what);
};

template <DataConfigRow T>
std::shared_ptr<TableConfig::Rows<T>> TableConfig::GetDataConfigs(const std::string& filterExpression) {
    try {
        auto& cache = tableDict[std::type_index(typeid(T))];
        for (const auto& [filter, rows] : cache)
            if (filter == filterExpression) return std::static_pointer_cast<Rows<T>>(rows);

        std::string sheetName = SheetName<T>();
        Net::Data::DataTable* table = GetTable(sheetName);
        if (table == nullptr) throw Net::Exception("there is no sheet '" + sheetName + "' for the row type");

        auto result = std::make_shared<Rows<T>>();
        if (filterExpression.empty()) {
            for (size_t i = 3; i < table->RowCount(); ++i) {
                const Net::Data::DataRow& row = table->Row(i);
                const Net::Data::DataValue& id = row["ID"];
                if (id.IsNull() || id.ToString().empty()) continue;
                auto item = std::make_shared<T>();
                item->Init(row);
                result->push_back(std::move(item));
            }
        } else {
            for (const Net::Data::DataRow* row : table->Select(filterExpression)) {
                auto item = std::make_shared<T>();
                item->Init(*row);
                result->push_back(std::move(item));
            }
        }

        // One spreadsheet row is one object: a row whose ID was handed out before is that earlier object. Where
        // several cached objects share an ID, the one met last, in cache order, wins.
        if (!cache.empty()) {
            std::unordered_map<int32_t, std::shared_ptr<T>> known;
            for (const auto& entry : cache)
                for (const auto& item : *std::static_pointer_cast<Rows<T>>(entry.second))
                    known[item->ID()] = item;
            for (auto& item : *result) {
                auto found = known.find(item->ID());
                if (found != known.end()) item = found->second;
            }
        }

        cache.emplace_back(filterExpression, result);
        return result;
    } catch (const std::exception& e) {
        LogFailure(e.what());
    } catch (...) {
        LogFailure("unknown error");
    }
    return nullptr;
}

}  // namespace Net::Config

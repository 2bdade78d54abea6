#pragma once
// A small in-memory data set: named tables of rows with named, typed columns, read from the JSON form
// { "Sheet": [ { "Column": value, ... }, ... ], ... } and queried by a filter expression
// (runtime/storage/data_filter.h).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Net::Data {

enum class DataType { String, Int64, Double, Boolean };

// One cell: null, or a value of its column's type.
class DataValue {
public:
    using Storage = std::variant<std::monostate, std::string, int64_t, double, bool>;

    DataValue() = default;
    explicit DataValue(std::string text) : value_(std::move(text)) {}
    explicit DataValue(const char* text) : value_(std::string(text)) {}
    explicit DataValue(int64_t number) : value_(number) {}
    explicit DataValue(double number) : value_(number) {}
    explicit DataValue(bool truth) : value_(truth) {}

    bool IsNull() const { return std::holds_alternative<std::monostate>(value_); }
    const Storage& Value() const { return value_; }

    // The cell as text: "" for null, integers in decimal, other numbers in their shortest round-trip form ("."
    // as the decimal point), truth values "True" and "False".
    std::string ToString() const;

    // The cell as a number or truth value; a text cell is parsed (surrounding blanks allowed). Throws
    // InvalidCastException for a null cell or one of another kind, FormatException for a text that does not
    // parse, OverflowException for a value out of the type's range.
    int32_t ToInt32() const;
    int64_t ToInt64() const;
    double ToDouble() const;
    bool ToBoolean() const;

    friend bool operator==(const DataValue&, const DataValue&) = default;

private:
    Storage value_;
};

struct DataColumn {
    std::string ColumnName;
    DataType Type = DataType::String;
};

class DataTable;
class DataSetReader;

// A row holds the cells that are not null, by column; every other cell of the row reads as null. So a row costs
// what it holds, however many columns its table has.
class DataRow {
public:
    // cells in column order, at most one per column of table; null cells are not kept.
    DataRow(const DataTable* table, std::vector<DataValue> cells);

    // The cell of the named column. Throws ArgumentException when the table has no such column.
    const DataValue& operator[](std::string_view columnName) const;
    // The cell of column index. Throws IndexOutOfRangeException outside the columns.
    const DataValue& operator[](size_t columnIndex) const;

    const DataTable& Table() const { return *table_; }
    // Every cell in column order, one per column of the table: a copy, made on each call.
    std::vector<DataValue> Cells() const;

private:
    friend class DataTable;
    friend class DataSetReader;
    struct Cell {
        size_t column;
        DataValue value;
    };
    DataRow(const DataTable* table, std::vector<Cell> cells) : table_(table), cells_(std::move(cells)) {}

    const DataTable* table_;
    std::vector<Cell> cells_;  // rising column, none null
};

// A table owns its rows, which refer back to it; it neither moves nor copies.
class DataTable {
public:
    explicit DataTable(std::string tableName) : TableName(std::move(tableName)) {}
    DataTable(const DataTable&) = delete;
    DataTable& operator=(const DataTable&) = delete;

    const std::string TableName;

    const std::vector<DataColumn>& Columns() const { return columns_; }
    // Index of the named column (exact match), or -1.
    int32_t ColumnIndex(std::string_view columnName) const;
    // Adds a column; existing rows read null in it. Throws ArgumentException for an empty or taken name.
    void AddColumn(std::string columnName, DataType type);
    // Renames every column at once: names[c] becomes the name of column c. Throws ArgumentException, renaming
    // nothing, unless there is one non-empty name per column and no two are equal.
    void SetColumnNames(const std::vector<std::string>& names);

    size_t RowCount() const { return rows_.size(); }
    const DataRow& Row(size_t index) const;
    // Appends a row of cells in column order; missing trailing cells are null. Throws ArgumentException for more
    // cells than columns.
    const DataRow& AddRow(std::vector<DataValue> cells);

    // The rows that the filter expression selects, in table order. An empty expression selects every row.
    // Throws FormatException for an expression that does not parse and ArgumentException for an unknown column.
    std::vector<const DataRow*> Select(std::string_view filterExpression) const;

private:
    friend class DataSetReader;

    std::vector<DataColumn> columns_;
    // Column index by name. Names come from files, so the index is ordered: no crafted set of names can make
    // its look-ups slow, as colliding hash codes could.
    std::map<std::string, size_t, std::less<>> index_;
    std::vector<std::unique_ptr<DataRow>> rows_;
};

class DataSet {
public:
    // Reads the JSON data-set form: an object whose members are tables, each an array of row objects of cells.
    // A column is made for each cell name the first time a row holds it, typed by that first value (a null value
    // gives a text column); later values are converted to the column's type. A name given twice in one row
    // keeps the later value. Throws FormatException for text that is not of this form (a nested array or object
    // as a cell included, a value that does not convert, or a table name given twice). The text is read in one
    // pass, in time and memory that grow with its length.
    static std::unique_ptr<DataSet> ReadJson(std::string_view json);

    // The table of that name (exact match), or null.
    DataTable* Table(std::string_view tableName) const;
    const std::vector<std::unique_ptr<DataTable>>& Tables() const { return tables_; }
    DataTable& AddTable(std::string tableName);

private:
    std::vector<std::unique_ptr<DataTable>> tables_;
    std::map<std::string, DataTable*, std::less<>> index_;
};

}  // namespace Net::Data

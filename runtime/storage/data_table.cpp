#include "runtime/storage/data_table.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "containers/exception.h"
#include "runtime/storage/data_filter.h"

namespace Net::Data {

namespace {

// The shortest round-trip text of a double: fixed notation for decimal exponents from -5 to 14, else
// "d.dddE+XX".
std::string DoubleText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    char buffer[64];
    auto sci = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string text(buffer, sci.ptr);
    size_t e = text.find('e');
    int exponent = std::atoi(text.c_str() + e + 1);
    if (exponent >= -5 && exponent < 15) {
        auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        return std::string(buffer, fixed.ptr);
    }
    std::string digits = std::to_string(std::abs(exponent));
    if (digits.size() < 2) digits.insert(0, "0");
    return text.substr(0, e) + "E" + (exponent < 0 ? "-" : "+") + digits;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int64_t ParseInt64(std::string_view text) {
    std::string_view t = Trim(text);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    int64_t value = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), value);
    if (r.ec == std::errc::result_out_of_range && r.ptr == t.data() + t.size())
        throw OverflowException("Value '" + std::string(text) + "' was either too large or too small for an Int64.");
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
        throw FormatException("The input string '" + std::string(text) + "' was not in a correct format.");
    return value;
}

double ParseDouble(std::string_view text) {
    std::string_view t = Trim(text);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double value = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
        throw FormatException("The input string '" + std::string(text) + "' was not in a correct format.");
    return value;
}

bool ParseBool(std::string_view text) {
    std::string_view t = Trim(text);
    if (EqualsIgnoreCase(t, "true")) return true;
    if (EqualsIgnoreCase(t, "false")) return false;
    throw FormatException("String '" + std::string(text) + "' was not recognized as a valid Boolean.");
}

// A double rounded to the nearest integer (ties to even) inside [lo, hi], else OverflowException.
int64_t RoundToInteger(double value, double lo, double hi, const char* type) {
    double rounded = std::nearbyint(value);
    if (!(rounded >= lo && rounded <= hi))
        throw OverflowException(std::string("Value was either too large or too small for an ") + type + ".");
    return static_cast<int64_t>(rounded);
}

const char* KindName(const DataValue::Storage& value) {
    switch (value.index()) {
        case 0:
            return "null";
        case 1:
            return "String";
        case 2:
            return "Int64";
        case 3:
            return "Double";
        default:
            return "Boolean";
    }
}

DataType TypeOf(const nlohmann::ordered_json& value) {
    if (value.is_boolean()) return DataType::Boolean;
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            return DataType::Double;
        return DataType::Int64;
    }
    if (value.is_number_float()) return DataType::Double;
    return DataType::String;
}

// A JSON cell converted to the column's type.
DataValue ConvertCell(const nlohmann::ordered_json& value, DataType type, const std::string& where) {
    if (value.is_null()) return DataValue();
    if (value.is_object() || value.is_array())
        throw FormatException("Spreadsheet cell " + where +
                              " holds a nested value; only texts, numbers and truth "
                              "values are cells.");
    DataValue cell;
    if (value.is_string()) {
        cell = DataValue(value.get<std::string>());
    } else if (value.is_boolean()) {
        cell = DataValue(value.get<bool>());
    } else if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
        cell = DataValue(value.get<double>());
    } else if (value.is_number_integer()) {
        cell = DataValue(value.get<int64_t>());
    } else {
        cell = DataValue(value.get<double>());
    }
    try {
        switch (type) {
            case DataType::String:
                return DataValue(cell.ToString());
            case DataType::Int64:
                return DataValue(cell.ToInt64());
            case DataType::Double:
                return DataValue(cell.ToDouble());
            case DataType::Boolean:
                return DataValue(cell.ToBoolean());
        }
    } catch (const Net::Exception& e) {
        throw FormatException("Spreadsheet cell " + where + " does not fit its column: " + e.Message());
    }
    return cell;
}

}  // namespace

std::string DataValue::ToString() const {
    switch (value_.index()) {
        case 0:
            return "";
        case 1:
            return std::get<std::string>(value_);
        case 2:
            return std::to_string(std::get<int64_t>(value_));
        case 3:
            return DoubleText(std::get<double>(value_));
        default:
            return std::get<bool>(value_) ? "True" : "False";
    }
}

int64_t DataValue::ToInt64() const {
    if (const auto* text = std::get_if<std::string>(&value_)) return ParseInt64(*text);
    if (const auto* number = std::get_if<int64_t>(&value_)) return *number;
    if (const auto* number = std::get_if<double>(&value_))
        return RoundToInteger(*number, -9223372036854775808.0, 9223372036854774784.0, "Int64");
    throw InvalidCastException(std::string("Cannot read a ") + KindName(value_) + " cell as Int64.");
}

int32_t DataValue::ToInt32() const {
    int64_t value = 0;
    if (const auto* number = std::get_if<double>(&value_)) {
        value = RoundToInteger(*number, INT32_MIN, INT32_MAX, "Int32");
    } else {
        try {
            value = ToInt64();
        } catch (const OverflowException&) {
            throw OverflowException("Value was either too large or too small for an Int32.");
        }
    }
    if (value < INT32_MIN || value > INT32_MAX)
        throw OverflowException("Value was either too large or too small for an Int32.");
    return static_cast<int32_t>(value);
}

double DataValue::ToDouble() const {
    if (const auto* text = std::get_if<std::string>(&value_)) return ParseDouble(*text);
    if (const auto* number = std::get_if<int64_t>(&value_)) return static_cast<double>(*number);
    if (const auto* number = std::get_if<double>(&value_)) return *number;
    throw InvalidCastException(std::string("Cannot read a ") + KindName(value_) + " cell as Double.");
}

bool DataValue::ToBoolean() const {
    if (const auto* text = std::get_if<std::string>(&value_)) return ParseBool(*text);
    if (const auto* truth = std::get_if<bool>(&value_)) return *truth;
    if (const auto* number = std::get_if<int64_t>(&value_)) return *number != 0;
    if (const auto* number = std::get_if<double>(&value_)) return *number != 0;
    throw InvalidCastException("Cannot read a null cell as Boolean.");
}

const DataValue& DataRow::operator[](std::string_view columnName) const {
    int32_t index = table_->ColumnIndex(columnName);
    if (index < 0)
        throw ArgumentException(
            "Column '" + std::string(columnName) + "' does not belong to table " + table_->TableName + ".",
            "columnName");
    return cells_[static_cast<size_t>(index)];
}

const DataValue& DataRow::operator[](size_t columnIndex) const {
    if (columnIndex >= cells_.size())
        throw IndexOutOfRangeException("Cannot find column " + std::to_string(columnIndex) + ".");
    return cells_[columnIndex];
}

int32_t DataTable::ColumnIndex(std::string_view columnName) const {
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].ColumnName == columnName) return static_cast<int32_t>(i);
    return -1;
}

void DataTable::AddColumn(std::string columnName, DataType type) {
    if (columnName.empty()) throw ArgumentException("A column of table " + TableName + " needs a name.", "columnName");
    if (ColumnIndex(columnName) >= 0)
        throw ArgumentException("A column named '" + columnName + "' already belongs to table " + TableName + ".",
                                "columnName");
    columns_.push_back(DataColumn{std::move(columnName), type});
    for (auto& row : rows_)
        row->cells_.emplace_back();
}

void DataTable::SetColumnNames(const std::vector<std::string>& names) {
    if (names.size() != columns_.size())
        throw ArgumentException("Table " + TableName + " has " + std::to_string(columns_.size()) + " columns, but " +
                                    std::to_string(names.size()) + " names were given.",
                                "names");
    std::unordered_set<std::string> seen;
    for (const std::string& name : names) {
        if (name.empty())
            throw ArgumentException("A column of table " + TableName + " needs a name; its header cell is empty.",
                                    "names");
        if (!seen.insert(name).second)
            throw ArgumentException("A column named '" + name + "' already belongs to table " + TableName + ".",
                                    "names");
    }
    for (size_t i = 0; i < names.size(); ++i)
        columns_[i].ColumnName = names[i];
}

const DataRow& DataTable::Row(size_t index) const {
    if (index >= rows_.size())
        throw IndexOutOfRangeException("There is no row at position " + std::to_string(index) + ".");
    return *rows_[index];
}

const DataRow& DataTable::AddRow(std::vector<DataValue> cells) {
    if (cells.size() > columns_.size())
        throw ArgumentException("The row has more cells than table " + TableName + " has columns.", "cells");
    cells.resize(columns_.size());
    rows_.push_back(std::make_unique<DataRow>(this, std::move(cells)));
    return *rows_.back();
}

std::vector<const DataRow*> DataTable::Select(std::string_view filterExpression) const {
    std::vector<const DataRow*> selected;
    bool blank = true;
    for (char c : filterExpression)
        blank = blank && std::isspace(static_cast<unsigned char>(c));
    if (blank) {
        for (const auto& row : rows_)
            selected.push_back(row.get());
        return selected;
    }
    DataFilter filter = DataFilter::Parse(filterExpression);
    filter.Bind(*this);
    for (const auto& row : rows_)
        if (filter.Matches(*row)) selected.push_back(row.get());
    return selected;
}

DataTable* DataSet::Table(std::string_view tableName) const {
    for (const auto& table : tables_)
        if (table->TableName == tableName) return table.get();
    return nullptr;
}

DataTable& DataSet::AddTable(std::string tableName) {
    if (Table(tableName) != nullptr)
        throw ArgumentException("A table named '" + tableName + "' already belongs to the data set.", "tableName");
    tables_.push_back(std::make_unique<DataTable>(std::move(tableName)));
    return *tables_.back();
}

std::unique_ptr<DataSet> DataSet::ReadJson(std::string_view json) {
    nlohmann::ordered_json root;
    try {
        root = nlohmann::ordered_json::parse(json.begin(), json.end());
    } catch (const nlohmann::json::exception& e) {
        throw FormatException(std::string("The spreadsheet text is not valid JSON: ") + e.what());
    }
    if (!root.is_object())
        throw FormatException("The spreadsheet text must be a JSON object of sheets, each an array of rows.");
    auto set = std::make_unique<DataSet>();
    for (const auto& [sheetName, rows] : root.items()) {
        if (!rows.is_array()) throw FormatException("Sheet '" + sheetName + "' must be an array of rows.");
        if (set->Table(sheetName) != nullptr) throw FormatException("Sheet '" + sheetName + "' appears twice.");
        DataTable& table = set->AddTable(sheetName);
        size_t rowIndex = 0;
        for (const auto& row : rows) {
            if (!row.is_object())
                throw FormatException("Row " + std::to_string(rowIndex) + " of sheet '" + sheetName +
                                      "' must be an object of cells.");
            std::vector<DataValue> cells(table.Columns().size());
            for (const auto& [columnName, value] : row.items()) {
                std::string where =
                    "'" + columnName + "' of row " + std::to_string(rowIndex) + " in sheet '" + sheetName + "'";
                int32_t column = table.ColumnIndex(columnName);
                if (column < 0) {
                    try {
                        table.AddColumn(columnName, TypeOf(value));
                    } catch (const ArgumentException& e) {
                        throw FormatException("Cell " + where + ": " + e.Message());
                    }
                    column = static_cast<int32_t>(table.Columns().size() - 1);
                    cells.resize(table.Columns().size());
                }
                cells[static_cast<size_t>(column)] =
                    ConvertCell(value, table.Columns()[static_cast<size_t>(column)].Type, where);
            }
            table.AddRow(std::move(cells));
            ++rowIndex;
        }
    }
    return set;
}

}  // namespace Net::Data

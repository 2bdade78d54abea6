/*
 * Stores typed cells in sparse rows, rows in tables and tables in a data set, and converts cells
 * between texts, numbers and truth values. A row holds only its non-null cells, sorted by column,
 * and relies on its table for the column names and count. Select runs a DataFilter over the rows.
 * DataSetReader fills a data set from JSON parser events: it creates tables and columns as names
 * turn up, gathers the cells of a row, and converts them to the column types when the row closes.
 * Rows and tables sit behind unique_ptr, so their addresses hold while the containers grow.
 */
#include "runtime/storage/data_table.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "containers/exception.h"
#include "runtime/storage/data_filter.h"
#include "runtime/storage/json_read.h"
#include "runtime/text/ascii.h"

namespace Net::Data {

namespace {

using Net::Text::EqualsIgnoreCase;
using Net::Text::Trim;

// The shortest round-trip text of a double: fixed notation for decimal exponents from -5 to 14, else
// "d.dddE+XX".
std::string DoubleText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    char buffer[64];
    // The scientific form is made first because it shows the decimal exponent that selects the
    // notation. 0.00001 has exponent -5 and stays fixed; 1e15 has exponent 15 and becomes "1E+15".
    auto sci = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string text(buffer, sci.ptr);
    size_t e = text.find('e');
    int exponent = std::atoi(text.c_str() + e + 1);
    if (exponent >= -5 && exponent < 15) {
        auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        return std::string(buffer, fixed.ptr);
    }
    // Rebuilds the exponent with an upper-case E, a sign and at least two digits: 1.5e-7 gives
    // "1.5E-07".
    std::string digits = std::to_string(std::abs(exponent));
    if (digits.size() < 2) digits.insert(0, "0");
    return text.substr(0, e) + "E" + (exponent < 0 ? "-" : "+") + digits;
}

int64_t ParseInt64(std::string_view text) {
    std::string_view t = Trim(text);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    int64_t value = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), value);
    // Overflow is reported only when the whole text is a number. Twenty nines throw
    // OverflowException, but the same digits followed by "x" throw FormatException below.
    if (r.ec == std::errc::result_out_of_range && r.ptr == t.data() + t.size())
        throw OverflowException("Value '" + std::string(text) + "' was either too large or too small for an Int64.");
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
        throw FormatException("The input string '" + std::string(text) + "' was not in a correct format.");
    return value;
}

// Unlike ParseInt64, reports a value outside the range of double as a FormatException as well. The
// "NaN" and "-Infinity" that DoubleText writes can be read back, since std::from_chars knows these
// words in any letter case.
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
    // Written as a negated "inside" test so that NaN, for which both comparisons are false, is
    // refused too and never reaches the cast.
    if (!(rounded >= lo && rounded <= hi))
        throw OverflowException(std::string("Value was either too large or too small for an ") + type + ".");
    return static_cast<int64_t>(rounded);
}

// The numbers are positions in the Storage variant. TypeOf and DataValue::ToString use the same
// ones, so a change to the order of its alternatives must be made in all three.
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

// The type a column takes from the first value it is made for.
DataType TypeOf(const DataValue& value) {
    switch (value.Value().index()) {
        case 2:
            return DataType::Int64;
        case 3:
            return DataType::Double;
        case 4:
            return DataType::Boolean;
        // Null lands here as well as text: a column first seen with a null becomes String, and a
        // later 5 in it is stored as "5".
        default:
            return DataType::String;
    }
}

// A cell as read from the text converted to its column's type. `where` names the cell for an error.
template <class Where>
DataValue ConvertCell(DataValue cell, DataType type, const Where& where) {
    // Null fits every column type. Without this return, a null in an Int64 column would throw and
    // one in a String column would become an empty text.
    if (cell.IsNull()) return cell;
    try {
        switch (type) {
            case DataType::String:
                return std::holds_alternative<std::string>(cell.Value()) ? std::move(cell) : DataValue(cell.ToString());
            case DataType::Int64:
                // May change the value to fit: in an Int64 column 2.5 becomes 2 and the text "7"
                // becomes 7, while true or "abc" fails.
                return DataValue(cell.ToInt64());
            case DataType::Double:
                return DataValue(cell.ToDouble());
            case DataType::Boolean:
                return DataValue(cell.ToBoolean());
        }
    } catch (const Net::Exception& e) {
        // Calls where() only on failure, so the cell's description is not built for cells that
        // convert.
        throw FormatException("Spreadsheet cell " + where() + " does not fit its column: " + e.Message());
    }
    return cell;
}

// The one null cell that every row hands out for the cells it does not hold.
const DataValue& NullCell() {
    // Static because callers receive a reference, which must stay valid after the call.
    static const DataValue null;
    return null;
}

}  // namespace

// Null and an empty text both give "", so use IsNull to tell them apart. "True" and "False" are
// read back by ParseBool.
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

// A text must be a whole integer, so "2.5" throws, whereas the double 2.5 is rounded to 2. Null
// and truth values throw InvalidCastException.
int64_t DataValue::ToInt64() const {
    if (const auto* text = std::get_if<std::string>(&value_)) return ParseInt64(*text);
    if (const auto* number = std::get_if<int64_t>(&value_)) return *number;
    // The upper bound is 2^63 - 1024, the largest double below 2^63. The int64 maximum itself
    // would round up to 2^63 as a double, and casting that overflows.
    if (const auto* number = std::get_if<double>(&value_))
        return RoundToInteger(*number, -9223372036854775808.0, 9223372036854774784.0, "Int64");
    throw InvalidCastException(std::string("Cannot read a ") + KindName(value_) + " cell as Int64.");
}

int32_t DataValue::ToInt32() const {
    int64_t value = 0;
    // A double is checked against the Int32 range directly. Other kinds go through ToInt64, whose
    // overflow is renamed so that the message speaks of Int32; its other exceptions pass
    // unchanged.
    if (const auto* number = std::get_if<double>(&value_)) {
        value = RoundToInteger(*number, INT32_MIN, INT32_MAX, "Int32");
    } else {
        try {
            value = ToInt64();
        } catch (const OverflowException&) {
            throw OverflowException("Value was either too large or too small for an Int32.");
        }
    }
    // Catches integers and texts that fit an Int64 but not an Int32, such as "3000000000".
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

// A number is true when it is not zero, but a text must spell true or false: the number 1 gives
// true, the text "1" throws. Only null reaches the last line.
bool DataValue::ToBoolean() const {
    if (const auto* text = std::get_if<std::string>(&value_)) return ParseBool(*text);
    if (const auto* truth = std::get_if<bool>(&value_)) return *truth;
    if (const auto* number = std::get_if<int64_t>(&value_)) return *number != 0;
    if (const auto* number = std::get_if<double>(&value_)) return *number != 0;
    throw InvalidCastException("Cannot read a null cell as Boolean.");
}

// Drops nulls and records the column of each cell that remains: {5, null, "x"} keeps columns 0 and
// 2. Walking the cells in order leaves cells_ sorted by column, which the binary search in
// operator[] needs.
DataRow::DataRow(const DataTable* table, std::vector<DataValue> cells) : table_(table) {
    for (size_t c = 0; c < cells.size(); ++c)
        if (!cells[c].IsNull()) cells_.push_back(Cell{c, std::move(cells[c])});
}

const DataValue& DataRow::operator[](std::string_view columnName) const {
    int32_t index = table_->ColumnIndex(columnName);
    if (index < 0)
        throw ArgumentException(
            "Column '" + std::string(columnName) + "' does not belong to table " + table_->TableName + ".",
            "columnName");
    return (*this)[static_cast<size_t>(index)];
}

const DataValue& DataRow::operator[](size_t columnIndex) const {
    // Checks against the table's present columns, not the cells held, so a row older than a column
    // reads as null there instead of throwing.
    if (columnIndex >= table_->Columns().size())
        throw IndexOutOfRangeException("Cannot find column " + std::to_string(columnIndex) + ".");
    // Finds the first held cell at or after the wanted column. With cells at 0 and 2, asking for 1
    // lands on 2, so the column must be compared before the value is used.
    auto at = std::lower_bound(cells_.begin(), cells_.end(), columnIndex,
                               [](const Cell& cell, size_t column) { return cell.column < column; });
    return at != cells_.end() && at->column == columnIndex ? at->value : NullCell();
}

// Spreads the sparse row into one value per present column. These are copies, with null wherever
// the row holds nothing.
std::vector<DataValue> DataRow::Cells() const {
    std::vector<DataValue> all(table_->Columns().size());
    for (const Cell& cell : cells_)
        all[cell.column] = cell.value;
    return all;
}

// Names match exactly, including letter case. The result is -1 for an unknown name, which callers
// must check before using it as an index.
int32_t DataTable::ColumnIndex(std::string_view columnName) const {
    auto found = index_.find(columnName);
    return found == index_.end() ? -1 : static_cast<int32_t>(found->second);
}

void DataTable::AddColumn(std::string columnName, DataType type) {
    if (columnName.empty()) throw ArgumentException("A column of table " + TableName + " needs a name.", "columnName");
    if (index_.count(columnName) != 0)
        throw ArgumentException("A column named '" + columnName + "' already belongs to table " + TableName + ".",
                                "columnName");
    // The index entry comes first: it needs the column count before the push, and the name before
    // it is moved away. Rows already in the table need no change, as they read null in the new
    // column.
    index_.emplace(columnName, columns_.size());
    columns_.push_back(DataColumn{std::move(columnName), type});
}

void DataTable::SetColumnNames(const std::vector<std::string>& names) {
    if (names.size() != columns_.size())
        throw ArgumentException("Table " + TableName + " has " + std::to_string(columns_.size()) + " columns, but " +
                                    std::to_string(names.size()) + " names were given.",
                                "names");
    // The new index is built apart from the old one, so a rejected name leaves the table
    // untouched. It also lets names trade places: A, B can become B, A because duplicates are
    // sought only among the new names.
    std::map<std::string, size_t, std::less<>> index;
    for (size_t c = 0; c < names.size(); ++c) {
        const std::string& name = names[c];
        if (name.empty())
            throw ArgumentException("A column of table " + TableName + " needs a name; its header cell is empty.",
                                    "names");
        if (!index.emplace(name, c).second)
            throw ArgumentException("A column named '" + name + "' already belongs to table " + TableName + ".",
                                    "names");
    }
    // Only names change. Types and cells stay with their positions.
    for (size_t i = 0; i < names.size(); ++i)
        columns_[i].ColumnName = names[i];
    index_ = std::move(index);
}

const DataRow& DataTable::Row(size_t index) const {
    if (index >= rows_.size())
        throw IndexOutOfRangeException("There is no row at position " + std::to_string(index) + ".");
    return *rows_[index];
}

// Accepts fewer cells than columns; the rest read as null. Values are stored as given, without
// conversion to the column types. The row keeps a pointer to this table, so the returned reference
// must not be used after the table is gone.
const DataRow& DataTable::AddRow(std::vector<DataValue> cells) {
    if (cells.size() > columns_.size())
        throw ArgumentException("The row has more cells than table " + TableName + " has columns.", "cells");
    rows_.push_back(std::make_unique<DataRow>(this, std::move(cells)));
    return *rows_.back();
}

std::vector<const DataRow*> DataTable::Select(std::string_view filterExpression) const {
    std::vector<const DataRow*> selected;
    bool blank = true;
    // An empty filter, or one of white space only, selects all rows; DataFilter::Parse would
    // reject it as a missing operand.
    for (char c : filterExpression)
        blank = blank && std::isspace(static_cast<unsigned char>(c));
    if (blank) {
        for (const auto& row : rows_)
            selected.push_back(row.get());
        return selected;
    }
    DataFilter filter = DataFilter::Parse(filterExpression);
    // Binding once before the loop spares a name lookup per row. It also means that an unknown
    // column throws even when the table has no rows.
    filter.Bind(*this);
    for (const auto& row : rows_)
        if (filter.Matches(*row)) selected.push_back(row.get());
    return selected;
}

// Returns nullptr for an unknown name. The table stays owned by the data set.
DataTable* DataSet::Table(std::string_view tableName) const {
    auto found = index_.find(tableName);
    return found == index_.end() ? nullptr : found->second;
}

DataTable& DataSet::AddTable(std::string tableName) {
    if (index_.count(tableName) != 0)
        throw ArgumentException("A table named '" + tableName + "' already belongs to the data set.", "tableName");
    // The name is copied into the table before it is moved into the index. The index keeps a plain
    // pointer, which stays good because tables_ holds the table through a unique_ptr.
    tables_.push_back(std::make_unique<DataTable>(tableName));
    index_.emplace(std::move(tableName), tables_.back().get());
    return *tables_.back();
}

// Builds a data set straight from the parser's events: one pass over the text, no document in between. The form
// is three levels deep (the object of sheets, a sheet's array of rows, a row's object of cells); anything that
// opens a fourth level is a nested cell.
class DataSetReader {
public:
    explicit DataSetReader(DataSet& set) : set_(set) {}

    // The event methods return true to let the parser go on; bad input is reported by throwing
    // instead.
    bool null() { return Value(DataValue()); }
    bool boolean(bool value) { return Value(DataValue(value)); }
    bool number_integer(int64_t value) { return Value(DataValue(value)); }
    bool number_unsigned(uint64_t value) {
        // An unsigned value above INT64_MAX is kept as a double, since the cast to int64 would
        // change it to a negative number.
        if (value > static_cast<uint64_t>(INT64_MAX)) return Value(DataValue(static_cast<double>(value)));
        return Value(DataValue(static_cast<int64_t>(value)));
    }
    bool number_float(double value, const std::string&) { return Value(DataValue(value)); }
    bool string(std::string& value) { return Value(DataValue(std::move(value))); }

    // The level tells what the opening object is: the sheets at the top, or one row inside a
    // sheet's array. NotRows and Nested do not return, so the cases after them are not reached by
    // falling through.
    bool start_object(size_t) {
        switch (level_) {
            case Level::Top:
                level_ = Level::Sheets;
                return true;
            case Level::Sheets:
                NotRows();
            case Level::Rows:
                level_ = Level::Cells;
                return true;
            case Level::Cells:
                Nested();
        }
        return true;
    }

    bool start_array(size_t) {
        switch (level_) {
            case Level::Top:
                NotSheets();
            case Level::Sheets:
                // Uses the name_ left by the last key event, which at this level is the sheet's
                // name.
                StartSheet();
                level_ = Level::Rows;
                return true;
            case Level::Rows:
                NotARow();
            case Level::Cells:
                Nested();
        }
        return true;
    }

    bool key(std::string& name) {
        // Serves sheets and cells alike. Once a row has begun, the sheet's name has been
        // overwritten, which is why messages about rows and cells take it from table_.
        name_ = std::move(name);
        return true;
    }

    bool end_object() {
        // Only two kinds of object can be open, as nested ones throw on opening: a row, which is
        // stored now, or the outer object of sheets.
        if (level_ == Level::Cells) {
            EndRow();
            level_ = Level::Rows;
        } else {
            level_ = Level::Top;
        }
        return true;
    }

    bool end_array() {
        // The only array that can be open is a sheet's list of rows, so its end leads back to the
        // sheets.
        level_ = Level::Sheets;
        return true;
    }

private:
    enum class Level { Top, Sheets, Rows, Cells };

    // A cell that the current row holds, before its conversion at the end of the row.
    struct Pending {
        size_t column;
        DataValue value;
    };

    bool Value(DataValue value) {
        switch (level_) {
            case Level::Top:
                NotSheets();
            case Level::Sheets:
                NotRows();
            case Level::Rows:
                NotARow();
            case Level::Cells:
                Cell(std::move(value));
        }
        return true;
    }

    [[noreturn]] static void NotSheets() {
        throw FormatException("The spreadsheet text must be a JSON object of sheets, each an array of rows.");
    }
    [[noreturn]] void NotRows() const { throw FormatException("Sheet '" + name_ + "' must be an array of rows."); }
    [[noreturn]] void NotARow() const {
        throw FormatException("Row " + std::to_string(row_) + " of sheet '" + table_->TableName +
                              "' must be an object of cells.");
    }
    [[noreturn]] void Nested() const {
        throw FormatException("Spreadsheet cell " + Where(name_) +
                              " holds a nested value; only texts, numbers and truth values are cells.");
    }
    // The row number counts from zero within the sheet.
    std::string Where(const std::string& column) const {
        return "'" + column + "' of row " + std::to_string(row_) + " in sheet '" + table_->TableName + "'";
    }

    void StartSheet() {
        // Tested here so that a repeated sheet is reported as a FormatException, not as the
        // ArgumentException of AddTable.
        if (set_.Table(name_) != nullptr) throw FormatException("Sheet '" + name_ + "' appears twice.");
        table_ = &set_.AddTable(name_);
        row_ = 0;
        // These lists are indexed by column, and the new table has none yet. Entries left from the
        // previous sheet would shift the index of each column added.
        rowOf_.clear();
        slotOf_.clear();
        madeIn_.clear();
    }

    // The cell name_ of the current row. A column is made the first time a row holds the name; when the same row
    // gives the name again, its later value stands, and a column that this row made takes its type from it.
    void Cell(DataValue value) {
        int32_t found = table_->ColumnIndex(name_);
        size_t column = 0;
        if (found < 0) {
            // An empty member name is what AddColumn refuses here, as the lookup has just ruled
            // out a duplicate. The exception is turned into one that names the cell.
            try {
                table_->AddColumn(name_, TypeOf(value));
            } catch (const ArgumentException& e) {
                throw FormatException("Cell " + Where(name_) + ": " + e.Message());
            }
            column = table_->columns_.size() - 1;
            // Each new column adds one entry to all three lists, keeping them in step with
            // columns_.
            rowOf_.push_back(row_);
            slotOf_.push_back(pending_.size());
            madeIn_.push_back(row_);
            pending_.push_back(Pending{column, std::move(value)});
            return;
        }
        column = static_cast<size_t>(found);
        // The name came up before in this row, so its pending slot is overwritten, not doubled.
        // For {"a": 1, "a": "x"} in the row that makes column a, slot 0 becomes "x" and the type
        // turns from Int64 to String.
        if (rowOf_[column] == row_) {
            // Read the type before value is moved away on the next line. In later rows the type
            // stays fixed, because the rows already stored were converted to it.
            if (madeIn_[column] == row_) table_->columns_[column].Type = TypeOf(value);
            pending_[slotOf_[column]].value = std::move(value);
            return;
        }
        rowOf_[column] = row_;
        slotOf_[column] = pending_.size();
        pending_.push_back(Pending{column, std::move(value)});
    }

    // Conversion waits until the row is complete because a repeated name may still change the type
    // of a column made in this row. An empty object gives a row with no cells.
    void EndRow() {
        std::vector<DataRow::Cell> cells;
        cells.reserve(pending_.size());
        for (Pending& cell : pending_) {
            const DataColumn& column = table_->columns_[cell.column];
            DataValue value = ConvertCell(std::move(cell.value), column.Type, [&] { return Where(column.ColumnName); });
            if (!value.IsNull()) cells.push_back(DataRow::Cell{cell.column, std::move(value)});
        }
        pending_.clear();
        // Members may come in another order than the columns: with columns a and b, the row {"b":
        // 2, "a": 1} is pending as b, a. DataRow searches its cells by halves and needs them
        // ascending. No column occurs twice, since Cell overwrites repeats.
        std::sort(cells.begin(), cells.end(),
                  [](const DataRow::Cell& a, const DataRow::Cell& b) { return a.column < b.column; });
        table_->rows_.push_back(std::unique_ptr<DataRow>(new DataRow(table_, std::move(cells))));
        // Advanced only after the conversions, whose error messages name the current row. The new
        // number also marks each column as not yet seen in the next row.
        ++row_;
    }

    DataSet& set_;
    Level level_ = Level::Top;
    std::string name_;  // the last member name: a sheet's or a cell's
    // Null until the first sheet starts; it is used only at the levels Rows and Cells, which come
    // after StartSheet.
    DataTable* table_ = nullptr;
    size_t row_ = 0;  // the current row of table_
    std::vector<Pending> pending_;
    // Per column of table_: the last row that held it, where in pending_ that row put it, the row that made it.
    std::vector<size_t> rowOf_, slotOf_, madeIn_;
};

// The set is returned only if the whole text was read. When an exception leaves the parser, the
// unique_ptr frees the tables built so far, and the caller gets no partial set.
std::unique_ptr<DataSet> DataSet::ReadJson(std::string_view json) {
    auto set = std::make_unique<DataSet>();
    DataSetReader reader(*set);
    Net::Helper::SaxParseJson(json, reader, "The spreadsheet text");
    return set;
}

}  // namespace Net::Data

#pragma once
// Row filters for DataTable::Select.
//
// Grammar (keywords in any letter case):
//   expression := term { OR term }          term := factor { AND factor }
//   factor     := NOT factor | "(" expression ")" | operand op operand
//   op         := "=" | "<>" | "!=" | "<" | "<=" | ">" | ">="
//   operand    := column | number | 'text' | TRUE | FALSE
// A column is a name of letters, digits, "_" and non-ASCII characters that does not start with a digit, or any
// name in brackets ([Max HP]; "\]" and "\\" escape inside). A text literal doubles its quote to hold one ('it''s').
//
// Comparison: a null cell matches nothing. Texts compare by their bytes (exact letter case). A number against a
// text parses the text as a number, a truth value against a text parses "true"/"false" in any case; a text that
// does not parse, or a number against a truth value, matches nothing. So a header row holding names simply does
// not match "ID > 3".

#include <memory>
#include <string>
#include <string_view>

#include "runtime/storage/data_table.h"

namespace Net::Data {

class DataFilter {
public:
    // Throws FormatException, with the position, for text that does not follow the grammar or nests deeper than
    // 64 levels.
    static DataFilter Parse(std::string_view expression);

    // Resolves the column names against table. Throws ArgumentException naming a column the table lacks.
    void Bind(const DataTable& table);

    // True when the row, of the bound table, is selected.
    bool Matches(const DataRow& row) const;

    struct Node;

private:
    std::shared_ptr<Node> root_;
};

}  // namespace Net::Data

/*
 * Turns a filter text into a tree of comparisons and tests table rows against that tree. Lexer
 * cuts the text into tokens, and Parser, holding one token ahead, builds the nodes by recursive
 * descent. Bind then looks up the position of each named column in one table, and Matches walks
 * the tree for a row, with Order deciding how two values compare. The calls must come as Parse,
 * Bind, Matches, because the tree has no usable column positions before Bind. The nodes are the
 * only state left after parsing, and copies of a DataFilter share them.
 */
#include "runtime/storage/data_filter.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "containers/exception.h"
#include "runtime/text/ascii.h"

namespace Net::Data {

namespace {

using Net::Text::EqualsIgnoreCase;
using Net::Text::Trim;

// Bounds the recursion of Parser, and with it that of BindNode and Evaluate, which go as deep as
// the tree. Each NOT and each parenthesis adds one level: 64 nested parentheses parse, the 65th
// throws.
constexpr int kMaxDepth = 64;

enum class Op { Eq, Ne, Lt, Le, Gt, Ge };

// Either a column, when isColumn is set, or a literal. The index stays -1 until BindOperand finds
// the column, and literals never use it.
struct Operand {
    bool isColumn = false;
    std::string column;
    int32_t index = -1;
    DataValue literal;
};

}  // namespace

// A Compare node uses op, a and b and has no children. The other kinds use only children: at least
// two for And and Or, exactly one for Not.
struct DataFilter::Node {
    enum Kind { And, Or, Not, Compare } kind = Compare;
    // The terms of And and Or, held flat so that a long chain does not deepen the tree; the one operand of Not.
    std::vector<std::unique_ptr<Node>> children;
    Op op = Op::Eq;
    Operand a, b;
};

namespace {

using Node = DataFilter::Node;

enum class Tok { End, Name, Number, Text, True, False, And, Or, Not, LParen, RParen, Op };

// Which member is filled depends on kind: text for a name, value for a number or a text literal,
// op for an operator. The position is the zero-based byte offset of the token's start, kept for
// error messages.
struct Token {
    Tok kind = Tok::End;
    std::string text;
    DataValue value;
    Op op = Op::Eq;
    size_t position = 0;
};

// Takes an unsigned char because std::isalpha is undefined for negative values. Bytes from 0x80 up
// count as letters, so a UTF-8 name passes whole without being decoded.
bool IsNameStart(unsigned char c) {
    return std::isalpha(c) || c == '_' || c >= 0x80;
}
bool IsNamePart(unsigned char c) {
    return IsNameStart(c) || std::isdigit(c);
}

[[noreturn]] void SyntaxError(size_t position, const std::string& what) {
    throw FormatException("Syntax error in the filter expression at position " + std::to_string(position) + ": " +
                          what);
}

class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    // Skips white space, then reads one token and leaves pos_ just behind it. At the end of the
    // text it returns End, and does so again on each further call.
    Token Next() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
        Token token;
        token.position = pos_;
        if (pos_ >= text_.size()) return token;
        unsigned char c = static_cast<unsigned char>(text_[pos_]);
        auto digitAt = [&](size_t i) { return i < text_.size() && std::isdigit(static_cast<unsigned char>(text_[i])); };
        if (c == '(' || c == ')') {
            token.kind = c == '(' ? Tok::LParen : Tok::RParen;
            ++pos_;
        } else if (c == '=' || c == '<' || c == '>' || c == '!') {
            token.kind = Tok::Op;
            // Two-character operators are tried before single ones; otherwise "<=" would be read
            // as "<" and leave a stray "=". At the last character substr just returns a shorter
            // view, which matches none of the pairs.
            std::string_view two = text_.substr(pos_, 2);
            if (two == "<>" || two == "!=") {
                token.op = Op::Ne, pos_ += 2;
            } else if (two == "<=") {
                token.op = Op::Le, pos_ += 2;
            } else if (two == ">=") {
                token.op = Op::Ge, pos_ += 2;
            } else if (c == '=') {
                token.op = Op::Eq, ++pos_;
            } else if (c == '<') {
                token.op = Op::Lt, ++pos_;
            } else if (c == '>') {
                token.op = Op::Gt, ++pos_;
            } else {
                SyntaxError(pos_, "'!' must be followed by '='");
            }
        } else if (c == '\'') {
            token.kind = Tok::Text;
            std::string value;
            ++pos_;
            for (;;) {
                if (pos_ >= text_.size()) SyntaxError(token.position, "the text literal is not closed");
                // A quote ends the literal unless another follows at once. In 'it''s' the pair
                // adds one quote and the loop goes on, giving it's; in '' the second quote has
                // none behind it, so the text is empty.
                if (text_[pos_] == '\'') {
                    if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
                        value += '\'';
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                value += text_[pos_++];
            }
            token.value = DataValue(std::move(value));
        } else if (c == '[') {
            token.kind = Tok::Name;
            ++pos_;
            for (;;) {
                if (pos_ >= text_.size()) SyntaxError(token.position, "the bracketed column name is not closed");
                char d = text_[pos_];
                // A backslash escapes only "]" and another backslash. Before any other character
                // it stays in the name, so [a\b] names a\b while [a\]b] names a]b.
                if (d == '\\' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == ']' || text_[pos_ + 1] == '\\')) {
                    token.text += text_[pos_ + 1];
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                if (d == ']') break;
                token.text += d;
            }
        } else if (std::isdigit(c) ||
                   ((c == '-' || c == '+' || c == '.') &&
                    (digitAt(pos_ + 1) || (c != '.' && text_.substr(pos_ + 1, 1) == "." && digitAt(pos_ + 2))))) {
            // A sign starts a number only when a digit, or a dot and a digit, follows it: -5 and
            // -.5 arrive here, while a lone "-" ends as an unexpected character.
            token.kind = Tok::Number;
            size_t start = pos_;
            if (c == '-' || c == '+') ++pos_;
            bool isFloat = false;
            while (digitAt(pos_))
                ++pos_;
            if (pos_ < text_.size() && text_[pos_] == '.') {
                isFloat = true;
                ++pos_;
                while (digitAt(pos_))
                    ++pos_;
            }
            if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
                // The exponent is taken only if a digit follows the "e" and its optional sign. For
                // "1e+" pos_ stays on the "e", and the name check below then rejects the token.
                size_t e = pos_ + 1;
                if (e < text_.size() && (text_[e] == '+' || text_[e] == '-')) ++e;
                if (digitAt(e)) {
                    isFloat = true;
                    pos_ = e;
                    while (digitAt(pos_))
                        ++pos_;
                }
            }
            if (pos_ < text_.size() && IsNamePart(static_cast<unsigned char>(text_[pos_])))
                SyntaxError(start, "a number runs into a name");
            std::string literal(text_.substr(start, pos_ - start));
            // std::from_chars accepts a leading "-" but no "+", so the plus is stepped over.
            const char* first = literal.data() + (literal[0] == '+' ? 1 : 0);
            const char* last = literal.data() + literal.size();
            // Digits without a dot or exponent become an int64 when they fit. Larger ones go on to
            // the double below: 9223372036854775808, one above the int64 maximum, is held as a
            // double.
            if (!isFloat) {
                int64_t number = 0;
                auto result = std::from_chars(first, last, number);
                if (result.ec == std::errc() && result.ptr == last) {
                    token.value = DataValue(number);
                    return token;
                }
            }
            double number = 0;
            auto result = std::from_chars(first, last, number);
            if (result.ptr != last || !std::isfinite(number)) SyntaxError(start, "the number is out of range");
            token.value = DataValue(number);
        } else if (IsNameStart(c)) {
            size_t start = pos_;
            while (pos_ < text_.size() && IsNamePart(static_cast<unsigned char>(text_[pos_])))
                ++pos_;
            token.text = std::string(text_.substr(start, pos_ - start));
            token.kind = Tok::Name;
            // Only bare names are tested against the keywords. A bracketed name was read in its
            // own branch, so [And] can still name a column.
            if (EqualsIgnoreCase(token.text, "and")) token.kind = Tok::And;
            if (EqualsIgnoreCase(token.text, "or")) token.kind = Tok::Or;
            if (EqualsIgnoreCase(token.text, "not")) token.kind = Tok::Not;
            if (EqualsIgnoreCase(token.text, "true")) token.kind = Tok::True;
            if (EqualsIgnoreCase(token.text, "false")) token.kind = Tok::False;
        } else {
            SyntaxError(pos_, std::string("unexpected character '") + static_cast<char>(c) + "'");
        }
        return token;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

class Parser {
public:
    // Reads the first token at once, since the parsing methods expect current_ to hold the next
    // token not yet used.
    explicit Parser(std::string_view text) : lexer_(text) { Advance(); }

    std::unique_ptr<Node> ParseAll() {
        auto node = Expression(0);
        // Expression stops at the first token it cannot use, so leftovers show up here: "a = 1 b =
        // 2" fails at position 6, the "b".
        if (current_.kind != Tok::End) SyntaxError(current_.position, "unexpected text after the expression");
        return node;
    }

private:
    void Advance() { current_ = lexer_.Next(); }

    static void CheckDepth(int depth, size_t position) {
        if (depth > kMaxDepth) SyntaxError(position, "the expression nests too deeply");
    }

    // Reads terms joined by OR. As each term collects its own ANDs first, "a=1 OR b=2 AND c=3"
    // becomes Or[a=1, And[b=2, c=3]]. A single term is returned as it is, without an Or node
    // around it.
    std::unique_ptr<Node> Expression(int depth) {
        CheckDepth(depth, current_.position);
        auto first = Term(depth);
        if (current_.kind != Tok::Or) return first;
        auto node = std::make_unique<Node>();
        node->kind = Node::Or;
        node->children.push_back(std::move(first));
        while (current_.kind == Tok::Or) {
            Advance();
            node->children.push_back(Term(depth));
        }
        return node;
    }

    std::unique_ptr<Node> Term(int depth) {
        auto first = Factor(depth);
        if (current_.kind != Tok::And) return first;
        auto node = std::make_unique<Node>();
        node->kind = Node::And;
        node->children.push_back(std::move(first));
        while (current_.kind == Tok::And) {
            Advance();
            node->children.push_back(Factor(depth));
        }
        return node;
    }

    std::unique_ptr<Node> Factor(int depth) {
        // Needed besides the check in Expression because NOT calls Factor directly, so a long run
        // of NOTs never passes through Expression.
        CheckDepth(depth, current_.position);
        if (current_.kind == Tok::Not) {
            Advance();
            auto node = std::make_unique<Node>();
            node->kind = Node::Not;
            // NOT takes just the next factor: "NOT a = 1 AND b = 2" reads as And[Not[a = 1], b =
            // 2].
            node->children.push_back(Factor(depth + 1));
            return node;
        }
        if (current_.kind == Tok::LParen) {
            Advance();
            auto node = Expression(depth + 1);
            if (current_.kind != Tok::RParen) SyntaxError(current_.position, "')' expected");
            Advance();
            return node;
        }
        auto node = std::make_unique<Node>();
        node->kind = Node::Compare;
        // Both sides may be a column or a literal, so "3 < ID" works as well as "ID > 3". An
        // operator is required; TRUE alone is no condition.
        node->a = ReadOperand();
        if (current_.kind != Tok::Op) SyntaxError(current_.position, "a comparison operator expected");
        node->op = current_.op;
        Advance();
        node->b = ReadOperand();
        return node;
    }

    Operand ReadOperand() {
        Operand operand;
        switch (current_.kind) {
            case Tok::Name:
                operand.isColumn = true;
                operand.column = current_.text;
                break;
            case Tok::Number:
            case Tok::Text:
                operand.literal = current_.value;
                break;
            case Tok::True:
            case Tok::False:
                operand.literal = DataValue(current_.kind == Tok::True);
                break;
            default:
                SyntaxError(current_.position, "a column or a value expected");
        }
        Advance();
        return operand;
    }

    Lexer lexer_;
    Token current_;
};

// A text read as a number: an int64 when it is one, else a double; none when it is neither.
std::optional<DataValue> TextAsNumber(std::string_view text) {
    text = Trim(text);
    // std::from_chars takes no leading "+". A text of only "+" is empty after the cut and gives
    // none.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    const char* first = text.data();
    const char* last = first + text.size();
    int64_t integer = 0;
    auto r = std::from_chars(first, last, integer);
    if (r.ec == std::errc() && r.ptr == last) return DataValue(integer);
    double number = 0;
    auto d = std::from_chars(first, last, number);
    // Requiring ptr == last rejects trailing characters, as in "12px". A text reading "nan" is
    // refused too, as it has no place in an order.
    if (d.ec == std::errc() && d.ptr == last && !std::isnan(number)) return DataValue(number);
    return std::nullopt;
}

std::optional<bool> TextAsBool(std::string_view text) {
    text = Trim(text);
    if (EqualsIgnoreCase(text, "true")) return true;
    if (EqualsIgnoreCase(text, "false")) return false;
    return std::nullopt;
}

bool IsNumber(const DataValue& v) {
    return std::holds_alternative<int64_t>(v.Value()) || std::holds_alternative<double>(v.Value());
}

// Gives exactly -1, 0 or 1 using only operator<, which lets Order negate the result when it swaps
// its arguments.
template <typename T>
int Sign(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// <0, 0 or >0 when the values are comparable; none otherwise.
std::optional<int> Order(const DataValue& a, const DataValue& b) {
    if (a.IsNull() || b.IsNull()) return std::nullopt;
    const auto& x = a.Value();
    const auto& y = b.Value();
    if (const auto* s = std::get_if<std::string>(&x)) {
        if (const auto* t = std::get_if<std::string>(&y)) return s->compare(*t) < 0 ? -1 : (*s == *t ? 0 : 1);
        if (IsNumber(b)) {
            // Text against number compares by value: "10" against 9 gives 1, although "10" sorts
            // before "9" as text. The second call gets two numbers, so it goes no deeper.
            auto n = TextAsNumber(*s);
            if (!n) return std::nullopt;
            return Order(*n, b);
        }
        auto truth = TextAsBool(*s);
        if (!truth) return std::nullopt;
        // At this point y is neither null, a text nor a number, so it must hold a bool and
        // std::get cannot throw. False orders before true.
        return Sign(*truth, std::get<bool>(y));
    }
    if (std::holds_alternative<std::string>(y)) {
        // Swaps the sides so that the conversion rules for texts stand in one place, then flips
        // the sign: 9 against "10" is computed as "10" against 9, which is 1, and returned as -1.
        auto reverse = Order(b, a);
        if (!reverse) return std::nullopt;
        return -*reverse;
    }
    if (const auto* p = std::get_if<bool>(&x)) {
        if (const auto* q = std::get_if<bool>(&y)) return Sign(*p, *q);
        return std::nullopt;
    }
    if (std::holds_alternative<bool>(y)) return std::nullopt;
    const auto* i = std::get_if<int64_t>(&x);
    const auto* j = std::get_if<int64_t>(&y);
    // Two int64 values compare exactly. A mixed pair goes through double, where integers beyond
    // 2^53 may round: 9007199254740993 equals the double 9007199254740992.
    if (i && j) return Sign(*i, *j);
    double p = i ? static_cast<double>(*i) : std::get<double>(x);
    double q = j ? static_cast<double>(*j) : std::get<double>(y);
    // Without this check Sign would find neither side smaller and return 0, making NaN equal to
    // every number.
    if (std::isnan(p) || std::isnan(q)) return std::nullopt;
    return Sign(p, q);
}

void BindOperand(Operand& operand, const DataTable& table) {
    if (!operand.isColumn) return;
    operand.index = table.ColumnIndex(operand.column);
    if (operand.index < 0)
        throw ArgumentException("Cannot find column [" + operand.column + "] in table " + table.TableName + ".",
                                "filterExpression");
}

void BindNode(Node& node, const DataTable& table) {
    if (node.kind == Node::Compare) {
        BindOperand(node.a, table);
        BindOperand(node.b, table);
        return;
    }
    for (auto& child : node.children)
        BindNode(*child, table);
}

// Returns a reference into the row or the operand, so no cell is copied. An unbound index of -1
// turns into the largest size_t, which the range check in DataRow rejects with an exception.
const DataValue& Read(const Operand& operand, const DataRow& row) {
    return operand.isColumn ? row[static_cast<size_t>(operand.index)] : operand.literal;
}

// And and Or stop at the first child that settles the result.
bool Evaluate(const Node& node, const DataRow& row) {
    switch (node.kind) {
        case Node::And:
            for (const auto& child : node.children)
                if (!Evaluate(*child, row)) return false;
            return true;
        case Node::Or:
            for (const auto& child : node.children)
                if (Evaluate(*child, row)) return true;
            return false;
        case Node::Not:
            return !Evaluate(*node.children.front(), row);
        case Node::Compare:
            break;
    }
    auto order = Order(Read(node.a, row), Read(node.b, row));
    // Values without an order fail under each operator, <> included. A Not above turns that false
    // into true: for a null cell, "a <> 1" is false but "NOT a = 1" is true.
    if (!order) return false;
    switch (node.op) {
        case Op::Eq:
            return *order == 0;
        case Op::Ne:
            return *order != 0;
        case Op::Lt:
            return *order < 0;
        case Op::Le:
            return *order <= 0;
        case Op::Gt:
            return *order > 0;
        case Op::Ge:
            return *order >= 0;
    }
    return false;
}

}  // namespace

// The tokens and nodes hold their own copies of names and literals, so the expression text need
// not outlive this call.
DataFilter DataFilter::Parse(std::string_view expression) {
    DataFilter filter;
    filter.root_ = Parser(expression).ParseAll();
    return filter;
}

// Stores positions, not names. Call it again to use the filter on another table, or after
// SetColumnNames has given the names to other positions. Since copies share the nodes, binding one
// rebinds them all.
void DataFilter::Bind(const DataTable& table) {
    BindNode(*root_, table);
}

bool DataFilter::Matches(const DataRow& row) const {
    return Evaluate(*root_, row);
}

}  // namespace Net::Data

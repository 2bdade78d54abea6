// How much memory reading a JSON data set takes. This program replaces the global allocation functions with ones
// that count the bytes asked for while a budget is set and refuse (std::bad_alloc) what would go past it, so a
// reader whose memory grows faster than its input fails quickly instead of filling the machine.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "containers/exception.h"
#include "runtime/storage/data_table.h"
#include "runtime/storage/table_config.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<size_t> asked{0};
size_t budget = 0;

void* Allocate(size_t size) {
    if (counting.load(std::memory_order_relaxed)) {
        size_t total = asked.fetch_add(size, std::memory_order_relaxed) + size;
        if (total > budget) {
            counting = false;  // the exception and the unwinding may allocate
            throw std::bad_alloc();
        }
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

// Counts the bytes asked for (freed ones included) while `run` runs, refusing more than `limit` in all.
template <class F>
size_t BytesAskedFor(size_t limit, F&& run) {
    asked = 0;
    budget = limit;
    counting = true;
    try {
        run();
    } catch (...) {
        counting = false;
        throw;
    }
    counting = false;
    return asked;
}

}  // namespace

void* operator new(size_t size) {
    return Allocate(size);
}
void* operator new[](size_t size) {
    return Allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

using namespace Net::Data;

namespace {

// What a reader may take for each byte of its input, all allocations of the read added up. The data set holds
// every cell, name and row of the text in its own structures, so a few dozen bytes per input byte are expected;
// a reader that grows with the square of the names goes past any such factor.
constexpr size_t kBytesPerInputByte = 64;

// One sheet of `rows` rows where row k holds only the cell "cK": every row brings a column of its own.
std::string OneNewColumnPerRow(int rows) {
    std::string text = R"({"Wide": [)";
    for (int k = 0; k < rows; ++k)
        text += (k ? "," : "") + std::string("{\"c") + std::to_string(k) + "\":" + std::to_string(k) + "}";
    return text + "]}";
}

}  // namespace

TEST(DataSetMemory, GrowsWithTheTextNotWithTheSquareOfItsColumnNames) {
    const int n = 20000;
    const std::string text = OneNewColumnPerRow(n);
    std::unique_ptr<DataSet> set;
    size_t used = BytesAskedFor(text.size() * kBytesPerInputByte, [&] { set = DataSet::ReadJson(text); });
    EXPECT_LE(used, text.size() * kBytesPerInputByte);

    const DataTable& wide = *set->Table("Wide");
    ASSERT_EQ(wide.Columns().size(), static_cast<size_t>(n));
    ASSERT_EQ(wide.RowCount(), static_cast<size_t>(n));
    EXPECT_EQ(wide.Columns()[n - 1].ColumnName, "c" + std::to_string(n - 1));
    EXPECT_EQ(wide.Columns()[7].Type, DataType::Int64);
    for (int k : {0, 1, 7, n / 2, n - 1}) {
        const DataRow& row = wide.Row(static_cast<size_t>(k));
        EXPECT_EQ(row[static_cast<size_t>(k)], DataValue(static_cast<int64_t>(k))) << k;
        EXPECT_EQ(row["c" + std::to_string(k)].ToInt32(), k) << k;
        EXPECT_TRUE(row[static_cast<size_t>((k + 1) % n)].IsNull()) << k;  // a column this row does not hold
        EXPECT_TRUE(row["c" + std::to_string((k + 3) % n)].IsNull()) << k;
    }
    EXPECT_EQ(wide.Select("c5 = 5").size(), 1u);
    EXPECT_THROW(wide.Row(0)[static_cast<size_t>(n)], Net::IndexOutOfRangeException);
}

TEST(DataSetMemory, WideRowsAndManySheetsStayLinear) {
    const int n = 20000;
    std::string wideRow = R"({"S": [{)";
    for (int k = 0; k < n; ++k)
        wideRow += (k ? "," : "") + std::string("\"c") + std::to_string(k) + "\":\"v\"";
    wideRow += "}, {\"c19999\": \"last\", \"c0\": \"first\"}]}";
    std::unique_ptr<DataSet> set;
    BytesAskedFor(wideRow.size() * kBytesPerInputByte, [&] { set = DataSet::ReadJson(wideRow); });
    const DataTable& s = *set->Table("S");
    ASSERT_EQ(s.Columns().size(), static_cast<size_t>(n));
    EXPECT_EQ(s.Row(1)["c0"].ToString(), "first");
    EXPECT_EQ(s.Row(1)["c19999"].ToString(), "last");
    EXPECT_TRUE(s.Row(1)["c1"].IsNull());

    std::string sheets = "{";
    for (int k = 0; k < n; ++k)
        sheets += (k ? "," : "") + std::string("\"s") + std::to_string(k) + "\":[{\"ID\":" + std::to_string(k) + "}]";
    sheets += "}";
    Net::Config::TableConfig config;
    BytesAskedFor(sheets.size() * kBytesPerInputByte, [&] { config.LoadTable(sheets); });
    ASSERT_EQ(config.dataSet->Tables().size(), static_cast<size_t>(n));
    ASSERT_NE(config.GetTable("s19999"), nullptr);
    EXPECT_EQ(config.GetTable("s19999")->Columns()[0].ColumnName, "19999");  // named after row 0
}

// libFuzzer target: spreadsheet text loaded the way TableConfig loads a table file (the data set read in one
// pass, then each sheet's columns named after its row 0), then a few cells read and a filter run over each
// sheet. Every input must load or end in one of the framework's exceptions; any other exception or a crash is a
// fault, and the loader's memory must stay within the fuzzer's limit.
//   fuzz_json_table fuzz/corpus/json_table -max_total_time=60 -malloc_limit_mb=256 -rss_limit_mb=1024

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "containers/exception.h"
#include "runtime/storage/data_table.h"
#include "runtime/storage/table_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Net::Config::TableConfig config;
    try {
        config.LoadTable(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const Net::Exception&) {
        if (!config.dataSet) return 0;  // a failed renaming keeps the data set read
    }
    for (const auto& table : config.dataSet->Tables()) {
        // A bounded corner of each table, so that a wide input does not make this loop the slow part.
        const size_t rows = std::min<size_t>(table->RowCount(), 16);
        const size_t columns = std::min<size_t>(table->Columns().size(), 16);
        for (size_t r = 0; r < rows; ++r) {
            const Net::Data::DataRow& row = table->Row(r);
            for (size_t c = 0; c < columns; ++c) {
                const Net::Data::DataValue& cell = row[c];
                (void)cell.ToString();
                try {
                    (void)cell.ToInt32();
                } catch (const Net::Exception&) {
                }
                if (&row[table->Columns()[c].ColumnName] != &cell) __builtin_trap();  // by name and by index agree
            }
        }
        try {
            (void)table->Select("ID > 3 OR NOT (ID = 'x')");
        } catch (const Net::Exception&) {
        }
    }
    return 0;
}

/*
 * Loads spreadsheet JSON and works out which sheet a row type reads. LoadTableFile passes the
 * file's text to LoadTable, which fills dataSet; GetTable looks sheets up there, and the template
 * GetDataConfigs calls it with the name SheetNameOf derives from the C++ type. LogFailure reports
 * the exceptions that GetDataConfigs catches.
 */
#include "runtime/storage/table_config.h"

#include "containers/exception.h"
#include "runtime/logging/n_debug.h"
#include "runtime/storage/file_read.h"

namespace Net::Config {

void TableConfig::LoadTableFile(const std::string& path) {
    LoadTable(Net::Helper::ReadFileText(path, "the spreadsheet file"));
}

void TableConfig::LoadTable(const std::string& jsonStr) {
    // If ReadJson throws, the assignment never happens and the earlier data set stays. An
    // exception in the loop below leaves the new set in place, with the sheets before the failing
    // one already renamed.
    dataSet = Net::Data::DataSet::ReadJson(jsonStr);
    for (const auto& table : dataSet->Tables()) {
        if (table->RowCount() == 0)
            throw FormatException("Sheet '" + table->TableName + "' has no rows; row 0 must hold the column names.");
        const Net::Data::DataRow& header = table->Row(0);
        std::vector<std::string> names;
        names.reserve(table->Columns().size());
        for (size_t c = 0; c < table->Columns().size(); ++c)
            names.push_back(header[c].ToString());
        table->SetColumnNames(names);
    }
}

Net::Data::DataTable* TableConfig::GetTable(const std::string& sheetName) const {
    return dataSet ? dataSet->Table(sheetName) : nullptr;
}

std::string TableConfig::SheetNameOf(const std::type_info& type) {
    int status = 0;
    // The demangler returns a malloc'd buffer, so it is copied into name and then released with
    // free.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
    std::free(demangled);

    // The simple name: the part after the last "::" that is not inside template arguments.
    size_t start = 0;
    int depth = 0;
    for (size_t i = 0; i + 1 < name.size(); ++i) {
        if (name[i] == '<') ++depth;
        if (name[i] == '>') --depth;
        // For "Game::Box<Net::Item>" start becomes 6, which leaves "Box<Net::Item>"; the inner
        // "::" is at depth 1.
        if (depth == 0 && name[i] == ':' && name[i + 1] == ':') start = i + 2;
    }
    name.erase(0, start);

    static constexpr std::string_view kSuffix = "DataConfig";
    // The search resumes at the erase position, so a suffix that slides into the gap is removed
    // too.
    for (size_t at = name.find(kSuffix); at != std::string::npos; at = name.find(kSuffix, at))
        name.erase(at, kSuffix.size());
    return name;
}

void TableConfig::LogFailure(const char* what) {
    Net::Event::NDebug::LogError(std::string("获取Excel表数据异常: ") + what);
}

}  // namespace Net::Config

#pragma once
// A row type of a spreadsheet table (Net::Config::TableConfig): it reads its own cells from one data row.

#include <cstdint>

#include "runtime/storage/data_table.h"

namespace Net::Share {

class IDataConfig {
public:
    virtual ~IDataConfig() = default;

    virtual int32_t ID() const = 0;
    virtual void SetID(int32_t value) = 0;
    // Fills the object from one row of its sheet; may throw, which TableConfig logs.
    virtual void Init(const Net::Data::DataRow& row) = 0;
};

}  // namespace Net::Share

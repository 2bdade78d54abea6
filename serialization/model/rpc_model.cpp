/*
 * Builds message models, cuts their payload out of a possibly shared buffer, and compares, hashes
 * and prints them. Constructors given a whole buffer take count from its length, while the slice
 * form stores its range unchecked until Buffer() needs it. Flush() keeps the array that Buffer()
 * returns and sets isFill, after which Buffer() hands that array back without copying.
 */
#include "serialization/model/rpc_model.h"

#include <functional>

#include <fmt/format.h>

#include "containers/exception.h"
#include "serialization/model/net_cmd.h"

namespace Net::Share {

namespace {

constexpr const char* kNullReference = "Object reference not set to an instance of an object.";

int32_t LengthOf(const System::Bytes& buffer) {
    if (buffer.IsNull()) throw NullReferenceException(kNullReference);
    return buffer.Length();
}

}  // namespace

RPCModel::RPCModel(uint8_t cmd_, System::Bytes buffer_) : cmd(cmd_), buffer(std::move(buffer_)) {
    // Reads the member, since buffer_ has already been moved from when the body runs.
    count = LengthOf(buffer);
}

RPCModel::RPCModel(uint8_t cmd_, String func_, ObjectArray pars_)
    : kernel(true), cmd(cmd_), func(std::move(func_)), pars(std::move(pars_)), serialize(true) {}

RPCModel::RPCModel(uint8_t cmd_, uint16_t methodHash_, ObjectArray pars_)
    : kernel(true), cmd(cmd_), methodHash(methodHash_), pars(std::move(pars_)), serialize(true) {}

RPCModel::RPCModel(uint8_t cmd_, System::Bytes buffer_, bool kernel_)
    : kernel(kernel_), cmd(cmd_), buffer(std::move(buffer_)) {
    count = LengthOf(buffer);
}

RPCModel::RPCModel(uint8_t cmd_, bool kernel_, System::Bytes buffer_, int32_t index_, int32_t size)
    : kernel(kernel_), cmd(cmd_), buffer(std::move(buffer_)), index(index_), count(size) {}

RPCModel::RPCModel(uint8_t cmd_, System::Bytes buffer_, bool kernel_, bool serialize_)
    : kernel(kernel_), cmd(cmd_), buffer(std::move(buffer_)), serialize(serialize_) {
    count = LengthOf(buffer);
}

RPCModel::RPCModel(uint8_t cmd_, System::Bytes buffer_, bool kernel_, bool serialize_, uint16_t methodHash_)
    : kernel(kernel_), cmd(cmd_), buffer(std::move(buffer_)), methodHash(methodHash_), serialize(serialize_) {
    count = LengthOf(buffer);
}

RPCModel::RPCModel(uint8_t cmd_, String func_, ObjectArray pars_, bool kernel_, bool serialize_)
    : kernel(kernel_), cmd(cmd_), func(std::move(func_)), pars(std::move(pars_)), serialize(serialize_) {}

RPCModel::RPCModel(uint8_t cmd_, String func_, ObjectArray pars_, bool kernel_, bool serialize_, uint16_t methodHash_)
    : kernel(kernel_),
      cmd(cmd_),
      func(std::move(func_)),
      methodHash(methodHash_),
      pars(std::move(pars_)),
      serialize(serialize_) {}

System::Bytes RPCModel::Buffer() const {
    if (isFill) return buffer;
    // Comes before the null test, so a call model, which carries parameters and no buffer, yields
    // an empty array instead of throwing.
    if (count == 0) return System::Bytes::Allocate(0);
    if (buffer.IsNull()) throw NullReferenceException(kNullReference);
    // Subtracting avoids the overflow that index + count could cause, and the sign tests run
    // first. With length 10 and count 4, index 6 is the last one accepted.
    if (index < 0 || count < 0 || index > buffer.Length() - count) {
        throw ArgumentException(
            "Offset and length were out of bounds for the array or count is greater than the number of elements "
            "from index to the end of the source collection.");
    }
    return System::Bytes::CopyOf(buffer.Span().subspan(static_cast<size_t>(index), static_cast<size_t>(count)));
}

void RPCModel::SetBuffer(System::Bytes value) {
    // Measured before the move; a null value throws here with the model still unchanged.
    count = LengthOf(value);
    buffer = std::move(value);
}

void RPCModel::Flush() {
    // Must run while index and count still describe the old range. If it throws, the model stays
    // as it was.
    buffer = Buffer();
    index = 0;
    count = buffer.Length();
    isFill = true;
}

RPCModel RPCModel::Copy() const {
    return RPCModel(cmd, Buffer(), kernel);
}

bool RPCModel::Equals(const RPCModel& other) const {
    // Two raw records with the same command and length are equal even if their bytes differ.
    // Flush() can change index, and with it both equality and hash.
    return cmd == other.cmd && kernel == other.kernel && index == other.index && count == other.count &&
           func == other.func && methodHash == other.methodHash && serialize == other.serialize &&
           bigData == other.bigData;
}

int32_t RPCModel::GetHashCode() const {
    const uint32_t funcHash = func.IsNull() ? 0u : static_cast<uint32_t>(std::hash<std::string>()(func.str()));
    // Unsigned, so overflow wraps instead of being undefined. With kernel set and cmd 5, the first
    // steps give 17 * 23 + 1 = 392, then 392 * 23 + 5 = 9021.
    uint32_t h = 17;
    h = h * 23 + (kernel ? 1u : 0u);
    h = h * 23 + cmd;
    h = h * 23 + static_cast<uint32_t>(index);
    h = h * 23 + static_cast<uint32_t>(count);
    h = h * 23 + funcHash;
    h = h * 23 + methodHash;
    h = h * 23 + (serialize ? 1u : 0u);
    h = h * 23 + (bigData ? 1u : 0u);
    return static_cast<int32_t>(h);
}

std::string RPCModel::ToString() const {
    return fmt::format("指令:{0} 内核:{1} 方法:{2} 哈希方法:{3} 数据:{4}", NetCmd::NameOf(cmd),
                       kernel ? "True" : "False", func.str(), methodHash, buffer.Length());
}

}  // namespace Net::Share

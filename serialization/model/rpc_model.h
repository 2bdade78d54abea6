#pragma once
// RPCModel: the queued message. Every record that travels between client and server is described in memory by one
// RPCModel, a value copied at every hand-off. A received record lies in place inside its frame (buffer, index,
// count) until Flush() detaches it; since buffer shares the frame's storage, a model that outlives its frame keeps
// that storage alive (its bytes may be reused by the pool, never freed under it).

#include <cstdint>
#include <string>

#include "buffers/bytes.h"
#include "containers/key_traits.h"
#include "runtime/reflection/reflection.h"
#include "serialization/model/parameter_cursor.h"

namespace Net::Share {

struct RPCModel : ParameterCursor<RPCModel> {
    // The record is a serialized call (lead byte 'D') rather than raw bytes ('J').
    bool kernel = false;
    // The command (NetCmd or an application code).
    uint8_t cmd = 0;
    // Raw payload, or the frame that a received record lies in.
    System::Bytes buffer;
    // Start and length of the payload inside buffer.
    int32_t index = 0;
    int32_t count = 0;
    // Method name of a call (null or empty: none).
    String func;
    // 16-bit method hash of a call (0: none).
    uint16_t methodHash = 0;
    // Call parameters.
    ObjectArray pars;
    // With kernel, the sender turns func, methodHash and pars into the payload with its serialize hook; otherwise
    // it writes buffer unchanged.
    bool serialize = false;
    // The frame writer closes the frame after this record.
    bool bigData = false;
    // Cursor of the typed parameter readers.
    int32_t parsIndex = 0;
    // buffer has been detached from the received frame and holds exactly the payload.
    bool isFill = false;

    RPCModel() = default;
    // Raw record: kernel and serialize false, index 0, count = the buffer's length.
    RPCModel(uint8_t cmd, System::Bytes buffer);
    // Call by name or by hash: kernel and serialize true.
    RPCModel(uint8_t cmd, String func, ObjectArray pars);
    RPCModel(uint8_t cmd, uint16_t methodHash, ObjectArray pars);
    RPCModel(uint8_t cmd, System::Bytes buffer, bool kernel);
    // A record read in place from a received frame.
    RPCModel(uint8_t cmd, bool kernel, System::Bytes buffer, int32_t index, int32_t size);
    RPCModel(uint8_t cmd, System::Bytes buffer, bool kernel, bool serialize);
    RPCModel(uint8_t cmd, System::Bytes buffer, bool kernel, bool serialize, uint16_t methodHash);
    RPCModel(uint8_t cmd, String func, ObjectArray pars, bool kernel, bool serialize);
    RPCModel(uint8_t cmd, String func, ObjectArray pars, bool kernel, bool serialize, uint16_t methodHash);

    // Named forms of the common constructors, for call sites where a literal would pick another overload.
    static RPCModel Raw(uint8_t cmd, System::Bytes buffer) { return RPCModel(cmd, std::move(buffer)); }
    static RPCModel Call(uint8_t cmd, String func, ObjectArray pars) {
        return RPCModel(cmd, std::move(func), std::move(pars));
    }
    static RPCModel CallHash(uint8_t cmd, uint16_t methodHash, ObjectArray pars) {
        return RPCModel(cmd, methodHash, std::move(pars));
    }
    static RPCModel Slice(uint8_t cmd, bool kernel, System::Bytes buffer, int32_t index, int32_t size) {
        return RPCModel(cmd, kernel, std::move(buffer), index, size);
    }

    // The payload: buffer itself once isFill is set; else a new empty array for count 0; else a new array holding
    // the count bytes of buffer from index. A range outside buffer: ArgumentException.
    System::Bytes Buffer() const;
    // buffer = value and count = its length; index and isFill stay. A null value: NullReferenceException.
    void SetBuffer(System::Bytes value);
    // Detaches the model from its frame: buffer = Buffer(), index 0, count = its length, isFill set. Receivers call
    // it before a model crosses to another thread, since the frame's segment goes back to the pool.
    void Flush();
    // (cmd, Buffer(), kernel): the bytes and the two flags survive; the call and the other flags do not.
    RPCModel Copy() const;

    // cmd, kernel, index, count, func, methodHash, serialize and bigData; not the bytes, pars, parsIndex or isFill.
    bool Equals(const RPCModel& other) const;
    friend bool operator==(const RPCModel& a, const RPCModel& b) { return a.Equals(b); }
    // 17, then h * 23 + each of the eight compared fields, in wrapping 32-bit arithmetic. Stays in the process.
    int32_t GetHashCode() const;
    // "指令:{0} 内核:{1} 方法:{2} 哈希方法:{3} 数据:{4}": the command's NetCmd name (empty for other codes),
    // True/False, the method name, the hash and the length of buffer.
    std::string ToString() const;
};

}  // namespace Net::Share

// The server's per-second backlog report counts queued models in a MyDictionary<RPCModel, int32_t>.
template <>
struct Net::System::KeyTraits<Net::Share::RPCModel> {
    static int32_t Hash(const Net::Share::RPCModel& m) { return m.GetHashCode(); }
    static bool Equal(const Net::Share::RPCModel& a, const Net::Share::RPCModel& b) { return a.Equals(b); }
    static std::string ToText(const Net::Share::RPCModel& m) { return m.ToString(); }
};

#pragma once
// Small records of the message model that the framework declares for applications and does not use itself:
// fields and constructors only, plus the few members that each names.

#include <cstdint>
#include <string>
#include <unordered_set>

#include "buffers/bytes.h"
#include "runtime/reflection/reflection.h"

namespace Net::Share {

class AckQueue {
public:
    uint32_t frame = 0;
    uint16_t index = 0;

    AckQueue() = default;
    AckQueue(uint32_t frame_, uint16_t index_) : frame(frame_), index(index_) {}
};

class RevdAck {
public:
    DateTime time;

    // time = the local time now plus seconds.
    explicit RevdAck(double seconds);
};

class RTBuffer {
public:
    DateTime time;
    System::Bytes buffer;

    // time = the local time now.
    explicit RTBuffer(System::Bytes buffer_);
    RTBuffer(DateTime time_, System::Bytes buffer_) : time(time_), buffer(std::move(buffer_)) {}
};

class FrameList {
public:
    int32_t frameLen = 0;
    std::unordered_set<uint16_t> datas;
    int64_t streamPos = 0;
    int32_t dataCount = 0;
    DateTime time;
    uint32_t frame = 0;

    explicit FrameList(uint16_t entry) : frameLen(entry) {}

    int32_t Count() const { return static_cast<int32_t>(datas.size()); }
    bool ContainsKey(uint16_t index) const { return datas.contains(index); }
    void Add(uint16_t index) { datas.insert(index); }
};

class Constituency {
public:
    String name;
    int32_t online = 0;
    String status;
    String ip;
    uint16_t port = 0;

    Constituency() = default;
    Constituency(String name_, int32_t online_, String status_)
        : name(std::move(name_)), online(online_), status(std::move(status_)) {}
    Constituency(String name_, String ip_, uint16_t port_) : name(std::move(name_)), ip(std::move(ip_)), port(port_) {}
};

class ReliableTemp {
public:
    bool hasData = false;
    System::Bytes buffer;
};

struct SendDataBuffer {
    Ref<Object> client;
    System::Bytes buffer;
    bool reliable = false;

    SendDataBuffer() = default;
    SendDataBuffer(Ref<Object> client_, System::Bytes buffer_)
        : client(std::move(client_)), buffer(std::move(buffer_)) {}
    SendDataBuffer(Ref<Object> client_, System::Bytes buffer_, bool reliable_)
        : client(std::move(client_)), buffer(std::move(buffer_)), reliable(reliable_) {}

    // "{client} - buffer:{length} - reliable:{True|False} - cmd:{name}", the name being that of the NetCmd constant
    // at the position given by the buffer's byte 7 (declaration order); empty when the buffer is shorter or the
    // position lies past the table.
    std::string ToString() const;
};

class SendBuffer {
public:
    uint8_t cmd = 0;
    String func;
    ObjectArray pars;
    System::Bytes buffer;
    bool kernel = false;

    // A call: kernel true.
    SendBuffer(uint8_t cmd_, String fun, ObjectArray pars_)
        : cmd(cmd_), func(std::move(fun)), pars(std::move(pars_)), kernel(true) {}
    // Raw bytes: kernel false, and a cmd below 5 becomes OtherCmd (12).
    SendBuffer(uint8_t cmd_, System::Bytes buffer_);
};

class NetSystem {
public:
    static inline bool CreateScene = true;
};

}  // namespace Net::Share

#pragma once
// IAdapter: the marker base of every adapter an endpoint installs (serializer, RPC, connection-event and package
// adapters). Adapter interfaces derive from it virtually, so an object that implements several of them still has
// one IAdapter, through which an endpoint classifies it with dynamic_cast.

namespace Net::Share {

class IAdapter {
public:
    virtual ~IAdapter() = default;

protected:
    IAdapter() = default;
    IAdapter(const IAdapter&) = default;
    IAdapter& operator=(const IAdapter&) = default;
};

}  // namespace Net::Share

#pragma once
// INetworkHandle: one object that receives all ten connection events of a client; INetworkEvtAdapter: such an
// object as an adapter that a client installs (the server does not take it); NetworkHandleEvents and
// BindNetworkHandle: how an endpoint adds a handle's members to its own event lists.
//
//   member                          event list
//   OnConnected()                   OnConnectedHandle
//   OnConnectFailed()               OnConnectFailedHandle
//   OnConnectLost()                 OnConnectLostHandle
//   OnDisconnect()                  OnDisconnectHandle
//   OnTryToConnect()                OnTryToConnectHandle
//   OnReconnect()                   OnReconnectHandle
//   OnCloseConnect()                OnCloseConnectHandle
//   OnWhenQueuing(totalCount, count) OnWhenQueuing
//   OnQueueCancellation()           OnQueueCancellation
//   OnServerFull()                  OnServerFull
//
// The events run on the thread on which the endpoint raises them.

#include <cstdint>
#include <memory>

#include "protocol/i_adapter.h"
#include "runtime/handler_list.h"

namespace Net::Share {

class INetworkHandle {
public:
    virtual ~INetworkHandle() = default;
    virtual void OnConnected() = 0;
    virtual void OnConnectFailed() = 0;
    virtual void OnConnectLost() = 0;
    virtual void OnDisconnect() = 0;
    virtual void OnTryToConnect() = 0;
    virtual void OnReconnect() = 0;
    virtual void OnCloseConnect() = 0;
    virtual void OnWhenQueuing(int32_t totalCount, int32_t count) = 0;
    virtual void OnQueueCancellation() = 0;
    virtual void OnServerFull() = 0;

protected:
    INetworkHandle() = default;
    INetworkHandle(const INetworkHandle&) = default;
    INetworkHandle& operator=(const INetworkHandle&) = default;
};

class INetworkEvtAdapter : public INetworkHandle, public virtual IAdapter {};

// The ten event lists of an endpoint that a handle binds to; the lists outlive this view.
struct NetworkHandleEvents {
    Event::HandlerList<>& OnConnectedHandle;
    Event::HandlerList<>& OnConnectFailedHandle;
    Event::HandlerList<>& OnConnectLostHandle;
    Event::HandlerList<>& OnDisconnectHandle;
    Event::HandlerList<>& OnTryToConnectHandle;
    Event::HandlerList<>& OnReconnectHandle;
    Event::HandlerList<>& OnCloseConnectHandle;
    Event::HandlerList<int32_t, int32_t>& OnWhenQueuing;
    Event::HandlerList<>& OnQueueCancellation;
    Event::HandlerList<>& OnServerFull;
};

// Appends the handle's ten members to the ten lists, after the handlers already there; binding a handle twice makes
// each event call it twice. The lists hold the handle until it is removed. A null handle: ArgumentNullException,
// nothing bound.
void BindNetworkHandle(const NetworkHandleEvents& events, const std::shared_ptr<INetworkHandle>& handle);
// Removes one binding of the handle from each of the ten lists (the last one, where it was bound several times);
// a handle that is not bound changes nothing.
void RemoveNetworkHandle(const NetworkHandleEvents& events, const INetworkHandle* handle);

}  // namespace Net::Share

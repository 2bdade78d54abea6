/*
 * Connects one handle object to an endpoint's event lists and disconnects it again. Binding wraps
 * each member function in a callback that carries an identity computed from the handle's address
 * and a row number. Removal recomputes the same identity, so no callback has to be remembered
 * between the two calls. Both functions must therefore pair each list with the same row.
 */
#include "protocol/adapters/network_handle.h"

#include <utility>

#include "containers/exception.h"

namespace Net::Share {

namespace {

// The identity of the handle's binding to one list: the handle and the member's row, under a tag of its own so that
// it meets no other identity chosen for the same object.
enum Member : uint64_t {
    Connected,
    ConnectFailed,
    ConnectLost,
    Disconnect,
    TryToConnect,
    Reconnect,
    CloseConnect,
    WhenQueuing,
    QueueCancellation,
    ServerFull,
};

// The tag fills the top 16 bits and the rows 0 to 9 the lowest ones, so the OR loses nothing:
// Disconnect, row 3, gives 0x4E48000000000003. The address is that of the INetworkHandle part,
// which can differ from the address of the whole object under multiple inheritance; both callers
// pass that pointer type.
Event::CallbackKey KeyOf(const INetworkHandle* handle, Member member) {
    constexpr uint64_t tag = 0x4E48'0000'0000'0000ull;  // "NH"
    return Event::CallbackKey::For(static_cast<const void*>(handle), tag | member);
}

// Args must be named at the call because nothing in the parameters lets the compiler deduce them;
// F is deduced from the lambda.
template <class... Args, class F>
Event::Callback<Args...> Bound(const INetworkHandle* handle, Member member, F&& call) {
    return Event::Callback<Args...>(std::function<void(Args...)>(std::forward<F>(call)), KeyOf(handle, member));
}

template <class... Args>
Event::Callback<Args...> Key(const INetworkHandle* handle, Member member) {
    // Only the identity matters for removal; the function is a stand-in.
    return Event::Callback<Args...>(std::function<void(Args...)>([](Args...) {}), KeyOf(handle, member));
}

}  // namespace

void BindNetworkHandle(const NetworkHandleEvents& events, const std::shared_ptr<INetworkHandle>& handle) {
    if (!handle) throw ArgumentNullException("Value cannot be null.", "handle");
    const INetworkHandle* id = handle.get();
    // Capturing h by value copies the shared_ptr, not the reference, so every callback is an owner
    // of its own. The raw id only feeds the key.
    const std::shared_ptr<INetworkHandle>& h = handle;
    events.OnConnectedHandle.Add(Bound<>(id, Connected, [h] { h->OnConnected(); }));
    events.OnConnectFailedHandle.Add(Bound<>(id, ConnectFailed, [h] { h->OnConnectFailed(); }));
    events.OnConnectLostHandle.Add(Bound<>(id, ConnectLost, [h] { h->OnConnectLost(); }));
    events.OnDisconnectHandle.Add(Bound<>(id, Disconnect, [h] { h->OnDisconnect(); }));
    events.OnReconnectHandle.Add(Bound<>(id, Reconnect, [h] { h->OnReconnect(); }));
    events.OnTryToConnectHandle.Add(Bound<>(id, TryToConnect, [h] { h->OnTryToConnect(); }));
    events.OnCloseConnectHandle.Add(Bound<>(id, CloseConnect, [h] { h->OnCloseConnect(); }));
    events.OnWhenQueuing.Add(Bound<int32_t, int32_t>(
        id, WhenQueuing, [h](int32_t totalCount, int32_t count) { h->OnWhenQueuing(totalCount, count); }));
    events.OnQueueCancellation.Add(Bound<>(id, QueueCancellation, [h] { h->OnQueueCancellation(); }));
    events.OnServerFull.Add(Bound<>(id, ServerFull, [h] { h->OnServerFull(); }));
}

void RemoveNetworkHandle(const NetworkHandleEvents& events, const INetworkHandle* handle) {
    // Null is accepted quietly here, whereas binding throws on it.
    if (handle == nullptr) return;
    events.OnConnectedHandle.Remove(Key<>(handle, Connected));
    events.OnConnectFailedHandle.Remove(Key<>(handle, ConnectFailed));
    events.OnConnectLostHandle.Remove(Key<>(handle, ConnectLost));
    events.OnDisconnectHandle.Remove(Key<>(handle, Disconnect));
    events.OnReconnectHandle.Remove(Key<>(handle, Reconnect));
    events.OnTryToConnectHandle.Remove(Key<>(handle, TryToConnect));
    events.OnCloseConnectHandle.Remove(Key<>(handle, CloseConnect));
    events.OnWhenQueuing.Remove(Key<int32_t, int32_t>(handle, WhenQueuing));
    events.OnQueueCancellation.Remove(Key<>(handle, QueueCancellation));
    events.OnServerFull.Remove(Key<>(handle, ServerFull));
}

}  // namespace Net::Share

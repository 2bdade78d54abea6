#pragma once
// ListenerAdapter: the ready-made connection-event adapter, which only writes each event to the log. It holds
// nothing; installing it twice logs every event twice.
//
//   OnConnected          "成功连接服务器"
//   OnConnectFailed      "连接服务器失败"          (error)
//   OnConnectLost        "连接中断了"              (error)
//   OnDisconnect         "主动断开连接!"
//   OnTryToConnect       "尝试重新连接服务器!"
//   OnReconnect          "重连服务器成功!"
//   OnCloseConnect       "客户端关闭了连接"
//   OnWhenQueuing        "排队:" and count in decimal (totalCount is not shown)
//   OnQueueCancellation  "排队结束"
//   OnServerFull         "服务器爆炸了!"
// Lines marked (error) go out through NDebug::LogError, the others through NDebug::Log.

#include "protocol/adapters/network_handle.h"

namespace Net::Adapter {

class ListenerAdapter : public Share::INetworkEvtAdapter {
public:
    ListenerAdapter() = default;
    void OnConnected() override;
    void OnConnectFailed() override;
    void OnConnectLost() override;
    void OnDisconnect() override;
    void OnTryToConnect() override;
    void OnReconnect() override;
    void OnCloseConnect() override;
    void OnWhenQueuing(int32_t totalCount, int32_t count) override;
    void OnQueueCancellation() override;
    void OnServerFull() override;
};

}  // namespace Net::Adapter
